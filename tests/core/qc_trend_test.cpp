#include "core/catalogue.h"
#include "core/pipeline.h"
#include "core/qc_table.h"
#include "core/qc_trend.h"
#include "core/status.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>

using namespace tamvero;
using namespace tamvero::trend;

[[maybe_unused]] static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QString DEL19 = QStringLiteral("EGFREX19DELX");
const QString L858R = QStringLiteral("EGFREX21L858R");

// ---- The rules over z values -------------------------------------------------------------------

// A series of points given by their z; "|" starts a new stretch (a lot change) before the next.
struct RuleCase {
    const char* name;
    std::vector<std::optional<double>> z;
    std::vector<int> breaks;                           // indexes that start a new stretch
    std::vector<std::vector<double>> replicate_z = {}; // per point, when given
    std::vector<std::string> expected;                 // per point: rule names joined by ","
};

std::string joined(const std::vector<Rule>& rules) {
    std::string out;
    for (Rule r : rules) {
        if (!out.empty()) {
            out += ',';
        }
        out += rule_name(r).toStdString();
    }
    return out;
}

std::vector<std::optional<double>> repeat(std::vector<std::optional<double>> head, double z, int count,
                                          std::vector<std::optional<double>> tail = {}) {
    head.insert(head.end(), static_cast<std::size_t>(count), z);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

std::vector<std::string> none_but(std::size_t size,
                                  std::initializer_list<std::pair<std::size_t, std::string>> at) {
    std::vector<std::string> out(size);
    for (const auto& [i, rules] : at) {
        out[i] = rules;
    }
    return out;
}

TEST(WestgardRules, FireWhereTheirDefinitionSaysAndNowhereElse) {
    const std::vector<RuleCase> cases = {
        {"exactly 2 SD is inside", {2.0, -2.0}, {}, {}, {"", ""}},
        {"beyond 2 SD warns", {2.0001, -2.5, 0.0}, {}, {}, {"1-2s", "1-2s", ""}},
        {"exactly 3 SD only warns", {3.0, 0.0, -3.0}, {}, {}, {"1-2s", "", "1-2s"}},
        {"beyond 3 SD rejects", {3.01, 0.0, -4.0}, {}, {}, {"1-2s,1-3s", "", "1-2s,1-3s"}},
        {"2-2s: two in a row beyond the same 2 SD", {2.1, 2.2}, {}, {}, {"1-2s", "1-2s,2-2s"}},
        {"2-2s: below as well", {-2.1, -2.2}, {}, {}, {"1-2s", "1-2s,2-2s"}},
        {"2-2s: opposite sides are not it", {2.1, -2.2}, {}, {}, {"1-2s", "1-2s"}},
        {"2-2s: exactly 2 SD does not count", {2.0, 2.5}, {}, {}, {"", "1-2s"}},
        {"2-2s: not consecutive", {2.1, 1.0, 2.1}, {}, {}, {"1-2s", "", "1-2s"}},
        {"2-2s: a lot change between them", {2.1, 2.1}, {1}, {}, {"1-2s", "1-2s"}},
        {"R-4s: one replicate above +2 SD, another below -2 SD",
         {0.0, 0.1},
         {},
         {{2.1, -2.1}, {2.5, -2.0}},
         {"R-4s", ""}},
        {"R-4s: both replicates on one side", {0.5, -0.5}, {}, {{2.5, 3.5}, {-2.5, -3.5}}, {"", ""}},
        {"R-4s: never across runs", {2.5, -2.5}, {}, {{2.5}, {-2.5}}, {"1-2s", "1-2s"}},
        {"4-1s: four beyond +1 SD", repeat({}, 1.1, 4), {}, {}, none_but(4, {{3, "4-1s"}})},
        {"4-1s: and every run while it lasts",
         repeat({}, -1.5, 5),
         {},
         {},
         none_but(5, {{3, "4-1s"}, {4, "4-1s"}})},
        {"4-1s: exactly 1 SD breaks it", {1.1, 1.1, 1.0, 1.1}, {}, {}, {"", "", "", ""}},
        {"4-1s: a side change breaks it", {1.1, 1.1, -1.1, 1.1}, {}, {}, {"", "", "", ""}},
        {"10-x: the 9th point is not yet", repeat({}, 0.5, 9), {}, {}, std::vector<std::string>(9)},
        {"10-x: the 10th point is", repeat({}, -0.5, 10), {}, {}, none_but(10, {{9, "10-x"}})},
        {"10-x: a point on the mean is on neither side",
         repeat({}, 0.5, 5, repeat({0.0}, 0.5, 5)),
         {},
         {},
         std::vector<std::string>(11)},
        {"10-x: a lot change resets the run of same-side points",
         repeat({}, 0.5, 12),
         {6},
         {},
         std::vector<std::string>(12)},
        {"10-x: counted anew after the lot change",
         repeat({}, 0.5, 16),
         {6},
         {},
         none_but(16, {{15, "10-x"}})},
        {"a point that cannot be judged breaks every run",
         repeat({}, 1.5, 3, repeat({std::nullopt}, 1.5, 3)),
         {},
         {},
         std::vector<std::string>(7)},
        {"several rules on one point",
         repeat({}, 0.5, 6, {1.5, 1.5, 2.5, 3.5}),
         {},
         {},
         none_but(10, {{8, "1-2s"}, {9, "1-2s,1-3s,2-2s,4-1s,10-x"}})},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Judged> points;
        int stretch = 0;
        for (std::size_t i = 0; i < c.z.size(); ++i) {
            if (std::find(c.breaks.begin(), c.breaks.end(), static_cast<int>(i)) != c.breaks.end()) {
                ++stretch;
            }
            Judged j;
            j.z = c.z[i];
            j.stretch = stretch;
            if (i < c.replicate_z.size()) {
                j.replicate_z = c.replicate_z[i];
            }
            points.push_back(j);
        }
        const auto verdicts = judge(points);
        ASSERT_EQ(verdicts.size(), c.expected.size());
        for (std::size_t i = 0; i < verdicts.size(); ++i) {
            EXPECT_EQ(joined(verdicts[i]), c.expected[i]) << "point " << i;
        }
    }
}

TEST(WestgardRules, OnlyOneTwoSIsAWarning) {
    for (Rule r : ALL_RULES) {
        EXPECT_EQ(is_warning(r), r == Rule::OneTwoS) << rule_name(r).toStdString();
    }
}

// ---- Series and baselines from recorded runs --------------------------------------------------

QDateTime day(int n) {
    return QDateTime(QDate(2026, 1, 1).addDays(n), QTime(9, 0), Qt::UTC);
}

// A run on day `id` whose PKO had one well of O (Cq o) and, when given, wells of ex19 delX.
RecordedRun run(qint64 id, double o, std::vector<double> del19 = {}, bool accepted = true, QString lot = {}) {
    RecordedRun r;
    r.id = id;
    r.recorded_at = day(static_cast<int>(id));
    r.file = QStringLiteral("run%1.txt").arg(id);
    r.lot = lot;
    r.controls.pko_cqs[TARGET_O] = {o};
    if (!del19.empty()) {
        r.controls.pko_cqs[DEL19] = del19;
    }
    if (accepted) {
        for (const auto& entry : r.controls.pko_cqs) {
            r.controls.accepted.insert(entry.first);
        }
    }
    return r;
}

// A copy: the trend it comes from is often a temporary.
Series series(const std::vector<Series>& trend, const QString& target, Measure m) {
    for (const Series& s : trend) {
        if (s.target == target && s.measure == m) {
            return s;
        }
    }
    ADD_FAILURE() << "no series";
    return {};
}

std::vector<std::string> violations(const Series& s) {
    std::vector<std::string> out;
    for (const Point& p : s.points) {
        out.push_back(joined(p.violations));
    }
    return out;
}

TEST(TrendSeries, PointsFollowTheRecordingOrderWithMeanAndDeltaCqAndTheirReplicates) {
    // Given out of order; the fourth never reached the PKO check.
    RecordedRun late = run(3, 25.0, {31.0, 32.0});
    RecordedRun empty;
    empty.id = 4;
    empty.recorded_at = day(4);
    const std::vector<Series> trend = build_trend({late, run(1, 24.0, {30.0, 30.5}), empty});

    ASSERT_EQ(trend.size(), 3u);
    EXPECT_EQ(trend[0].target, TARGET_O);
    EXPECT_EQ(trend[1].target, DEL19);
    EXPECT_EQ(trend[1].measure, Measure::Cq);
    EXPECT_EQ(trend[2].measure, Measure::DeltaCq);

    const Series& o = trend[0];
    ASSERT_EQ(o.points.size(), 2u);
    EXPECT_EQ(o.points[0].run_id, 1);
    EXPECT_EQ(o.points[1].run_id, 3);
    EXPECT_EQ(o.points[1].value, 25.0);

    const Series& cq = trend[1];
    EXPECT_EQ(cq.points[0].value, 30.25);
    EXPECT_EQ(cq.points[0].replicates, (std::vector<double>{30.0, 30.5}));
    const Series& dcq = trend[2];
    EXPECT_EQ(dcq.points[0].value, 6.25);
    EXPECT_EQ(dcq.points[0].replicates, (std::vector<double>{6.0, 6.5}));
    EXPECT_EQ(dcq.points[1].value, 6.5);
    EXPECT_EQ(dcq.points[1].replicates, (std::vector<double>{6.0, 7.0}));
}

TEST(TrendSeries, NtcThatAmplifiedMarksTheRunAndIsNotPlotted) {
    RecordedRun r = run(2, 24.0);
    r.controls.ntc_amplified.insert(DEL19);
    const std::vector<Series> trend = build_trend({run(1, 24.0, {30.0}), r});
    const Series& s = series(trend, DEL19, Measure::Cq);
    ASSERT_EQ(s.points.size(), 1u);
    ASSERT_EQ(s.ntc_amplified.size(), 1u);
    EXPECT_EQ(s.ntc_amplified[0].run_id, 2);
    EXPECT_TRUE(series(trend, TARGET_O, Measure::Cq).ntc_amplified.empty());
}

TEST(TrendBaseline, ExactlyTwoSdFromTheBaselineIsNoWarning) {
    // Baseline 8, 10, 12: mean 10, SD 2 (n - 1).
    Options options;
    options.baseline_runs = 3;
    const auto trend =
        build_trend({run(1, 8.0), run(2, 10.0), run(3, 12.0), run(4, 14.0), run(5, 14.02)}, options);
    const Series& s = series(trend, TARGET_O, Measure::Cq);
    ASSERT_EQ(s.baselines.size(), 1u);
    EXPECT_EQ(s.baselines[0].mean, 10.0);
    EXPECT_EQ(s.baselines[0].sd, 2.0);
    EXPECT_EQ(s.baselines[0].n, 3);
    EXPECT_TRUE(s.baselines[0].provisional);
    EXPECT_EQ(s.points[3].z, 2.0);
    // Run 3 is judged against runs 1 and 2 only (mean 9, SD √2): z = 3 / √2 = 2.12.
    EXPECT_FALSE(s.points[1].z); // one run before it: no SD
    EXPECT_NEAR(*s.points[2].z, 3.0 / std::sqrt(2.0), 1e-12);
    EXPECT_EQ(violations(s), (std::vector<std::string>{"", "", "1-2s", "", "1-2s"}));
}

TEST(TrendBaseline, TheFirstTwentyAcceptedRunsMakeItAndFewerAreProvisional) {
    std::vector<RecordedRun> runs;
    // A rejected run first: not in the baseline, still plotted and judged.
    runs.push_back(run(1, 40.0, {}, false));
    for (int i = 0; i < 21; ++i) {
        runs.push_back(run(2 + i, i % 2 == 0 ? 24.0 : 26.0));
    }
    runs.back().controls.pko_cqs[TARGET_O] = {100.0}; // the 21st accepted run is not in the baseline
    const auto trend = build_trend(runs);
    const Series& s = series(trend, TARGET_O, Measure::Cq);
    const Baseline& b = s.baselines[0];
    EXPECT_EQ(b.n, 20);
    EXPECT_FALSE(b.provisional);
    EXPECT_EQ(b.mean, 25.0);
    EXPECT_EQ(b.runs.front(), 2);
    EXPECT_EQ(b.runs.back(), 21);
    EXPECT_EQ(s.points.size(), 22u);
    // Nothing before the first run to judge it by; the 21st accepted run is judged by the 20.
    EXPECT_FALSE(s.points.front().z);
    EXPECT_EQ(joined(s.points.back().violations), "1-2s,1-3s");

    runs.pop_back();
    runs.pop_back();
    const auto fewer = build_trend(runs);
    EXPECT_EQ(series(fewer, TARGET_O, Measure::Cq).baselines[0].n, 19);
    EXPECT_TRUE(series(fewer, TARGET_O, Measure::Cq).baselines[0].provisional);

    Options ten;
    ten.baseline_runs = 10;
    EXPECT_EQ(series(build_trend(runs, ten), TARGET_O, Measure::Cq).baselines[0].runs.back(), 11);
}

TEST(TrendBaseline, APickedPeriodTakesEveryAcceptedRunInIt) {
    std::vector<RecordedRun> runs;
    for (int i = 1; i <= 30; ++i) {
        runs.push_back(run(i, i <= 10 ? 20.0 : (i % 2 == 0 ? 29.0 : 31.0)));
    }
    Options options;
    options.from = day(11);
    options.until = day(31); // exclusive: runs 11..30
    const Baseline b = series(build_trend(runs, options), TARGET_O, Measure::Cq).baselines[0];
    EXPECT_EQ(b.n, 20);
    EXPECT_EQ(b.mean, 30.0);
    EXPECT_EQ(b.runs.front(), 11);
    EXPECT_EQ(b.runs.back(), 30);

    options.until = day(30);
    EXPECT_EQ(series(build_trend(runs, options), TARGET_O, Measure::Cq).baselines[0].n, 19);
}

// Lot A: baseline 11, 10, 9 (mean 10, SD 1), then six runs at 10.5. Lot B: four runs at 10.5 that
// did not pass, then its own baseline 9, 10, 11. Ten same-side points across the lot change.
std::vector<RecordedRun> two_lots() {
    std::vector<RecordedRun> runs;
    qint64 id = 0;
    const QString a = QStringLiteral("A-01");
    const QString b = QStringLiteral("B-02");
    for (double v : {11.0, 10.0, 9.0}) {
        runs.push_back(run(++id, v, {}, true, a));
    }
    for (int i = 0; i < 6; ++i) {
        runs.push_back(run(++id, 10.5, {}, true, a));
    }
    for (int i = 0; i < 4; ++i) {
        runs.push_back(run(++id, 10.5, {}, false, b));
    }
    for (double v : {9.0, 10.0, 11.0}) {
        runs.push_back(run(++id, v, {}, true, b));
    }
    return runs;
}

TEST(TrendBaseline, EveryLotHasItsOwnAndALotChangeRestartsTheRunRules) {
    Options options;
    options.baseline_runs = 3;
    const Series& s = series(build_trend(two_lots(), options), TARGET_O, Measure::Cq);
    ASSERT_EQ(s.baselines.size(), 2u);
    EXPECT_EQ(s.baselines[0].lot, QStringLiteral("A-01"));
    EXPECT_EQ(s.baselines[1].lot, QStringLiteral("B-02"));
    EXPECT_EQ(s.baselines[1].runs, (std::vector<qint64>{14, 15, 16}));
    EXPECT_EQ(s.points[12].baseline, 1);
    // Lot B's failed runs come before any accepted run of lot B: nothing judges them.
    EXPECT_FALSE(s.points[12].z);
    // Ten runs at 10.5 above lot A's mean, across the lot change: no 10-x. Each lot's third run is
    // judged against its first two: 9 against 11 and 10 (z = -1.5 / 0.707 = -2.12), 11 against 9
    // and 10 (z = 2.12).
    EXPECT_NEAR(*s.points[15].z, 1.5 / std::sqrt(0.5), 1e-12);
    std::vector<std::string> expected(16);
    expected[2] = "1-2s";
    expected[15] = "1-2s";
    EXPECT_EQ(violations(s), expected);
}

TEST(TrendBaseline, APickedLotJudgesEveryRunAndNothingRestarts) {
    Options options;
    options.baseline_runs = 3;
    options.lot = QStringLiteral("A-01");
    const Series& s = series(build_trend(two_lots(), options), TARGET_O, Measure::Cq);
    ASSERT_EQ(s.baselines.size(), 1u);
    EXPECT_EQ(s.baselines[0].lot, QStringLiteral("A-01"));
    EXPECT_EQ(s.baselines[0].runs, (std::vector<qint64>{1, 2, 3}));
    // Points 4..13 sit at +0.5 SD: the tenth of them is the 10-x.
    EXPECT_EQ(joined(s.points[11].violations), "");
    EXPECT_EQ(joined(s.points[12].violations), "10-x");
}

TEST(TrendBaseline, RFourSIsMeasuredInTheSdOfSingleReplicates) {
    // Baseline replicates 29/31 around 30 in every run: the run means never move (SD of the
    // means would be 0), so the SD of single replicates must be what R-4s uses.
    std::vector<RecordedRun> runs;
    for (int i = 1; i <= 4; ++i) {
        runs.push_back(run(i, 24.0, {i % 2 == 0 ? 29.5 : 29.0, i % 2 == 0 ? 30.5 : 31.0}));
    }
    // Mean 30 as ever, replicates far apart.
    runs.push_back(run(5, 24.0, {27.0, 33.0}));
    Options options;
    options.baseline_runs = 4;
    const Series& s = series(build_trend(runs, options), DEL19, Measure::Cq);
    const Baseline& b = s.baselines[0];
    EXPECT_EQ(b.mean, 30.0);
    EXPECT_EQ(b.sd, 0.0);
    ASSERT_TRUE(b.replicate_sd);
    EXPECT_NEAR(*b.replicate_sd, std::sqrt(5.0 / 7.0), 1e-12);
    // SD of the means is 0: nothing can be judged, not even R-4s.
    EXPECT_FALSE(s.points[4].z);

    // With a little spread of the means the same run is judged, and R-4s fires on it alone.
    runs[0].controls.pko_cqs[DEL19] = {29.2, 31.0};
    runs[1].controls.pko_cqs[DEL19] = {29.5, 30.7};
    const Series& judged = series(build_trend(runs, options), DEL19, Measure::Cq);
    EXPECT_EQ(violations(judged), (std::vector<std::string>{"", "", "", "", "R-4s"}));
}

TEST(TrendJson, KeysAndValuesOfATinyTrend) {
    Options options;
    options.baseline_runs = 3;
    const QString lot = QStringLiteral("L1");
    const std::vector<RecordedRun> runs = {run(1, 8.0, {}, true, lot), run(2, 10.0, {}, true, lot),
                                           run(3, 12.0, {}, true, lot), run(4, 14.02, {}, false, lot)};
    const QJsonObject json = trend_json(build_trend(runs, options));
    const QJsonArray targets = json.value(QStringLiteral("targets")).toArray();
    ASSERT_EQ(targets.size(), 1);
    const QJsonObject o = targets[0].toObject();
    EXPECT_EQ(o.value(QStringLiteral("target")).toString(), TARGET_O);
    const QJsonObject s = o.value(QStringLiteral("series")).toArray()[0].toObject();
    EXPECT_EQ(s.value(QStringLiteral("measure")).toString(), QStringLiteral("cq"));
    const QJsonObject b = s.value(QStringLiteral("baselines")).toArray()[0].toObject();
    EXPECT_EQ(b.value(QStringLiteral("mean")).toDouble(), 10.0);
    EXPECT_EQ(b.value(QStringLiteral("sd")).toDouble(), 2.0);
    EXPECT_EQ(b.value(QStringLiteral("n")).toInt(), 3);
    EXPECT_TRUE(b.value(QStringLiteral("provisional")).toBool());
    EXPECT_EQ(b.value(QStringLiteral("lot")).toString(), lot);
    const QJsonObject last = s.value(QStringLiteral("runs")).toArray()[3].toObject();
    EXPECT_EQ(last.value(QStringLiteral("id")).toInt(), 4);
    EXPECT_EQ(last.value(QStringLiteral("recorded_at")).toString(),
              QStringLiteral("2026-01-05T09:00:00.000Z"));
    EXPECT_EQ(last.value(QStringLiteral("file")).toString(), QStringLiteral("run4.txt"));
    EXPECT_EQ(last.value(QStringLiteral("lot")).toString(), QStringLiteral("L1"));
    EXPECT_FALSE(last.value(QStringLiteral("accepted")).toBool());
    EXPECT_NEAR(last.value(QStringLiteral("z")).toDouble(), 2.01, 1e-9);
    // Run 3 was beyond 2 SD of runs 1 and 2 (z = 2.12), run 4 beyond 2 SD of runs 1 to 3: 2-2s.
    EXPECT_EQ(last.value(QStringLiteral("violations")).toArray(),
              (QJsonArray{QStringLiteral("1-2s"), QStringLiteral("2-2s")}));
    const QJsonObject against = last.value(QStringLiteral("judged_by")).toObject();
    EXPECT_EQ(against.value(QStringLiteral("n")).toInt(), 3);
    EXPECT_EQ(against.value(QStringLiteral("mean")).toDouble(), 10.0);
    EXPECT_FALSE(last.value(QStringLiteral("no_cq")).toBool());
    EXPECT_TRUE(s.value(QStringLiteral("repeats")).toArray().isEmpty());

    EXPECT_EQ(run_violations(build_trend(runs, options), 4),
              QStringList{QStringLiteral("O, PKO: средний Cq: 1-2s, 2-2s (z = 2,01)")});
    EXPECT_EQ(run_violations(build_trend(runs, options), 3),
              QStringList{QStringLiteral("O, PKO: средний Cq: 1-2s (z = 2,12)")});
    EXPECT_TRUE(run_violations(build_trend(runs, options), 2).isEmpty());
}

// Runs 1-3 make the baseline (O: 24.0, 24.2, 24.4: mean 24.2, SD 0.2); then each case's run 4.
TEST(TrendCounts, RunsWithoutACqRepeatsAndAnSdOfZeroStayOutOfTheFigures) {
    struct Case {
        const char* name;
        std::vector<double> o;        // run 4's PKO values of O
        std::optional<qint64> repeat; // run 4 is a later load of this run's file
        std::vector<double> baseline; // runs 1-3
        bool point;                   // run 4 is a point
        bool no_cq;
        std::optional<double> z;
    };
    const std::vector<Case> cases = {
        {"no Cq", {NO_CQ_VALUE, NO_CQ_VALUE}, {}, {24.0, 24.2, 24.4}, true, true, std::nullopt},
        {"one replicate without a Cq", {24.2, NO_CQ_VALUE}, {}, {24.0, 24.2, 24.4}, true, true, std::nullopt},
        {"the file of run 2 again", {24.2}, 2, {24.0, 24.2, 24.4}, false, false, std::nullopt},
        {"a Cq", {24.6}, {}, {24.0, 24.2, 24.4}, true, false, 2.0},
        // Identical values leave an SD of rounding noise (1e-15): it judges nothing.
        {"an SD of zero", {24.2}, {}, {24.1, 24.1, 24.1}, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RecordedRun> runs;
        for (int i = 0; i < 3; ++i) {
            runs.push_back(run(i + 1, c.baseline[static_cast<std::size_t>(i)]));
            runs.back().sha256 = QString::number(i + 1);
        }
        RecordedRun last = run(4, 0.0, {}, !c.no_cq);
        last.controls.pko_cqs[TARGET_O] = c.o;
        last.sha256 = c.repeat ? QString::number(*c.repeat) : QStringLiteral("4");
        runs.push_back(last);
        runs.push_back(run(5, c.baseline[1]));
        const Series& s = series(build_trend(runs), TARGET_O, Measure::Cq);
        ASSERT_EQ(s.points.size(), c.point ? 5u : 4u);
        ASSERT_EQ(s.repeats.size(), c.point ? 0u : 1u);
        if (!c.point) {
            EXPECT_EQ(s.repeats[0].run.run_id, 4);
            EXPECT_EQ(s.repeats[0].first, 2);
        } else {
            const Point& p = s.points[3];
            EXPECT_EQ(p.no_cq, c.no_cq);
            EXPECT_EQ(p.z.has_value(), c.z.has_value());
            if (c.z) {
                EXPECT_NEAR(*p.z, *c.z, 1e-9);
            }
            if (c.no_cq) {
                EXPECT_TRUE(p.violations.empty());
                EXPECT_TRUE(std::isnan(p.value));
            }
        }
        // Run 5 is judged against runs 1-3 and the accepted run 4 with a Cq only.
        const Point& after = s.points.back();
        EXPECT_EQ(after.judged_by.n, c.point && !c.no_cq ? 4 : 3);
        if (!c.no_cq && c.point && c.z) {
            EXPECT_NEAR(*after.judged_by.mean, (24.0 + 24.2 + 24.4 + 24.6) / 4, 1e-12);
        } else if (c.z || c.no_cq || !c.point) {
            EXPECT_NEAR(*after.judged_by.mean, 24.2, 1e-12);
        }
        const QJsonObject json = trend_json(build_trend(runs));
        const QJsonObject o = json["targets"][0]["series"][0].toObject();
        if (c.no_cq) {
            EXPECT_TRUE(o["runs"][3]["value"].isNull());
            EXPECT_TRUE(o["runs"][3]["no_cq"].toBool());
        }
        if (std::string(c.name) == "an SD of zero") {
            EXPECT_TRUE(o["runs"][3]["z"].isNull());
            EXPECT_TRUE(o["runs"][3]["judged_by"]["sd"].isNull());
        }
    }
}

// ---- What a load leaves for the trend -----------------------------------------------------------

struct Well {
    const char* sample;
    const char* target;
    const char* cq;
};

// PKO, NTC and S1 on O, ex19 delX and L858R, all passing.
std::vector<Well> passing() {
    return {
        {"PKO", "O", "24.0"},
        {"PKO", "O", "24.5"},
        {"PKO", "ex19 delX", "30.0"},
        {"PKO", "ex19 delX", "30.5"},
        {"PKO", "L858R", "31.0"},
        {"PKO", "L858R", "31.5"},
        {"NTC", "O", ""},
        {"NTC", "ex19 delX", ""},
        {"NTC", "L858R", ""},
        {"S1", "O", "25.0"},
        {"S1", "ex19 delX", "28.0"},
        {"S1", "L858R", "35.0"},
    };
}

RunControls controls_of(const std::vector<Well>& wells, int* code = nullptr) {
    QString text = QStringLiteral("* Instrument Type = sds7500\n\n[Results]\n"
                                  "Well\tSample Name\tTarget Name\tTask\tReporter\tQuencher\tC\u0442\n");
    int i = 0;
    for (const Well& w : wells) {
        const QString id = QStringLiteral("%1%2").arg(QChar(u'A' + i / 12)).arg(i % 12 + 1);
        ++i;
        text +=
            QStringLiteral("%1\t%2\t%3\tUNKNOWN\tFAM\tNFQ-MGB\t%4\n")
                .arg(id, QString::fromUtf8(w.sample), QString::fromUtf8(w.target), QString::fromUtf8(w.cq));
        text +=
            QStringLiteral("%1\t%2\tIPC\tUNKNOWN\tVIC\tNFQ-MGB\t26.0\n").arg(id, QString::fromUtf8(w.sample));
    }
    RunState rs;
    StringPanes panes;
    RecordingQcTable table;
    const int last = load_bytes(rs, QStringLiteral("run.txt"), text.toUtf8(), panes, table);
    if (code != nullptr) {
        *code = last;
    }
    return run_controls(rs);
}

TEST(RunControlsOfALoad, WhatEachEndingLeaves) {
    using Cqs = std::map<QString, std::vector<double>, CodePointLess>;
    struct Case {
        const char* name;
        std::vector<std::pair<int, Well>> changes; // index -> well; -1 appends
        int code;
        Cqs pko;
        NameSet accepted;
        NameSet ntc;
    };
    const Cqs all = {{TARGET_O, {24.0, 24.5}}, {DEL19, {30.0, 30.5}}, {L858R, {31.0, 31.5}}};
    const std::vector<Case> cases = {
        {"passed", {}, SUCCESS, all, {TARGET_O, DEL19, L858R}, {}},
        {"PKO failed on one target: plotted, not accepted",
         {{3, {"PKO", "ex19 delX", "32.1"}}},
         SUCCESS,
         {{TARGET_O, {24.0, 24.5}}, {DEL19, {30.0, 32.1}}, {L858R, {31.0, 31.5}}},
         {TARGET_O, L858R},
         {}},
        {"PKO Cq of O above 30 ends the run at the PKO check",
         {{0, {"PKO", "O", "30.5"}}, {1, {"PKO", "O", "30.5"}}},
         CPCQ_O_PKO_GT_THRESHOLD_ERROR,
         {{TARGET_O, {30.5, 30.5}}, {DEL19, {30.0, 30.5}}, {L858R, {31.0, 31.5}}},
         {},
         {}},
        {"NTC amplified on L858R: the target never reaches the PKO check",
         {{8, {"NTC", "L858R", "38.0"}}},
         SUCCESS,
         {{TARGET_O, {24.0, 24.5}}, {DEL19, {30.0, 30.5}}},
         {TARGET_O, DEL19},
         {L858R}},
        {"NTC amplified on O ends the run before the PKO check",
         {{6, {"NTC", "O", "40.0"}}},
         PURE_O_BY_NTC_ERROR,
         {},
         {},
         {TARGET_O}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Well> wells = passing();
        for (const auto& [index, well] : c.changes) {
            if (index < 0) {
                wells.push_back(well);
            } else {
                wells[static_cast<std::size_t>(index)] = well;
            }
        }
        int code = -1;
        const RunControls rc = controls_of(wells, &code);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(rc.pko_cqs, c.pko);
        EXPECT_EQ(rc.accepted, c.accepted);
        EXPECT_EQ(rc.ntc_amplified, c.ntc);
    }
}

TEST(RunControlsOfALoad, AFileThatCannotBeReadLeavesNothing) {
    RunState rs;
    StringPanes panes;
    RecordingQcTable table;
    load_bytes(rs, QStringLiteral("x.txt"), QByteArray("not an export\n"), panes, table);
    EXPECT_EQ(run_controls(rs), RunControls{});
}

} // namespace
