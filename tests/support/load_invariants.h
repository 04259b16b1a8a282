// What must hold after any load, whatever the file held. Shared by the fuzzer and the tests.
#pragma once

#include "core/panes.h"
#include "core/qc_table.h"
#include "core/run_state.h"

#include <string>
#include <vector>

namespace tamvero {

// The violated invariants, empty when all hold.
std::vector<std::string> load_invariant_violations(const RunState& rs, const StringPanes& panes,
                                                   const RecordingQcTable& table);

// A comparable picture of one load's outcome: panes, QC table, results.
std::string load_outcome_fingerprint(const RunState& rs, const StringPanes& panes,
                                     const RecordingQcTable& table);

// What the reader leaves in the run state (wells, sets, first marks, flag), and a status record
// with all its arguments, as comparable texts.
std::string reader_state_fingerprint(const RunState& rs);
std::string status_record_fingerprint(const StatusRecord& record);

} // namespace tamvero
