/*
 * Drives one message through repeated MLLP exchanges until the peer settles it, the attempts run
 * out, the pause says stop or an outcome cannot be recorded. Each step reports through the
 * recorder, and its failure is kept in the result's recorded flag, which ends the loop.
 */
#include "output/lis_sending.h"

#include "lis/mllp.h"

#include <QThread>

namespace tamvero::output {

QString lis_message_name(const LisMessage& m) {
    return QStringLiteral("сообщение %1 (анализ № %2) для %3")
        .arg(m.control_id)
        .arg(m.analysis_id)
        .arg(m.destination);
}

bool lis_sleep(std::chrono::milliseconds pause) {
    QThread::msleep(static_cast<unsigned long>(pause.count()));
    return true;
}

LisSent send_lis_message(const LisMessage& m, int timeout_s, const LisRecorder& record,
                         const LisPause& pause) {
    LisSent out;
    // Without a peer from the destination the loop is never entered: nothing is recorded and the
    // message stays unsettled.
    const std::optional<MllpPeer> peer = mllp_peer(m.destination);
    auto note = [&](const QString& outcome, const QString& detail) {
        if (record(LisOutcome{outcome, detail})) {
            out.recorded = false;
        }
    };
    std::chrono::milliseconds wait = LIS_FIRST_PAUSE;
    for (int attempt = 1; attempt <= LIS_ATTEMPTS && peer && out.recorded; ++attempt) {
        if (attempt > 1) {
            if (!pause(wait)) {
                break;
            }
            // With three attempts the pauses are 1 s and then 2 s.
            wait *= 2;
        }
        // The message is recorded as sent just before its bytes go: a program stopped before the
        // ACK leaves it "sent", and so unsettled.
        const MllpExchange x = mllp_exchange(*peer, m.message, timeout_s * 1000, [&] {
            note(QStringLiteral("sent"), QStringLiteral("попытка %1").arg(attempt));
            return out.recorded; // a send that could not be recorded does not go
        });
        // Must precede the result check, or the unsent message would also be noted as "retried".
        if (!out.recorded) {
            break;
        }
        if (x.result != MllpExchange::Result::Answered) {
            note(QStringLiteral("retried"), x.detail);
            continue;
        }
        out.said =
            x.ack->text.isEmpty() ? x.ack->code : QStringLiteral("%1: %2").arg(x.ack->code, x.ack->text);
        // The control ID is compared before the code, so an AA for another message cannot settle
        // this one.
        if (x.ack->control_id != m.control_id) {
            note(QStringLiteral("retried"),
                 QStringLiteral("подтверждение другого сообщения (MSA-2 %1)").arg(x.ack->control_id));
        } else if (x.ack->code == QLatin1String("AA") || x.ack->code == QLatin1String("CA")) {
            out.settled = QStringLiteral("acknowledged");
        } else if (x.ack->code == QLatin1String("AR") || x.ack->code == QLatin1String("CR")) {
            out.settled = QStringLiteral("rejected");
        } else {
            // Other codes, such as AE or CE, leave the message open for a further attempt.
            note(QStringLiteral("retried"), out.said);
        }
        if (!out.settled.isEmpty()) {
            // settled is already set, so the peer's verdict survives even if this record fails.
            note(out.settled, out.said);
            break;
        }
    }
    return out;
}

} // namespace tamvero::output
