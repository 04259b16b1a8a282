/*
 * Writes analyses, and the lots, files, states and policies recorded after them, to an SQL history
 * and reads them back for lists, single views and the trend of the controls. Each write opens a
 * transaction under the write lock, takes its moment from the chain, inserts its rows, has the
 * chain link the new id and then commits; a failure after the start rolls everything back. The
 * version passed in decides which columns and tables are touched, so it must be that of the
 * history at hand. Reads report failure as nothing with error filled, and clear error on success.
 */
#include "history/store.h"

#include "history/chain_fields.h"
#include "history/chain_links.h"
#include "history/columns.h"
#include "history/identity.h"
#include "history/trend_store.h"

#include "core/catalogue.h"
#include "core/text.h"

#include <QDir>

#include <algorithm>
#include <functional>
#include <map>

namespace tamvero::history::store {

namespace {

// ---- Writing -------------------------------------------------------------------------------

// The raw bytes as an analysis's row keeps them. An empty file is zero bytes, not "no bytes":
// NULL is kept for a file that was never read.
QVariant raw_value(const AnalysisRecord& r) {
    // The null still carries the byte array type, so the driver is given a typed NULL for the
    // column and not an untyped one.
    if (!r.raw) {
        return QVariant(QMetaType::fromType<QByteArray>());
    }
    // A null QByteArray would be bound as NULL and read back as a file never read, so an empty
    // file is turned into a zero-length array that is not null.
    return r.raw->isNull() ? QByteArray("", 0) : *r.raw;
}

// The analysis's own row: its new id, or nothing.
std::optional<qint64> insert_analysis(const QSqlDatabase& db, int version, const AnalysisRecord& r,
                                      const QVariant& raw, const QString& moment, QString& error) {
    // The author column and its placeholder are added together, at the end of both lists, so that
    // the values bound before them keep their positions in either layout.
    Statement insert(
        db,
        QStringLiteral(
            "INSERT INTO analyses (recorded_at, source_path, file_name, file_size, sha256, raw,"
            " program_name, program_version, program_revision, last_error, samples_pane,"
            " qc_pane, qc_marks, no_ntc, no_repetitions_pko, good_targets, poor_targets,"
            " result_targets, kit_lot, notices, qc_failures%1)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?%2) RETURNING id")
            .arg(version >= 7 ? QStringLiteral(", author") : QString(),
                 version >= 7 ? QStringLiteral(", ?") : QString()),
        error);
    // Values go in by position: the order of these calls must stay that of the column list above.
    // Optional fields that are unset, and an empty kit lot, become NULL, which keeps "not known"
    // apart from a known but empty list.
    insert.bind(moment)
        .bind(r.path)
        .bind(r.file_name)
        .bind(r.size ? QVariant(*r.size) : QVariant(QMetaType::fromType<qint64>()))
        .bind(r.sha256 ? QVariant(*r.sha256) : null_text())
        .bind(raw)
        .bind(r.program_name)
        .bind(r.program_version)
        .bind(r.program_revision)
        .bind(r.last_error)
        .bind(r.samples_pane)
        .bind(r.qc_pane)
        .bind(marks_json(r.qc_marks))
        .bind(r.no_ntc ? 1 : 0)
        .bind(r.no_repetitions_pko ? 1 : 0)
        .bind(r.good_targets ? QVariant(json_list(*r.good_targets)) : null_text())
        .bind(r.poor_targets ? QVariant(json_list(*r.poor_targets)) : null_text())
        .bind(json_list(r.result_targets))
        .bind(r.kit_lot.isEmpty() ? null_text() : QVariant(r.kit_lot))
        .bind(r.notices ? QVariant(*r.notices) : null_text())
        .bind(r.qc_failures ? QVariant(*r.qc_failures) : null_text());
    if (version >= 7) {
        // PostgreSQL's trigger puts the role logged in in its place.
        insert.bind(os_author());
    }
    if (!insert.exec() || !insert.query().next()) {
        // When the insert itself ran but gave no row, no database error exists to report, so a
        // text is supplied; an error already there is kept.
        if (error.isEmpty()) {
            error = QStringLiteral("база не вернула номер записи");
        }
        return std::nullopt;
    }
    const qint64 id = insert.query().value(0).toLongLong();
    // The one returned row has been read; the statement is released before the other inserts and
    // the COMMIT run on the same connection.
    insert.query().finish();
    return id;
}

// One statement serves all the names, with its two values bound anew by position on each turn. The
// first failure stops the loop; the rows already inserted are undone by the caller's rollback, not
// here.
bool insert_samples(const QSqlDatabase& db, qint64 id, const QStringList& names, QString& error) {
    Statement sample(
        db, QStringLiteral("INSERT INTO analysis_samples (analysis_id, sample_name) VALUES (?, ?)"), error);
    for (const QString& name : names) {
        sample.query().bindValue(0, id);
        sample.query().bindValue(1, name);
        if (!sample.exec()) {
            return false;
        }
    }
    return true;
}

// Stores the rows with their index in the vector as position, since an SQL table has no order of
// its own. The readers sort by position, so rows A, B, C stored as 0, 1, 2 come back as A, B, C.
bool insert_result_rows(const QSqlDatabase& db, qint64 id, const std::vector<ResultRow>& rows,
                        QString& error) {
    Statement row(
        db,
        QStringLiteral(
            "INSERT INTO result_rows (analysis_id, position, sample_name, marks) VALUES (?, ?, ?, ?)"),
        error);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        row.query().bindValue(0, id);
        row.query().bindValue(1, static_cast<int>(i));
        row.query().bindValue(2, rows[i].name);
        row.query().bindValue(3, json_list(rows[i].marks));
        if (!row.exec()) {
            return false;
        }
    }
    return true;
}

// Flattens the controls into one row per entry of control_rows. add_control_row does the reverse
// in trend_runs, so a change in what a row holds must be made on both sides.
bool insert_control_values(const QSqlDatabase& db, qint64 id, const trend::RunControls& controls,
                           QString& error) {
    Statement control(
        db,
        QStringLiteral("INSERT INTO control_values (analysis_id, target, accepted, ntc_amplified,"
                       " pko_cqs) VALUES (?, ?, ?, ?, ?)"),
        error);
    for (const ControlRow& c : control_rows(controls)) {
        control.query().bindValue(0, id);
        control.query().bindValue(1, c.target);
        control.query().bindValue(2, c.accepted ? 1 : 0);
        control.query().bindValue(3, c.ntc_amplified ? 1 : 0);
        control.query().bindValue(4, c.pko_cqs);
        if (!control.exec()) {
            return false;
        }
    }
    return true;
}

// The trend's rows of the analysis, with the first analysis of the same export if this is a
// later load of it.
bool insert_trend_rows(const QSqlDatabase& db, qint64 id, const AnalysisRecord& r, const QString& moment,
                       QString& error) {
    std::optional<qint64> repeat_of;
    if (r.sha256) {
        // first_load gives nothing both when there is no earlier load and when the query fails.
        // Only the error text tells the two apart, so it has to be empty before the call; a text
        // left from earlier would turn "no earlier load" into a failure.
        error.clear();
        if (const auto first = trend_store::first_load(db, *r.sha256, id, error)) {
            repeat_of = first->id;
        } else if (!error.isEmpty()) {
            return false;
        }
    }
    // The points are built from the moment as stored in the analysis's row, not from r.moment, so
    // that the trend and the analysis agree even if the chain moved the moment.
    return trend_store::insert_rows(
        db, trend_store::rows_of(id, moment_from_text(moment), r.file_name, r.kit_lot, repeat_of, r.controls),
        error);
}

// ---- Listing -------------------------------------------------------------------------------

// Ids as the SQL list they are matched against (numbers only: nothing of a user's text).
QString id_list(const std::vector<qint64>& ids) {
    // The ids 12, 40 and 57 give "12,40,57". No ids give an empty text, which makes no valid list
    // on PostgreSQL, so callers must not ask for the analyses of an empty list.
    QString out;
    for (const qint64 id : ids) {
        if (!out.isEmpty()) {
            out += QLatin1Char(',');
        }
        out += QString::number(id);
    }
    return out;
}

// The analyses a filter lets through, newest first. Every condition is always there; an empty one
// lets every row through.
QString list_sql(bool pg, int version, const Filter& filter, const std::vector<qint64>* ids) {
    // Both functions give the position of the found text counted from 1, and 0 when it is absent,
    // hence the comparison with 0; they differ just in name between PostgreSQL and SQLite.
    const QString contains = pg ? QStringLiteral("strpos(%1, ?) > 0") : QStringLiteral("instr(%1, ?) > 0");
    // The markers are filled by number, not by where they stand: %5, the condition on ids, comes
    // before the ordering, and %4, the limit, ends the query. Ordering by id after the moment
    // keeps analyses of the same moment in a fixed order, so a limit cuts the same ones each time.
    return QStringLiteral(
               "SELECT %1 FROM analyses a WHERE"
               " (? = '' OR EXISTS (SELECT 1 FROM analysis_samples s WHERE s.analysis_id = a.id AND %2))"
               " AND (? = '' OR %3)"
               " AND (? = '' OR recorded_at >= ?)"
               " AND (? = '' OR recorded_at < ?)%5"
               " ORDER BY recorded_at DESC, id DESC%4")
        .arg(analysis_columns(version), contains.arg(QStringLiteral("s.sample_name")),
             contains.arg(QStringLiteral("a.file_name")),
             // The texts are matched after the query: only then may the database count.
             filter.limit > 0 && filter.sample.isEmpty() && filter.file_name.isEmpty()
                 ? QStringLiteral(" LIMIT %1").arg(filter.limit)
                 : QString(),
             ids == nullptr ? QString() : QStringLiteral(" AND a.id IN (%1)").arg(id_list(*ids)));
}

// The analyses of the filter's moments whose file name it lets through, into *out.
bool select_analyses(const QSqlDatabase& db, bool pg, int version, const Filter& filter,
                     const std::vector<qint64>* ids, std::vector<AnalysisRecord>* out, QString& error) {
    // A null text would be bound as NULL, which no condition lets through.
    auto text = [](const QString& t) { return t.isNull() ? QStringLiteral("") : t; };
    // Moments are compared as texts by the database, so the bounds must be written by moment_text,
    // the same function that gives the stored moments their form.
    const QString from = filter.from ? moment_text(*filter.from) : QStringLiteral("");
    const QString until = filter.until ? moment_text(*filter.until) : QStringLiteral("");
    Statement q(db, list_sql(pg, version, filter, ids), error);
    // The texts are matched here, not by the database: neither SQLite's nor a C-locale server's
    // lower() folds Cyrillic letters.
    q.bind(text({})).bind(text({}));
    // Both text conditions are switched off by these values, yet their placeholders remain in the
    // query. Two values are needed for each condition, and leaving a pair out would shift the
    // moments into the wrong places.
    q.bind(text({})).bind(text({}));
    // Each bound is given twice, once for the test whether it is set and once for the comparison.
    // The start is included and the end is not, so two adjoining periods never both hold one
    // analysis.
    q.bind(from).bind(from);
    q.bind(until).bind(until);
    if (!q.exec()) {
        return false;
    }
    while (q.query().next()) {
        AnalysisRecord r = analysis_of_row(q.query());
        // An empty filter text is contained in any name, so without a file name filter every row
        // passes. Rows are appended in the order of the query, and the newest stay first.
        if (r.file_name.contains(filter.file_name, Qt::CaseInsensitive)) {
            out->push_back(std::move(r));
        }
    }
    q.query().finish();
    return true;
}

using ById = std::map<qint64, AnalysisRecord*>;

// Points into the vector's own elements, so the map holds good only while the vector is neither
// grown nor shortened. Being sorted by id, its first key is the smallest id, which the one-pass
// readers use as their lower bound.
ById by_id(std::vector<AnalysisRecord>& records) {
    ById out;
    for (AnalysisRecord& r : records) {
        out[r.id] = &r;
    }
    return out;
}

// Every analysis's samples, in one pass over the stored names (the analyses' rows are not read).
bool all_samples(const QSqlDatabase& db, std::map<qint64, QStringList>* names, QString& error) {
    // No order is asked for: the caller looks for matches first and sorts only the names of the
    // analyses it keeps.
    Statement samples(db, QStringLiteral("SELECT analysis_id, sample_name FROM analysis_samples"), error);
    if (!samples.exec()) {
        return false;
    }
    while (samples.query().next()) {
        (*names)[samples.query().value(0).toLongLong()].push_back(samples.query().value(1).toString());
    }
    return true;
}

// The samples of every analysis in records (not empty), in one pass, code-point order.
// The kit lots given after the load, by analysis, oldest first (a small table: read whole).
std::optional<std::map<qint64, std::vector<LotRecord>>> later_lots(const QSqlDatabase& db, int version,
                                                                   QString& error) {
    std::map<qint64, std::vector<LotRecord>> out;
    // Older layouts are answered without a query, with an empty map, which callers treat as "no
    // lot given later". Nothing at all is returned only when the query fails.
    if (version < 5) {
        return out;
    }
    // The order by id is what makes the last element of each list the lot given latest; trend_runs
    // relies on it by taking back().
    Statement q(db, QStringLiteral("SELECT id, analysis_id, kit_lot, recorded_at FROM kit_lots ORDER BY id"),
                error);
    if (!q.exec()) {
        return std::nullopt;
    }
    while (q.query().next()) {
        const QSqlQuery& r = q.query();
        const qint64 analysis_id = r.value(1).toLongLong();
        out[analysis_id].push_back(LotRecord{r.value(0).toLongLong(), analysis_id, r.value(2).toString(),
                                             moment_from_text(r.value(3).toString())});
    }
    return out;
}

// Fills later_lots of the records in the map and passes over lots of other analyses. A record with
// no later lot is left as it was, and its own kit_lot is not changed here.
bool add_later_lots(const QSqlDatabase& db, int version, const ById& records, QString& error) {
    const auto lots = later_lots(db, version, error);
    if (!lots) {
        return false;
    }
    for (const auto& [id, given] : *lots) {
        if (const auto it = records.find(id); it != records.end()) {
            it->second->later_lots = given;
        }
    }
    return true;
}

// Reads from the smallest id wanted up to the end of the table and drops the rest in memory. For
// the analyses 12, 40 and 57 the query starts at 12; the names of 13 are read too, but find() does
// not know 13 and they are skipped.
bool add_samples(const QSqlDatabase& db, const ById& records, QString& error) {
    Statement samples(
        db, QStringLiteral("SELECT analysis_id, sample_name FROM analysis_samples WHERE analysis_id >= ?"),
        error);
    // An empty map has no first element to read, so the callers must check for that before they
    // come here.
    samples.bind(records.begin()->first);
    if (!samples.exec()) {
        return false;
    }
    std::map<qint64, QStringList> names;
    while (samples.query().next()) {
        names[samples.query().value(0).toLongLong()].push_back(samples.query().value(1).toString());
    }
    for (auto& [id, list] : names) {
        if (auto it = records.find(id); it != records.end()) {
            // Sorted here and not by the query, so that the order does not depend on the collation
            // of the database.
            std::sort(list.begin(), list.end(), CodePointLess{});
            it->second->sample_names = list;
        }
    }
    return true;
}

// The analyses with a sample the filter names, the newest filter.limit of them.
void narrow(std::vector<AnalysisRecord>& out, const Filter& filter) {
    // With no sample in the filter nothing is erased and just the limit below applies. Otherwise a
    // record stays if at least one of its names contains the text in any letter case, so
    // sample_names must be filled before this runs.
    std::erase_if(out, [&filter](const AnalysisRecord& r) {
        return !filter.sample.isEmpty() &&
               std::none_of(r.sample_names.begin(), r.sample_names.end(), [&filter](const QString& name) {
                   return name.contains(filter.sample, Qt::CaseInsensitive);
               });
    });
    // The records come newest first, so cutting the tail keeps the newest. It must follow the
    // erasing: cut first, a limit of 10 could leave fewer than 10 matches although older ones
    // exist. A limit of 0 or less means no limit.
    if (filter.limit > 0 && out.size() > static_cast<std::size_t>(filter.limit)) {
        out.resize(static_cast<std::size_t>(filter.limit));
    }
}

// The result rows of every analysis in records (not empty), in one pass.
bool add_result_rows(const QSqlDatabase& db, const ById& records, QString& error) {
    // The same reading from the smallest id upwards as for the samples. Since the rows of an
    // analysis arrive by position, push_back alone restores their order; the lists must be empty
    // at the start, or rows would be doubled.
    Statement rows(
        db,
        QStringLiteral("SELECT analysis_id, sample_name, marks FROM result_rows WHERE analysis_id >= ?"
                       " ORDER BY analysis_id, position"),
        error);
    rows.bind(records.begin()->first);
    if (!rows.exec()) {
        return false;
    }
    while (rows.query().next()) {
        if (auto it = records.find(rows.query().value(0).toLongLong()); it != records.end()) {
            it->second->result_rows.push_back(
                ResultRow{rows.query().value(1).toString(), list_of_json(rows.query().value(2).toString())});
        }
    }
    return true;
}

} // namespace

