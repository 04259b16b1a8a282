// The outbox of the command line: `lis send` sends the HL7 messages `analyze --hl7` wrote (and the
// history recorded) to the lab's LIS over MLLP, each queued in the history before it is sent and
// every outcome recorded after; `lis send --pending` sends again what was not settled; `lis list`
// shows the outbox.
#include "cli/cli.h"

#include "core/file_name.h"
#include "core/sha256.h"
#include "history/history.h"
#include "history/outbox.h"
#include "lis/mllp.h"
#include "output/lis_sending.h"

#include <QFile>
#include <QJsonArray>

namespace tamvero::cli {

namespace {

// Puts the program's name before a message and a line end after it, for what goes to the error
// output.
QString line(const QString& text) {
    return QStringLiteral("tamvero-egfr-cli: %1\n").arg(text);
}

// Sends one message until it is settled or the attempts are spent, recording each outcome; true
// when it was acknowledged.
bool send_message(history::History& h, const history::OutboxMessage& m, int timeout_s, QByteArray& out,
                  QByteArray& err) {
    const output::LisMessage message{m.id, m.analysis_id, m.control_id, m.destination, m.message};
    const QString who = output::lis_message_name(message);
    // The lambda hands an outcome to the history and answers with nothing when it was written, or
    // with the history's error text when not. The answer comes back here as sent.recorded, which
    // the branches below rely on.
    const output::LisSent sent = output::send_lis_message(
        message, timeout_s, [&](const output::LisOutcome& o) -> std::optional<QString> {
            if (h.record_sending(m.id, o.outcome, o.detail)) {
                return std::nullopt;
            }
            err +=
                line(QStringLiteral("%1: исход «%2» не внесён в историю: %3").arg(who, o.outcome, h.error()))
                    .toUtf8();
            return h.error();
        });
    if (sent.settled == QLatin1String("acknowledged")) {
        out += QStringLiteral("%1: подтверждено ЛИС (%2)\n").arg(who, visible_controls(sent.said)).toUtf8();
        // An acknowledged message whose outcome could not be written still counts as a failure,
        // since the history would not show it as settled.
        return sent.recorded;
    }
    if (sent.settled == QLatin1String("rejected")) {
        err += line(QStringLiteral("%1 отклонено ЛИС и больше не отправляется (%2)")
                        .arg(who, visible_controls(sent.said)))
                   .toUtf8();
        return false;
    }
    // The promise that the message stays in the queue is made only when its outcome reached the
    // history; otherwise the lambda has already reported the error.
    if (sent.recorded) {
        err += line(QStringLiteral(
                        "%1 не подтверждено после %2 попыток; оно остаётся в очереди и будет отправлено "
                        "снова: lis send --pending")
                        .arg(who)
                        .arg(output::LIS_ATTEMPTS))
                   .toUtf8();
    }
    return false;
}

// The messages of the files given, queued (a message already in the outbox is not queued again;
// one that is settled is not sent again).
bool queue_files(history::History& h, const Options& options, std::vector<history::OutboxMessage>& to_send,
                 QByteArray& out, QByteArray& err) {
    // Remembers a failure without stopping: a file that can't be read or queued is reported and
    // the next one is tried.
    bool all = true;
    for (const QString& path : options.files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            err +=
                line(QStringLiteral("файл %1 не читается: %2").arg(visible_controls(path), f.errorString()))
                    .toUtf8();
            all = false;
            continue;
        }
        const QByteArray message = f.readAll();
        // The file is recognised by the SHA-256 of its exact bytes, not by its name: a renamed
        // copy is found, one with a single byte changed is not.
        const auto file = h.written_message_file(sha256_hex(message));
        const QString control_id = hl7_control_id(message);
        if (!file || control_id.isEmpty()) {
            // An error text from the history is shown as it is; only when there is none is the
            // file said not to be a recorded message.
            err +=
                line(h.error().isEmpty()
                         ? QStringLiteral(
                               "%1 — не сообщение HL7, записанное этой историей (analyze --hl7 с --history): "
                               "отправляются только записанные сообщения")
                               .arg(visible_controls(path))
                         : h.error())
                    .toUtf8();
            all = false;
            continue;
        }
        bool queued = false;
        const auto id =
            h.queue_message(file->second, file->first, control_id, options.lis_to, message, &queued);
        if (!id) {
            err +=
                line(QStringLiteral("%1 не поставлено в очередь: %2").arg(visible_controls(path), h.error()))
                    .toUtf8();
            all = false;
            continue;
        }
        // The id alone does not tell whether the message was settled by an earlier run, so the
        // outbox is read again, settled messages included, and searched for it.
        const auto messages = h.outbox_messages(false);
        if (!messages) {
            err += line(h.error()).toUtf8();
            // Unlike a bad file, an unreadable outbox ends the loop. Messages already placed in
            // to_send stay there, and run_lis_command still sends them.
            return false;
        }
        for (const history::OutboxMessage& m : *messages) {
            if (m.id != *id) {
                continue;
            }
            // Not a failure: sending the same file a second time after the LIS acknowledged it
            // prints this line and leaves the result true.
            if (m.settled()) {
                out += QStringLiteral("сообщение %1 уже %2: не отправляется снова\n")
                           .arg(m.control_id, m.last_outcome == QLatin1String("acknowledged")
                                                  ? QStringLiteral("подтверждено ЛИС")
                                                  : QStringLiteral("отклонено ЛИС"))
                           .toUtf8();
            } else {
                to_send.push_back(m);
            }
        }
    }
    return all;
}

} // namespace

