#include "core/analysis/grouping.h"

#include "core/catalogue.h"
#include "core/text.h"

#include <QSet>

#include <algorithm>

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

// Whether upper(name) is `want`, an ASCII text, without making it. Every character outside ASCII
// uppercases to one outside it but for ß, ı, ſ and the Latin ligatures U+FB00..U+FB06, for which
// the full mapping is asked; a test sample's name ("ОБР-01") is told in its first character.
bool upper_is(const QString& name, const QString& want) {
    bool same = name.size() == want.size();
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        if (u >= 0x80) {
            const bool to_ascii = u == 0xDF || u == 0x131 || u == 0x17F || (u >= 0xFB00 && u <= 0xFB06);
            return to_ascii && upper(name) == want;
        }
        const char16_t up = u >= u'a' && u <= u'z' ? char16_t(u - (u'a' - u'A')) : u;
        same = same && up == want[i].unicode();
    }
    return same;
}

} // namespace

void build_sample_target_cqs_dict(RunState& rs) {
    // The stages rebuild it after every step that may have removed wells; most remove none.
    if (rs.sample_target_cqs_built_from == rs.d_res.stamp()) {
        return;
    }
    OrderedMap<QString, TargetCqs> table;
    table.reserve(rs.all_samples_set.size()); // every sample the file named, at most
    // The wells of one sample mostly stand together: keep the last sample's entry at hand. The
    // pointer stays valid because nothing is inserted while the sample does not change.
    const QString* last_sample = nullptr;
    TargetCqs* last_entry = nullptr;
    for (const auto& well : rs.d_res) {
        // A well without a FAM row has nothing to group (the reader never leaves one behind).
        const ChannelEntry* fam = well.value.channel(FAM);
        if (fam == nullptr) {
            continue;
        }
        if (last_sample == nullptr || *last_sample != well.value.SAMPLE) {
            last_sample = &well.value.SAMPLE;
            last_entry = &table[well.value.SAMPLE];
        }
        std::vector<double>& cqs = (*last_entry)[fam->target];
        if (cqs.empty()) {
            cqs.reserve(2); // a run puts each sample and target in two wells, or more
        }
        cqs.push_back(fam->cq);
    }
    rs.sample_target_cqs_dict = std::move(table);
    rs.sample_target_cqs_built_from = rs.d_res.stamp();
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

    // The wells of one sample mostly stand together: the last sample's answer is kept at hand.
    QString last_sample;
    bool last_dropped = false;
    remove_wells_if(rs, [&](const WellRecord& well) {
        if (last_sample.isNull() || last_sample != well.SAMPLE) {
            last_sample = well.SAMPLE;
            last_dropped = !selected.contains(well.SAMPLE);
        }
        return last_dropped;
    });
}

StatusRecord remaining_targets_verdict(const RunState& rs) {
    // At most the nine FAM targets: a short list beats hashing every well's target.
    std::vector<QString> targets;
    for (const auto& well : rs.d_res) {
        const ChannelEntry* fam = well.value.channel(FAM);
        if (fam != nullptr && std::find(targets.begin(), targets.end(), fam->target) == targets.end()) {
            targets.push_back(fam->target);
        }
    }
    const bool has_o = std::find(targets.begin(), targets.end(), TARGET_O) != targets.end();
    StatusRecord r;
    r.error = (has_o && targets.size() > 1) ? SUCCESS : QC_COMMON_ERROR;
    return r;
}

bool is_ntc_name(const QString& name) {
    return upper_is(name, SAMPLE_NTC);
}
bool is_pko_name(const QString& name) {
    return upper_is(name, SAMPLE_PKO);
}

QString quoted_name(const QString& name) {
    return QLatin1Char('"') + name + QLatin1Char('"');
}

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
