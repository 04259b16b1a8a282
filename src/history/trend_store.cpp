/*
 * Keeps the trend's precomputed rows in trend_points and turns them back into runs. On the way in,
 * rows_of makes one row per target from an analysis's control values and insert_rows writes them;
 * fill_from_controls does the same for analyses already in the tables. On the way out, runs first
 * loads the lots given after the load, then has rows_for gather each target's rows into one shared
 * list, and runs_of folds that list into one run per analysis. Queries may fetch the same row
 * twice, which the folding absorbs. COLUMNS fixes the column order that reading and writing both
 * rely on.
 */
#include "history/trend_store.h"

#include "history/connection.h"
#include "history/record.h"

#include "core/catalogue.h"

#include <QSqlQuery>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <utility>

namespace tamvero::history::trend_store {

namespace {

// The order is a contract: row_of reads these columns by index 0 to 10 and insert_rows binds its
// values by the same indexes. A column added here needs both of them changed, and another
// placeholder in the INSERT.
const QString COLUMNS = QStringLiteral("analysis_id, target, recorded_ms, file_name, kit_lot, repeat_of,"
                                       " accepted, ntc_amplified, no_cq, cqs, o_cqs");

// The rules that look back over several runs see at most this many points before the last.
constexpr int RULES_LOOK_BACK = 9;

// Value i takes the 8 bytes from offset i * 8, so three values make 24 bytes. The fixed byte order
// makes the stored bytes the same on every machine, which matters because TrendRow's equality
// compares them byte for byte.
QByteArray encoded(const std::vector<double>* values) {
    QByteArray out;
    if (values == nullptr) {
        // A target without a list gets an empty array that is not null; add_row takes the empty
        // array to mean there are no values.
        return QByteArray("", 0);
    }
    out.resize(static_cast<qsizetype>(values->size() * 8));
    for (std::size_t i = 0; i < values->size(); ++i) {
        quint64 bits = 0;
        // The bits are copied with memcpy because reading a double through an integer pointer
        // would be undefined behaviour.
        std::memcpy(&bits, &(*values)[i], 8);
        qToBigEndian(bits, out.data() + i * 8);
    }
    return out;
}

// The inverse of encoded: 24 bytes give three values, and an empty array gives an empty vector.
std::vector<double> decoded(const QByteArray& bytes) {
    std::vector<double> out(static_cast<std::size_t>(bytes.size() / 8));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const quint64 bits = qFromBigEndian<quint64>(bytes.constData() + i * 8);
        std::memcpy(&out[i], &bits, 8);
    }
    return out;
}

TrendRow row_of(const QSqlQuery& q) {
    TrendRow r;
    r.analysis_id = q.value(0).toLongLong();
    r.target = q.value(1).toString();
    r.recorded_ms = q.value(2).toLongLong();
    r.file_name = q.value(3).toString();
    r.kit_lot = q.value(4).toString();
    // NULL has to be told apart before the conversion: toLongLong would make it 0, and the row
    // would pass for a repeat of analysis 0.
    if (!q.value(5).isNull()) {
        r.repeat_of = q.value(5).toLongLong();
    }
    r.accepted = q.value(6).toInt() != 0;
    r.ntc_amplified = q.value(7).toInt() != 0;
    r.no_cq = q.value(8).toInt() != 0;
    r.cqs = q.value(9).toByteArray();
    r.o_cqs = q.value(10).toByteArray();
    return r;
}

// The rows a statement gives, appended to out; how many.
std::optional<int> read_rows(Statement& q, std::vector<TrendRow>& out) {
    if (!q.exec()) {
        return std::nullopt;
    }
    // The count covers this statement's rows alone, not what out held before; read_until compares
    // it with its LIMIT to learn whether the table had more.
    int n = 0;
    while (q.query().next()) {
        out.push_back(row_of(q.query()));
        ++n;
    }
    q.query().finish();
    return n;
}

// The lot a kit lot record given after the load makes an analysis's lot, by analysis.
using LaterLots = std::map<qint64, QString>;

// Returns a reference into either later or row, so both must outlive its use.
const QString& lot_of(const TrendRow& row, const LaterLots& later) {
    const auto it = later.find(row.analysis_id);
    return it != later.end() ? it->second : row.kit_lot;
}

// Rows of `sql` (bound with `bind`, then a LIMIT) until `wanted` of those `counts` lets through
// have every Cq, or there are no more: the points a rule or a baseline needs, with the runs
// without a Cq between them.
bool read_until(const QSqlDatabase& db, const QString& sql, const QVariantList& bind, int wanted,
                const std::function<bool(const TrendRow&)>& counts, std::vector<TrendRow>& out,
                QString& error) {
    // With 9 wanted the limits run 13, 26, 52 and so on. Each pass runs the statement again from
    // its first row, so sql must carry an ORDER BY for the larger limit to extend the same
    // sequence.
    for (int limit = wanted + 4;; limit *= 2) {
        Statement q(db, sql + QStringLiteral(" LIMIT %1").arg(limit), error);
        for (const QVariant& v : bind) {
            q.bind(v);
        }
        // Local to the pass, so that a pass found too short leaves nothing in out.
        std::vector<TrendRow> got;
        const std::optional<int> n = read_rows(q, got);
        if (!n) {
            return false;
        }
        // Rows without a usable Cq are not counted towards wanted, yet they are handed on with the
        // rest.
        const auto judgeable = std::count_if(got.begin(), got.end(), [&counts](const TrendRow& r) {
            return !r.no_cq && !r.cqs.isEmpty() && counts(r);
        });
        // Fewer rows than the limit means the table has no more, so the search ends even when
        // wanted was not reached; without this test a target with a short history would loop
        // forever.
        if (*n < limit || judgeable >= wanted) {
            out.insert(out.end(), got.begin(), got.end());
            return true;
        }
    }
}

// The rows of one target that the trend of options needs.
bool rows_for(const QSqlDatabase& db, const QString& target, const trend::Options& options,
              const LaterLots& later, std::vector<TrendRow>& out, QString& error) {
    // An open end becomes the smallest or largest qint64, so one statement serves every case. The
    // period is half-open: a row recorded exactly at from is shown, one exactly at until is not.
    const qint64 from =
        options.shown_from ? options.shown_from->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    const qint64 until =
        options.shown_until ? options.shown_until->toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
    // out already holds the rows of the targets handled before; from this index on they belong to
    // this target, and only those may decide which lots need a baseline.
    const std::size_t shown_at = out.size();
    {
        Statement q(db,
                    QStringLiteral("SELECT %1 FROM trend_points WHERE target = ? AND recorded_ms >= ? AND"
                                   " recorded_ms < ? ORDER BY recorded_ms, analysis_id")
                        .arg(COLUMNS),
                    error);
        q.bind(target).bind(from).bind(until);
        if (!read_rows(q, out)) {
            return false;
        }
    }
    // With the whole history of the target loaded, the look-back points and the baseline runs are
    // already among the rows, so the further queries would add nothing.
    if (!options.shown_from && !options.shown_until) {
        return true; // every run of the target is there
    }
    // The points before the period that the rules of its first points look back on.
    if (!read_until(
            db,
            QStringLiteral("SELECT %1 FROM trend_points WHERE target = ? AND recorded_ms < ? AND"
                           " repeat_of IS NULL AND length(cqs) > 0"
                           " ORDER BY recorded_ms DESC, analysis_id DESC")
                .arg(COLUMNS),
            {target, from}, RULES_LOOK_BACK, [](const TrendRow&) { return true; }, out, error)) {
        return false;
    }
    // The runs of the baselines: of the picked period, else the first ones of the picked lot or of
    // every lot the shown runs and those before them belong to.
    const QString baseline_runs =
        QStringLiteral("SELECT %1 FROM trend_points WHERE target = ? AND accepted = 1 AND"
                       " repeat_of IS NULL")
            .arg(COLUMNS);
    // A picked baseline period takes precedence over lots: all its accepted first loads are read,
    // with no limit on their number.
    if (options.from || options.until) {
        // Every lot's: the picked lot may be one given after the load, which the trend tells.
        Statement q(db,
                    baseline_runs + QStringLiteral(" AND recorded_ms >= ? AND recorded_ms < ?"
                                                   " ORDER BY recorded_ms, analysis_id"),
                    error);
        q.bind(target)
            .bind(options.from ? options.from->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min())
            .bind(options.until ? options.until->toMSecsSinceEpoch() : std::numeric_limits<qint64>::max());
        return read_rows(q, out).has_value();
    }
    std::vector<QString> lots;
    if (options.lot) {
        lots.push_back(*options.lot);
    } else {
        // Covers the shown rows and the look-back rows read after them, each lot once, using the
        // lot in force now and not the one stored in the row.
        for (std::size_t i = shown_at; i < out.size(); ++i) {
            if (std::find(lots.begin(), lots.end(), lot_of(out[i], later)) == lots.end()) {
                lots.push_back(lot_of(out[i], later));
            }
        }
    }
    const int wanted = options.baseline_runs.value_or(trend::MIN_BASELINE_RUNS);
    // A run recorded with lot A and later given lot B is still returned by the query for A, but
    // the predicate does not count it, so the search goes on until enough runs truly of A are
    // found. For B it is missed by kit_lot, and the loop over later fetches it by its id.
    for (const QString& lot : lots) {
        // The runs recorded with the lot, and those given it later (few: a lot typed after the load).
        if (!read_until(
                db, baseline_runs + QStringLiteral(" AND kit_lot = ? ORDER BY recorded_ms, analysis_id"),
                {target, lot}, wanted, [&](const TrendRow& r) { return lot_of(r, later) == lot; }, out,
                error)) {
            return false;
        }
        for (const auto& [id, given] : later) {
            if (given != lot) {
                continue;
            }
            Statement q(db, baseline_runs + QStringLiteral(" AND analysis_id = ?"), error);
            q.bind(target).bind(id);
            if (!read_rows(q, out)) {
                return false;
            }
        }
    }
    return true;
}

// Called once per row of an analysis, each call adding its target to the same run. The assignments
// and set insertions give the same result when a row comes twice, which happens when a baseline
// run also lies in the shown period.
void add_row(trend::RecordedRun& run, const TrendRow& row, const LaterLots& later) {
    run.id = row.analysis_id;
    run.recorded_at = QDateTime::fromMSecsSinceEpoch(row.recorded_ms, Qt::UTC);
    run.file = row.file_name;
    run.lot = lot_of(row, later);
    run.repeat_of = row.repeat_of;
    if (!row.cqs.isEmpty()) {
        run.controls.pko_cqs[row.target] = decoded(row.cqs);
    }
    // Each row of another target carries a copy of O's values, so the run has them even when O's
    // own row was not read. The first copy is enough.
    if (!row.o_cqs.isEmpty() && run.controls.pko_cqs.count(TARGET_O) == 0) {
        run.controls.pko_cqs[TARGET_O] = decoded(row.o_cqs);
    }
    if (row.accepted) {
        run.controls.accepted.insert(row.target);
    }
    if (row.ntc_amplified) {
        run.controls.ntc_amplified.insert(row.target);
    }
}

std::vector<trend::RecordedRun> runs_of(const std::vector<TrendRow>& rows, const LaterLots& later) {
    // Keyed by moment, then id: rows of one analysis meet in one run, and the map's order gives
    // the runs oldest first, with the lower id first among equal moments.
    std::map<std::pair<qint64, qint64>, trend::RecordedRun> by_moment;
    for (const TrendRow& row : rows) {
        add_row(by_moment[{row.recorded_ms, row.analysis_id}], row, later);
    }
    std::vector<trend::RecordedRun> out;
    out.reserve(by_moment.size());
    for (auto& [key, run] : by_moment) {
        out.push_back(std::move(run));
    }
    return out;
}

// The analyses and control values already recorded, each analysis's rows as recording makes them.
std::optional<std::vector<TrendRow>> derived_rows(const QSqlDatabase& db, QString& error) {
    Statement q(db,
                QStringLiteral("SELECT a.id, a.recorded_at, a.file_name, a.kit_lot, a.sha256, c.target,"
                               " c.accepted, c.ntc_amplified, c.pko_cqs FROM analyses a"
                               " JOIN control_values c ON c.analysis_id = a.id ORDER BY a.id, c.target"),
                error);
    if (!q.exec()) {
        return std::nullopt;
    }
    // The first analysis of each export, of all of them (an analysis recorded before the control
    // values were kept has none, and is the first load all the same).
    std::map<QString, qint64> first;
    {
        Statement all(db,
                      QStringLiteral("SELECT id, sha256 FROM analyses WHERE sha256 IS NOT NULL ORDER BY id"),
                      error);
        if (!all.exec()) {
            return std::nullopt;
        }
        while (all.query().next()) {
            // emplace leaves an existing entry alone, and the rows come by rising id, so each hash
            // keeps its lowest id.
            first.emplace(all.query().value(1).toString(), all.query().value(0).toLongLong());
        }
    }
    std::vector<TrendRow> out;
    struct Current {
        qint64 id = 0;
        QDateTime moment;
        QString file, lot, sha256;
        trend::RunControls controls;
    };
    std::optional<Current> current;
    // Turns the analysis gathered so far into rows. It does nothing before the first one, when
    // current is still empty.
    auto flush = [&] {
        if (!current) {
            return;
        }
        std::optional<qint64> repeat_of;
        // If analyses 3 and 8 share a hash, 8 gets repeat_of 3, while 3 finds itself and stays a
        // first load. An analysis without a hash is never a repeat.
        if (const auto it = first.find(current->sha256);
            !current->sha256.isEmpty() && it != first.end() && it->second < current->id) {
            repeat_of = it->second;
        }
        const std::vector<TrendRow> rows =
            rows_of(current->id, current->moment, current->file, current->lot, repeat_of, current->controls);
        out.insert(out.end(), rows.begin(), rows.end());
    };
    while (q.query().next()) {
        const QSqlQuery& row = q.query();
        const qint64 id = row.value(0).toLongLong();
        // A change of id closes the analysis before it; this relies on the statement's ORDER BY
        // a.id keeping the rows of one analysis together.
        if (!current || current->id != id) {
            flush();
            current = Current{id,
                              moment_from_text(row.value(1).toString()),
                              row.value(2).toString(),
                              row.value(3).toString(),
                              row.value(4).toString(),
                              {}};
        }
        add_control_row(current->controls, ControlRow{row.value(5).toString(), row.value(6).toInt() != 0,
                                                      row.value(7).toInt() != 0, row.value(8).toString()});
    }
    // The loop flushes only when another id begins, so the last analysis is still waiting here.
    flush();
    q.query().finish();
    return out;
}

} // namespace

