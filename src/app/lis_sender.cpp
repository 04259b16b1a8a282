#include "app/lis_sender.h"

#include "history/history.h"
#include "history/outbox.h"

#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

namespace tamvero {

// What the sending thread and the window's thread share, guarded by `mutex`; kept alive by a
// thread left running at exit.
struct LisSender::Shared {
    struct Entry {
        QString location;
        int timeout_s = output::LIS_TIMEOUT_S;
        std::optional<output::LisMessage> message; // nothing: every unsettled message
    };

    std::mutex mutex;
    std::condition_variable wake; // an entry was queued, or sending is to stop
    std::condition_variable idle; // the entry at hand is done
    std::deque<Entry> queue;
    bool busy = false;
    bool stopping = false;
    QObject* receiver = nullptr;
    Told told;
    bool finished = false; // touched on the receiver's thread only
    // Held while an outcome is recorded. Once sending was finished no outcome is recorded any
    // more: a thread let go at exit, still waiting on the network, must not write into the history
    // behind the next run's back; its message stays as last recorded and goes at the next start.
    std::mutex recording;
    bool halted = false; // under recording
    // The messages taken up in this run (the sending thread's own): one queued from the window
    // while the outbox's unsettled ones were being read goes once, not once more behind them.
    std::set<qint64> taken;

    // Any thread: the step to the receiver's thread, unless sending has been finished.
    void tell(const Step& step, const std::shared_ptr<Shared>& self) {
        const std::lock_guard lock(mutex);
        if (receiver == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(
            receiver,
            [self, step] {
                if (!self->finished && self->told) {
                    self->told(step);
                }
            },
            Qt::QueuedConnection);
    }

    bool stopped() {
        const std::lock_guard lock(mutex);
        return stopping;
    }

    // The pause before a further attempt, cut short when sending is to stop.
    bool pause(std::chrono::milliseconds wait_for) {
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, wait_for, [this] { return stopping; });
    }

    void sendOne(history::History& h, const output::LisMessage& m, int timeout_s,
                 const std::shared_ptr<Shared>& self) {
        if (!taken.insert(m.id).second) {
            return;
        }
        Step done{m, {}, {}, std::nullopt, std::nullopt};
        done.done = output::send_lis_message(
            m, timeout_s,
            [&](const output::LisOutcome& o) -> std::optional<QString> {
                const std::lock_guard held(recording);
                if (halted) {
                    return QStringLiteral("отправка остановлена при выходе из программы");
                }
                if (h.record_sending(m.id, o.outcome, o.detail)) {
                    tell(Step{m, o, {}, std::nullopt, std::nullopt}, self);
                    return std::nullopt;
                }
                tell(Step{m, o, h.error(), std::nullopt, std::nullopt}, self);
                return h.error();
            },
            [this](std::chrono::milliseconds wait_for) { return pause(wait_for); });
        tell(done, self);
    }

    void run(const std::shared_ptr<Shared>& self) {
        std::unique_ptr<history::History> history;
        QString opened;
        for (;;) {
            Entry entry;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return !queue.empty() || stopping; });
                if (stopping) {
                    break;
                }
                entry = std::move(queue.front());
                queue.pop_front();
                busy = true;
            }
            if (history && opened != entry.location) {
                history.reset();
            }
            QString why;
            if (!history) {
                history = history::History::open(entry.location, &why);
                opened = entry.location;
            }
            if (!history) {
                Step failed{
                    entry.message.value_or(output::LisMessage{}), {}, why, output::LisSent{}, std::nullopt};
                failed.done->recorded = false;
                tell(failed, self);
            } else if (entry.message) {
                sendOne(*history, *entry.message, entry.timeout_s, self);
            } else if (const auto pending = history->outbox_messages(true); !pending) {
                tell(Step{{}, {}, history->error(), std::nullopt, std::nullopt}, self);
            } else {
                tell(Step{{}, {}, {}, std::nullopt, static_cast<int>(pending->size())}, self);
                for (const history::OutboxMessage& m : *pending) {
                    if (stopped()) {
                        break;
                    }
                    sendOne(*history,
                            output::LisMessage{m.id, m.analysis_id, m.control_id, m.destination, m.message},
                            entry.timeout_s, self);
                }
            }
            const std::lock_guard lock(mutex);
            busy = false;
            idle.notify_all();
        }
        history.reset(); // closed on the thread that opened it
        const std::lock_guard lock(mutex);
        busy = false;
        idle.notify_all();
    }
};

LisSender::LisSender(QObject* receiver, Told told) : shared_(std::make_shared<Shared>()) {
    shared_->receiver = receiver;
    shared_->told = std::move(told);
}

LisSender::~LisSender() {
    finish(EXIT_WAIT);
}

void LisSender::send(const QString& location, int timeout_s, const output::LisMessage& message) {
    enqueue(location, timeout_s, message);
}

void LisSender::sendPending(const QString& location, int timeout_s) {
    enqueue(location, timeout_s, std::nullopt);
}

void LisSender::enqueue(const QString& location, int timeout_s, std::optional<output::LisMessage> message) {
    if (shared_->finished) {
        return;
    }
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back(Shared::Entry{location, timeout_s, std::move(message)});
    }
    if (!thread_.joinable()) {
        thread_ = std::thread([shared = shared_] { shared->run(shared); });
    }
    shared_->wake.notify_one();
}

bool LisSender::busy() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->busy || !shared_->queue.empty();
}

bool LisSender::finish(std::chrono::milliseconds wait) {
    if (shared_->finished) {
        return true;
    }
    shared_->finished = true;
    bool ended = true;
    {
        std::unique_lock lock(shared_->mutex);
        // What waits in the queue is in the outbox already: it goes at the next start.
        shared_->stopping = true;
        shared_->queue.clear();
        shared_->receiver = nullptr;
        shared_->wake.notify_all();
        ended = shared_->idle.wait_for(lock, wait, [this] { return !shared_->busy; });
    }
    {
        // An outcome being recorded now is let finish; none is recorded after.
        const std::lock_guard held(shared_->recording);
        shared_->halted = true;
    }
    if (thread_.joinable()) {
        if (ended) {
            thread_.join();
        } else {
            // Still waiting on the network: it ends by itself and touches nothing of ours.
            thread_.detach();
        }
    }
    return ended;
}

} // namespace tamvero
