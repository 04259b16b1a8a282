// The PKO reference and the calling of the test samples: mean Cq values, the PKO limits, the
// replicate-agreement rule, the final verdict, and the result rows that the protocols print.
#pragma once

#include "core/qc_table.h"
#include "core/run_state.h"
#include "core/status.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace tamvero {

// Why a test sample got its mark for a target: the rule of the stage that set it.
enum class CallRule {
    Agreed,             // "M" or "P": every replicate voted alike
    ReplicatesDisagree, // "Н/О": two replicates voted differently
    DcqBelowMinusOne,   // "Н/О": a replicate's dCq was below -1
    OTooLate,           // "Н/О": the sample's mean Cq of O was above EGFR_CPCQ_O_THRESHOLD
    FailedIpc,          // "Н/О": the sample's wells of the target failed the IPC check
    FailedIpcOnO,       // "Н/О": the sample's wells of O failed the IPC check
    TargetExcluded,     // "Н/О": the target left the analysis (its control samples failed)
    SampleExcluded,     // "Н/О": the sample left the analysis (no wells of O or of an EGFR target left)
    NotTested,          // "—": no well of the target for the sample, or a blank-sample target
};

// What the analysis computed for one test sample and one EGFR target, as the stage that set the
// mark computed it. Numbers a rule did not use stay empty.
struct CallDetail {
    QString mark;
    CallRule rule = CallRule::NotTested;
    std::vector<double> target_cqs; // the sample's Cq of the target, one per well, in well order
    std::vector<double> o_cqs;      // the sample's Cq of O, one per well, in well order
    std::optional<double> o_mean;   // the sample's mean Cq of O
    std::vector<double> dcqs;       // dCq of each replicate the walk reached, in well order
    std::vector<QString> votes;     // each of those replicates' vote ("M" / "P"), "" below -1
    std::optional<double> limit;    // the value compared with: the PKO dCq of the target for the
                                    // replicate rule, EGFR_CPCQ_O_THRESHOLD for O too late,
                                    // VIC_IPC_CQ_THRESHOLD for a failed IPC
    std::vector<double> ipc_cqs;    // VIC Cq of the wells that failed the IPC check
};

// Test sample -> target key -> detail. Filled by the IPC check and the calling of a load that
// ends with SUCCESS (LoadSide::calls); every cell of result_rows() has an entry then.
using CallDetails = std::map<QString, std::map<QString, CallDetail>, CodePointLess>;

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
struct ResultRow {
    QString name;
    QStringList marks; // one per result_targets entry
};
std::vector<ResultRow> result_rows(const RunState& rs);

} // namespace tamvero
