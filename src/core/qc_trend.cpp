#include "core/qc_trend.h"

#include "core/catalogue.h"
#include "core/run_state.h"
#include "core/status.h"

#include <QJsonArray>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace tamvero::trend {

RunControls run_controls(const RunState& rs) {
    RunControls c;
    // compute_cpcq fills the PKO means only when the PKO check is about to run; the grouped table
    // it rebuilt is the one the check read (nothing removes wells after it).
    const TargetCqs* pko = rs.sample_target_cqs_dict.find(SAMPLE_PKO);
    if (!rs.pko_target_cpcq_dict.empty() && pko != nullptr) {
        for (const auto& entry : rs.pko_target_cpcq_dict) {
            if (const std::vector<double>* cqs = pko->find(entry.key)) {
                c.pko_cqs[entry.key] = *cqs;
            }
        }
    }
    if (rs.LAST_ERROR == SUCCESS) {
        for (const QString& target : rs.good_targets_list) {
            if (c.pko_cqs.count(target) != 0) {
                c.accepted.insert(target);
            }
        }
    }
    // The NTC marks are final once the control check has run: the analysis went on to the PKO
    // check, or NTC failed on O there and ended it.
    if (c.reached_pko_check() || rs.LAST_ERROR == PURE_O_BY_NTC_ERROR) {
        if (auto ntc = rs.qc_tagert_result_dict.find(SAMPLE_NTC); ntc != rs.qc_tagert_result_dict.end()) {
            for (const auto& [target, mark] : ntc->second) {
                if (mark == QC_FAILURE && rs.fam_targets_set.count(target) != 0) {
                    c.ntc_amplified.insert(target);
                }
            }
        }
    }
    return c;
}

QString measure_key(Measure measure) {
    return measure == Measure::Cq ? QStringLiteral("cq") : QStringLiteral("dcq");
}

QString series_title(Measure measure) {
    return measure == Measure::Cq ? QStringLiteral("PKO: средний Cq") : QStringLiteral("PKO: ΔCq к O");
}

QString rule_name(Rule rule) {
    switch (rule) {
    case Rule::OneTwoS:
        return QStringLiteral("1-2s");
    case Rule::OneThreeS:
        return QStringLiteral("1-3s");
    case Rule::TwoTwoS:
        return QStringLiteral("2-2s");
    case Rule::RFourS:
        return QStringLiteral("R-4s");
    case Rule::FourOneS:
        return QStringLiteral("4-1s");
    case Rule::TenX:
        return QStringLiteral("10-x");
    }
    return {};
}

bool is_warning(Rule rule) {
    return rule == Rule::OneTwoS;
}

namespace {

// The last `count` points up to i all in i's stretch, all judged, and all beyond `limit` on one
// side (above +limit, or below -limit).
bool same_side_run(const std::vector<Judged>& points, std::size_t i, std::size_t count, double limit) {
    if (i + 1 < count) {
        return false;
    }
    bool above = true;
    bool below = true;
    for (std::size_t k = i + 1 - count; k <= i; ++k) {
        const Judged& p = points[k];
        if (!p.z || p.stretch != points[i].stretch) {
            return false;
        }
        above = above && *p.z > limit;
        below = below && *p.z < -limit;
    }
    return above || below;
}

} // namespace

std::vector<std::vector<Rule>> judge(const std::vector<Judged>& points) {
    std::vector<std::vector<Rule>> out(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Judged& p = points[i];
        if (!p.z) {
            continue;
        }
        const double z = *p.z;
        std::vector<Rule>& v = out[i];
        if (std::abs(z) > 2.0) {
            v.push_back(Rule::OneTwoS);
        }
        if (std::abs(z) > 3.0) {
            v.push_back(Rule::OneThreeS);
        }
        if (same_side_run(points, i, 2, 2.0)) {
            v.push_back(Rule::TwoTwoS);
        }
        const bool high =
            std::any_of(p.replicate_z.begin(), p.replicate_z.end(), [](double r) { return r > 2.0; });
        const bool low =
            std::any_of(p.replicate_z.begin(), p.replicate_z.end(), [](double r) { return r < -2.0; });
        if (high && low) {
            v.push_back(Rule::RFourS);
        }
        if (same_side_run(points, i, 4, 1.0)) {
            v.push_back(Rule::FourOneS);
        }
        if (same_side_run(points, i, 10, 0.0)) {
            v.push_back(Rule::TenX);
        }
    }
    return out;
}

namespace {

// Summed in order from 0.0 and divided by the count, as the analysis computes its means.
double mean_of(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) {
        sum += v;
    }
    return sum / static_cast<double>(values.size());
}

std::optional<double> sd_of(const std::vector<double>& values, double mean) {
    if (values.size() < 2) {
        return std::nullopt;
    }
    double squares = 0.0;
    for (double v : values) {
        squares += (v - mean) * (v - mean);
    }
    return std::sqrt(squares / static_cast<double>(values.size() - 1));
}