// Stores one analysis with its samples, result rows, control values and, from version 6, its trend
// rows as a single transaction. The analysis's row goes first because the others carry its id, and
// the link comes last, when all the rows are in place. Returns the new id, or nothing with the
// file and the database named in error.
std::optional<qint64> record_load(Connection& connection, int version, const AnalysisRecord& r,
                                  QString& error, QDateTime* recorded_at) {
    const QString prefix = QStringLiteral("Анализ файла %1 не записан в историю (%2): ")
                               .arg(QDir::toNativeSeparators(r.path), connection.location().display);
    if (!connection.begin_write(error)) {
        error.prepend(prefix);
        return std::nullopt;
    }
    const QSqlDatabase db = connection.db();
    // The moment used may differ from r.moment, as the chain does not let a record precede its
    // last link. The same text then serves the analysis, its trend rows and the caller.
    const std::optional<QString> moment = chain::moment_for_record(db, moment_text(r.moment), error);
    // Made once and used twice: the value bound for the row is also the one handed to
    // link_analysis, so that both work from the same bytes.
    const QVariant raw = raw_value(r);
    const std::optional<qint64> id =
        moment ? insert_analysis(db, version, r, raw, *moment, error) : std::nullopt;
    // The order matters and each step runs only if those before it succeeded. COMMIT is the last
    // of them, so a commit that fails is rolled back and reported like a failed insert.
    if (!id || !insert_samples(db, *id, r.sample_names, error) ||
        !insert_result_rows(db, *id, r.result_rows, error) ||
        !insert_control_values(db, *id, r.controls, error) ||
        (version >= 6 && !insert_trend_rows(db, *id, r, *moment, error)) ||
        !chain::link_analysis(db, version, *id, error, &raw) ||
        !exec_plain(db, QStringLiteral("COMMIT"), error)) {
        roll_back(db);
        error.prepend(prefix);
        return std::nullopt;
    }
    error.clear();
    // Set only after the commit, so a failed call leaves the caller's variable untouched.
    if (recorded_at != nullptr) {
        *recorded_at = moment_from_text(*moment);
    }
    return id;
}