std::vector<TrendRow> rows_of(qint64 id, const QDateTime& moment, const QString& file_name,
                              const QString& lot, std::optional<qint64> repeat_of,
                              const trend::RunControls& controls) {
    // A target gets a row if its NTC amplified or it has PKO values; being in accepted alone does
    // not give it one.
    NameSet targets = controls.ntc_amplified;
    for (const auto& entry : controls.pko_cqs) {
        targets.insert(entry.first);
    }
    auto cqs_of = [&controls](const QString& target) -> const std::vector<double>* {
        const auto it = controls.pko_cqs.find(target);
        return it == controls.pko_cqs.end() ? nullptr : &it->second;
    };
    auto any_none = [](const std::vector<double>* cqs) {
        return cqs != nullptr && std::any_of(cqs->begin(), cqs->end(), trend::no_cq);
    };
    std::vector<TrendRow> out;
    for (const QString& target : targets) {
        TrendRow r;
        r.analysis_id = id;
        r.target = target;
        r.recorded_ms = moment.toMSecsSinceEpoch();
        r.file_name = file_name;
        r.kit_lot = lot;
        r.repeat_of = repeat_of;
        r.accepted = controls.accepted.count(target) != 0;
        r.ntc_amplified = controls.ntc_amplified.count(target) != 0;
        const std::vector<double>* own = cqs_of(target);
        // O's own row leaves o_cqs empty, since its values are already in cqs.
        const std::vector<double>* o = target == TARGET_O ? nullptr : cqs_of(TARGET_O);
        r.cqs = encoded(own);
        r.o_cqs = encoded(o);
        // One missing value in either list is enough: with three Cqs of which one is none, the
        // flag is set while cqs still holds all three. read_until uses the flag to pass over such
        // runs without decoding them.
        r.no_cq = any_none(own) || any_none(o);
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<EarlierLoad> first_load(const QSqlDatabase& db, const QString& sha256, qint64 id,
                                      QString& error) {
    // Without a hash there is nothing to match by, so the load counts as no repeat.
    if (sha256.isEmpty()) {
        return std::nullopt;
    }
    // The lowest id below the given one, the same choice derived_rows makes from its map, so rows
    // written at load time and rows filled in afterwards agree on repeat_of.
    Statement q(db,
                QStringLiteral("SELECT id, recorded_at FROM analyses WHERE sha256 = ? AND id < ?"
                               " ORDER BY id LIMIT 1"),
                error);
    q.bind(sha256).bind(id);
    if (!q.exec() || !q.query().next()) {
        return std::nullopt;
    }
    EarlierLoad e{q.query().value(0).toLongLong(), moment_from_text(q.query().value(1).toString())};
    q.query().finish();
    return e;
}

bool insert_rows(const QSqlDatabase& db, const std::vector<TrendRow>& rows, QString& error) {
    // Prepared once and bound anew by position for each row. A failure stops at that row with the
    // earlier ones already inserted, so it is the caller's transaction that must undo them.
    Statement insert(
        db,
        QStringLiteral("INSERT INTO trend_points (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(COLUMNS),
        error);
    for (const TrendRow& r : rows) {
        QSqlQuery& q = insert.query();
        q.bindValue(0, r.analysis_id);
        q.bindValue(1, r.target);
        q.bindValue(2, r.recorded_ms);
        // A null text would be bound as NULL.
        q.bindValue(3, r.file_name.isNull() ? QStringLiteral("") : r.file_name);
        q.bindValue(4, r.kit_lot.isNull() ? QStringLiteral("") : r.kit_lot);
        // The absent value is a NULL that still carries the integer type.
        q.bindValue(5, r.repeat_of ? QVariant(*r.repeat_of) : QVariant(QMetaType::fromType<qint64>()));
        q.bindValue(6, r.accepted ? 1 : 0);
        q.bindValue(7, r.ntc_amplified ? 1 : 0);
        q.bindValue(8, r.no_cq ? 1 : 0);
        q.bindValue(9, r.cqs);
        q.bindValue(10, r.o_cqs);
        if (!insert.exec()) {
            return false;
        }
    }
    return true;
}

bool fill_from_controls(const QSqlDatabase& db, QString& error) {
    const std::optional<std::vector<TrendRow>> rows = derived_rows(db, error);
    // The test of rows comes first, so a failed read neither dereferences an empty optional nor
    // writes anything.
    return rows && insert_rows(db, *rows, error);
}

std::optional<std::vector<TrendRow>> stored_rows(const QSqlDatabase& db, QString& error) {
    std::vector<TrendRow> out;
    Statement q(db, QStringLiteral("SELECT %1 FROM trend_points ORDER BY analysis_id, target").arg(COLUMNS),
                error);
    // Set before the statement runs, as Qt requires; the result is then not cached for moving
    // backwards, which saves memory on a read of the whole table.
    q.query().setForwardOnly(true);
    if (!read_rows(q, out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<trend::RecordedRun>> runs(const QSqlDatabase& db, const trend::Options& options,
                                                    QString& error) {
    // The lot given last after its load is an analysis's lot (the rows keep the one it was recorded
    // with, which `verify` works out again).
    LaterLots later;
    {
        Statement q(db, QStringLiteral("SELECT analysis_id, kit_lot FROM kit_lots ORDER BY id"), error);
        if (!q.exec()) {
            return std::nullopt;
        }
        while (q.query().next()) {
            // Assignment overwrites, and the records come by rising id, so the last lot given to
            // an analysis wins.
            later[q.query().value(0).toLongLong()] = q.query().value(1).toString();
        }
    }
    std::vector<TrendRow> rows;
    QStringList targets = options.targets;
    // No targets picked means all that have rows.
    if (targets.isEmpty()) {
        Statement q(db, QStringLiteral("SELECT DISTINCT target FROM trend_points"), error);
        if (!q.exec()) {
            return std::nullopt;
        }
        while (q.query().next()) {
            targets.push_back(q.query().value(0).toString());
        }
    }
    for (const QString& target : targets) {
        if (!rows_for(db, target, options, later, rows, error)) {
            return std::nullopt;
        }
    }
    error.clear();
    return runs_of(rows, later);
}

std::optional<QStringList> targets(const QSqlDatabase& db, QString& error) {
    // One step of the key per target, however many rows each has.
    NameSet found;
    // The last key found, by the database's own ordering. It is kept apart from found because the
    // set may sort names differently, and its last element could then skip or repeat a target.
    QString after;
    for (;;) {
        Statement q(db,
                    found.empty() ? QStringLiteral("SELECT MIN(target) FROM trend_points")
                                  : QStringLiteral("SELECT MIN(target) FROM trend_points WHERE target > ?"),
                    error);
        if (!found.empty()) {
            q.bind(after);
        }
        if (!q.exec()) {
            return std::nullopt;
        }
        // MIN over no rows still returns one row, holding NULL, and that ends the walk: two
        // targets take three statements.
        if (!q.query().next() || q.query().value(0).isNull()) {
            break;
        }
        after = q.query().value(0).toString();
        found.insert(after);
    }
    error.clear();
    return get_targets_in_etalon_order(found);
}

std::optional<bool> any_before(const QSqlDatabase& db, const QString& target, const QDateTime& moment,
                               QString& error) {
    // Strictly before: a row recorded at moment itself does not count, which matches the shown
    // period's inclusive start.
    Statement q(db, QStringLiteral("SELECT 1 FROM trend_points WHERE target = ? AND recorded_ms < ? LIMIT 1"),
                error);
    q.bind(target).bind(moment.toMSecsSinceEpoch());
    if (!q.exec()) {
        return std::nullopt;
    }
    const bool any = q.query().next();
    error.clear();
    return any;
}

} // namespace tamvero::history::trend_store
