// What the history keeps for the controls' trend: the kit lot of each analysis and PKO's values,
// read back by one indexed query, on SQLite and on PostgreSQL.
#include "core/load.h"
#include "core/panes.h"
#include "core/qc_table.h"
#include "history/history.h"
#include "support/history_backend.h"

#include <QSqlQuery>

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