namespace {

// One record added in a transaction of its own under the write lock: add inserts it with its link
// and gives its id; committed when it succeeds, rolled back otherwise.
std::optional<qint64>
in_write_transaction(Connection& connection, QString& error,
                     const std::function<std::optional<qint64>(const QSqlDatabase&)>& add) {
    // If the lock is not obtained there is no transaction yet, hence no rollback on this path.
    if (!connection.begin_write(error)) {
        return std::nullopt;
    }
    const QSqlDatabase db = connection.db();
    // add must neither commit nor roll back by itself. It reports failure by giving no id, having
    // put the reason in error, which is passed on unchanged.
    const std::optional<qint64> id = add(db);
    if (!id || !exec_plain(db, QStringLiteral("COMMIT"), error)) {
        roll_back(db);
        return std::nullopt;
    }
    error.clear();
    return id;
}

// The next id of a table whose records take their ids under the write lock: this writer's alone.
std::optional<qint64> next_id(const QSqlDatabase& db, const QString& table, QString& error) {
    // An empty table gives 0 + 1 = 1, and a highest id of 41 gives 42; gaps lower down are not
    // filled. Two writers could read the same maximum without the write lock, so this must run in
    // the transaction that inserts the row.
    Statement next(db, QStringLiteral("SELECT COALESCE(MAX(id), 0) + 1 FROM %1").arg(table), error);
    if (!next.exec() || !next.query().next()) {
        return std::nullopt;
    }
    const qint64 id = next.query().value(0).toLongLong();
    next.query().finish();
    return id;
}

// An empty text, never NULL (a null QString binds as NULL).
QString not_null(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

// The next id of such a table and the moment of a record made now (not before the chain's last
// link), both under the write lock; nothing when either cannot be read.
std::optional<std::pair<qint64, QString>> next_record(const QSqlDatabase& db, const QString& table,
                                                      QString& error) {
    const std::optional<qint64> id = next_id(db, table, error);
    // Without an id the chain is not asked, so the error of the first failure stays the one
    // reported.
    const std::optional<QString> moment =
        id ? chain::moment_for_record(db, moment_text(QDateTime::currentDateTimeUtc()), error) : std::nullopt;
    if (!moment) {
        return std::nullopt;
    }
    return std::pair<qint64, QString>{*id, *moment};
}

// Reads by position, so the columns must come in the order of chain::HASHED_STATE_SELECT.
// replaced_by stays unset for NULL, which keeps "not replaced" apart from an id; a state key that
// is not recognised is read as Recorded.
StateRecord state_of_row(const QSqlQuery& r) {
    StateRecord s;
    s.id = r.value(0).toLongLong();
    s.analysis_id = r.value(1).toLongLong();
    s.state = state_of_key(r.value(2).toString()).value_or(State::Recorded);
    if (!r.value(3).isNull()) {
        s.replaced_by = r.value(3).toLongLong();
    }
    s.reason = r.value(4).toString();
    s.comment = r.value(5).toString();
    s.acknowledgements = r.value(6).toString();
    s.self_release = r.value(7).toInt() != 0;
    s.author = r.value(8).toString();
    s.moment = moment_from_text(r.value(9).toString());
    return s;
}

} // namespace

// Adds a new row for each policy and leaves the earlier ones in place, so the table keeps every
// policy recorded here and the highest id is the one in force. The id, author and moment in the
// argument are not used: they are settled at the time of writing.
std::optional<qint64> record_policy(Connection& connection, int version, const Policy& policy,
                                    QString& error) {
    std::optional<qint64> id;
    if (version < 7) {
        error = QStringLiteral("история записана версией программы, не знающей политики выпуска");
    } else {
        id = in_write_transaction(connection, error, [&](const QSqlDatabase& db) -> std::optional<qint64> {
            const auto next = next_record(db, QStringLiteral("lab_policy"), error);
            if (!next) {
                return std::nullopt;
            }
            const auto& [added, moment] = *next;
            Statement insert(
                db,
                QStringLiteral("INSERT INTO lab_policy (id, release_required, self_release_allowed,"
                               " westgard_holds_release, author, recorded_at) VALUES (?, ?, ?, ?, ?, ?)"),
                error);
            insert.bind(added)
                .bind(policy.release_required ? 1 : 0)
                .bind(policy.self_release_allowed ? 1 : 0)
                .bind(policy.westgard_holds_release ? 1 : 0)
                .bind(os_author())
                .bind(moment);
            // The link is made in the same transaction as the row, so neither can be stored
            // without the other.
            if (!insert.exec() || !chain::link_policy(db, added, error)) {
                return std::nullopt;
            }
            return added;
        });
    }
    if (!id) {
        // All failures meet here, whether the version is too old or the database refused, so each
        // gets the same opening and the reason found above after it.
        error = QStringLiteral("Политика выпуска не внесена в историю (%1): %2")
                    .arg(connection.location().display, error);
    }
    return id;
}

// Gives the policy with the highest id. A history too old for policies, or one with none recorded,
// gives a default Policy and not nothing; nothing means that the query failed, so callers must not
// take it for "no policy".
std::optional<Policy> policy(const QSqlDatabase& db, int version, QString& error) {
    Policy out;
    if (version < 7) {
        error.clear();
        return out;
    }
    Statement q(db, chain::HASHED_POLICY_SELECT + QStringLiteral(" ORDER BY id DESC LIMIT 1"), error);
    if (!q.exec()) {
        return std::nullopt;
    }
    if (q.query().next()) {
        const QSqlQuery& r = q.query();
        out.id = r.value(0).toLongLong();
        out.release_required = r.value(1).toInt() != 0;
        out.self_release_allowed = r.value(2).toInt() != 0;
        out.westgard_holds_release = r.value(3).toInt() != 0;
        out.author = r.value(4).toString();
        out.moment = moment_from_text(r.value(5).toString());
    }
    error.clear();
    return out;
}

// With an id, gives the states of that analysis and also those that name it as the replacement of
// another: asked for 7, it returns a state of analysis 5 with replaced_by 7. Without an id it
// gives all states. Both come in the order they were added.
std::optional<std::vector<StateRecord>> states(const QSqlDatabase& db, int version,
                                               std::optional<qint64> analysis_id, QString& error) {
    std::vector<StateRecord> out;
    if (version < 7) {
        error.clear();
        return out;
    }
    Statement q(db,
                chain::HASHED_STATE_SELECT +
                    (analysis_id ? QStringLiteral(" WHERE analysis_id = ? OR replaced_by = ? ORDER BY id")
                                 : QStringLiteral(" ORDER BY id")),
                error);
    // The condition has two placeholders for the same id; the query without an id has none, so
    // nothing may be bound for it.
    if (analysis_id) {
        q.bind(*analysis_id).bind(*analysis_id);
    }
    if (!q.exec()) {
        return std::nullopt;
    }
    while (q.query().next()) {
        out.push_back(state_of_row(q.query()));
    }
    error.clear();
    return out;
}

// Adds a state as a new row after asking refusal, which returns an empty text to allow it or the
// reason against it. The id, author and moment in the argument are ignored. Unlike the other
// writers it adds no opening to error, so the caller receives the reason of a refusal word for
// word.
std::optional<qint64> record_state(Connection& connection, int version, const StateRecord& state,
                                   const std::function<QString(const QSqlDatabase&)>& refusal,
                                   QString& error) {
    std::optional<qint64> id;
    if (version < 7) {
        error = QStringLiteral("история записана версией программы, не знающей выпуска результатов");
    } else {
        id = in_write_transaction(connection, error, [&](const QSqlDatabase& db) -> std::optional<qint64> {
            // The rules are looked at again under the write lock: another reviewer may have been first.
            if (const QString why = refusal(db); !why.isEmpty()) {
                // Returning nothing ends the transaction with a rollback, so a refused state
                // leaves neither a row nor a link.
                error = why;
                return std::nullopt;
            }
            const auto next = next_record(db, QStringLiteral("analysis_states"), error);
            if (!next) {
                return std::nullopt;
            }
            const auto& [added, moment] = *next;
            Statement insert(
                db,
                QStringLiteral("INSERT INTO analysis_states (id, analysis_id, state, replaced_by, reason,"
                               " comment, acknowledgements, self_release, author, recorded_at)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                error);
            // The texts pass through not_null so that an unset one is stored as an empty text;
            // replaced_by alone may be NULL, and state_of_row tests for that when reading.
            insert.bind(added)
                .bind(state.analysis_id)
                .bind(state_key(state.state))
                .bind(state.replaced_by ? QVariant(*state.replaced_by)
                                        : QVariant(QMetaType::fromType<qint64>()))
                .bind(not_null(state.reason))
                .bind(not_null(state.comment))
                .bind(not_null(state.acknowledgements))
                .bind(state.self_release ? 1 : 0)
                .bind(os_author())
                .bind(moment);
            if (!insert.exec() || !chain::link_state(db, added, error)) {
                return std::nullopt;
            }
            return added;
        });
    }
    return id;
}

// Records a file written for an analysis. The moment starts from f.moment, not from the clock at
// the time of the call, and the id is given by the database through RETURNING rather than by
// next_id.
std::optional<qint64> record_written_file(Connection& connection, int version, const WrittenFile& f,
                                          QString& error) {
    const std::optional<qint64> id =
        in_write_transaction(connection, error, [&](const QSqlDatabase& db) -> std::optional<qint64> {
            const std::optional<QString> moment = chain::moment_for_record(db, moment_text(f.moment), error);
            if (!moment) {
                return std::nullopt;
            }
            // The markers pair up across the two lists: %1 with %2 for the author and %3 with %4
            // for the signer. Version 6 thus has 8 columns, version 7 has 9 and version 8 has 11,
            // each with as many placeholders.
            Statement insert(
                db,
                QStringLiteral("INSERT INTO written_files (analysis_id, kind, path, sha256, "
                               "operator_name, test_date, recorded_at, reissue_of%1%3)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?%2%4) RETURNING id")
                    .arg(version >= 7 ? QStringLiteral(", author") : QString(),
                         version >= 7 ? QStringLiteral(", ?") : QString(),
                         version >= 8 ? QStringLiteral(", signer_sha256, signer_subject") : QString(),
                         version >= 8 ? QStringLiteral(", ?, ?") : QString()),
                error);
            insert.bind(f.analysis_id)
                .bind(f.kind)
                .bind(f.path)
                .bind(f.sha256)
                .bind(f.operator_name)
                .bind(f.test_date)
                .bind(*moment)
                .bind(f.reissue_of ? QVariant(*f.reissue_of) : QVariant(QMetaType::fromType<qint64>()));
            // The author has to be bound before the signer, as in the column list; both come after
            // the eight values that every layout has.
            if (version >= 7) {
                insert.bind(os_author());
            }
            if (version >= 8) {
                insert.bind(f.signer_sha256 ? QVariant(*f.signer_sha256) : null_text())
                    .bind(f.signer_subject ? QVariant(*f.signer_subject) : null_text());
            }
            if (!insert.exec() || !insert.query().next()) {
                return std::nullopt;
            }
            const qint64 added = insert.query().value(0).toLongLong();
            insert.query().finish();
            if (!chain::link_written_file(db, version, added, error)) {
                return std::nullopt;
            }
            return added;
        });
    if (!id) {
        // An insert that ran but returned no row leaves error empty, so the missing id is named as
        // the reason here.
        error = QStringLiteral("Запись о файле %1 не внесена в историю (%2): %3")
                    .arg(QDir::toNativeSeparators(f.path), connection.location().display,
                         error.isEmpty() ? QStringLiteral("база не вернула номер записи") : error);
    }
    return id;
}

// Adds a lot given after the load as a row of its own and leaves the kit_lot of the analysis's row
// as it was loaded. Later reads join the two: list and analysis through later_lots, trend_runs by
// preferring the latest one.
std::optional<qint64> record_kit_lot(Connection& connection, int version, qint64 analysis_id,
                                     const QString& kit_lot, QString& error) {
    std::optional<qint64> id;
    if (version < 5) {
        error = QStringLiteral("история записана версией программы, не знающей записей о серии набора");
    } else {
        id = in_write_transaction(connection, error, [&](const QSqlDatabase& db) -> std::optional<qint64> {
            // Writers take turns under the write lock: the next id is this writer's alone.
            const auto next = next_record(db, QStringLiteral("kit_lots"), error);
            if (!next) {
                return std::nullopt;
            }
            const auto& [added, moment] = *next;
            Statement insert(db,
                             QStringLiteral("INSERT INTO kit_lots (id, analysis_id, kit_lot, recorded_at%1)"
                                            " VALUES (?, ?, ?, ?%2)")
                                 .arg(version >= 7 ? QStringLiteral(", author") : QString(),
                                      version >= 7 ? QStringLiteral(", ?") : QString()),
                             error);
            // The id is bound explicitly because next_record has already chosen it; the same id is
            // then linked and returned.
            insert.bind(added).bind(analysis_id).bind(kit_lot).bind(moment);
            if (version >= 7) {
                insert.bind(os_author());
            }
            if (!insert.exec() || !chain::link_kit_lot(db, version, added, error)) {
                return std::nullopt;
            }
            return added;
        });
    }
    if (!id) {
        error = QStringLiteral("Серия набора %1 анализа № %2 не внесена в историю (%3): %4")
                    .arg(kit_lot, QString::number(analysis_id), connection.location().display, error);
    }
    return id;
}

// Gives the analyses the filter lets through, newest first, with samples, result rows and later
// lots, but without the raw bytes. With a sample in the filter the names are searched first and
// the analyses read after; without one the analyses are read first and their names added. The last
// two fillings are shared and come after the limit, so they run only for the records kept.
std::optional<std::vector<AnalysisRecord>> list(const QSqlDatabase& db, bool pg, int version,
                                                const Filter& filter, QString& error) {
    std::vector<AnalysisRecord> out;
    if (!filter.sample.isEmpty()) {
        // The stored sample names matched first (in any letter case, Cyrillic too): only the
        // analyses that name such a sample are read and decoded.
        std::map<qint64, QStringList> names;
        if (!all_samples(db, &names, error)) {
            return std::nullopt;
        }
        std::vector<qint64> ids;
        for (const auto& [id, list] : names) {
            if (std::any_of(list.begin(), list.end(), [&filter](const QString& name) {
                    return name.contains(filter.sample, Qt::CaseInsensitive);
                })) {
                ids.push_back(id);
            }
        }
        // With no matching analysis the query is left out, since IN () is not valid SQL on
        // PostgreSQL; out stays empty and the listing succeeds with no records.
        if (!ids.empty() && !select_analyses(db, pg, version, filter, &ids, &out, error)) {
            return std::nullopt;
        }
        for (AnalysisRecord& r : out) {
            // All the names of the analysis are kept, not just the one that matched, so the record
            // shows its full set of samples.
            r.sample_names = names[r.id];
            std::sort(r.sample_names.begin(), r.sample_names.end(), CodePointLess{});
        }
        // The query had no LIMIT here, because the file name is matched after it; the limit is
        // applied now that both texts have been matched.
        narrow(out, filter);
    } else {
        if (!select_analyses(db, pg, version, filter, nullptr, &out, error)) {
            return std::nullopt;
        }
        // Samples and result rows of all of them in two passes, not two queries per analysis.
        const ById records = by_id(out);
        // The one-pass readers start from the first key of the map, so an empty result has to
        // leave before them.
        if (records.empty()) {
            error.clear();
            return out;
        }
        if (!add_samples(db, records, error)) {
            return std::nullopt;
        }
        // Needed when a file name is in the filter: list_sql then leaves the limit out and more
        // records than wanted may have come back. With no text in the filter the database has
        // already counted.
        if (filter.limit > 0 && out.size() > static_cast<std::size_t>(filter.limit)) {
            narrow(out, filter);
        }
    }
    // Built anew because narrow may have removed or moved elements, after which the pointers of an
    // earlier map would no longer be valid.
    const ById records = by_id(out);
    if (!records.empty() &&
        (!add_result_rows(db, records, error) || !add_later_lots(db, version, records, error))) {
        return std::nullopt;
    }
    error.clear();
    return out;
}

std::optional<std::vector<qint64>> analysis_ids(const QSqlDatabase& db, QString& error) {
    Statement q(db, QStringLiteral("SELECT id FROM analyses ORDER BY id"), error);
    if (!q.exec()) {
        return std::nullopt;
    }
    std::vector<qint64> ids;
    while (q.query().next()) {
        ids.push_back(q.query().value(0).toLongLong());
    }
    error.clear();
    return ids;
}

// Reads one analysis in full, with its raw bytes. An id that does not exist gives nothing with an
// empty error, while a failed query gives nothing with a text in it; callers have to look at error
// to tell the two apart.
std::optional<AnalysisRecord> analysis(const QSqlDatabase& db, int version, qint64 id, QString& error) {
    Statement q(db,
                QStringLiteral("SELECT %1, raw FROM analyses WHERE id = ?").arg(analysis_columns(version)),
                error);
    q.bind(id);
    if (!q.exec()) {
        return std::nullopt;
    }
    if (!q.query().next()) {
        error.clear();
        return std::nullopt;
    }
    AnalysisRecord r = analysis_of_row(q.query());
    // raw is selected after the columns of analysis_columns, so RAW_COLUMN must equal their number
    // in every version. NULL leaves r.raw unset, "never read", while an empty file comes back as a
    // set, zero-length value.
    if (!q.query().value(RAW_COLUMN).isNull()) {
        r.raw = q.query().value(RAW_COLUMN).toByteArray();
    }
    q.query().finish();

    Statement samples(db, QStringLiteral("SELECT sample_name FROM analysis_samples WHERE analysis_id = ?"),
                      error);
    samples.bind(id);
    if (!samples.exec()) {
        return std::nullopt;
    }
    while (samples.query().next()) {
        r.sample_names.push_back(samples.query().value(0).toString());
    }
    std::sort(r.sample_names.begin(), r.sample_names.end(), CodePointLess{});
    Statement rows(
        db,
        QStringLiteral("SELECT sample_name, marks FROM result_rows WHERE analysis_id = ? ORDER BY position"),
        error);
    rows.bind(id);
    if (!rows.exec()) {
        return std::nullopt;
    }
    while (rows.query().next()) {
        r.result_rows.push_back(
            ResultRow{rows.query().value(0).toString(), list_of_json(rows.query().value(1).toString())});
    }
    // A map of one entry lets the function made for lists serve here too; it writes straight into
    // r.
    if (!add_later_lots(db, version, ById{{id, &r}}, error)) {
        return std::nullopt;
    }
    error.clear();
    return r;
}

// Gives the files written for one analysis in the order they were recorded. An analysis without
// any gives an empty list, not nothing. The version goes to written_file_select because the signer
// and author columns are not in every layout.
std::optional<std::vector<WrittenFile>> written_files(const QSqlDatabase& db, int version, qint64 analysis_id,
                                                      QString& error) {
    Statement q(db, written_file_select(version) + QStringLiteral(" WHERE analysis_id = ? ORDER BY id"),
                error);
    q.bind(analysis_id);
    if (!q.exec()) {
        return std::nullopt;
    }
    std::vector<WrittenFile> out;
    while (q.query().next()) {
        out.push_back(written_file_of_row(q.query()));
    }
    error.clear();
    return out;
}

// Builds one run per analysis from the join, oldest first, with a control row added for each
// target that passes. An empty list of targets lets all pass. An analysis with no control values
// has no row in the join and so no run.
std::optional<std::vector<trend::RecordedRun>> trend_runs(const QSqlDatabase& db, bool pg, int version,
                                                          const QStringList& targets, QString& error) {
    if (version < 3) {
        // Written before the control values were kept: none to show.
        error.clear();
        return std::vector<trend::RecordedRun>{};
    }
    Q_UNUSED(pg);
    // A lot given after the load is the run's lot.
    const auto lots = later_lots(db, version, error);
    if (!lots) {
        return std::nullopt;
    }
    // A history written before the trend had rows of its own, read as it lies: every analysis with
    // its control values (and its hash, which tells a later load of one export).
    Statement q(db,
                QStringLiteral("SELECT a.id, a.recorded_at, a.file_name, a.kit_lot, c.target, c.accepted,"
                               " c.ntc_amplified, c.pko_cqs, a.sha256 FROM analyses a"
                               " JOIN control_values c ON c.analysis_id = a.id"
                               " ORDER BY a.recorded_at, a.id, c.target"),
                error);
    if (!q.exec()) {
        return std::nullopt;
    }
    std::vector<trend::RecordedRun> out;
    while (q.query().next()) {
        const QSqlQuery& row = q.query();
        const QString target = row.value(4).toString();
        // ΔCq of a target needs the PKO values of O beside it.
        if (!targets.isEmpty() && !targets.contains(target) && target != TARGET_O) {
            continue;
        }
        const qint64 id = row.value(0).toLongLong();
        // The query orders by moment and then by id, so the rows of an analysis lie together and
        // comparing with the last run is enough. Rows of analysis 7 for two targets make one run
        // with two control rows; in another order the run would be split.
        if (out.empty() || out.back().id != id) {
            trend::RecordedRun run;
            run.id = id;
            run.recorded_at = moment_from_text(row.value(1).toString());
            run.file = row.value(2).toString();
            const auto given = lots->find(id);
            // The list is never empty here, as later_lots makes an entry only when it adds a lot
            // to it. If the load had lot A and then B and C were given, back() is C.
            run.lot = given != lots->end() ? given->second.back().kit_lot : row.value(3).toString();
            run.sha256 = row.value(8).toString();
            out.push_back(std::move(run));
        }
        add_control_row(out.back().controls, ControlRow{target, row.value(5).toInt() != 0,
                                                        row.value(6).toInt() != 0, row.value(7).toString()});
    }
    error.clear();
    return out;
}

} // namespace tamvero::history::store

namespace tamvero::history {

// The text is the same for either database and has its values written in, so there is nothing to
// bind. The lower bound on recorded_ms is included and the upper is not; the id settles the order
// of points at the same moment.
QString trend_query(bool pg) {
    Q_UNUSED(pg);
    // The runs of one target in a period, by the table's key.
    return QStringLiteral("SELECT analysis_id, recorded_ms, file_name, kit_lot, repeat_of, accepted,"
                          " ntc_amplified, no_cq, cqs, o_cqs FROM trend_points WHERE target = 'EGFREX19DELX'"
                          " AND recorded_ms >= 0 AND recorded_ms < 9000000000000"
                          " ORDER BY recorded_ms, analysis_id");
}

} // namespace tamvero::history
