#include "core/analysis/grouping.h"

#include "core/catalogue.h"
#include "core/text.h"

#include <QSet>

namespace tamvero {

namespace {

QString join_quoted_report_names(const QStringList& ordered) {
    QStringList quoted;
    quoted.reserve(ordered.size());
    for (const QString& key : ordered) {
        quoted.push_back(quoted_name(targets_names_for_report(key)));
    }
    return quoted.join(QStringLiteral(", "));
}

} // namespace

void build_sample_target_cqs_dict(RunState& rs) {
    OrderedMap<QString, TargetCqs> table;
    for (const auto& well : rs.d_res) {
        // A well without a FAM row has nothing to group (the reader never leaves one behind).
        const ChannelEntry* fam = well.value.channel(FAM);
        if (fam == nullptr) {
            continue;
        }
        table[well.value.SAMPLE][fam->target].push_back(fam->cq);
    }
    rs.sample_target_cqs_dict = std::move(table);
}

void build_good_sample_list(RunState& rs) {
    rs.good_samples_list.clear();
    build_sample_target_cqs_dict(rs);

    QSet<QString> selected;
    for (const QString& sample : rs.all_samples_set) {
        const TargetCqs* entry = rs.sample_target_cqs_dict.find(sample);
        if (entry == nullptr) {
            continue; // no well left
        }
        const bool keep = is_ntc_name(sample) || (entry->contains(TARGET_O) && entry->size() >= 2);
        if (keep) {
            rs.good_samples_list.push_back(sample);
            selected.insert(sample);
        }
    }

    for (const QString& id : rs.d_res.keys()) {
        if (!selected.contains(rs.d_res.find(id)->SAMPLE)) {
            rs.d_res.remove(id);
        }
    }
}

StatusRecord remaining_targets_verdict(const RunState& rs) {
    QSet<QString> targets;
    for (const auto& well : rs.d_res) {
        if (const ChannelEntry* fam = well.value.channel(FAM)) {
            targets.insert(fam->target);
        }
    }
    StatusRecord r;
    r.error = (targets.contains(TARGET_O) && targets.size() > 1) ? SUCCESS : QC_COMMON_ERROR;
    return r;
}

bool is_ntc_name(const QString& name) { return upper(name) == SAMPLE_NTC; }
bool is_pko_name(const QString& name) { return upper(name) == SAMPLE_PKO; }

QString quoted_name(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

QString quoted_target_list(const QStringList& keys) {
    return join_quoted_report_names(get_targets_in_etalon_order(keys));
}
QString quoted_target_list(const NameSet& keys) {
    return join_quoted_report_names(get_targets_in_etalon_order(keys));
}
QString quoted_target_list(const std::vector<QString>& keys) {
    return join_quoted_report_names(get_targets_in_etalon_order(keys));
}

QString quoted_sample_list(const std::vector<QString>& names) {
    QString out;
    for (const QString& name : names) {
        if (!out.isEmpty()) {
            out += QStringLiteral(", ");
        }
        out += quoted_name(name);
    }
    return out;
}

QString loaded_target_list(const RunState& rs) {
    NameSet loaded;
    for (const QString& key : rs.fam_targets_set) {
        if (key != TARGET_O && !rs.target_with_epmty_sample_set.contains(key)) {
            loaded.insert(key);
        }
    }
    return quoted_target_list(loaded);
}

double mean_cq(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) {
        sum += v;
    }
    return sum / static_cast<double>(values.size());
}

} // namespace tamvero
