#include "core/analysis/findings.h"

#include "core/analysis/ipc.h"
#include "core/catalogue.h"

#include <QStringList>

#include <algorithm>
#include <map>

namespace tamvero {

ControlWells control_wells(const RunState& rs) {
    ControlWells wells;
    for (const auto& well : rs.d_res) {
        const ChannelEntry* fam = well.value.channel(FAM);
        const ChannelEntry* vic = well.value.channel(HEX);
        if (fam == nullptr || vic == nullptr || !is_control_sample(well.value.SAMPLE)) {
            continue;
        }
        wells.push_back(ControlWell{well.value.SAMPLE, fam->target, fam->cq, vic->cq});
    }
    return wells;
}

namespace {

QString mark_of(const RunState& rs, const QString& control, const QString& target) {
    const auto row = rs.qc_tagert_result_dict.find(control);
    if (row == rs.qc_tagert_result_dict.end()) {
        return QString();
    }
    const auto mark = row->second.find(target);
    return mark == row->second.end() ? QString() : mark->second;
}

} // namespace

QcFailures find_qc_failures(const RunState& rs, const ControlWells& before_ipc) {
    QcFailures failures;
    if (rs.LAST_ERROR != SUCCESS) {
        return failures;
    }
    for (const QString& target : get_targets_in_etalon_order(rs.fam_targets_set)) {
        if (target == TARGET_O || rs.target_with_epmty_sample_set.count(target) != 0 ||
            rs.poor_targets_set.count(target) == 0) {
            continue;
        }
        // The IPC check removed the whole target when a control well of it failed.
        bool ipc_failed = false;
        bool pko_well = false;
        for (const QString& control : {SAMPLE_NTC, SAMPLE_PKO}) {
            QcFailure failure{target, control, QcRule::IpcOutOfRange, {}};
            for (const ControlWell& well : before_ipc) {
                if (well.target != target || well.sample != control) {
                    continue;
                }
                pko_well = pko_well || control == SAMPLE_PKO;
                if (!ipc_passes(well.vic_cq)) {
                    failure.values.push_back(well.vic_cq);
                }
            }
            if (!failure.values.empty()) {
                ipc_failed = true;
                failures.push_back(std::move(failure));
            }
        }
        if (ipc_failed) {
            continue;
        }
        if (!pko_well) {
            failures.push_back(QcFailure{target, SAMPLE_PKO, QcRule::NoPkoWell, {}});
            continue;
        }
        if (mark_of(rs, SAMPLE_NTC, target) == QC_FAILURE) {
            QcFailure failure{target, SAMPLE_NTC, QcRule::NtcAmplified, {}};
            for (const ControlWell& well : before_ipc) {
                if (well.target == target && well.sample == SAMPLE_NTC) {
                    failure.values.push_back(well.fam_cq);
                }
            }
            failures.push_back(std::move(failure));
            continue;
        }
        if (mark_of(rs, SAMPLE_PKO, target) == QC_FAILURE) {
            const std::vector<double>* pko = rs.pko_dict.find(target);
            if (pko != nullptr && !pko->empty()) {
                const auto [low, high] = std::minmax_element(pko->begin(), pko->end());
                if (*high - *low > 2.0) {
                    failures.push_back(QcFailure{target, SAMPLE_PKO, QcRule::PkoSpread, *pko});
                    continue;
                }
            }
            QcFailure failure{target, SAMPLE_PKO, QcRule::PkoDcqOutOfRange, {}};
            if (const double* dcq = rs.pko_target_dmo_dict.find(target)) {
                failure.values.push_back(*dcq);
            }
            failure.without_cq =
                pko != nullptr && std::find(pko->begin(), pko->end(), NO_CQ_VALUE) != pko->end();
            if (const std::optional<DmoRange> range = targets_dmo_etalon_range(target)) {
                failure.range_min = range->min;
                failure.range_max = range->max;
            }
            failures.push_back(std::move(failure));
        }
    }
    return failures;
}

QcFailures find_o_failures(const RunState& rs) {
    if (rs.LAST_ERROR != CPCQ_O_PKO_GT_THRESHOLD_ERROR && rs.LAST_ERROR != DCQ_O_PKO_GT_1_ERROR) {
        return {};
    }
    QcFailure failure{TARGET_O, SAMPLE_PKO, QcRule::PkoOSpread, {}};
    if (const TargetCqs* pko = rs.sample_target_cqs_dict.find(SAMPLE_PKO)) {
        if (const std::vector<double>* o = pko->find(TARGET_O)) {
            failure.values = *o;
        }
    }
    if (rs.LAST_ERROR == CPCQ_O_PKO_GT_THRESHOLD_ERROR) {
        failure.rule = QcRule::PkoOMeanAboveLimit;
        if (const double* mean = rs.pko_target_cpcq_dict.find(TARGET_O)) {
            failure.mean = *mean;
        }
    }
    return {failure};
}

namespace {

bool called_by_replicates(CallRule rule) {
    return rule == CallRule::Agreed || rule == CallRule::ReplicatesDisagree ||
           rule == CallRule::DcqBelowMinusOne;
}

} // namespace

std::optional<DataNotice> fewer_replicates_notice(const RunState& rs, const CallDetails& calls) {
    // Target -> the most wells any test sample's call of it rested on.
    std::map<QString, std::size_t> most;
    for (const auto& sample : calls) {
        for (const auto& [target, detail] : sample.second) {
            if (called_by_replicates(detail.rule)) {
                std::size_t& m = most[target];
                m = std::max(m, detail.target_cqs.size());
            }
        }
    }
    DataNotice notice;
    notice.code = QString::fromLatin1(NOTICE_FEWER_REPLICATES);
    QStringList entries;
    QStringList targets;
    for (const auto& [target, count] : most) {
        targets.push_back(target);
    }
    for (const QString& target : get_targets_in_etalon_order(targets)) {
        const std::size_t usual = most[target];
        for (const auto& [sample, details] : calls) {
            const auto it = details.find(target);
            if (it == details.end() || !called_by_replicates(it->second.rule) ||
                it->second.target_cqs.size() >= usual) {
                continue;
            }
            QStringList wells;
            for (const auto& well : rs.d_res) {
                const ChannelEntry* fam = well.value.channel(FAM);
                if (well.value.SAMPLE == sample && fam != nullptr && fam->target == target) {
                    wells.push_back(well.key);
                }
            }
            notice.wells += wells;
            entries.push_back(QStringLiteral("%1, %2 — «%3»: лунок %4 из %5 (%6)")
                                  .arg(sample, targets_names_for_report(target), mark_text(it->second.mark),
                                       QString::number(it->second.target_cqs.size()), QString::number(usual),
                                       wells.join(QStringLiteral(", "))));
        }
    }
    if (entries.isEmpty()) {
        return std::nullopt;
    }
    notice.text = QStringLiteral("Результат опирается на меньшее число лунок, чем у других образцов: %1. "
                                 "Результат остаётся в силе: по правилу набора достаточно одного повтора.")
                      .arg(entries.join(QStringLiteral("; ")));
    return notice;
}

} // namespace tamvero
