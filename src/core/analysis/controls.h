// The replicate check and the NTC/PKO control check, run one after the other once the IPC check
// has passed.
#pragma once

#include "core/run_state.h"
#include "core/status.h"

namespace tamvero {

// Sets NO_REPETITIONS_PKO_OCCURRED and warns 48 once when PKO has a single well of some target
// left in the run. Always returns SUCCESS.
StatusRecord check_replays(RunState& rs, const WarningSink& sink);

// Writes both control marks of every loaded target, builds good_targets_list, adds the failed
// targets to poor_targets_set, removes the wells of every target not in good_targets_list, and
// returns SUCCESS, PURE_O_BY_NTC_ERROR or QC_COMMON_ERROR. Warns 50 when NTC failed on an
// EGFR target.
StatusRecord check_ntc_pko(RunState& rs, const WarningSink& sink);

} // namespace tamvero
