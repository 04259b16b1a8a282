// The PKO reference and the calling of the test samples: mean Cq values, the PKO limits, the
// replicate-agreement rule, the final verdict, and the result rows that the protocols print.
#pragma once

#include "core/call.h"
#include "core/qc_table.h"
#include "core/run_state.h"
#include "core/status.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tamvero {

// Mean Cq of O of every sample left (sample_o_cpcq_dict) and mean Cq of every PKO target
// (pko_target_cpcq_dict).
void compute_cpcq(RunState& rs);

// Holds PKO against its limits (mean Cq of O, replicate spreads, dCq ranges) and fixes the PKO
// dCq of every target. Returns SUCCESS, CPCQ_O_PKO_GT_THRESHOLD_ERROR, DCQ_O_PKO_GT_1_ERROR or
// QC_COMMON_ERROR; warns 30 once for the targets on which PKO failed.
StatusRecord do_analyze_pko(RunState& rs, const WarningSink& sink);

// Calls every analysable test sample on every analysable EGFR target ("M", "P" or "Н/О");
// warns 51 once, in code-point order, for the samples whose mean Cq of O is above 33.5.
// With details, records what each call computed and then why every other cell of the result
// rows has its mark (entries the IPC check left are kept).
void do_samples_analyze(RunState& rs, const WarningSink& sink, CallDetails* details = nullptr);

// Draws the filled QC table, puts good_targets_list in catalogue order and reports the final
// verdict (200).
void draw_qc_results(RunState& rs, QcTable& table, const WarningSink& sink);

// The rows of the summary protocol: the columns are the loaded targets other than O in
// catalogue order; one row per test sample of all_samples_set, in code-point order. A sample
// without a result entry (every well of it was on a blank-sample target) prints "—" throughout.
QStringList result_targets(const RunState& rs);
std::vector<ResultRow> result_rows(const RunState& rs);

} // namespace tamvero
