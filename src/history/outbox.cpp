/*
 * Keeps outgoing laboratory messages and the outcomes of sending them as rows of two tables that
 * are only added to here, so a message's state is worked out from its events when read. The two
 * writing functions, queue and append, share append_row, which commits a row together with its
 * chain link under the write lock. The reading functions, messages and sending_states, take rows
 * in id order and let a later one replace an earlier one. Schema versions below 9 have no outbox:
 * writing is refused with an error, while reading gives an empty result.
 */
#include "history/outbox.h"

#include "history/chain_links.h"
#include "history/record.h"

#include <QDateTime>

#include <functional>
#include <map>

namespace tamvero::history::outbox {

// The column order is relied on by position: message_fields, messages and the read-back in
// append_row all pick values by index, so a column added or moved here must be changed there too.
// There is no WHERE or ORDER BY because callers append their own.
const QString HASHED_MESSAGE_SELECT =
    QStringLiteral("SELECT id, analysis_id, written_file_id, control_id, destination, message, recorded_at"
                   " FROM lis_messages");
const QString HASHED_EVENT_SELECT =
    QStringLiteral("SELECT id, message_id, outcome, detail, recorded_at FROM lis_events");

std::vector<chain::Field> message_fields(const QSqlQuery& q) {
    return {{"id", chain::integer(q.value(0).toLongLong())},
            {"analysis_id", chain::integer(q.value(1).toLongLong())},
            {"written_file_id", chain::integer(q.value(2).toLongLong())},
            {"control_id", chain::text(q.value(3).toString())},
            {"destination", chain::text(q.value(4).toString())},
            {"message", chain::bytes(q.value(5).toByteArray())},
            {"recorded_at", chain::text(q.value(6).toString())}};
}

// The indexes follow HASHED_EVENT_SELECT. The names, types and order given here go into the
// digests of the event's link, so a change would make rows already linked hash differently.
std::vector<chain::Field> event_fields(const QSqlQuery& q) {
    return {{"id", chain::integer(q.value(0).toLongLong())},
            {"message_id", chain::integer(q.value(1).toLongLong())},
            {"outcome", chain::text(q.value(2).toString())},
            {"detail", chain::text(q.value(3).toString())},
            {"recorded_at", chain::text(q.value(4).toString())}};
}

namespace {

bool known_version(int version, QString& error) {
    if (version >= 9) {
        return true;
    }
    error = QStringLiteral("история записана версией программы, не знающей очереди сообщений для ЛИС");
    return false;
}

// One row appended under the write lock with the next id of its table, its moment no earlier than
// the chain's last link, and its link; committed with it or not at all.
std::optional<qint64> append_row(Connection& connection, const QString& table, const QString& link_kind,
                                 const QString& select, const QString& insert_sql,
                                 const std::function<void(Statement&)>& bind_values,
                                 const std::function<std::vector<chain::Field>(const QSqlQuery&)>& fields,
                                 QString& error) {
    if (!connection.begin_write(error)) {
        return std::nullopt;
    }
    const QSqlDatabase db = connection.db();
    auto fail = [&db]() -> std::optional<qint64> {
        roll_back(db);
        return std::nullopt;
    };
    // An empty table gives 0 + 1 = 1, a highest id of 41 gives 42. This holds only under the write
    // lock taken above: without it two writers could compute the same id.
    Statement next(db, QStringLiteral("SELECT COALESCE(MAX(id), 0) + 1 FROM %1").arg(table), error);
    if (!next.exec() || !next.query().next()) {
        return fail();
    }
    const qint64 id = next.query().value(0).toLongLong();
    next.query().finish();
    // The same moment goes into the row and into its link, so it is settled once, before either is
    // written.
    const std::optional<QString> moment =
        chain::moment_for_record(db, moment_text(QDateTime::currentDateTimeUtc()), error);
    if (!moment) {
        return fail();
    }
    Statement insert(db, insert_sql, error);
    // The binding order is fixed: id first, the caller's values next, the moment last. An
    // insert_sql passed in must therefore list id as its first column and recorded_at as its last.
    insert.bind(id);
    bind_values(insert);
    insert.bind(*moment);
    if (!insert.exec()) {
        return fail();
    }
    // The row is read back so that the digests cover the values as the database returns them,
    // which is what a later reading of the same row will hash, and not the values as they were
    // bound.
    Statement row(db, select + QStringLiteral(" WHERE id = ?"), error);
    row.bind(id);
    if (!row.exec() || !row.query().next()) {
        return fail();
    }
    const QStringList digests = chain::field_digests(fields(row.query()));
    row.query().finish();
    // The link is appended before COMMIT, and a failure of either ends in a rollback, so no row
    // stays without its link.
    if (!chain::append_link(db, link_kind, id, *moment, {}, digests, error) ||
        !exec_plain(db, QStringLiteral("COMMIT"), error)) {
        return fail();
    }
    error.clear();
    return id;
}

} // namespace

std::optional<qint64> queue(Connection& connection, int version, qint64 analysis_id, qint64 written_file_id,
                            const QString& control_id, const QString& destination, const QByteArray& message,
                            bool* queued, QString& error) {
    *queued = false;
    if (!known_version(version, error)) {
        return std::nullopt;
    }
    {
        // The inner block ends this SELECT before append_row begins its write transaction.
        Statement known(connection.db(), QStringLiteral("SELECT id FROM lis_messages WHERE control_id = ?"),
                        error);
        known.bind(control_id);
        if (!known.exec()) {
            return std::nullopt;
        }
        // A known control ID returns the stored id with *queued still false; the message already
        // recorded stays as it was, even if other bytes or another destination are passed now.
        if (known.query().next()) {
            return known.query().value(0).toLongLong();
        }
    }
    const std::optional<qint64> id = append_row(
        connection, MESSAGE_TABLE, MESSAGE_LINK, HASHED_MESSAGE_SELECT,
        QStringLiteral("INSERT INTO lis_messages (id, analysis_id, written_file_id, control_id, destination,"
                       " message, recorded_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        [&](Statement& s) {
            s.bind(analysis_id).bind(written_file_id).bind(control_id).bind(destination).bind(message);
        },
        message_fields, error);
    *queued = id.has_value();
    return id;
}

std::optional<qint64> append(Connection& connection, int version, qint64 message_id, const QString& outcome,
                             const QString& detail, QString& error) {
    if (!known_version(version, error)) {
        return std::nullopt;
    }
    return append_row(
        connection, EVENT_TABLE, EVENT_LINK, HASHED_EVENT_SELECT,
        QStringLiteral("INSERT INTO lis_events (id, message_id, outcome, detail, recorded_at)"
                       " VALUES (?, ?, ?, ?, ?)"),
        [&](Statement& s) {
            // Qt tells a null string from an empty one, so a null detail is made empty before it
            // is bound.
            s.bind(message_id).bind(outcome).bind(detail.isNull() ? QStringLiteral("") : detail);
        },
        event_fields, error);
}

std::optional<std::vector<OutboxMessage>> messages(const QSqlDatabase& db, int version, bool pending_only,
                                                   QString& error) {
    std::vector<OutboxMessage> out;
    if (version < 9) {
        return out;
    }
    Statement q(db, HASHED_MESSAGE_SELECT + QStringLiteral(" ORDER BY id"), error);
    if (!q.exec()) {
        return std::nullopt;
    }
    // Keyed by id, the map serves both to find the message of each event and to give the result in
    // ascending id order.
    std::map<qint64, OutboxMessage> by_id;
    while (q.query().next()) {
        const QSqlQuery& r = q.query();
        by_id[r.value(0).toLongLong()] =
            OutboxMessage{r.value(0).toLongLong(), r.value(1).toLongLong(),  r.value(2).toLongLong(),
                          r.value(3).toString(),   r.value(4).toString(),    r.value(5).toByteArray(),
                          r.value(6).toString(),   QStringLiteral("queued"), {}};
    }
    Statement events(db, HASHED_EVENT_SELECT + QStringLiteral(" ORDER BY id"), error);
    if (!events.exec()) {
        return std::nullopt;
    }
    while (events.query().next()) {
        // find is used and not operator[], which would create a blank message for an event whose
        // message was not read.
        const auto m = by_id.find(events.query().value(1).toLongLong());
        if (m != by_id.end()) {
            // Events come in id order, so the last assignment wins: sent, retried, sent,
            // acknowledged leaves "acknowledged", which settles the message, while outcomes keeps
            // all four.
            m->second.last_outcome = events.query().value(2).toString();
            m->second.outcomes.emplace_back(m->second.last_outcome, events.query().value(3).toString());
        }
    }
    for (auto& [id, m] : by_id) {
        if (!pending_only || !m.settled()) {
            out.push_back(std::move(m));
        }
    }
    return out;
}

std::optional<std::map<qint64, QString>> sending_states(const QSqlDatabase& db, int version, QString& error) {
    std::map<qint64, QString> out;
    if (version < 9) {
        return out;
    }
    // Every message with its outcomes in the order they were appended, the messages in theirs:
    // the last row of an analysis is its newest message's last outcome.
    Statement q(db,
                QStringLiteral("SELECT m.analysis_id, e.outcome FROM lis_messages m"
                               " LEFT JOIN lis_events e ON e.message_id = m.id ORDER BY m.id, e.id"),
                error);
    if (!q.exec()) {
        return std::nullopt;
    }
    while (q.query().next()) {
        const QVariant outcome = q.query().value(1);
        // Later rows overwrite earlier ones. If analysis 7 has message 3 with "retried" and
        // message 5 with no events, its rows are "retried", then NULL, and the result is "queued".
        // The LEFT JOIN keeps message 5, and as such a message has just one row, it doesn't matter
        // where the database sorts NULL.
        out[q.query().value(0).toLongLong()] =
            outcome.isNull() ? QStringLiteral("queued") : outcome.toString();
    }
    error.clear();
    return out;
}

std::optional<std::pair<qint64, qint64>> written_file_with(const QSqlDatabase& db, const QString& sha256,
                                                           QString& error) {
    Statement q(db,
                QStringLiteral("SELECT id, analysis_id FROM written_files WHERE sha256 = ? AND kind = ?"
                               " ORDER BY id DESC LIMIT 1"),
                error);
    q.bind(sha256).bind(QStringLiteral("hl7"));
    if (!q.exec()) {
        return std::nullopt;
    }
    // Both a failed query and no match return nothing; the caller tells them apart by error, which
    // is emptied here once the query has run.
    error.clear();
    if (!q.query().next()) {
        return std::nullopt;
    }
    return std::pair{q.query().value(0).toLongLong(), q.query().value(1).toLongLong()};
}

} // namespace tamvero::history::outbox
