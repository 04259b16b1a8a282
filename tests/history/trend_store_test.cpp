// What the history keeps for the controls' trend: the kit lot of each analysis and PKO's values,
// read back by one indexed query, on SQLite and on PostgreSQL.
#include "core/catalogue.h"
#include "core/load.h"
#include "core/panes.h"
#include "core/qc_table.h"
#include "history/history.h"
#include "support/history_backend.h"

#include <QSqlQuery>

#include <functional>

#include <gtest/gtest.h>

using namespace tamvero;
using namespace tamvero::history;
using tamvero::testing::Backend;
using tamvero::testing::ScratchHistory;

namespace {

AnalysisRecord load_record(const QString& path, const QString& lot) {
    AnalysisRecord r = record_of_load(load(LoadRequest{path, {}, true}));
    r.kit_lot = lot;
    return r;
}

class TrendStore : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        if (!scratch.ready()) {
            GTEST_SKIP() << "PostgreSQL is not running here";
        }
    }
    ScratchHistory scratch{GetParam()};
};

TEST_P(TrendStore, ControlValuesAndLotsComeBackAsRecordedInRecordingOrder) {
    QString error;
    auto h = History::open(scratch.location(), &error);
    ASSERT_TRUE(h) << error.toStdString();
    const QString data = QStringLiteral(TAMVERO_TEST_DATA);
    // Each recorded as soon as it is loaded, as the program does: its moment is the one recorded.
    std::vector<AnalysisRecord> records;
    std::vector<qint64> ids;
    for (const auto& [file, lot] :
         {std::pair{"/trend/run1.txt", QStringLiteral("A-17")},
          std::pair{"/analysis/no_header.txt", QStringLiteral("A-17")}, // never reached PKO
          std::pair{"/trend/run4.txt", QString()}}) {                   // NTC amplified on L858R
        const AnalysisRecord& r = records.emplace_back(load_record(data + file, lot));
        const auto id = h->record_load(r);
        ASSERT_TRUE(id) << h->error().toStdString();
        ids.push_back(*id);
    }
    ASSERT_TRUE(records[0].controls.reached_pko_check());
    ASSERT_FALSE(records[1].controls.reached_pko_check());

    const auto runs = h->trend_runs();
    ASSERT_TRUE(runs) << h->error().toStdString();
    ASSERT_EQ(runs->size(), 2u);
    for (const auto& [run, record] : {std::pair{(*runs)[0], records[0]}, std::pair{(*runs)[1], records[2]}}) {
        EXPECT_EQ(run.file, record.file_name);
        EXPECT_EQ(run.lot, record.kit_lot);
        EXPECT_EQ(run.recorded_at, moment_from_text(moment_text(record.moment)));
        EXPECT_EQ(run.controls, record.controls);
    }
    EXPECT_EQ((*runs)[0].id, ids[0]);
    EXPECT_EQ((*runs)[1].id, ids[2]);
    EXPECT_EQ((*runs)[1].controls.ntc_amplified, NameSet{QStringLiteral("EGFREX21L858R")});

    // The lot is part of the analysis's record; no lot stays none.
    EXPECT_EQ(h->analysis(ids[0])->kit_lot, QStringLiteral("A-17"));
    EXPECT_TRUE(h->analysis(ids[2])->kit_lot.isEmpty());

    // One target's rows only.
    trend::Options only_o;
    only_o.targets = {QStringLiteral("O")};
    const auto o = h->trend_runs(only_o);
    ASSERT_TRUE(o && o->size() == 2u);
    for (const trend::RecordedRun& run : *o) {
        EXPECT_EQ(run.controls.pko_cqs.size(), 1u);
        EXPECT_TRUE(run.controls.ntc_amplified.empty());
    }
}

