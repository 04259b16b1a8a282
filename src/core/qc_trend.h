// The controls' trend across recorded analyses: one Levey-Jennings series per target and value of
// the positive control, the baseline each point is judged against, and Westgard's multirules.
//
// Series. For every target the PKO check judged, one point per analysis that reached that check,
// in recording order: PKO's mean Cq of the target and, for an EGFR target, its ΔCq against O (the
// PKO mean Cq of the target minus the PKO mean Cq of O). A point's replicates are the values its
// mean is made of (each replicate's Cq, or each replicate's Cq minus the run's PKO mean of O).
// A target whose NTC amplified leaves the analysis before the PKO check: the run gets a mark on
// that target's charts, never a point.
//
// A control without a Cq (a PKO well `Undetermined`, or for ΔCq an O without one) is a point of its
// own kind: charted apart, never a value of a baseline or of the rules. One export (by its
// SHA-256) is one point however often it was loaded: its later loads are listed as repeats.
//
// Baseline. Mean and SD (n − 1) of the first 20 accepted points (the analysis passed and kept the
// target), or of the accepted points the lab picks: recorded in a period, or of one kit lot. With
// fewer than 20 points the baseline is provisional. A point is never judged against a baseline
// that contains it: by default each point is judged against the accepted points before it (the
// first 20 of them once there are 20), as it was when it was recorded; with a picked period or
// lot, a point of the baseline is judged against the baseline's points before it, every other
// point against the whole baseline. An SD of zero (or of rounding noise) judges nothing. When the runs carry
// kit lots and no lot is picked, every lot has its own baseline from its own first points, and a lot change
// starts the rules that look back over several runs anew: those rules ask for consecutive control
// measurements against the same mean and SD, and a new lot brings its own (Westgard establishes
// new control limits for a new lot of control material rather than carrying the old ones over).
// With a picked lot one baseline judges every run, lot changes are drawn and nothing restarts.
//
// Rules, as Westgard defines them (https://www.westgard.com/mltirule.htm, "Westgard Rules" and
// Multirules), with z the distance from the baseline mean in SD:
//   1-2s  warning: one control measurement beyond mean ± 2 SD (|z| > 2; exactly 2 SD is inside);
//   1-3s  reject: one control measurement beyond mean ± 3 SD;
//   2-2s  reject: two consecutive control measurements beyond the same mean + 2 SD or mean − 2 SD;
//   R-4s  reject: within one run, one control measurement beyond mean + 2 SD and another beyond
//         mean − 2 SD;
//   4-1s  reject: four consecutive control measurements beyond the same mean + 1 SD or − 1 SD;
//   10-x  reject: ten consecutive control measurements on the same side of the mean (a point
//         exactly on the mean is on neither side).
// The kit has one control material per target, so the consecutive measurements of 2-2s, 4-1s and
// 10-x are consecutive runs. R-4s is judged within a run across PKO's replicates of the target:
// Westgard keeps R-4s within the run, as the rule for random error, so that a change between
// runs (a systematic error, which 2-2s, 4-1s and 10-x are there for) is not taken for it
// (westgard.com, "Westgard Rules: Power Function Graphs of Multirules"). A replicate is a single
// measurement, so it is measured in the SD of single replicates around the baseline mean, not in
// the SD of the run means (which is smaller by about the square root of the replicate count and
// would make R-4s fire on ordinary scatter).
#pragma once

#include "core/text.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace tamvero {
struct RunState;
}

namespace tamvero::trend {

// What one analysis leaves for the trend.
struct RunControls {
    // PKO's Cq values of every target the PKO check judged, O included: one per well, in well
    // order. Empty when the analysis ended before the PKO check.
    std::map<QString, std::vector<double>, CodePointLess> pko_cqs;
    // The targets the analysis passed: it ended with its verdict and the target stayed analysable.
    NameSet accepted;
    // The targets on which NTC amplified (a Cq at or below the NTC threshold).
    NameSet ntc_amplified;