bool usable(const std::optional<double>& sd) {
    return sd && *sd > 0.0 && std::isfinite(*sd);
}

QString moment_json(const QDateTime& moment) {
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

Series series_of(const std::vector<RecordedRun>& runs, const QString& target, Measure measure) {
    Series s;
    s.target = target;
    s.measure = measure;
    for (const RecordedRun& run : runs) {
        const auto& cqs = run.controls.pko_cqs;
        if (run.controls.ntc_amplified.count(target) != 0) {
            s.ntc_amplified.push_back(RunMark{run.id, run.recorded_at, run.file, run.lot});
        }
        const auto it = cqs.find(target);
        if (it == cqs.end() || it->second.empty()) {
            continue;
        }
        Point p;
        p.run_id = run.id;
        p.recorded_at = run.recorded_at;
        p.file = run.file;
        p.lot = run.lot;
        p.accepted = run.controls.accepted.count(target) != 0;
        p.value = mean_of(it->second);
        p.replicates = it->second;
        if (measure == Measure::DeltaCq) {
            const auto o = cqs.find(TARGET_O);
            if (o == cqs.end() || o->second.empty()) {
                continue;
            }
            const double o_mean = mean_of(o->second);
            p.value -= o_mean;
            for (double& r : p.replicates) {
                r -= o_mean;
            }
        }
        s.points.push_back(std::move(p));
    }
    return s;
}

void set_baselines(Series& s, const Options& options, bool per_lot) {
    std::vector<QString> groups;
    if (per_lot) {
        for (const Point& p : s.points) {
            if (std::find(groups.begin(), groups.end(), p.lot) == groups.end()) {
                groups.push_back(p.lot);
            }
        }
    } else {
        groups.push_back(options.lot.value_or(QString()));
    }
    const bool period = options.from || options.until;
    const std::size_t limit = options.baseline_runs
                                  ? static_cast<std::size_t>(std::max(0, *options.baseline_runs))
                              : period ? s.points.size()
                                       : static_cast<std::size_t>(MIN_BASELINE_RUNS);
    for (const QString& group : groups) {
        Baseline b;
        b.lot = group;
        std::vector<double> values;
        std::vector<double> replicates;
        for (const Point& p : s.points) {
            if (values.size() >= limit) {
                break;
            }
            const bool in_group = per_lot ? p.lot == group : (!options.lot || p.lot == *options.lot);
            const bool in_period = (!options.from || p.recorded_at >= *options.from) &&
                                   (!options.until || p.recorded_at < *options.until);
            if (!p.accepted || !in_group || !in_period) {
                continue;
            }
            values.push_back(p.value);
            replicates.insert(replicates.end(), p.replicates.begin(), p.replicates.end());
            b.runs.push_back(p.run_id);
        }
        b.n = static_cast<int>(values.size());
        b.provisional = b.n < MIN_BASELINE_RUNS;
        if (!values.empty()) {
            b.mean = mean_of(values);
            b.sd = sd_of(values, *b.mean);
            b.replicate_sd = sd_of(replicates, mean_of(replicates));
        }
        s.baselines.push_back(std::move(b));
    }
    for (Point& p : s.points) {
        if (per_lot) {
            p.baseline = static_cast<int>(std::find(groups.begin(), groups.end(), p.lot) - groups.begin());
        } else {
            p.baseline = 0;
        }
    }
}

void judge_series(Series& s) {
    std::vector<Judged> judged;
    judged.reserve(s.points.size());
    int stretch = 0;
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        Point& p = s.points[i];
        const Baseline& b = s.baselines[static_cast<std::size_t>(p.baseline)];
        Judged j;
        if (b.mean && usable(b.sd)) {
            p.z = (p.value - *b.mean) / *b.sd;
            j.z = p.z;
            if (usable(b.replicate_sd)) {
                for (double r : p.replicates) {
                    j.replicate_z.push_back((r - *b.mean) / *b.replicate_sd);
                }
            }
        }
        if (i > 0 && (p.baseline != s.points[i - 1].baseline || !judged.back().z)) {
            ++stretch;
        }
        j.stretch = stretch;
        judged.push_back(std::move(j));
    }
    const std::vector<std::vector<Rule>> verdicts = judge(judged);
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        s.points[i].violations = verdicts[i];
    }
}

QJsonValue number_or_null(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonValue lot_json(const QString& lot) {
    return lot.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(lot);
}

} // namespace

