#include "core/qc_trend.h"

#include "core/catalogue.h"
#include "core/run_state.h"
#include "core/status.h"

#include <QJsonArray>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>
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

bool no_cq(double cq) {
    return cq == NO_CQ_VALUE || !std::isfinite(cq);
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

// An SD judges only where it is more than the rounding noise of the values it was computed
// from: near-identical values leave an SD of 1e-15, which would turn any difference into a
// z of billions.
bool usable(const std::optional<double>& sd, const std::optional<double>& mean) {
    return sd && mean && std::isfinite(*sd) && *sd > 1e-9 * std::max(1.0, std::abs(*mean));
}

QString moment_json(const QDateTime& moment) {
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// The runs in recording order with the later loads of one export marked as repeats of the first.
void mark_repeats(std::vector<RecordedRun>& runs) {
    std::map<QString, qint64> first;
    for (RecordedRun& run : runs) {
        if (run.sha256.isEmpty() || run.repeat_of) {
            continue;
        }
        const auto [it, inserted] = first.emplace(run.sha256, run.id);
        if (!inserted) {
            run.repeat_of = it->second;
        }
    }
}

Series series_of(const std::vector<RecordedRun>& runs, const QString& target, Measure measure) {
    Series s;
    s.target = target;
    s.measure = measure;
    for (const RecordedRun& run : runs) {
        const auto& cqs = run.controls.pko_cqs;
        const auto it = cqs.find(target);
        const bool has_point = it != cqs.end() && !it->second.empty();
        const bool ntc = run.controls.ntc_amplified.count(target) != 0;
        if (run.repeat_of && (has_point || ntc)) {
            s.repeats.push_back(Repeat{RunMark{run.id, run.recorded_at, run.file, run.lot}, *run.repeat_of});
            continue;
        }
        if (ntc) {
            s.ntc_amplified.push_back(RunMark{run.id, run.recorded_at, run.file, run.lot});
        }
        if (!has_point) {
            continue;
        }
        Point p;
        p.run_id = run.id;
        p.recorded_at = run.recorded_at;
        p.file = run.file;
        p.lot = run.lot;
        p.accepted = run.controls.accepted.count(target) != 0;
        p.replicates = it->second;
        double offset = 0.0;
        if (measure == Measure::DeltaCq) {
            const auto o = cqs.find(TARGET_O);
            if (o == cqs.end() || o->second.empty()) {
                continue;
            }
            const bool o_without = std::any_of(o->second.begin(), o->second.end(), no_cq);
            offset = o_without ? std::numeric_limits<double>::quiet_NaN() : mean_of(o->second);
            p.no_cq = o_without;
        }
        for (double& r : p.replicates) {
            if (no_cq(r)) {
                p.no_cq = true;
                r = std::numeric_limits<double>::quiet_NaN();
            } else {
                r -= offset;
            }
        }
        p.value = p.no_cq ? std::numeric_limits<double>::quiet_NaN() : mean_of(p.replicates);
        s.points.push_back(std::move(p));
    }
    return s;
}

// A baseline as it grows point by point: sums of the values and of the replicates, each taken
// from its first value (so that the squares keep the digits of Cq values close together).
class Growing {
  public:
    void add(const Point& p) {
        if (n_ == 0) {
            shift_ = p.value;
        }
        ++n_;
        sum_ += p.value - shift_;
        squares_ += (p.value - shift_) * (p.value - shift_);
        for (double r : p.replicates) {
            if (replicates_ == 0) {
                replicate_shift_ = r;
            }
            ++replicates_;
            replicate_sum_ += r - replicate_shift_;
            replicate_squares_ += (r - replicate_shift_) * (r - replicate_shift_);
        }
    }
    int n() const { return n_; }
    Against against() const {
        Against a;
        a.n = n_;
        a.provisional = n_ < MIN_BASELINE_RUNS;
        if (n_ == 0) {
            return a;
        }
        a.mean = shift_ + sum_ / n_;
        a.sd = sd(n_, sum_, squares_);
        if (replicates_ > 0) {
            a.replicate_sd = sd(replicates_, replicate_sum_, replicate_squares_);
        }
        return a;
    }

  private:
    static std::optional<double> sd(int n, double sum, double squares) {
        if (n < 2) {
            return std::nullopt;
        }
        return std::sqrt(std::max(0.0, (squares - sum * sum / n) / (n - 1)));
    }
    int n_ = 0;
    double shift_ = 0.0, sum_ = 0.0, squares_ = 0.0;
    int replicates_ = 0;
    double replicate_shift_ = 0.0, replicate_sum_ = 0.0, replicate_squares_ = 0.0;
};

Against against_of(const Baseline& b) {
    Against a;
    a.n = b.n;
    a.mean = b.mean;
    a.sd = b.sd;
    a.replicate_sd = b.replicate_sd;
    a.provisional = b.provisional;
    return a;
}

void set_baselines(Series& s, const Options& options, bool per_lot) {
    // Each point's group (its lot's place in order of appearance, or the one group), in one pass.
    std::vector<QString> groups;
    std::vector<int> group(s.points.size(), 0);
    if (per_lot) {
        std::map<QString, int> index;
        for (std::size_t i = 0; i < s.points.size(); ++i) {
            const auto [it, inserted] = index.emplace(s.points[i].lot, static_cast<int>(groups.size()));
            if (inserted) {
                groups.push_back(s.points[i].lot);
            }
            group[i] = it->second;
        }
    } else {
        groups.push_back(options.lot.value_or(QString()));
    }
    const bool period = options.from || options.until;
    const std::size_t limit = options.baseline_runs
                                  ? static_cast<std::size_t>(std::max(0, *options.baseline_runs))
                              : period ? s.points.size()
                                       : static_cast<std::size_t>(MIN_BASELINE_RUNS);
    // The baseline's points: the first `limit` accepted points with a Cq of each group.
    std::vector<bool> member(s.points.size(), false);
    std::vector<std::vector<double>> values(groups.size());
    std::vector<std::vector<double>> replicates(groups.size());
    s.baselines.resize(groups.size());
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        const Point& p = s.points[i];
        const auto g = static_cast<std::size_t>(group[i]);
        const bool in_group = per_lot || !options.lot || p.lot == *options.lot;
        const bool in_period = (!options.from || p.recorded_at >= *options.from) &&
                               (!options.until || p.recorded_at < *options.until);
        if (values[g].size() >= limit || !p.accepted || p.no_cq || !in_group || !in_period) {
            continue;
        }
        member[i] = true;
        values[g].push_back(p.value);
        replicates[g].insert(replicates[g].end(), p.replicates.begin(), p.replicates.end());
        s.baselines[g].runs.push_back(p.run_id);
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        Baseline& b = s.baselines[g];
        b.lot = groups[g];
        b.n = static_cast<int>(values[g].size());
        b.provisional = b.n < MIN_BASELINE_RUNS;
        if (!values[g].empty()) {
            b.mean = mean_of(values[g]);
            b.sd = sd_of(values[g], *b.mean);
            b.replicate_sd = sd_of(replicates[g], mean_of(replicates[g]));
        }
    }
    // By default a point is judged as it was when it was recorded: against the baseline's points
    // before it. A picked baseline judges the points outside it whole.
    const bool as_recorded = !period && !options.lot;
    std::vector<Growing> growing(groups.size());
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        Point& p = s.points[i];
        const auto g = static_cast<std::size_t>(group[i]);
        p.baseline = group[i];
        const Baseline& b = s.baselines[g];
        Growing& before = growing[g];
        if (member[i] || as_recorded) {
            p.judged_by = before.n() == b.n ? against_of(b) : before.against();
        } else {
            p.judged_by = against_of(b);
        }
        if (member[i]) {
            before.add(p);
        }
    }
}

