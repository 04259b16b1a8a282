#include "core/analysis/completeness.h"

#include "core/analysis/grouping.h"
#include "core/catalogue.h"

#include <QSet>
#include <QStringList>

namespace tamvero {

namespace {

// A control mark the reader never wrote counts as "no well of the target".
bool pko_not_loaded(const RunState& rs, const QString& target) {
    auto row = rs.qc_tagert_result_dict.find(SAMPLE_PKO);
    if (row == rs.qc_tagert_result_dict.end()) {
        return true;
    }
    auto mark = row->second.find(target);
    return mark == row->second.end() || mark->second == QC_NOT_LOADED;
}

} // namespace

StatusRecord check_loaded_data(RunState& rs, const WarningSink& sink) {
    build_sample_target_cqs_dict(rs);

    NameSet without_pko;
    for (const QString& target : rs.fam_targets_set) {
        if (target != TARGET_O && !rs.target_with_epmty_sample_set.contains(target) &&
            pko_not_loaded(rs, target)) {
            without_pko.insert(target);
        }
    }

    if (!without_pko.empty()) {
        // The one target list of the stages whose names stand bare, without quotes.
        QStringList names;
        for (const QString& key : get_targets_in_etalon_order(without_pko)) {
            names.push_back(targets_names_for_report(key));
        }
        StatusRecord warning;
        warning.error = NO_NTC_PKO_FOR_EGFR_TARGET_LOADED_ERROR;
        warning.targets = names.join(QStringLiteral(", "));
        warning.samples = quoted_name(SAMPLE_PKO);
        sink(warning);
    }

    if (pko_not_loaded(rs, TARGET_O)) {
        StatusRecord r;
        r.error = NO_PKO_FOR_TARGET_O_ERROR;
        return r;
    }

    // Test samples are classified on the grouping made before the targets without PKO go.
    rs.good_samples_list.clear();
    std::vector<QString> without_o;
    std::vector<QString> without_egfr;
    for (const QString& sample : rs.all_samples_set) {
        if (is_ntc_name(sample) || is_pko_name(sample)) {
            continue;
        }
        const TargetCqs* entry = rs.sample_target_cqs_dict.find(sample);
        if (entry == nullptr) {
            without_o.push_back(sample);
            without_egfr.push_back(sample);
        } else if (entry->contains(TARGET_O) && entry->size() >= 2) {
            rs.good_samples_list.push_back(sample);
        } else if (entry->contains(TARGET_O)) {
            without_egfr.push_back(sample);
        } else {
            without_o.push_back(sample);
        }
    }

    if (!without_o.empty()) {
        StatusRecord warning;
        warning.error = NO_O_FOR_SAMPLE_FOUND;
        warning.samples = quoted_sample_list(without_o);
        sink(warning);
    }
    if (!without_egfr.empty()) {
        StatusRecord warning;
        warning.error = NO_EGFR_FOR_SAMPLE_FOUND;
        warning.samples = quoted_sample_list(without_egfr);
        sink(warning);
    }

    const QSet<QString> good(rs.good_samples_list.begin(), rs.good_samples_list.end());
    remove_wells_if(rs, [&](const WellRecord& well) {
        const ChannelEntry* fam = well.channel(FAM);
        const bool target_without_pko = fam != nullptr && without_pko.contains(fam->target);
        const bool control = well.SAMPLE == SAMPLE_PKO || well.SAMPLE == SAMPLE_NTC;
        return target_without_pko || (!control && !good.contains(well.SAMPLE));
    });

    build_good_sample_list(rs);
    return remaining_targets_verdict(rs);
}

} // namespace tamvero
