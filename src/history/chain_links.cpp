/*
 * Keeps a hash chain over the history's records in record_chain, where a new link carries the hash
 * of the one before. The link functions share one path: read the stored row, reduce its fields to
 * digests, settle the moment, and hand these to append_link, which reads the last link and inserts
 * the next. No transaction or lock is taken here, so a record and its link belong inside the
 * caller's write transaction. start_chain drives the same path over older records, and read_links
 * returns the rows without checking their hashes.
 */
#include "history/chain_links.h"

#include "history/chain.h"
#include "history/chain_fields.h"
#include "history/columns.h"
#include "history/connection.h"
#include "history/history.h"

#include <QDateTime>

#include <algorithm>

namespace tamvero::history::chain {

namespace {

using Last = std::optional<std::pair<qint64, QString>>;

// The last link's position and hash into *last (nothing for an empty chain); false when the
// chain cannot be read.
bool read_last(const QSqlDatabase& db, Last* last, QString& error, QString* moment = nullptr) {
    Statement q(db,
                QStringLiteral(
                    "SELECT position, sha256, recorded_at FROM record_chain ORDER BY position DESC LIMIT 1"),
                error);
    if (!q.exec()) {
        return false;
    }
    // Emptied only once the query has run, so after success an empty optional can mean only an
    // empty chain.
    last->reset();
    if (q.query().next()) {
        *last = std::pair<qint64, QString>{q.query().value(0).toLongLong(), q.query().value(1).toString()};
        if (moment != nullptr) {
            *moment = q.query().value(2).toString();
        }
    }
    return true;
}

// The moment of a record's link: now, or the record's own moment when the clock says earlier.
QString link_moment(const QString& record_moment) {
    // The moments are compared as texts, which is right only while both are written in a form
    // whose text order is the order of time. A record stamped 10:05 while the clock says 10:00
    // gets a link of 10:05.
    return std::max(moment_text(QDateTime::currentDateTimeUtc()), record_moment);
}

} // namespace

bool append_link(const QSqlDatabase& db, const QString& kind, qint64 record_id, const QString& recorded_at,
                 const QString& note, const QStringList& digests, QString& error) {
    Last last;
    if (!read_last(db, &last, error)) {
        return false;
    }
    // After a last link at 41 the new one takes 42 and carries 41's hash as its previous; an empty
    // chain gives 1 and GENESIS. Two writers reading the same last link would both arrive at 42,
    // hence the lock the caller must hold.
    const qint64 position = last ? last->first + 1 : 1;
    const QString previous = last ? last->second : GENESIS;
    const QString content = content_hash(digests);
    Statement insert(db,
                     QStringLiteral("INSERT INTO record_chain (position, kind, record_id, recorded_at, note,"
                                    " field_sha256, content_sha256, previous_sha256, sha256)"
                                    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                     error);
    // Bound in the order of the column list. The digests are joined by spaces, which read_links
    // splits again, and a null note is bound as an empty text because a null QString would go in
    // as NULL.
    insert.bind(position)
        .bind(kind)
        .bind(record_id)
        .bind(recorded_at)
        .bind(note.isNull() ? QStringLiteral("") : note)
        .bind(digests.join(QLatin1Char(' ')))
        .bind(content)
        .bind(previous)
        .bind(link_hash(position, kind, record_id, recorded_at, note, content, previous));
    return insert.exec();
}

std::optional<QString> moment_for_record(const QSqlDatabase& db, const QString& made_at, QString& error) {
    Last last;
    QString last_moment;
    if (!read_last(db, &last, error, &last_moment)) {
        return std::nullopt;
    }
    // Compared as texts, as in link_moment: a record made at 10:00 after a link of 10:05 gets
    // 10:05. For an empty chain last_moment is still empty, so made_at stands.
    return std::max(made_at, last_moment);
}

bool link_analysis(const QSqlDatabase& db, int version, qint64 id, QString& error,
                   const QVariant* bound_raw) {
    // With bound_raw the stored raw bytes are not fetched: a literal NULL takes their place at
    // RAW_COLUMN (22), right after columns 0 to 21.
    const QString select =
        bound_raw == nullptr ? hashed_analysis_select(version)
                             : QStringLiteral("SELECT %1, NULL FROM analyses").arg(analysis_columns(version));
    Statement row(db, select + QStringLiteral(" WHERE id = ?"), error);
    row.bind(id);
    if (!row.exec() || !row.query().next()) {
        return false;
    }
    Statement samples(db, QStringLiteral("SELECT sample_name FROM analysis_samples WHERE analysis_id = ?"),
                      error);
    samples.bind(id);
    if (!samples.exec()) {
        return false;
    }
    QStringList names;
    while (samples.query().next()) {
        names.push_back(samples.query().value(0).toString());
    }
    Statement rows(db,
                   QStringLiteral("SELECT position, sample_name, marks FROM result_rows WHERE analysis_id = ?"
                                  " ORDER BY position"),
                   error);
    rows.bind(id);
    if (!rows.exec()) {
        return false;
    }
    std::vector<QByteArray> encoded_rows;
    while (rows.query().next()) {
        encoded_rows.push_back(encoded_row(rows.query().value(0).toLongLong(),
                                           rows.query().value(1).toString(),
                                           rows.query().value(2).toString()));
    }
    Statement controls(db, HASHED_CONTROL_SELECT + QStringLiteral(" WHERE analysis_id = ?"), error);
    controls.bind(id);
    if (!controls.exec()) {
        return false;
    }
    EncodedControls encoded_controls;
    while (controls.query().next()) {
        // Filed under the text of column 1; of two rows with the same key the later one stays.
        encoded_controls[controls.query().value(1).toString()] = encoded_control(controls.query());
    }
    std::vector<QVariant> values = hashed_values(row.query());
    if (bound_raw != nullptr) {
        values[KIT_LOT_COLUMN] = *bound_raw; // the raw bytes follow the columns before the kit lot
    }
    const QStringList digests = field_digests(analysis_fields(values, names, encoded_rows, encoded_controls));
    const QString moment = link_moment(row.query().value(1).toString());
    // Digests and moment are taken before this, as the row's values cannot be read after finish().
    // It ends the select before append_link runs its own statements on the connection.
    row.query().finish();
    return append_link(db, QStringLiteral("analysis"), id, moment, {}, digests, error);
}

bool link_written_file(const QSqlDatabase& db, int version, qint64 id, QString& error) {
    Statement row(db, written_file_select(version) + QStringLiteral(" WHERE id = ?"), error);
    row.bind(id);
    if (!row.exec() || !row.query().next()) {
        return false;
    }
    const QStringList digests = field_digests(written_file_fields(row.query()));
    // recorded_at is column 7 at every schema version, since the columns that vary come after it.
    const QString moment = link_moment(row.query().value(7).toString());
    row.query().finish();
    return append_link(db, QStringLiteral("written_file"), id, moment, {}, digests, error);
}

namespace {

// The link of the row id of a table read with select, its fields made by fields_of, its moment
// that of the column moment_column (or now, when the clock says later).
bool link_row(const QSqlDatabase& db, const QString& kind, const QString& select,
              std::vector<Field> (*fields_of)(const QSqlQuery&), int moment_column, qint64 id,
              QString& error) {
    Statement row(db, select + QStringLiteral(" WHERE id = ?"), error);
    row.bind(id);
    if (!row.exec() || !row.query().next()) {
        return false;
    }
    // fields_of and moment_column both count columns of the same select, so the three must change
    // together: a column put in before the moment would give the link another column's text as its
    // moment.
    const QStringList digests = field_digests(fields_of(row.query()));
    const QString moment = link_moment(row.query().value(moment_column).toString());
    row.query().finish();
    return append_link(db, kind, id, moment, {}, digests, error);
}

} // namespace

bool link_kit_lot(const QSqlDatabase& db, int version, qint64 id, QString& error) {
    return link_row(db, QStringLiteral("kit_lot"), hashed_lot_select(version), kit_lot_fields, 3, id, error);
}

bool link_policy(const QSqlDatabase& db, qint64 id, QString& error) {
    return link_row(db, QStringLiteral("policy"), HASHED_POLICY_SELECT, policy_fields, 5, id, error);
}

bool link_state(const QSqlDatabase& db, qint64 id, QString& error) {
    return link_row(db, QStringLiteral("state"), HASHED_STATE_SELECT, state_fields, 9, id, error);
}

QString chain_start_note(qint64 analyses, qint64 files) {
    QString note = QStringLiteral("Цепочка начата (версия схемы истории %1)").arg(SCHEMA_VERSION);
    // Left out when both counts are 0; with 12 analyses and no files it appears and says 12 and 0.
    // The arg calls apply to the second literal alone, so its %1 does not touch the text already
    // in note.
    if (analyses + files > 0) {
        note += QStringLiteral("; записи, сделанные до неё (анализов: %1, записанных файлов: %2), внесены в "
                               "неё такими, какими были в этот момент")
                    .arg(analyses)
                    .arg(files);
    }
    return note;
}

bool start_chain(const QSqlDatabase& db, const QString& applied_at, QString& error) {
    // Reads the ids to the end into a vector, so that no select on the table is still being
    // stepped through while links are inserted. The order by id becomes the order of the links.
    auto ids_of = [&](const QString& table, std::vector<qint64>* ids) {
        Statement q(db, QStringLiteral("SELECT id FROM %1 ORDER BY id").arg(table), error);
        if (!q.exec()) {
            return false;
        }
        while (q.query().next()) {
            ids->push_back(q.query().value(0).toLongLong());
        }
        return true;
    };
    std::vector<qint64> analyses;
    std::vector<qint64> files;
    if (!ids_of(QStringLiteral("analyses"), &analyses) || !ids_of(QStringLiteral("written_files"), &files)) {
        return false;
    }
    const QString note =
        chain_start_note(static_cast<qint64>(analyses.size()), static_cast<qint64>(files.size()));
    // The schema link must go in first: with 2 analyses and 1 file, it takes position 1, the
    // analyses 2 and 3, the file 4. applied_at is used as given, without link_moment. A failure
    // here or below returns at once and leaves undoing the links already inserted to the caller.
    if (!append_link(db, QStringLiteral("schema"), SCHEMA_VERSION, applied_at, note,
                     field_digests(note_fields(note)), error)) {
        return false;
    }
    // The records are linked with every field of this version.
    for (const qint64 id : analyses) {
        if (!link_analysis(db, SCHEMA_VERSION, id, error)) {
            return false;
        }
    }
    for (const qint64 id : files) {
        if (!link_written_file(db, SCHEMA_VERSION, id, error)) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<Link>> read_links(const QSqlDatabase& db, QString& error) {
    Statement q(
        db,
        QStringLiteral("SELECT position, kind, record_id, recorded_at, note, field_sha256,"
                       " content_sha256, previous_sha256, sha256 FROM record_chain ORDER BY position"),
        error);
    if (!q.exec()) {
        return std::nullopt;
    }
    std::vector<Link> links;
    while (q.query().next()) {
        const QSqlQuery& r = q.query();
        Link l;
        l.position = r.value(0).toLongLong();
        l.kind = r.value(1).toString();
        l.record_id = r.value(2).toLongLong();
        l.recorded_at = r.value(3).toString();
        l.note = r.value(4).toString();
        // SkipEmptyParts turns an empty text into an empty list, where a plain split would give
        // one empty digest.
        l.digests = r.value(5).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        l.content = r.value(6).toString();
        l.previous = r.value(7).toString();
        l.hash = r.value(8).toString();
        links.push_back(std::move(l));
    }
    return links;
}

std::optional<std::pair<qint64, QString>> last_link(const QSqlDatabase& db, QString& error) {
    Last last;
    if (!read_last(db, &last, error)) {
        return std::nullopt;
    }
    // Position 0 can stand for an empty chain because append_link starts at 1; nullopt is kept for
    // a failed read.
    return last.value_or(std::pair<qint64, QString>{0, {}});
}

} // namespace tamvero::history::chain
