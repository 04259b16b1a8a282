#include "core/analysis/calling.h"

#include "core/analysis/grouping.h"
#include "core/catalogue.h"

#include <algorithm>
#include <map>
#include <optional>

namespace tamvero {

namespace {

bool in_list(const std::vector<QString>& list, const QString& key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

void erase_from(std::vector<QString>& list, const QString& key) {
    list.erase(std::remove(list.begin(), list.end(), key), list.end());
}

// The replicate-agreement rule for one sample and target: "M" when every replicate's dCq lies
// between -1 and the PKO dCq, "P" when every one is above the PKO dCq, "Н/О" as soon as one is
// below -1 or two replicates vote differently. With detail, notes each dCq and the rule.
QString call_target(const std::vector<double>& values, double sample_o_mean, double pko_dmo,
                    CallDetail* detail) {
    std::optional<Mark> result;
    if (detail != nullptr) {
        detail->dcqs.reserve(values.size());
        detail->votes.reserve(values.size());
    }
    for (double cq : values) {
        const double dcq = cq - sample_o_mean;
        if (detail != nullptr) {
            detail->dcqs.push_back(dcq);
        }
        if (dcq < -1.0) {
            if (detail != nullptr) {
                detail->rule = CallRule::DcqBelowMinusOne;
            }
            return QC_FAILURE;
        }
        const Mark voted = dcq <= pko_dmo ? Mark::Mut : Mark::Ref;
        if (detail != nullptr) {
            detail->votes.push_back(voted);
        }
        if (result && *result != voted) {
            if (detail != nullptr) {
                detail->rule = CallRule::ReplicatesDisagree;
            }
            return QC_FAILURE;
        }
        result = voted;
    }
    if (detail != nullptr) {
        detail->rule = CallRule::Agreed;
    }
    return result ? mark_text(*result) : QString();
}

std::vector<double> values_of(const TargetCqs* cqs, const QString& target) {
    if (cqs == nullptr) {
        return {};
    }
    const std::vector<double>* values = cqs->find(target);
    return values != nullptr ? *values : std::vector<double>{};
}

// The mark of a result cell: the one the calling set, "—" for a cell it never reached.
const QString& result_mark(const TargetMarks* marks, const QString& target) {
    if (marks != nullptr) {
        const auto it = marks->find(target);
        if (it != marks->end()) {
            return it->second;
        }
    }
    return QC_NOT_LOADED;
}

const TargetMarks* sample_marks(const RunState& rs, const QString& sample) {
    const auto entry = rs.sample_target_result_dict.find(sample);
    return entry != rs.sample_target_result_dict.end() ? &entry->second : nullptr;
}

// Why each cell of the result rows that neither the IPC check nor the calling explained has its
// mark, as the run state tells it once the calling is over. Every entry gets the cell's mark.
void explain_other_cells(const RunState& rs, CallDetails& details) {
    const QStringList targets = result_targets(rs);
    // The cells of the result rows, walked as result_rows() makes them.
    for (const QString& sample : rs.all_samples_set) {
        if (is_control_sample(sample)) {
            continue;
        }
        const TargetMarks* marks = sample_marks(rs, sample);
        std::map<QString, CallDetail>& cells = details[sample];
        for (const QString& target : targets) {
            const auto found = cells.lower_bound(target);
            const Mark mark = mark_of(result_mark(marks, target)).value_or(Mark::NotLoaded);
            if (found != cells.end() && found->first == target) {
                found->second.mark = mark;
                continue;
            }
            CallDetail d;
            d.mark = mark;
            if (d.mark != Mark::Failure) {
                d.rule = CallRule::NotTested;
            } else if (!in_list(rs.good_targets_list, target)) {
                d.rule = CallRule::TargetExcluded;
            } else {
                d.rule = CallRule::SampleExcluded;
            }
            cells.emplace_hint(found, target, std::move(d));
        }
    }
}

} // namespace

void compute_cpcq(RunState& rs) {
    build_sample_target_cqs_dict(rs);
    for (const auto& sample : rs.sample_target_cqs_dict) {
        for (const auto& target : sample.value) {
            const double mean = mean_cq(target.value);
            if (target.key == TARGET_O) {
                rs.sample_o_cpcq_dict.insert(sample.key, mean);
            }
            if (sample.key == SAMPLE_PKO) {
                rs.pko_target_cpcq_dict.insert(target.key, mean);
            }
        }
    }
}

StatusRecord do_analyze_pko(RunState& rs, const WarningSink& sink) {
    StatusRecord r;
    const double* pko_o_mean = rs.pko_target_cpcq_dict.find(TARGET_O);
    if (pko_o_mean == nullptr) {
        // Earlier stages guarantee PKO wells of O; without them there is no reference at all.
        r.error = QC_COMMON_ERROR;
        return r;
    }
    if (*pko_o_mean > PKO_CPCQ_O_THRESHOLD) {
        r.error = CPCQ_O_PKO_GT_THRESHOLD_ERROR;
        r.targets = loaded_target_list(rs);
        return r;
    }

    const TargetCqs* pko = rs.sample_target_cqs_dict.find(SAMPLE_PKO);
    rs.pko_dict = pko != nullptr ? *pko : TargetCqs{};

    for (const auto& target : rs.pko_target_cpcq_dict) {
        const double dmo = target.key == TARGET_O ? 0.0 : target.value - *pko_o_mean;
        rs.pko_target_dmo_dict.insert(target.key, dmo);
    }

    TargetMarks& pko_marks = rs.qc_tagert_result_dict[SAMPLE_PKO];
    std::vector<QString> failed;
    auto fail = [&](const QString& target) {
        if (in_list(rs.good_targets_list, target)) {
            failed.push_back(target);
            erase_from(rs.good_targets_list, target);
            rs.poor_targets_set.insert(target);
        }
        pko_marks[target] = QC_FAILURE;
    };

    for (const auto& target : rs.pko_dict) {
        const auto [lo, hi] = std::minmax_element(target.value.begin(), target.value.end());
        const double spread = target.value.empty() ? 0.0 : *hi - *lo;
        if (target.key == TARGET_O) {
            if (spread > 1.0) {
                rs.good_targets_list.clear();
                r.error = DCQ_O_PKO_GT_1_ERROR;
                r.targets = loaded_target_list(rs);
                return r;
            }
        } else if (spread > 2.0) {
            fail(target.key);
        }
    }

    for (const auto& target : rs.pko_target_dmo_dict) {
        if (target.key == TARGET_O || !in_list(rs.good_targets_list, target.key)) {
            continue;
        }
        const std::optional<DmoRange> range = targets_dmo_etalon_range(target.key);
        if (!range) {
            continue;
        }
        if (target.value < range->min || target.value > range->max) {
            fail(target.key);
        } else {
            pko_marks[target.key] = QC_DONE;
        }
    }

    if (!failed.empty()) {
        StatusRecord warning;
        warning.error = BAD_PKO_TARGETS_LIST;
        warning.targets = quoted_target_list(failed);
        sink(warning);
    }

    r.error = rs.good_targets_list.size() < 2 ? QC_COMMON_ERROR : SUCCESS;
    return r;
}

void do_samples_analyze(RunState& rs, const WarningSink& sink, CallDetails* details) {
    std::vector<QString> not_analysable;
    for (const QString& sample : rs.good_samples_list) {
        if (is_pko_name(sample) || is_ntc_name(sample)) {
            continue;
        }
        const double* o_mean = rs.sample_o_cpcq_dict.find(sample);
        const TargetCqs* cqs = rs.sample_target_cqs_dict.find(sample);
        if (o_mean == nullptr || cqs == nullptr) {
            continue; // a selected sample always has wells of O
        }
        if (*o_mean > EGFR_CPCQ_O_THRESHOLD) {
            not_analysable.push_back(sample);
            if (details != nullptr) {
                for (const auto& target : *cqs) {
                    if (target.key == TARGET_O) {
                        continue;
                    }
                    CallDetail& d = (*details)[sample][target.key];
                    d.rule = CallRule::OTooLate;
                    d.target_cqs = target.value;
                    d.o_cqs = values_of(cqs, TARGET_O);
                    d.o_mean = *o_mean;
                    d.limit = EGFR_CPCQ_O_THRESHOLD;
                }
            }
            continue;
        }
        auto entry = rs.sample_target_result_dict.find(sample);
        if (entry == rs.sample_target_result_dict.end()) {
            TargetMarks fresh;
            for (const QString& key : rs.fam_targets_set) {
                fresh[key] = QC_NOT_LOADED;
            }
            entry = rs.sample_target_result_dict.emplace(sample, std::move(fresh)).first;
        }
        // The sample's cells, looked up once it has one.
        std::map<QString, CallDetail>* cells = nullptr;
        const std::vector<double>* o_cqs = cqs->find(TARGET_O);
        for (const QString& target : rs.good_targets_list) {
            if (target == TARGET_O) {
                continue;
            }
            const std::vector<double>* values = cqs->find(target);
            const double* pko_dmo = rs.pko_target_dmo_dict.find(target);
            if (values == nullptr || values->empty() || pko_dmo == nullptr) {
                continue;
            }
            CallDetail* detail = nullptr;
            if (details != nullptr) {
                if (cells == nullptr) {
                    cells = &(*details)[sample];
                }
                detail = &(*cells)[target];
                *detail = CallDetail{};
                detail->target_cqs = *values;
                detail->o_cqs = o_cqs != nullptr ? *o_cqs : std::vector<double>{};
                detail->o_mean = *o_mean;
                detail->limit = *pko_dmo;
            }
            entry->second[target] = call_target(*values, *o_mean, *pko_dmo, detail);
        }
    }
    if (details != nullptr) {
        explain_other_cells(rs, *details);
    }

    if (!not_analysable.empty()) {
        std::sort(not_analysable.begin(), not_analysable.end(),
                  [](const QString& a, const QString& b) { return code_point_less(a, b); });
        StatusRecord warning;
        warning.error = PURE_SAMPLE_RESULT_BY_CPCQ_O;
        warning.samples = quoted_sample_list(not_analysable);
        sink(warning);
    }
}

void draw_qc_results(RunState& rs, QcTable& table, const WarningSink& sink) {
    table.draw_result(result_qc_marks(rs));
    const QStringList ordered = get_targets_in_etalon_order(rs.good_targets_list);
    rs.good_targets_list.assign(ordered.begin(), ordered.end());

    StatusRecord verdict;
    verdict.error = QC_COMMON_SUCCESS;
    verdict.targets = quoted_target_list(rs.good_targets_list);
    verdict.poor = quoted_target_list(rs.poor_targets_set);
    sink(verdict);
}

QStringList result_targets(const RunState& rs) {
    QStringList out = get_targets_in_etalon_order(rs.fam_targets_set);
    out.removeAll(TARGET_O);
    return out;
}

std::vector<ResultRow> result_rows(const RunState& rs) {
    const QStringList targets = result_targets(rs);
    std::vector<ResultRow> rows;
    rows.reserve(rs.all_samples_set.size());
    for (const QString& sample : rs.all_samples_set) {
        if (is_control_sample(sample)) {
            continue;
        }
        ResultRow row{sample, {}};
        row.marks.reserve(targets.size());
        const TargetMarks* marks = sample_marks(rs, sample);
        for (const QString& target : targets) {
            row.marks.push_back(result_mark(marks, target));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace tamvero
