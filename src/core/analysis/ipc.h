// The IPC check, the second analysis stage: a well whose internal control on VIC did not
// amplify inside the accepted window cannot be trusted.
#pragma once

#include "core/analysis/calling.h"
#include "core/run_state.h"
#include "core/status.h"

namespace tamvero {

// A well's IPC passes when its VIC Cq is above 0 and not above VIC_IPC_CQ_THRESHOLD; 255 fails.
bool ipc_passes(double vic_cq);

// Warns 35 (a control failed on a target) and 37 (a test sample failed on a target), removes
// the failed targets and sample-target pairs, and returns SUCCESS, PURE_O_BY_IPC_ERROR or
// QC_COMMON_ERROR. With details, records for every test sample that failed the check on a
// target the VIC Cq of its failed wells (a failure on O is recorded on each of its targets).
StatusRecord check_wells_ipc(RunState& rs, const WarningSink& sink, CallDetails* details = nullptr);

} // namespace tamvero
