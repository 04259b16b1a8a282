// The completeness check, the first analysis stage: PKO must have been loaded for every target
// that is to be analysed and above all for O; every test sample needs O and an EGFR target.
#pragma once

#include "core/run_state.h"
#include "core/status.h"

namespace tamvero {

// Warns 40 (targets without a PKO well), 22 (test samples without O) and 23 (test samples
// without an EGFR target), removes what cannot be analysed, and returns SUCCESS,
// NO_PKO_FOR_TARGET_O_ERROR or QC_COMMON_ERROR.
StatusRecord check_loaded_data(RunState& rs, const WarningSink& sink);

} // namespace tamvero