// A series as text, point by point: every figure the trend shows of a run, with the baseline that
// judges it named by its lot and figures (its place in the list depends on what else is shown).
QString series_text(const trend::Series& s, const std::function<bool(const QDateTime&)>& shown) {
    auto number = [](const std::optional<double>& v) {
        return v ? QString::number(*v, 'g', 17) : QStringLiteral("-");
    };
    QString out = QStringLiteral("%1 %2\n").arg(s.target, trend::measure_key(s.measure));
    for (const trend::Point& p : s.points) {
        if (!shown(p.recorded_at)) {
            continue;
        }
        QStringList replicates;
        for (double r : p.replicates) {
            replicates.push_back(QString::number(r, 'g', 17));
        }
        QStringList rules;
        for (trend::Rule r : p.violations) {
            rules.push_back(trend::rule_name(r));
        }
        QString baseline = QStringLiteral("none");
        if (p.baseline >= 0) {
            const trend::Baseline& b = s.baselines.at(static_cast<std::size_t>(p.baseline));
            baseline = QStringLiteral("%1 n=%2 %3 %4 %5")
                           .arg(b.lot)
                           .arg(b.n)
                           .arg(number(b.mean), number(b.sd), number(b.replicate_sd));
        }
        out += QStringLiteral("#%1 %2 lot=%3 v=%4 [%5] acc=%6 nocq=%7 z=%8 {%9} by n=%10 %11 %12 %13 | %14\n")
                   .arg(p.run_id)
                   .arg(p.recorded_at.toString(Qt::ISODateWithMs), p.lot, QString::number(p.value, 'g', 17),
                        replicates.join(QLatin1Char(' ')))
                   .arg(p.accepted)
                   .arg(p.no_cq)
                   .arg(number(p.z), rules.join(QLatin1Char(' ')))
                   .arg(p.judged_by.n)
                   .arg(number(p.judged_by.mean), number(p.judged_by.sd), number(p.judged_by.replicate_sd))
                   .arg(baseline);
    }
    for (const trend::RunMark& m : s.ntc_amplified) {
        if (shown(m.recorded_at)) {
            out += QStringLiteral("ntc #%1\n").arg(m.run_id);
        }
    }
    for (const trend::Repeat& r : s.repeats) {
        if (shown(r.run.recorded_at)) {
            out += QStringLiteral("repeat #%1 of #%2\n").arg(r.run.run_id).arg(r.first);
        }
    }
    return out;
}

