// The history's records in its tables: a load written with its samples, result rows and control
// values, and a written file, each in one transaction with its link of the chain; the analyses
// listed, one shown with its bytes and its written files, and the trend's rows. Each reports
// failure in error (the History's error()) and clears it when it succeeds.
#pragma once

#include "history/connection.h"
#include "history/history.h"
#include "history/release.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tamvero::history::store {

// The load recorded; *recorded_at, when given, the moment its record keeps (the load's, or the
// chain's last link's when that was later).
std::optional<qint64> record_load(Connection& connection, int version, const AnalysisRecord& record,
                                  QString& error, QDateTime* recorded_at = nullptr);
std::optional<qint64> record_written_file(Connection& connection, int version, const WrittenFile& file,
                                          QString& error);

std::optional<qint64> record_kit_lot(Connection& connection, int version, qint64 analysis_id,
                                     const QString& kit_lot, QString& error);

// The lab's policy: a change appended, and the one in force (the defaults when none was set).
std::optional<qint64> record_policy(Connection& connection, int version, const Policy& policy,
                                    QString& error);
std::optional<Policy> policy(const QSqlDatabase& db, int version, QString& error);
// The states of one analysis (also the corrections it is the replacement in), or of all, oldest
// first.
std::optional<std::vector<StateRecord>> states(const QSqlDatabase& db, int version,
                                               std::optional<qint64> analysis_id, QString& error);
// Appends a state under the write lock, after refusal (run under that lock) found nothing against
// it; its text is the error otherwise.
std::optional<qint64> record_state(Connection& connection, int version, const StateRecord& state,
                                   const std::function<QString(const QSqlDatabase&)>& refusal,
                                   QString& error);

std::optional<std::vector<AnalysisRecord>> list(const QSqlDatabase& db, bool pg, int version,
                                                const Filter& filter, QString& error);
std::optional<std::vector<qint64>> analysis_ids(const QSqlDatabase& db, QString& error);
std::optional<AnalysisRecord> analysis(const QSqlDatabase& db, int version, qint64 id, QString& error);
std::optional<std::vector<WrittenFile>> written_files(const QSqlDatabase& db, int version, qint64 analysis_id,
                                                      QString& error);
std::optional<std::vector<trend::RecordedRun>> trend_runs(const QSqlDatabase& db, bool pg, int version,
                                                          const QStringList& targets, QString& error);

} // namespace tamvero::history::store
