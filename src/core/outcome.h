// The outcome of one load: everything a consumer needs once the analysis has ended, as one
// value. The window, the command line's JSON, both protocols, the LIS exports and the history
// all take it read-only; none of them sees the run state the analysis worked in.
#pragma once

#include "core/call.h"
#include "core/curves.h"
#include "core/notices.h"
#include "core/qc_table.h"
#include "core/qc_trend.h"
#include "core/source.h"
#include "core/status.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace tamvero {

struct RunState;

// The program that made an outcome (a recorded one keeps the program of its day).
struct ProgramStamp {
    QString name;
    QString version;
    QString revision;
};
// This program.
ProgramStamp this_program();

struct Outcome {
    int LAST_ERROR = NOT_YET_ANALYZED;
    bool passed() const { return LAST_ERROR == SUCCESS; }

    SourceIdentity source; // the identity of the bytes analysed
    // The day the run ended as the export states it (nothing when it does not, or not
    // unambiguously): where the window's calendar opens.
    std::optional<QDate> run_date;
    // When the load ended (UTC, to the millisecond): with the source's SHA-256 the analysis's
    // identity, which its history record keeps as the moment it was recorded.
    QDateTime loaded_at;
    QByteArray raw; // those bytes, when the load was asked to keep them
    ProgramStamp program;

    QString samples_pane; // every text the panes received, as received
    QString qc_pane;
    QcMarks qc_marks = clean_qc_marks(); // as the QC table shows them: the clean drawing on failure

    bool no_ntc = false;
    bool no_repetitions_pko = false;

    // Catalogue order; empty unless the analysis passed.
    QStringList good_targets;
    QStringList poor_targets;
    // Every FAM target the file held, O included, in code-point order.
    QStringList fam_targets;
    // Every sample the file named, in code-point order.
    QStringList sample_names;
    // The result table: its columns (the loaded targets other than O, catalogue order) and one row
    // per test sample (code-point order); empty unless the analysis passed.
    QStringList result_targets;
    std::vector<ResultRow> result_rows;
    // What the IPC check and the calling computed behind each mark of the result rows.
    CallDetails calls;
    AmplificationCurves curves;

    // What the reader and the load found beside the verdicts (core/notices.h): the data notices
    // and the targets that failed the run's controls.
    DataNotices notices;
    QcFailures qc_failures;

    // PKO's values per target, what passed and where NTC amplified: the controls' trend.
    trend::RunControls controls;
};

// The analysis part of an outcome, from a run state the pipeline has finished with: LAST_ERROR,
// the flags, the targets, the samples, the result rows and the QC marks (the result drawing when
// the analysis passed). The panes, the source, the curves and the call details are the load's.
Outcome outcome_of(const RunState& rs);

// The JSON of one analysis, as `analyze --json` prints it and the history lists it:
// last_error, samples_pane, qc_pane, qc_table, no_ntc, no_repetitions_pko, good_targets,
// poor_targets, source, program and results (null unless the analysis passed).
QJsonObject outcome_json(const Outcome& outcome);

} // namespace tamvero
