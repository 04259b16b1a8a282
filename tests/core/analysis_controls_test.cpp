#include "analysis_test_support.h"

#include "core/analysis/controls.h"

#include <gtest/gtest.h>

using namespace tamvero;
using namespace tamvero::fixtures;

namespace {

QString pko_mark(const RunState& rs, const QString& t) {
    return rs.qc_tagert_result_dict.at("PKO").at(t);
}
QString ntc_mark(const RunState& rs, const QString& t) {
    return rs.qc_tagert_result_dict.at("NTC").at(t);
}

bool good(const RunState& rs, const QString& t) {
    return std::find(rs.good_targets_list.begin(), rs.good_targets_list.end(), t) !=
           rs.good_targets_list.end();
}

} // namespace

TEST(Replays, SinglePkoWellOfSomeTargetWarnsOnce) {
    struct Case {
        const char* what;
        std::vector<Well> wells;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"two wells of every target",
         {{"PKO", O, 25.0}, {"PKO", O, 25.0}, {"PKO", DEL19, 30.0}, {"PKO", DEL19, 30.0}},
         false},
        {"a single well of ex19 delX", {{"PKO", O, 25.0}, {"PKO", O, 25.0}, {"PKO", DEL19, 30.0}}, true},
        {"single wells of two targets: still one warning", {{"PKO", O, 25.0}, {"PKO", DEL19, 30.0}}, true},
        {"test sample and NTC with single wells",
         {{"PKO", O, 25.0},
          {"PKO", O, 25.0},
          {"PKO", DEL19, 30.0},
          {"PKO", DEL19, 30.0},
          {"NTC", O, 255.0},
          {"S1", O, 25.0},
          {"S1", DEL19, 30.0}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunState rs = reader_state(c.wells);
        Warnings w;
        EXPECT_EQ(check_replays(rs, w.sink()).error, SUCCESS);
        EXPECT_EQ(rs.NO_REPETITIONS_PKO_OCCURRED, c.warned);
        EXPECT_EQ(w.codes(), c.warned ? std::vector<int>{NO_REPETITION_FOR_QC} : std::vector<int>{});
        EXPECT_EQ(rs.d_res.size(), c.wells.size());
    }
}

TEST(NtcPko, NtcThreshold) {
    struct Case {
        std::vector<double> ntc; // NTC values on ex19 delX, in well order
        bool passes;
    };
    const std::vector<Case> cases = {
        {{45.0}, false},        {{45.0078125}, true},        {{255.0}, true},
        {{255.0, 40.0}, false}, {{46.0, 45.0, 50.0}, false},
    };
    for (const auto& c : cases) {
        std::vector<Well> wells = {
            {"PKO", O, 25.0},  {"PKO", DEL19, 30.0},  {"PKO", L858R, 30.0},
            {"NTC", O, 255.0}, {"NTC", L858R, 255.0},
        };
        for (double cq : c.ntc) {
            wells.push_back({"NTC", DEL19, cq});
        }
        RunState rs = reader_state(wells);
        Warnings w;
        EXPECT_EQ(check_ntc_pko(rs, w.sink()).error, SUCCESS);
        EXPECT_EQ(good(rs, DEL19), c.passes);
        EXPECT_EQ(rs.poor_targets_set.contains(DEL19), !c.passes);
        EXPECT_EQ(pko_mark(rs, DEL19), QC_DONE);
        EXPECT_EQ(ntc_mark(rs, DEL19), c.passes ? QC_DONE : QC_FAILURE);
        if (c.passes) {
            EXPECT_TRUE(w.records.empty());
        } else {
            ASSERT_EQ(w.codes(), (std::vector<int>{PURE_EGFR_BY_NTC_ERROR}));
            EXPECT_EQ(w.records[0].targets, "\"EGFR ex19 delX\"");
            for (const QString& t : well_targets(rs)) {
                EXPECT_NE(t, DEL19);
            }
        }
    }
}

TEST(NtcPko, NtcFailingOnOEndsWith49Only) {
    RunState rs = reader_state(
        {
            {"PKO", O, 25.0},
            {"PKO", DEL19, 30.0},
            {"PKO", L858R, 30.0},
            {"NTC", O, 38.0},
            {"NTC", DEL19, 40.0},
            {"NTC", L858R, 255.0},
        },
        {INS20});
    Warnings w;
    const StatusRecord r = check_ntc_pko(rs, w.sink());
    EXPECT_EQ(r.error, PURE_O_BY_NTC_ERROR);
    // The loaded-target list: no O, no blank-sample target.
    EXPECT_EQ(r.targets, "\"EGFR ex19 delX\", \"EGFR ex21 L858R\"");
    EXPECT_TRUE(w.records.empty());
    EXPECT_EQ(rs.d_res.size(), 6u);
}

TEST(NtcPko, NtcFailingOnEveryEgfrTargetWarnsThenFails) {
    RunState rs = reader_state({
        {"PKO", O, 25.0},
        {"PKO", DEL19, 30.0},
        {"PKO", L858R, 30.0},
        {"NTC", O, 255.0},
        {"NTC", DEL19, 40.0},
        {"NTC", L858R, 12.0},
    });
    Warnings w;
    EXPECT_EQ(check_ntc_pko(rs, w.sink()).error, QC_COMMON_ERROR);
    ASSERT_EQ(w.codes(), (std::vector<int>{PURE_EGFR_BY_NTC_ERROR}));
    EXPECT_EQ(w.records[0].targets, "\"EGFR ex19 delX\", \"EGFR ex21 L858R\"");
}

TEST(NtcPko, MarksAndListsForEachSituationOfATarget) {
    // O and ex19 delX: PKO and NTC with values. L858R: PKO, no NTC. T790M: loaded, but an earlier
    // stage removed every well. G719X: PKO, NTC failed. ins: blank-sample. S768I: never loaded.
    RunState rs = reader_state(
        {
            {"PKO", O, 25.0},
            {"PKO", DEL19, 30.0},
            {"PKO", L858R, 30.0},
            {"PKO", T790M, 30.0},
            {"PKO", G719X, 30.0},
            {"NTC", O, 255.0},
            {"NTC", DEL19, 255.0},
            {"NTC", T790M, 255.0},
            {"NTC", G719X, 44.0},
            {"S1", O, 25.0},
            {"S1", T790M, 30.0},
            {"S1", G719X, 30.0},
        },
        {INS20});
    rs.d_res.remove("W4");
    rs.d_res.remove("W8");
    rs.d_res.remove("W11");
    Warnings w;
    EXPECT_EQ(check_ntc_pko(rs, w.sink()).error, SUCCESS);

    struct Row {
        QString target;
        QString pko, ntc;
        bool good, poor;
    };
    const QString S768I = "EGFREX20S768I";
    const std::vector<Row> rows = {
        {O, QC_DONE, QC_DONE, true, false},
        {DEL19, QC_DONE, QC_DONE, true, false},
        {L858R, QC_DONE, QC_NOT_LOADED, true, false},
        {T790M, QC_NOT_LOADED, QC_NOT_LOADED, false, true},
        {G719X, QC_DONE, QC_FAILURE, false, true},
        {INS20, QC_NOT_LOADED, QC_NOT_LOADED, false, true},
        {S768I, QC_NOT_LOADED, QC_NOT_LOADED, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target.toStdString());
        EXPECT_EQ(pko_mark(rs, row.target), row.pko);
        EXPECT_EQ(ntc_mark(rs, row.target), row.ntc);
        EXPECT_EQ(good(rs, row.target), row.good);
        EXPECT_EQ(rs.poor_targets_set.contains(row.target), row.poor);
    }
    // Every well left carries a target of good_targets_list; S1 kept O and nothing else, so it left.
    for (const auto& well : rs.d_res) {
        EXPECT_TRUE(good(rs, well.value.fam().target));
        EXPECT_NE(well.value.SAMPLE, "S1");
    }
}

TEST(NtcPko, NoNtcWellsAtAll) {
    RunState rs =
        reader_state({{"PKO", O, 25.0}, {"PKO", DEL19, 30.0}, {"S1", O, 25.0}, {"S1", DEL19, 30.0}});
    Warnings w;
    EXPECT_EQ(check_ntc_pko(rs, w.sink()).error, SUCCESS);
    EXPECT_TRUE(w.records.empty());
    EXPECT_TRUE(good(rs, O) && good(rs, DEL19));
    EXPECT_EQ(ntc_mark(rs, O), QC_NOT_LOADED);
    EXPECT_EQ(ntc_mark(rs, DEL19), QC_NOT_LOADED);
    EXPECT_EQ(rs.d_res.size(), 4u);
}
