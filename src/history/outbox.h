// The outbox of the messages sent to the laboratory information system: each message recorded
// (queued) before it is sent, and every outcome of sending it (sent, acknowledged, retried,
// rejected) appended after, each a record of its own in the chain. A message keeps its control ID
// (MSH-10) for every resend; a control ID already in the outbox is never queued as new.
#pragma once

#include "history/chain.h"
#include "history/connection.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tamvero::history {

// One message of the outbox, with its last outcome.
struct OutboxMessage {
    qint64 id = 0;
    qint64 analysis_id = 0;
    qint64 written_file_id = 0;
    QString control_id;  // MSH-10
    QString destination; // HOST:PORT
    QByteArray message;  // the ORU^R01 as sent, without the MLLP frame
    QString recorded_at;
    QString last_outcome; // "queued" when nothing was appended yet
    // Every outcome appended, oldest first: the outcome and what was said with it.
    std::vector<std::pair<QString, QString>> outcomes;
    bool settled() const {
        return last_outcome == QLatin1String("acknowledged") || last_outcome == QLatin1String("rejected");
    }
};

// What may be appended to a message: written to the peer, acknowledged (AA), to be sent again
// (AE, no answer, a dropped connection), rejected (AR: final).
inline const QStringList OUTBOX_OUTCOMES = {QStringLiteral("sent"), QStringLiteral("acknowledged"),
                                            QStringLiteral("retried"), QStringLiteral("rejected")};

} // namespace tamvero::history

namespace tamvero::history::outbox {

inline const QString MESSAGE_TABLE = QStringLiteral("lis_messages");
inline const QString EVENT_TABLE = QStringLiteral("lis_events");
inline const QString MESSAGE_LINK = QStringLiteral("lis_message");
inline const QString EVENT_LINK = QStringLiteral("lis_event");

// The columns of each table as the chain hashes them, and a row as its fields.
extern const QString HASHED_MESSAGE_SELECT;
extern const QString HASHED_EVENT_SELECT;
std::vector<chain::Field> message_fields(const QSqlQuery& q);
std::vector<chain::Field> event_fields(const QSqlQuery& q);

// Queues a message of the written file (of its analysis) for destination; a control ID already in
// the outbox gives that message's id, *queued false. Nothing on failure.
std::optional<qint64> queue(Connection& connection, int version, qint64 analysis_id, qint64 written_file_id,
                            const QString& control_id, const QString& destination, const QByteArray& message,
                            bool* queued, QString& error);
// Appends an outcome (one of OUTBOX_OUTCOMES) with what the peer or the connection said.
std::optional<qint64> append(Connection& connection, int version, qint64 message_id, const QString& outcome,
                             const QString& detail, QString& error);
// The messages of the outbox, oldest first; only those not settled when pending_only.
std::optional<std::vector<OutboxMessage>> messages(const QSqlDatabase& db, int version, bool pending_only,
                                                   QString& error);
// The last outcome of each analysis's newest message ("queued" when none yet), by analysis id.
std::optional<std::map<qint64, QString>> sending_states(const QSqlDatabase& db, int version, QString& error);
// The written file of the analyses whose bytes have this SHA-256 (the newest), and its analysis.
std::optional<std::pair<qint64, qint64>> written_file_with(const QSqlDatabase& db, const QString& sha256,
                                                           QString& error);

} // namespace tamvero::history::outbox
