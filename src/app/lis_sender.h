// The window's sending to the LIS, on a thread of its own: the messages queued in the history's
// outbox go one after the other (output/lis_sending.h), each outcome recorded in the history by
// the thread's own connection and told to the window's thread as it happens. The window never
// waits on the network; at exit it waits a bounded time, and a message interrupted then stays
// unsettled in the outbox, to be sent at the next start.
#pragma once

#include "output/lis_sending.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace tamvero {

class LisSender {
  public:
    // What happened to a message: an outcome recorded (outcome, detail), an outcome that could
    // not be recorded (error), or the end of sending it (done, with how it ended). pending tells
    // the number of unsettled messages found in the outbox (the message is empty then).
    struct Step {
        output::LisMessage message;
        output::LisOutcome outcome;
        QString error;
        std::optional<output::LisSent> done;
        std::optional<int> pending;
    };
    using Told = std::function<void(const Step&)>;

    // The steps go to told on the thread of receiver, which must outlive the sender (or see
    // finish() called before it goes).
    LisSender(QObject* receiver, Told told);
    ~LisSender();
    LisSender(const LisSender&) = delete;
    LisSender& operator=(const LisSender&) = delete;

    // Sends a queued message, recording at the history at location; each connection step at most
    // timeout_s seconds.
    void send(const QString& location, int timeout_s, const output::LisMessage& message);
    // Sends every unsettled message of the outbox at location, each to the destination it was
    // first queued for.
    void sendPending(const QString& location, int timeout_s);
    // A message is being sent or waits to be.
    bool busy() const;

    // At exit: no further attempt or message is begun; waits at most `wait` for the one at hand.
    // Nothing is told afterwards. True when the thread had ended in time.
    bool finish(std::chrono::milliseconds wait);

    // How long the window waits for the message at hand at exit.
    static constexpr std::chrono::milliseconds EXIT_WAIT{3000};

  private:
    void enqueue(const QString& location, int timeout_s, std::optional<output::LisMessage> message);

    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace tamvero
