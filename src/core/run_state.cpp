#include "core/run_state.h"

namespace tamvero {

void reset_run_state(RunState& rs) {
    rs.d_res.clear();
    rs.fam_targets_set.clear();
    rs.all_samples_set.clear();
    rs.qc_tagert_result_dict.clear();
    rs.sample_target_result_dict.clear();
    rs.target_with_epmty_sample_set.clear();
    rs.good_targets_list.clear();
    rs.poor_targets_set.clear();
    rs.good_samples_list.clear();
    rs.sample_target_cqs_dict.clear();
    rs.sample_target_cqs_built_from = MapStamp{};
    rs.sample_o_cpcq_dict.clear();
    rs.pko_dict.clear();
    rs.pko_target_cpcq_dict.clear();
    rs.pko_target_dmo_dict.clear();
    rs.data_notices.clear();
    rs.qc_failures.clear();
    rs.run_date.reset();
    rs.earlier_rows.reset();
    rs.NO_NTC_OCCURRED = false;
    rs.NO_REPETITIONS_PKO_OCCURRED = false;
    rs.LAST_ERROR = NOT_YET_ANALYZED;
}

} // namespace tamvero