std::vector<Series> build_trend(std::vector<RecordedRun> runs, const Options& options) {
    std::stable_sort(runs.begin(), runs.end(), [](const RecordedRun& a, const RecordedRun& b) {
        return std::tie(a.recorded_at, a.id) < std::tie(b.recorded_at, b.id);
    });
    NameSet seen;
    bool lots = false;
    for (const RecordedRun& run : runs) {
        for (const auto& entry : run.controls.pko_cqs) {
            seen.insert(entry.first);
        }
        seen.insert(run.controls.ntc_amplified.begin(), run.controls.ntc_amplified.end());
        lots = lots || !run.lot.isEmpty();
    }
    const bool per_lot = lots && !options.lot;
    std::vector<Series> out;
    for (const QString& target : get_targets_in_etalon_order(seen)) {
        if (!options.targets.isEmpty() && !options.targets.contains(target)) {
            continue;
        }
        std::vector<Measure> measures{Measure::Cq};
        if (target != TARGET_O) {
            measures.push_back(Measure::DeltaCq);
        }
        for (Measure m : measures) {
            Series s = series_of(runs, target, m);
            set_baselines(s, options, per_lot);
            judge_series(s);
            out.push_back(std::move(s));
        }
    }
    return out;
}

QJsonObject trend_json(const std::vector<Series>& trend) {
    QJsonArray targets;
    QJsonObject current;
    QJsonArray series;
    auto flush = [&]() {
        if (!current.isEmpty()) {
            current.insert(QStringLiteral("series"), series);
            targets.push_back(current);
        }
        current = QJsonObject();
        series = QJsonArray();
    };
    for (const Series& s : trend) {
        if (current.value(QStringLiteral("target")).toString() != s.target) {
            flush();
            current.insert(QStringLiteral("target"), s.target);
            current.insert(QStringLiteral("name"), targets_names_for_report(s.target));
        }
        QJsonArray baselines;
        for (const Baseline& b : s.baselines) {
            QJsonObject o;
            o.insert(QStringLiteral("lot"), lot_json(b.lot));
            o.insert(QStringLiteral("mean"), number_or_null(b.mean));
            o.insert(QStringLiteral("sd"), number_or_null(b.sd));
            o.insert(QStringLiteral("n"), b.n);
            o.insert(QStringLiteral("provisional"), b.provisional);
            baselines.push_back(o);
        }
        QJsonArray points;
        for (const Point& p : s.points) {
            QJsonObject o;
            o.insert(QStringLiteral("id"), p.run_id);
            o.insert(QStringLiteral("recorded_at"), moment_json(p.recorded_at));
            o.insert(QStringLiteral("file"), p.file);
            o.insert(QStringLiteral("lot"), lot_json(p.lot));
            o.insert(QStringLiteral("value"), number_or_null(p.value));
            QJsonArray replicates;
            for (double r : p.replicates) {
                replicates.push_back(number_or_null(r));
            }
            o.insert(QStringLiteral("replicates"), replicates);
            o.insert(QStringLiteral("accepted"), p.accepted);
            o.insert(QStringLiteral("baseline"), p.baseline >= 0 ? QJsonValue(p.baseline) : QJsonValue());
            o.insert(QStringLiteral("z"), number_or_null(p.z));
            QJsonArray violations;
            for (Rule r : p.violations) {
                violations.push_back(rule_name(r));
            }
            o.insert(QStringLiteral("violations"), violations);
            points.push_back(o);
        }
        QJsonArray marks;
        for (const RunMark& m : s.ntc_amplified) {
            QJsonObject o;
            o.insert(QStringLiteral("id"), m.run_id);
            o.insert(QStringLiteral("recorded_at"), moment_json(m.recorded_at));
            o.insert(QStringLiteral("file"), m.file);
            o.insert(QStringLiteral("lot"), lot_json(m.lot));
            marks.push_back(o);
        }
        QJsonObject o;
        o.insert(QStringLiteral("measure"), measure_key(s.measure));
        o.insert(QStringLiteral("title"), series_title(s.measure));
        o.insert(QStringLiteral("baselines"), baselines);
        o.insert(QStringLiteral("runs"), points);
        o.insert(QStringLiteral("ntc_amplified"), marks);
        series.push_back(o);
    }
    flush();
    QJsonObject json;
    json.insert(QStringLiteral("targets"), targets);
    return json;
}

QStringList run_violations(const std::vector<Series>& trend, qint64 run_id) {
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QStringList out;
    for (const Series& s : trend) {
        for (const Point& p : s.points) {
            if (p.run_id != run_id || p.violations.empty()) {
                continue;
            }
            QStringList rules;
            for (Rule r : p.violations) {
                rules.push_back(rule_name(r));
            }
            out.push_back(QStringLiteral("%1, %2: %3 (z = %4)")
                              .arg(targets_names_for_report(s.target), series_title(s.measure),
                                   rules.join(QStringLiteral(", ")),
                                   p.z ? russian.toString(*p.z, 'f', 2) : QStringLiteral("—")));
        }
    }
    return out;
}

} // namespace tamvero::trend
