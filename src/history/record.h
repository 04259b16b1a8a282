// What the history keeps of one load and of one file written from it.
#pragma once

#include "core/call.h"
#include "core/outcome.h"
#include "core/qc_table.h"
#include "core/qc_trend.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tamvero::history {

// A kit lot given to a recorded analysis after its load.
struct LotRecord {
    qint64 id = 0;
    qint64 analysis_id = 0;
    QString kit_lot;
    QDateTime moment; // UTC
};

// One load as it ended: where the bytes came from, the bytes themselves, the program that read
// them and everything the analysis showed.
struct AnalysisRecord {
    qint64 id = 0;    // given by the database; 0 before the record is written
    QDateTime moment; // UTC
    QString path;     // as given to the load
    QString file_name;
    std::optional<qint64> size;    // nothing when the file could not be read
    std::optional<QString> sha256; // of the bytes analysed
    std::optional<QByteArray> raw; // the bytes analysed
    QString program_name;
    QString program_version;
    QString program_revision;

    int last_error = NOT_YET_ANALYZED;
    QString samples_pane;
    QString qc_pane;
    QcMarks qc_marks; // as the QC table shows them: the result drawing only on success
    bool no_ntc = false;
    bool no_repetitions_pko = false;
    std::optional<QStringList> good_targets; // catalogue order; only after a successful analysis
    std::optional<QStringList> poor_targets;
    QStringList sample_names;   // every sample the file named, code-point order (the search)
    QStringList result_targets; // the result table's columns; empty unless the analysis passed
    std::vector<ResultRow> result_rows;

    QString kit_lot; // "Серия набора" as given with the load; empty when none was
    // The lots given to the analysis after its load, oldest first (read with one analysis only):
    // the last one is the analysis's lot (lot_of).
    std::vector<LotRecord> later_lots;
    trend::RunControls controls; // what the load leaves for the controls' trend (written, not read back)

    // The data notices and the targets that failed the run's controls, as the compact JSON arrays
    // `analyze --json` prints under "notices" and "qc_failures"; nothing for a record made before
    // the history kept them (schema version 4).
    std::optional<QString> notices;
    std::optional<QString> qc_failures;

    // Who recorded it (read back; set when it is written): the account the database vouches for,
    // empty for a record made before the history kept it (schema version 6).
    QString author;
};

// The analysis's kit lot: the last one given after the load, else the one given with it; empty
// when none was.
QString lot_of(const AnalysisRecord& record);

// The record of a load that has just ended (loaded with keep_raw, so that the bytes are there).
AnalysisRecord record_of_load(const Outcome& outcome);
// The analysis a record keeps, as an outcome (no call details, no curves).
Outcome outcome_of_record(const AnalysisRecord& record);

// The stored bytes of a record analysed again, and how the new analysis differs from the stored
// one (the names of analysis_differences; empty when it holds). A record made by another revision
// of the program may word its explanations otherwise (the data notices, the targets that failed
// the controls: later revisions find more and say more of the same bytes); such a difference alone
// is no discrepancy of the record, and is kept apart in other_wording. Nothing when the record
// keeps no bytes.
struct Rerun {
    Outcome outcome;
    QStringList differences;
    QStringList other_wording;
};
std::optional<Rerun> rerun_record(const AnalysisRecord& stored);

// One row of control_values: a target that reached the PKO check or whose NTC amplified.
struct ControlRow {
    QString target;
    bool accepted = false;
    bool ntc_amplified = false;
    QString pko_cqs; // JSON array of PKO's Cq values in well order; "[]" when there are none
};
std::vector<ControlRow> control_rows(const trend::RunControls& controls);
// Adds one stored row back to the controls it came from.
void add_control_row(trend::RunControls& controls, const ControlRow& row);

// True when two records show the same analysis: LAST_ERROR, the panes, the QC table, the flags,
// the targets and the result rows (not where, when or by which build it was made).
bool same_analysis(const AnalysisRecord& a, const AnalysisRecord& b);
// The names of the parts in which two records differ ("панели", "таблица КК", ...).
QStringList analysis_differences(const AnalysisRecord& a, const AnalysisRecord& b);
// The part of analysis_differences that explains rather than decides: the data notices and the
// targets that failed the controls.
QStringList explanation_differences(const AnalysisRecord& a, const AnalysisRecord& b);

// The QC outcome of a recorded analysis: "passed", "partially_passed" (some targets failed
// their controls and were not called), "failed" (the analysis ended with a message instead),
// "not_read" (the file could not be read).
QString qc_outcome_key(const AnalysisRecord& r);

// The record as `analyze --json` prints a load (same keys), with its "id" and the "recorded_at"
// moment added.
QJsonObject analysis_json(const AnalysisRecord& record);

// A protocol or an export written from a recorded analysis.
struct WrittenFile {
    qint64 id = 0;
    qint64 analysis_id = 0;
    QString kind;          // "summary_pdf", "per_sample_pdf", "fhir", "csv"...
    QString path;          // as written
    QString sha256;        // of the file as it lies on disk after the writing
    QString operator_name; // as stamped on it
    QString test_date;
    QDateTime moment; // UTC
    // The analysis whose file this is written again: a protocol or an export made anew from the
    // history's record (a reissue), never the first issue after the load. Nothing for a first issue.
    std::optional<qint64> reissue_of;
    QString author; // read back: who recorded it (empty before schema version 6)
    // A signed file: the SHA-256 of the signer's certificate (its DER, lower-case hex) and the
    // certificate's subject. Nothing for a file that is not signed.
    std::optional<QString> signer_sha256 = std::nullopt;
    std::optional<QString> signer_subject = std::nullopt;
};

// Who signed a written file, as the history keeps it.
struct FileSigner {
    QString sha256; // of the certificate
    QString subject;
};

// The written file's record: its SHA-256 read back from disk now. Nothing when it cannot be read.
std::optional<WrittenFile> written_file_of(qint64 analysis_id, const QString& kind, const QString& path,
                                           const QString& operator_name, const QString& test_date,
                                           std::optional<qint64> reissue_of = std::nullopt,
                                           const std::optional<FileSigner>& signer = std::nullopt);

// The stored notices and control failures of a record, read back (empty when it keeps none).
QJsonArray notices_of(const AnalysisRecord& record);
QJsonArray qc_failures_of(const AnalysisRecord& record);
// The compact JSON text of an array, as the history stores it.
QString compact_json(const QJsonArray& array);

// UTC with milliseconds, "2026-12-16T02:31:22.123Z": sorts as text in both databases.
QString moment_text(const QDateTime& moment);
QDateTime moment_from_text(const QString& text);
// Whether the text has the shape moment_text gives (such texts sort as the moments do).
bool moment_as_written(const QString& text);

} // namespace tamvero::history
