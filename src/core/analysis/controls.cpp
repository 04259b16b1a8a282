#include "core/analysis/controls.h"

#include "core/analysis/grouping.h"
#include "core/catalogue.h"

#include <QSet>

#include <algorithm>

namespace tamvero {

StatusRecord check_replays(RunState& rs, const WarningSink& sink) {
    build_sample_target_cqs_dict(rs);
    // Every well's sample and target have their list in the grouped table, so a list of one
    // value is exactly a target with a single well.
    for (const auto& sample : rs.sample_target_cqs_dict) {
        if (!is_pko_name(sample.key)) {
            continue;
        }
        for (const auto& target : sample.value) {
            if (target.value.size() < 2) {
                rs.NO_REPETITIONS_PKO_OCCURRED = true;
            }
        }
    }
    if (rs.NO_REPETITIONS_PKO_OCCURRED) {
        StatusRecord warning;
        warning.error = NO_REPETITION_FOR_QC;
        sink(warning);
    }
    return StatusRecord{};
}

StatusRecord check_ntc_pko(RunState& rs, const WarningSink& sink) {
    build_sample_target_cqs_dict(rs);
    const TargetCqs* pko = rs.sample_target_cqs_dict.find(SAMPLE_PKO);
    const TargetCqs* ntc = rs.sample_target_cqs_dict.find(SAMPLE_NTC);

    TargetMarks& pko_marks = rs.qc_tagert_result_dict[SAMPLE_PKO];
    TargetMarks& ntc_marks = rs.qc_tagert_result_dict[SAMPLE_NTC];
    NameSet ntc_failed;

    for (const QString& target : rs.fam_targets_set) {
        if (rs.target_with_epmty_sample_set.contains(target)) {
            continue;
        }
        const bool pko_target = pko != nullptr && pko->contains(target);
        pko_marks[target] = pko_target ? QC_DONE : QC_NOT_LOADED;

        const std::vector<double>* ntc_values = ntc != nullptr ? ntc->find(target) : nullptr;
        // Any NTC Cq of 45 or less fails the target, wherever it stands among the replicates;
        // a missing Cq (255) passes.
        const bool failed =
            ntc_values != nullptr && std::any_of(ntc_values->begin(), ntc_values->end(),
                                                 [](double cq) { return !(cq > NTC_CQ_THRESHOLD); });
        if (failed) {
            rs.poor_targets_set.insert(target);
            ntc_failed.insert(target);
            ntc_marks[target] = QC_FAILURE;
            continue;
        }
        if (pko_target) {
            rs.good_targets_list.push_back(target);
        } else {
            rs.poor_targets_set.insert(target);
        }
        const bool had_values = ntc_values != nullptr && !ntc_values->empty();
        ntc_marks[target] = had_values ? QC_DONE : QC_NOT_LOADED;
    }

    if (ntc_failed.contains(TARGET_O)) {
        StatusRecord r;
        r.error = PURE_O_BY_NTC_ERROR;
        r.targets = loaded_target_list(rs);
        return r;
    }
    if (!ntc_failed.empty()) {
        StatusRecord warning;
        warning.error = PURE_EGFR_BY_NTC_ERROR;
        warning.targets = quoted_target_list(ntc_failed);
        sink(warning);
    }

    const QSet<QString> good(rs.good_targets_list.begin(), rs.good_targets_list.end());
    remove_wells_if(rs, [&](const WellRecord& well) {
        const ChannelEntry* fam = well.channel(FAM);
        return fam == nullptr || !good.contains(fam->target);
    });

    build_good_sample_list(rs);
    return remaining_targets_verdict(rs);
}

} // namespace tamvero