void judge_series(Series& s) {
    // The points without a Cq are no measurements: the rules count the others.
    std::vector<Judged> judged;
    std::vector<std::size_t> at;
    int stretch = 0;
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        Point& p = s.points[i];
        if (p.no_cq) {
            continue;
        }
        const Against& b = p.judged_by;
        Judged j;
        if (usable(b.sd, b.mean)) {
            p.z = (p.value - *b.mean) / *b.sd;
            j.z = p.z;
            if (usable(b.replicate_sd, b.mean)) {
                for (double r : p.replicates) {
                    j.replicate_z.push_back((r - *b.mean) / *b.replicate_sd);
                }
            }
        }
        if (!at.empty() && (p.baseline != s.points[at.back()].baseline || !judged.back().z)) {
            ++stretch;
        }
        j.stretch = stretch;
        judged.push_back(std::move(j));
        at.push_back(i);
    }
    const std::vector<std::vector<Rule>> verdicts = judge(judged);
    for (std::size_t k = 0; k < at.size(); ++k) {
        s.points[at[k]].violations = verdicts[k];
    }
}

// Only the runs of the shown period stay, and the baselines that judge them, in the order their
// runs first appear there: what is shown does not depend on how much was read before it.
void keep_shown(Series& s, const Options& options) {
    auto outside = [&options](const QDateTime& at) {
        return (options.shown_from && at < *options.shown_from) ||
               (options.shown_until && at >= *options.shown_until);
    };
    std::erase_if(s.points, [&](const Point& p) { return outside(p.recorded_at); });
    std::erase_if(s.ntc_amplified, [&](const RunMark& m) { return outside(m.recorded_at); });
    std::erase_if(s.repeats, [&](const Repeat& r) { return outside(r.run.recorded_at); });
    std::vector<int> kept_at(s.baselines.size(), -1);
    std::vector<Baseline> kept;
    for (Point& p : s.points) {
        if (p.baseline < 0) {
            continue;
        }
        int& at = kept_at[static_cast<std::size_t>(p.baseline)];
        if (at < 0) {
            at = static_cast<int>(kept.size());
            kept.push_back(std::move(s.baselines[static_cast<std::size_t>(p.baseline)]));
        }
        p.baseline = at;
    }
    s.baselines = std::move(kept);
}

