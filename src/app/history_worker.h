// The window's records for the analysis history, written on a thread of their own: the loads, the
// protocols and the exports queue up in the order they happen, and one worker with its own
// connection writes them one after the other. The window never waits on the database; each
// record's outcome comes back to the window's thread, in order.
#pragma once

#include "core/chain_head.h"
#include "history/history.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace tamvero {

class HistoryWorker {
  public:
    // What one record came to: its id when written; else why not, in the user's language (empty
    // when the record was left out for a reason already told, e.g. its analysis is not recorded).
    struct Report {
        std::optional<qint64> id;
        QString error;
        std::optional<ChainHead> head = std::nullopt; // the chain's head right after the record
    };
    // One record, run on the worker's thread with the history open at the record's location.
    using Job = std::function<Report(history::History&)>;
    // Runs on the receiver's thread with the record's report, in the order the records were queued.
    using Done = std::function<void(const Report&)>;

    // The reports go to the thread of receiver, which must outlive the worker. The worker's
    // thread starts with the first record.
    explicit HistoryWorker(QObject* receiver);
    // Waits for the queue as finish(EXIT_WAIT) does, when finish() was not called.
    ~HistoryWorker();
    HistoryWorker(const HistoryWorker&) = delete;
    HistoryWorker& operator=(const HistoryWorker&) = delete;

    // Queues a record for the history at location (a path or a URI). `what` names it for the
    // user when it could not be written at exit. Nothing once finish() was called.
    void post(const QString& location, const QString& what, Job job, Done done = {});

    // Records queued whose report has not reached the receiver yet.
    int pending() const;

    // What finish() could not write.
    struct Unrecorded {
        QStringList what; // in the order they were queued
        QString why;      // the last failure's reason; empty when the time ran out first
        bool timed_out = false;
    };
    // At exit: writes what is still queued, waiting at most `wait`. A location that cannot be
    // opened now is not tried again for the records behind. Returns what of the queue was not
    // recorded (failed, or still queued when the time ran out), including records that failed
    // before and whose report has not reached the receiver. Nothing reaches the receiver
    // afterwards; a record still being written when the time runs out is left to end on its own.
    Unrecorded finish(std::chrono::milliseconds wait);

    // How long the window waits for the history at exit.
    static constexpr std::chrono::milliseconds EXIT_WAIT{15000};

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace tamvero