// Sends in the order given and returns true only when all were acknowledged and recorded; an empty
// list gives true.
bool send_messages(history::History& h, const std::vector<history::OutboxMessage>& messages, int timeout_s,
                   QByteArray& out, QByteArray& err) {
    bool all = true;
    for (const history::OutboxMessage& m : messages) {
        // The call stands before && all on purpose: the other way round, the first failure would
        // keep the remaining messages from being sent.
        all = send_message(h, m, timeout_s, out, err) && all;
    }
    return all;
}

// Settles the cases that need no history first, then opens it, then either lists the outbox or
// collects messages and sends them.
int run_lis_command(const Options& options, QByteArray& out, QByteArray& err) {
    QString why;
    const QString where = options.history_given ? options.history : history::default_sqlite_path();
    // With no files named and no history written there is nothing to list or resend, so this is
    // answered without opening one. Files given go on, to be looked up in the history.
    if (options.files.isEmpty() && history_never_written(where)) {
        out += (options.lis_pending ? QStringLiteral("неотправленных сообщений нет\n") : QString()).toUtf8();
        return EXIT_ALL_PASSED;
    }
    // Listing asks for read access only; sending needs to write, as it queues messages and records
    // outcomes.
    const std::unique_ptr<history::History> h = history::History::open(
        where, &why, options.command == Command::LisList ? history::Access::Read : history::Access::Write);
    if (!h) {
        err += line(why).toUtf8();
        return EXIT_HISTORY_FAILED;
    }
    if (options.command == Command::LisList) {
        const auto messages = h->outbox_messages(false);
        if (!messages) {
            err += line(h->error()).toUtf8();
            return EXIT_HISTORY_FAILED;
        }
        for (const history::OutboxMessage& m : *messages) {
            if (options.json) {
                QJsonArray outcomes;
                // The JSON form carries the whole run of outcomes with their details, while the
                // text form below shows just the last one.
                for (const auto& [outcome, detail] : m.outcomes) {
                    outcomes.push_back(QJsonObject{{QStringLiteral("outcome"), outcome},
                                                   {QStringLiteral("detail"), detail}});
                }
                out += json_line(QJsonObject{{QStringLiteral("id"), m.id},
                                             {QStringLiteral("analysis_id"), m.analysis_id},
                                             {QStringLiteral("control_id"), m.control_id},
                                             {QStringLiteral("destination"), m.destination},
                                             {QStringLiteral("recorded_at"), m.recorded_at},
                                             {QStringLiteral("state"), m.last_outcome},
                                             {QStringLiteral("outcomes"), outcomes}});
            } else {
                // One row per message, columns parted by tabs. The texts are filled in by a single
                // arg call, so a "%2" inside a destination is not taken for a placeholder.
                out +=
                    QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
                        .arg(QString::number(m.id), m.recorded_at, visible_controls(m.control_id),
                             QString::number(m.analysis_id), visible_controls(m.destination), m.last_outcome)
                        .toUtf8();
            }
        }
        return EXIT_ALL_PASSED;
    }
    std::vector<history::OutboxMessage> to_send;
    bool all = true;
    if (options.lis_pending) {
        // true asks for the unsettled messages alone, so an acknowledged or rejected one is not
        // sent again.
        const auto pending = h->outbox_messages(true);
        if (!pending) {
            err += line(h->error()).toUtf8();
            return EXIT_HISTORY_FAILED;
        }
        to_send = *pending;
        // An empty queue is reported but is no error: send_messages then has nothing to do and the
        // command succeeds.
        if (to_send.empty()) {
            out += QStringLiteral("неотправленных сообщений нет\n").toUtf8();
        }
    } else {
        all = queue_files(*h, options, to_send, out, err);
    }
    // Sends what was queued even if some files failed; the earlier failure is joined in afterwards
    // and still decides the exit code.
    all = send_messages(*h, to_send, options.lis_timeout_s, out, err) && all;
    return all ? EXIT_ALL_PASSED : EXIT_ANALYSIS_FAILED;
}

} // namespace tamvero::cli
