#include "core/analysis/ipc.h"

#include "core/analysis/grouping.h"
#include "core/catalogue.h"

#include <map>

namespace tamvero {

bool ipc_passes(double vic_cq) {
    // Written so that a value that is not a number fails too.
    return vic_cq > 0.0 && vic_cq <= VIC_IPC_CQ_THRESHOLD;
}

StatusRecord check_wells_ipc(RunState& rs, const WarningSink& sink, CallDetails* details) {
    build_good_sample_list(rs);

    // FAM target -> the test samples that failed on it; names kept in code-point order, which is
    // the order in which the warnings 37 list them.
    std::map<QString, NameSet> failed_samples;
    for (const QString& target : rs.fam_targets_set) {
        failed_samples[target];
    }
    NameSet failed_control_targets;
    NameSet ntc_failed_targets;
    NameSet pko_failed_targets;
    // Test sample -> FAM target -> VIC Cq of its failed wells, in well order.
    std::map<QString, std::map<QString, std::vector<double>>> failed_vic;

    for (const auto& well : rs.d_res) {
        const ChannelEntry* fam = well.value.channel(FAM);
        const ChannelEntry* vic = well.value.channel(HEX);
        // A well without a VIC row cannot be judged (the reader never leaves one behind).
        if (fam == nullptr || vic == nullptr || ipc_passes(vic->cq)) {
            continue;
        }
        const QString& sample = well.value.SAMPLE;
        if (is_control_sample(sample)) {
            // The run is over at the first failed control well that follows a failed control
            // well of O, whatever its sample and target.
            if (failed_control_targets.contains(TARGET_O)) {
                StatusRecord r;
                r.error = PURE_O_BY_IPC_ERROR;
                r.targets = quoted_name(TARGET_O) + QStringLiteral(", ") + loaded_target_list(rs);
                r.samples = quoted_name(sample);
                return r;
            }
            failed_control_targets.insert(fam->target);
            (sample == SAMPLE_NTC ? ntc_failed_targets : pko_failed_targets).insert(fam->target);
        } else {
            failed_samples[fam->target].insert(sample);
            failed_vic[sample][fam->target].push_back(vic->cq);
        }
    }

    if (!ntc_failed_targets.empty()) {
        StatusRecord warning;
        warning.error = PURE_EGFR_BY_IPC_ERROR;
        warning.targets = quoted_target_list(ntc_failed_targets);
        warning.sample = quoted_name(SAMPLE_NTC);
        sink(warning);
    }
    if (!pko_failed_targets.empty()) {
        StatusRecord warning;
        warning.error = PURE_EGFR_BY_IPC_ERROR;
        warning.targets = quoted_target_list(pko_failed_targets);
        warning.sample = quoted_name(SAMPLE_PKO);
        sink(warning);
    }

    const NameSet& failed_on_o = failed_samples[TARGET_O];
    for (const QString& sample : failed_on_o) {
        // Every target the sample had when the stage began, those of failed controls included.
        QStringList targets;
        if (const TargetCqs* entry = rs.sample_target_cqs_dict.find(sample)) {
            for (const auto& t : *entry) {
                targets.push_back(t.key);
            }
        }
        StatusRecord warning;
        warning.error = PURE_SAMPLE_TARGET_PAIR_BY_IPC;
        warning.targets = quoted_target_list(targets);
        warning.samples = quoted_name(sample);
        sink(warning);
    }

    for (const QString& target : qc_table_columns_ordered_list) {
        if (target == TARGET_O) {
            continue;
        }
        auto it = failed_samples.find(target);
        if (it == failed_samples.end()) {
            continue;
        }
        std::vector<QString> names;
        for (const QString& sample : it->second) {
            if (!failed_on_o.contains(sample)) {
                names.push_back(sample);
            }
        }
        if (!names.empty()) {
            StatusRecord warning;
            warning.error = PURE_SAMPLE_TARGET_PAIR_BY_IPC;
            warning.targets = quoted_name(targets_names_for_report(target));
            warning.samples = quoted_sample_list(names);
            sink(warning);
        }
    }

    if (details != nullptr) {
        for (const auto& [sample, targets] : failed_vic) {
            const TargetCqs* cqs = rs.sample_target_cqs_dict.find(sample);
            auto o_failed = targets.find(TARGET_O);
            for (const auto& [target, vic_cqs] : targets) {
                if (target == TARGET_O) {
                    continue;
                }
                CallDetail& d = (*details)[sample][target];
                d.rule = CallRule::FailedIpc;
                d.limit = VIC_IPC_CQ_THRESHOLD;
                d.ipc_cqs = vic_cqs;
                if (cqs != nullptr) {
                    if (const std::vector<double>* fam_cqs = cqs->find(target)) {
                        d.target_cqs = *fam_cqs;
                    }
                }
            }
            if (o_failed == targets.end() || cqs == nullptr) {
                continue;
            }
            // Without its wells of O the sample leaves the analysis on every target it had.
            for (const auto& t : *cqs) {
                if (t.key == TARGET_O || targets.count(t.key) != 0) {
                    continue;
                }
                CallDetail& d = (*details)[sample][t.key];
                d.rule = CallRule::FailedIpcOnO;
                d.limit = VIC_IPC_CQ_THRESHOLD;
                d.ipc_cqs = o_failed->second;
            }
        }
    }

    remove_wells_if(rs, [&](const WellRecord& well) {
        const ChannelEntry* fam = well.channel(FAM);
        if (fam == nullptr) {
            return false;
        }
        if (failed_control_targets.contains(fam->target)) {
            return true;
        }
        auto it = failed_samples.find(fam->target);
        return it != failed_samples.end() && it->second.contains(well.SAMPLE);
    });

    build_good_sample_list(rs);
    return remaining_targets_verdict(rs);
}

} // namespace tamvero
