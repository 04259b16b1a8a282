// Sending one queued HL7 message to the LIS over MLLP, the same for the command line and the
// window: up to LIS_ATTEMPTS attempts in one go, a pause before each further one (doubled each
// time), every outcome (sent, acknowledged, retried, rejected) handed to the caller to record the
// moment it happens. The history is reached through that callback, as the one road out reaches
// it; nothing here needs a GUI thread, so the window sends on a thread of its own.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tamvero::output {

// Attempts at one message in one go, and the pause before the second (doubled before each further).
inline constexpr int LIS_ATTEMPTS = 3;
inline constexpr std::chrono::milliseconds LIS_FIRST_PAUSE{1000};
// How long a connection step (connecting, writing, awaiting the ACK) may take unless the lab says.
inline constexpr int LIS_TIMEOUT_S = 30;

// A message as the outbox holds it.
struct LisMessage {
    qint64 id = 0; // in the outbox
    qint64 analysis_id = 0;
    QString control_id;  // MSH-10, the same for every attempt
    QString destination; // HOST:PORT it was first queued for
    QByteArray message;  // the ORU^R01 without the MLLP frame
};

// Who a message is, for what is said of it: "сообщение <MSH-10> (анализ № N) для HOST:PORT".
QString lis_message_name(const LisMessage& m);

// One outcome of the message, as it happened: "sent" (with "попытка N"), "acknowledged",
// "retried", "rejected" (OUTBOX_OUTCOMES of the history) and what was said with it.
struct LisOutcome {
    QString outcome;
    QString detail;
};

// Records an outcome; nothing when it was recorded, else why not (sending stops then: an outcome
// that cannot be recorded must not be followed by more).
using LisRecorder = std::function<std::optional<QString>(const LisOutcome&)>;
// Waits before a further attempt; false when sending is to stop instead (the window closing).
using LisPause = std::function<bool(std::chrono::milliseconds)>;
// The calling thread sleeps.
bool lis_sleep(std::chrono::milliseconds pause);

// How sending a message ended: settled by the peer ("acknowledged" or "rejected", as it answered,
// even when that outcome could not be recorded) or not (empty: the attempts were spent, or the
// pause said to stop; it stays in the outbox and is sent again later), what the peer said last,
// and whether every outcome was recorded (sending stops at the first that was not).
struct LisSent {
    QString settled;
    QString said; // the ACK's code and its text ("AR: ..."); empty when nothing answered
    bool recorded = true;
};

// Sends m until it is settled or the attempts are spent (or pause says to stop), each step at most
// timeout_s seconds, recording every outcome before the next step.
LisSent send_lis_message(const LisMessage& m, int timeout_s, const LisRecorder& record,
                         const LisPause& pause = lis_sleep);

} // namespace tamvero::output
