// The trend's own rows: one per analysis and target that reached the PKO check (or whose NTC
// amplified), in trend_points, with what the trend reads of it as plain columns: the recording
// moment as milliseconds since the epoch (UTC), the file's name, the kit lot, the first analysis
// of the same export (for a later load of it), the flags, and PKO's Cq values of the target and of
// O as 8-byte numbers. The rows are worked out from the analysis and its control values (both in
// the chain), so they are not in the chain themselves: `verify` works them out again and compares.
// A kit lot given to an analysis after its load (kit_lots) is its lot when the rows are read.
// The trend reads only the rows of the targets and the period it shows, the few before it that the
// rules look back on, and the first runs of each lot that make its baseline, all through the
// table's key and the index of the baselines' runs: its cost does not grow with the history.
#pragma once

#include "core/qc_trend.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tamvero::history::trend_store {

inline const QString TABLE = QStringLiteral("trend_points");

// One row of trend_points.
struct TrendRow {
    qint64 analysis_id = 0;
    QString target;
    qint64 recorded_ms = 0;
    QString file_name;
    QString kit_lot; // empty for none
    std::optional<qint64> repeat_of;
    bool accepted = false;
    bool ntc_amplified = false;
    bool no_cq = false; // a Cq of the target or of O is none
    QByteArray cqs;     // the target's PKO Cq values, 8 bytes each (big-endian IEEE 754)
    QByteArray o_cqs;   // O's, for the ΔCq; empty for O itself
    friend bool operator==(const TrendRow&, const TrendRow&) = default;
};

// The rows of one analysis: its id, moment, file, lot, the first analysis of its export (if this is
// a later load) and its control values.
std::vector<TrendRow> rows_of(qint64 id, const QDateTime& moment, const QString& file_name,
                              const QString& lot, std::optional<qint64> repeat_of,
                              const trend::RunControls& controls);

// The first analysis before `id` with the export of this SHA-256: its id and moment.
struct EarlierLoad {
    qint64 id = 0;
    QDateTime recorded_at;
};
std::optional<EarlierLoad> first_load(const QSqlDatabase& db, const QString& sha256, qint64 id,
                                      QString& error);

// Writes the rows of an analysis (in the caller's transaction).
bool insert_rows(const QSqlDatabase& db, const std::vector<TrendRow>& rows, QString& error);

// Fills trend_points from the analyses and control values already there (a history taken forward).
bool fill_from_controls(const QSqlDatabase& db, QString& error);

// Every row as stored, by analysis and target (for `verify`, which works them out again from the
// analyses and their control values as it reads them, with rows_of).
std::optional<std::vector<TrendRow>> stored_rows(const QSqlDatabase& db, QString& error);

// The runs the trend of `options` needs (its targets, or all; its shown period, or all of it).
std::optional<std::vector<trend::RecordedRun>> runs(const QSqlDatabase& db, const trend::Options& options,
                                                    QString& error);

// The targets that have rows, in catalogue order.
std::optional<QStringList> targets(const QSqlDatabase& db, QString& error);
// Whether the target has a row recorded before moment.
std::optional<bool> any_before(const QSqlDatabase& db, const QString& target, const QDateTime& moment,
                               QString& error);

} // namespace tamvero::history::trend_store