bool nothing_shown(const Series& s) {
    return s.points.empty() && s.ntc_amplified.empty() && s.repeats.empty();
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
    mark_repeats(runs);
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
            if (options.shown_from || options.shown_until) {
                keep_shown(s, options);
                if (nothing_shown(s)) {
                    continue;
                }
            }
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
            o.insert(QStringLiteral("sd"), usable(b.sd, b.mean) ? number_or_null(b.sd) : QJsonValue());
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
            o.insert(QStringLiteral("no_cq"), p.no_cq);
            QJsonObject against;
            against.insert(QStringLiteral("n"), p.judged_by.n);
            against.insert(QStringLiteral("mean"), number_or_null(p.judged_by.mean));
            against.insert(QStringLiteral("sd"), usable(p.judged_by.sd, p.judged_by.mean)
                                                     ? number_or_null(p.judged_by.sd)
                                                     : QJsonValue(QJsonValue::Null));
            against.insert(QStringLiteral("provisional"), p.judged_by.provisional);
            o.insert(QStringLiteral("judged_by"), against);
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
        QJsonArray repeats;
        for (const Repeat& r : s.repeats) {
            QJsonObject o;
            o.insert(QStringLiteral("id"), r.run.run_id);
            o.insert(QStringLiteral("recorded_at"), moment_json(r.run.recorded_at));
            o.insert(QStringLiteral("file"), r.run.file);
            o.insert(QStringLiteral("lot"), lot_json(r.run.lot));
            o.insert(QStringLiteral("repeat_of"), r.first);
            repeats.push_back(o);
        }
        QJsonObject o;
        o.insert(QStringLiteral("measure"), measure_key(s.measure));
        o.insert(QStringLiteral("title"), series_title(s.measure));
        o.insert(QStringLiteral("baselines"), baselines);
        o.insert(QStringLiteral("runs"), points);
        o.insert(QStringLiteral("ntc_amplified"), marks);
        o.insert(QStringLiteral("repeats"), repeats);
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
