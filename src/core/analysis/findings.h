// What the load learns beside the verdicts from what the stages computed: the targets that
// failed the run's controls, and the calls that rest on fewer wells than the other test samples'
// calls of the same target. Nothing here changes the run state the stages left.
#pragma once

#include "core/analysis/calling.h"
#include "core/notices.h"
#include "core/run_state.h"

#include <QString>

#include <optional>
#include <vector>

namespace tamvero {

// One well of a control sample as the IPC check found it.
struct ControlWell {
    QString sample; // "PKO" or "NTC"
    QString target; // FAM target key
    double fam_cq = 0.0;
    double vic_cq = 0.0;
};
using ControlWells = std::vector<ControlWell>;

// The control wells left in the run, in well order; taken right before the IPC check, which
// with the control check afterwards removes the wells of every target a control failed on.
ControlWells control_wells(const RunState& rs);

// The targets that failed the run's controls, once a load has ended with SUCCESS: in catalogue
// order, and for one target NTC before PKO. `before_ipc` is control_wells() as taken before the
// IPC check. Blank-sample targets are no control failure and are not listed.
QcFailures find_qc_failures(const RunState& rs, const ControlWells& before_ipc);

// PKO's failure on O that ended a load with CPCQ_O_PKO_GT_THRESHOLD_ERROR or
// DCQ_O_PKO_GT_1_ERROR: the rule, PKO's Cq values of O (and their mean, for the limit on the
// mean); nothing after any other code. Called once do_analyze_pko has refused.
QcFailures find_o_failures(const RunState& rs);

// The calls of test samples that rest on fewer wells of a target than the most any test sample
// called on that target had (one replicate is enough for a call, so the call stands); nothing
// when every call rests on as many wells as the others.
std::optional<DataNotice> fewer_replicates_notice(const RunState& rs, const CallDetails& calls);

} // namespace tamvero
