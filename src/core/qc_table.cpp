#include "core/qc_table.h"

#include "core/run_state.h"

namespace tamvero {

QcMarks clean_qc_marks() {
    QcMarks m;
    for (auto& row : m) {
        row.fill(QC_NOT_LOADED);
    }
    return m;
}

QcMarks result_qc_marks(const RunState& rs) {
    QcMarks m = clean_qc_marks();
    for (int r = 0; r < 2; ++r) {
        auto row = rs.qc_tagert_result_dict.find(QC_LIST[r]);
        if (row == rs.qc_tagert_result_dict.end()) {
            continue;
        }
        for (int c = 0; c < 9; ++c) {
            auto it = row->second.find(qc_table_columns_ordered_list[c]);
            if (it != row->second.end()) {
                m[r][c] = it->second;
            }
        }
    }
    return m;
}

} // namespace tamvero