    bool reached_pko_check() const { return !pko_cqs.empty(); }
    friend bool operator==(const RunControls&, const RunControls&) = default;
};

// The control values of the analysis that just ended in rs.
RunControls run_controls(const RunState& rs);

// One recorded analysis as the trend reads it.
struct RecordedRun {
    qint64 id = 0;
    QDateTime recorded_at; // UTC
    QString file;
    QString lot;    // the kit lot recorded with it; empty when none was
    QString sha256; // of the export; empty when unknown
    // The first analysis of the same export, when this is a later load of it (known to the
    // history; runs given together with the same sha256 are found as well).
    std::optional<qint64> repeat_of;
    RunControls controls;
};

// A Cq that is none: the 255 a well without a Cq is stored with, or not a number.
bool no_cq(double cq);

enum class Measure { Cq, DeltaCq };
// "cq", "dcq": the key of a series in the JSON.
QString measure_key(Measure measure);
// The series' title on the chart and in the report: "PKO: средний Cq", "PKO: ΔCq к O".
QString series_title(Measure measure);

enum class Rule { OneTwoS, OneThreeS, TwoTwoS, RFourS, FourOneS, TenX };
inline const std::vector<Rule> ALL_RULES = {Rule::OneTwoS, Rule::OneThreeS, Rule::TwoTwoS,
                                            Rule::RFourS,  Rule::FourOneS,  Rule::TenX};
// "1-2s", "1-3s", "2-2s", "R-4s", "4-1s", "10-x".
QString rule_name(Rule rule);
// 1-2s only: a warning that asks for a look, not a rejection.
bool is_warning(Rule rule);

// What a point is judged on: its z and its replicates' z, and the stretch of consecutive points
// that the rules looking back over several runs may reach (a new stretch starts at a lot change
// of per-lot baselines, and after a point that could not be judged).
struct Judged {
    std::optional<double> z;
    std::vector<double> replicate_z;
    int stretch = 0;
};
// Westgard's rules over a series in time order: the rules each point violates, in ALL_RULES order.
std::vector<std::vector<Rule>> judge(const std::vector<Judged>& points);

// The baseline a point was judged against: the whole baseline, or the part of it before the point.
struct Against {
    int n = 0;
    std::optional<double> mean;
    std::optional<double> sd;           // nothing below two points, or where it is zero
    std::optional<double> replicate_sd; // of the single replicates (R-4s)
    bool provisional = true;            // fewer than MIN_BASELINE_RUNS points
};

struct Point {
    qint64 run_id = 0;
    QDateTime recorded_at;
    QString file;
    QString lot;
    double value = 0.0;             // not a number for a point without a Cq
    std::vector<double> replicates; // not a number where a replicate has no Cq
    bool no_cq = false;             // a replicate (or O, for ΔCq) has no Cq: outside every figure
    bool accepted = false;
    int baseline = -1; // index into Series::baselines; -1 when none judges it
    Against judged_by; // what z was computed against
    std::optional<double> z;
    std::vector<Rule> violations;
};

struct Baseline {
    QString lot; // the lot whose runs it judges (per-lot baselines), or the picked lot; else empty
    int n = 0;   // points it was computed from
    std::optional<double> mean;
    std::optional<double> sd;           // of the points (run means); nothing below two points
    std::optional<double> replicate_sd; // of the single replicates of those points (R-4s)
    bool provisional = true;            // fewer than MIN_BASELINE_RUNS points
    std::vector<qint64> runs;           // ids of the runs it was computed from
};
inline constexpr int MIN_BASELINE_RUNS = 20;

struct RunMark {
    qint64 run_id = 0;
    QDateTime recorded_at;
    QString file;
    QString lot;
};

// A later load of an export already in the trend: no point of its own.
struct Repeat {
    RunMark run;
    qint64 first = 0; // the run of its first load
};

struct Series {
    QString target;
    Measure measure = Measure::Cq;
    std::vector<Point> points; // recording order
    std::vector<Baseline> baselines;
    std::vector<RunMark> ntc_amplified; // runs on which NTC amplified on the target
    std::vector<Repeat> repeats;        // later loads of the same export, recording order
};

struct Options {
    // How many of the first accepted points make the baseline: 20 unless a period is picked,
    // when every accepted point of the period does.
    std::optional<int> baseline_runs;
    // The baseline from the runs recorded in this period (from inclusive, until exclusive).
    std::optional<QDateTime> from;
    std::optional<QDateTime> until;
    // The baseline from the runs of this kit lot, judging every run.
    std::optional<QString> lot;
    // Only these targets; every target when empty.
    QStringList targets;
    // Only the runs recorded in this period are shown (from inclusive, until exclusive); the runs
    // before it are read for the baselines and the rules that look back. A series then keeps the
    // baselines that judge its shown runs (in the order those runs first appear), and a series with
    // nothing in the period is left out: the same whatever was read before the period.
    std::optional<QDateTime> shown_from;
    std::optional<QDateTime> shown_until;
};

// The series of every target in catalogue order (O: its Cq; an EGFR target: its Cq, then its ΔCq),
// judged. runs may come in any order; points follow the recording moment, then the id.
std::vector<Series> build_trend(std::vector<RecordedRun> runs, const Options& options = {});

// {"targets": [{"target", "name", "series": [{"measure", "title", "baselines": [{"lot", "mean",
// "sd", "n", "provisional"}], "runs": [{"id", "recorded_at", "file", "lot", "value", "replicates",
// "accepted", "baseline", "z", "violations", "no_cq", "judged_by": {"n", "mean", "sd",
// "provisional"}}], "ntc_amplified": [{"id", "recorded_at", "file", "lot"}], "repeats": [{"id",
// "recorded_at", "file", "lot", "repeat_of"}]}]}]}
QJsonObject trend_json(const std::vector<Series>& trend);

// The violations of the run run_id, one line each ("EGFR ex19 delX, PKO: ΔCq к O: 1-3s (z = 3,42)"),
// in the trend's order; empty when it violates none.
QStringList run_violations(const std::vector<Series>& trend, qint64 run_id);

} // namespace tamvero::trend