TEST_P(TrendStore, APeriodShownIsTheWholeHistorysTrendCutToIt) {
    QString error;
    auto h = History::open(scratch.location(), &error);
    ASSERT_TRUE(h) << error.toStdString();
    // 30 runs a day apart, from a day to come (a record is never dated before the chain's last
    // link, so each keeps its moment): lot A-1 for the first 12, B-2 after them, run 5 given lot C-3 after
    // its load; the export of run 4 of the fixtures (NTC amplified on L858R) for runs 7 and 20; run 15 the
    // same export as run 14 loaded again; O without a Cq in one well of run 9; PKO scattered a little around
    // the fixture's values, then drifting up from run 22 (rules broken there).
    const QString data = QStringLiteral(TAMVERO_TEST_DATA "/trend/");
    const AnalysisRecord plain = load_record(data + "run1.txt", {});
    const AnalysisRecord ntc = load_record(data + "run4.txt", {});
    const QDateTime start(QDate(2040, 1, 1), QTime(8, 0), Qt::UTC);
    std::vector<qint64> ids;
    for (int i = 0; i < 30; ++i) {
        AnalysisRecord r = i == 7 || i == 20 ? ntc : plain;
        r.moment = start.addDays(i);
        r.kit_lot = i < 12 ? QStringLiteral("A-1") : QStringLiteral("B-2");
        r.sha256 = QStringLiteral("%1").arg(i == 15 ? 14 : i, 64, 10, QLatin1Char('0'));
        const double offset = ((i * 7) % 5 - 2) * 0.15 + (i >= 22 ? 0.5 * (i - 21) : 0.0);
        for (auto& [target, cqs] : r.controls.pko_cqs) {
            for (std::size_t k = 0; k < cqs.size(); ++k) {
                cqs[k] += offset + (k % 2 == 0 ? 0.05 : -0.05);
            }
        }
        if (i == 9) {
            r.controls.pko_cqs.at(QStringLiteral("O")).front() = NO_CQ_VALUE;
        }
        const auto id = h->record_load(r);
        ASSERT_TRUE(id) << h->error().toStdString();
        ids.push_back(*id);
    }
    ASSERT_EQ(h->analysis(ids.back())->moment, start.addDays(29));
    ASSERT_TRUE(h->record_kit_lot(ids[5], QStringLiteral("C-3"))) << h->error().toStdString();
    const auto all = h->trend_runs();
    ASSERT_TRUE(all) << h->error().toStdString();
    ASSERT_EQ(all->size(), 30u);

    auto day = [&start](int d) { return std::optional<QDateTime>(start.addDays(d).addSecs(-3600)); };
    struct Period {
        std::optional<QDateTime> from, until;
    };
    const std::vector<Period> periods = {
        {day(0), day(5)},  {day(10), day(16)}, {day(20), {}}, {day(13), day(14)},
        {day(4), day(12)}, {{}, day(8)},       {day(40), {}},
    };
    struct Pick {
        const char* name;
        trend::Options options;
    };
    std::vector<Pick> picks(5);
    picks[0].name = "the first runs of each lot";
    picks[1].name = "the first 5 runs";
    picks[1].options.baseline_runs = 5;
    picks[2].name = "lot B-2";
    picks[2].options.lot = QStringLiteral("B-2");
    picks[3].name = "days 3 to 10";
    picks[3].options.from = start.addDays(3);
    picks[3].options.until = start.addDays(11);
    picks[4].name = "L858R alone";
    picks[4].options.targets = {QStringLiteral("EGFREX21L858R")};
    bool broken = false;
    for (const Pick& pick : picks) {
        const std::vector<trend::Series> whole = trend::build_trend(*all, pick.options);
        for (const Period& period : periods) {
            SCOPED_TRACE(std::string(pick.name) + ", from " +
                         (period.from ? period.from->toString(Qt::ISODate).toStdString() : "-") + " until " +
                         (period.until ? period.until->toString(Qt::ISODate).toStdString() : "-"));
            auto shown = [&period](const QDateTime& at) {
                return (!period.from || at >= *period.from) && (!period.until || at < *period.until);
            };
            QString expected;
            for (const trend::Series& s : whole) {
                const QString text = series_text(s, shown);
                // A series with nothing in the period is not shown.
                if (text.count(QLatin1Char('\n')) > 1) {
                    expected += text;
                }
                broken = broken || text.contains(QStringLiteral("4-1s"));
            }
            trend::Options options = pick.options;
            options.shown_from = period.from;
            options.shown_until = period.until;
            const auto read = h->trend_runs(options);
            ASSERT_TRUE(read) << h->error().toStdString();
            QString got;
            for (const trend::Series& s : trend::build_trend(*read, options)) {
                got += series_text(s, [](const QDateTime&) { return true; });
            }
            EXPECT_EQ(got.toStdString(), expected.toStdString());
        }
    }
    EXPECT_TRUE(broken) << "the drift breaks no rule: the fixture shows nothing";
}

TEST(TrendStoreQuery, SqliteReadsOneTargetsPeriodThroughTheKeyOfTheTrendsRows) {
    ScratchHistory scratch(Backend::Sqlite);
    QString error;
    auto h = History::open(scratch.location(), &error);
    ASSERT_TRUE(h) << error.toStdString();
    QSqlDatabase db = scratch.second_connection();
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + trend_query(false)))
        << q.lastError().text().toStdString();
    QStringList plan;
    while (q.next()) {
        plan.push_back(q.value(3).toString());
    }
    const QString text = plan.join(QLatin1Char('\n'));
    EXPECT_TRUE(text.contains(QStringLiteral("SEARCH trend_points USING INDEX sqlite_autoindex_trend_points_1"
                                             " (target=? AND recorded_ms>? AND recorded_ms<?)")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("analyses"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("TEMP B-TREE"))) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, TrendStore, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         tamvero::testing::backend_name);

} // namespace
