#include "analysis_test_support.h"

#include "core/analysis/calling.h"
#include "core/analysis/controls.h"

#include <gtest/gtest.h>

using namespace tamvero;
using namespace tamvero::fixtures;

// Boundary values below are exact in binary (steps of 1/64), so each lands on the intended side.

namespace {

std::vector<Well> wells_of(const QString& sample, const QString& target, const std::vector<double>& cqs) {
    std::vector<Well> out;
    for (double cq : cqs) {
        out.push_back({sample, target, cq});
    }
    return out;
}

// The state after the control check has passed and the mean Cq values are computed.
RunState ready_for_pko(const std::vector<std::vector<Well>>& groups) {
    std::vector<Well> wells;
    for (const auto& g : groups) {
        wells.insert(wells.end(), g.begin(), g.end());
    }
    RunState rs = reader_state(wells);
    Warnings ignored;
    EXPECT_EQ(check_ntc_pko(rs, ignored.sink()).error, SUCCESS);
    compute_cpcq(rs);
    return rs;
}

bool good(const RunState& rs, const QString& t) {
    return std::find(rs.good_targets_list.begin(), rs.good_targets_list.end(), t) !=
           rs.good_targets_list.end();
}

QString mark(const RunState& rs, const QString& sample, const QString& t) {
    return rs.sample_target_result_dict.at(sample).at(t);
}

} // namespace

TEST(ComputeCpcq, MeansOfOForEverySampleAndOfEveryPkoTarget) {
    RunState rs = ready_for_pko({wells_of("PKO", O, {24.0, 25.0}), wells_of("PKO", DEL19, {30.0, 31.0}),
                                 wells_of("S1", O, {25.0, 255.0}), wells_of("S1", DEL19, {30.0})});
    EXPECT_EQ(*rs.sample_o_cpcq_dict.find("PKO"), 24.5);
    EXPECT_EQ(*rs.sample_o_cpcq_dict.find("S1"), 140.0); // 255 takes part like any value
    EXPECT_EQ(*rs.pko_target_cpcq_dict.find(O), 24.5);
    EXPECT_EQ(*rs.pko_target_cpcq_dict.find(DEL19), 30.5);
    EXPECT_FALSE(rs.pko_target_cpcq_dict.contains("S1"));
}

TEST(AnalyzePko, LimitsOfThePositiveControl) {
    struct Case {
        const char* what;
        std::vector<double> o, del19, l858r;
        int code;
        QString warned;     // targets of warning 30, empty when none
        QString del19_mark; // PKO control mark of ex19 delX after the stage
    };
    const std::vector<Case> cases = {
        {"mean of O exactly 30", {29.5, 30.5}, {36.0, 36.0}, {36.0, 36.0}, SUCCESS, "", QC_DONE},
        {"mean of O above 30",
         {30.015625, 30.015625},
         {36.0},
         {36.0},
         CPCQ_O_PKO_GT_THRESHOLD_ERROR,
         "",
         QC_DONE},
        {"spread of O exactly 1", {24.0, 25.0}, {30.0}, {30.0}, SUCCESS, "", QC_DONE},
        {"spread of O above 1", {24.0, 25.015625}, {30.0}, {30.0}, DCQ_O_PKO_GT_1_ERROR, "", QC_DONE},
        {"spread exactly 2", {25.0}, {30.0, 32.0}, {30.0}, SUCCESS, "", QC_DONE},
        {"spread above 2", {25.0}, {30.0, 32.015625}, {30.0}, SUCCESS, "\"EGFR ex19 delX\"", QC_FAILURE},
        {"dCq at min", {25.0}, {28.0}, {28.0}, SUCCESS, "", QC_DONE},
        {"dCq at max", {25.0}, {35.0}, {39.0}, SUCCESS, "", QC_DONE},
        {"dCq below min", {25.0}, {27.984375}, {30.0}, SUCCESS, "\"EGFR ex19 delX\"", QC_FAILURE},
        {"dCq above max", {25.0}, {35.015625}, {30.0}, SUCCESS, "\"EGFR ex19 delX\"", QC_FAILURE},
        {"single well judged on dCq alone", {25.0, 25.0}, {31.0}, {31.0}, SUCCESS, "", QC_DONE},
        {"failing spread and range: named once",
         {25.0},
         {40.0, 43.0},
         {30.0},
         SUCCESS,
         "\"EGFR ex19 delX\"",
         QC_FAILURE},
        {"every EGFR target fails",
         {25.0},
         {20.0},
         {50.0},
         QC_COMMON_ERROR,
         "\"EGFR ex19 delX\", \"EGFR ex21 L858R\"",
         QC_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunState rs = ready_for_pko(
            {wells_of("PKO", O, c.o), wells_of("PKO", DEL19, c.del19), wells_of("PKO", L858R, c.l858r)});
        Warnings w;
        const StatusRecord r = do_analyze_pko(rs, w.sink());
        EXPECT_EQ(r.error, c.code);
        if (c.code == CPCQ_O_PKO_GT_THRESHOLD_ERROR || c.code == DCQ_O_PKO_GT_1_ERROR) {
            EXPECT_EQ(r.targets, "\"EGFR ex19 delX\", \"EGFR ex21 L858R\"");
            EXPECT_TRUE(w.records.empty());
            if (c.code == DCQ_O_PKO_GT_1_ERROR) {
                EXPECT_TRUE(rs.good_targets_list.empty());
            }
            continue;
        }
        if (c.warned.isEmpty()) {
            EXPECT_TRUE(w.records.empty());
        } else {
            ASSERT_EQ(w.codes(), (std::vector<int>{BAD_PKO_TARGETS_LIST}));
            EXPECT_EQ(w.records[0].targets, c.warned);
        }
        const QString pko_del19 = rs.qc_tagert_result_dict.at("PKO").at(DEL19);
        EXPECT_EQ(pko_del19, c.del19_mark);
        EXPECT_EQ(good(rs, DEL19), c.del19_mark == QC_DONE);
        EXPECT_EQ(rs.poor_targets_set.contains(DEL19), c.del19_mark != QC_DONE);
        EXPECT_EQ(rs.qc_tagert_result_dict.at("PKO").at(O), QC_DONE);
        EXPECT_EQ(*rs.pko_target_dmo_dict.find(O), 0.0);
    }
}

TEST(SamplesAnalyze, ReplicateAgreement) {
    // PKO dCq of ex19 delX is 5; the sample's mean Cq of O is 25.
    struct Case {
        std::vector<double> del19;
        QString expected;
    };
    const std::vector<Case> cases = {
        {{30.0, 30.0}, QC_MUT},      // dCq 5 and 5: at the PKO dCq votes M
        {{30.0}, QC_MUT},            // one replicate is enough
        {{24.0, 24.0}, QC_MUT},      // dCq exactly -1 votes
        {{23.984375}, QC_FAILURE},   // below -1
        {{31.0, 32.0}, QC_REF},      // above the PKO dCq
        {{255.0}, QC_REF},           // no Cq votes P
        {{29.0, 31.0}, QC_FAILURE},  // dCq 4 and 6 disagree
        {{31.0, 24.0}, QC_FAILURE},  // P then M
        {{30.0, 255.0}, QC_FAILURE}, // M then P
        {{23.0, 30.0}, QC_FAILURE},  // the first replicate ends the walk
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.del19));
        RunState rs = ready_for_pko({wells_of("PKO", O, {25.0, 25.0}), wells_of("PKO", DEL19, {30.0, 30.0}),
                                     wells_of("PKO", L858R, {30.0, 30.0}), wells_of("S", O, {25.0, 25.0}),
                                     wells_of("S", DEL19, c.del19)});
        Warnings w;
        ASSERT_EQ(do_analyze_pko(rs, w.sink()).error, SUCCESS);
        do_samples_analyze(rs, w.sink());
        EXPECT_EQ(mark(rs, "S", DEL19), c.expected);
        EXPECT_EQ(mark(rs, "S", L858R), QC_NOT_LOADED); // no values: not called
        EXPECT_EQ(mark(rs, "S", O), QC_FAILURE);        // O is never called
        EXPECT_TRUE(w.records.empty());
    }
}

TEST(SamplesAnalyze, MeanOfOAbove33Point5IsNotAnalysedAndWarnedInCodePointOrder) {
    RunState rs = ready_for_pko({
        wells_of("PKO", O, {25.0, 25.0}), wells_of("PKO", DEL19, {30.0, 30.0}),
        wells_of("S2", O, {33.515625}), wells_of("S2", DEL19, {38.0}),     // above: warned
        wells_of("S10", O, {25.0, 255.0}), wells_of("S10", DEL19, {30.0}), // mean 140: warned
        wells_of("S3", O, {33.5}), wells_of("S3", DEL19, {38.5}),          // exactly 33.5: called
    });
    Warnings w;
    ASSERT_EQ(do_analyze_pko(rs, w.sink()).error, SUCCESS);
    do_samples_analyze(rs, w.sink());
    ASSERT_EQ(w.codes(), (std::vector<int>{PURE_SAMPLE_RESULT_BY_CPCQ_O}));
    EXPECT_EQ(w.records[0].samples, "\"S10\", \"S2\"");
    EXPECT_EQ(mark(rs, "S2", DEL19), QC_FAILURE);
    EXPECT_EQ(mark(rs, "S10", DEL19), QC_FAILURE);
    EXPECT_EQ(mark(rs, "S3", DEL19), QC_MUT);
}

TEST(SamplesAnalyze, TargetsThatFailedPkoAreNotCalled) {
    RunState rs = ready_for_pko({wells_of("PKO", O, {25.0}), wells_of("PKO", DEL19, {30.0}),
                                 wells_of("PKO", L858R, {50.0}), wells_of("S", O, {25.0}),
                                 wells_of("S", DEL19, {40.0}), wells_of("S", L858R, {26.0})});
    Warnings w;
    ASSERT_EQ(do_analyze_pko(rs, w.sink()).error, SUCCESS);
    do_samples_analyze(rs, w.sink());
    EXPECT_EQ(mark(rs, "S", DEL19), QC_REF);
    EXPECT_EQ(mark(rs, "S", L858R), QC_FAILURE); // the reader's mark stays
}

TEST(DrawQcResults, FinalVerdictAndTable) {
    RunState rs = ready_for_pko({wells_of("PKO", O, {25.0}), wells_of("PKO", L858R, {30.0}),
                                 wells_of("PKO", DEL19, {30.0}), wells_of("NTC", O, {255.0})});
    Warnings w;
    ASSERT_EQ(do_analyze_pko(rs, w.sink()).error, SUCCESS);
    RecordingQcTable table;
    table.clear();
    draw_qc_results(rs, table, w.sink());

    EXPECT_EQ(table.state, RecordingQcTable::State::Result);
    EXPECT_EQ(table.marks[0][0], QC_DONE);       // PKO, O
    EXPECT_EQ(table.marks[1][0], QC_DONE);       // NTC, O
    EXPECT_EQ(table.marks[1][2], QC_NOT_LOADED); // NTC, ex19 delX: no NTC well
    EXPECT_EQ(rs.good_targets_list, (std::vector<QString>{O, DEL19, L858R}));
    ASSERT_EQ(w.codes(), (std::vector<int>{QC_COMMON_SUCCESS}));
    EXPECT_EQ(w.records[0].targets, "\"O\", \"EGFR ex19 delX\", \"EGFR ex21 L858R\"");
    EXPECT_EQ(w.records[0].poor, "");

    rs.poor_targets_set = {INS20, G719X};
    w.records.clear();
    draw_qc_results(rs, table, w.sink());
    EXPECT_EQ(w.records[0].poor, "\"EGFR ex18 G719X\", \"EGFR ex20 ins\"");
}

TEST(ResultRows, EveryTestSampleInCodePointOrderWithADashRowWhenItHasNoEntry) {
    RunState rs = reader_state(
        {{"PKO", O, 25.0}, {"PKO", DEL19, 30.0}, {"S2", O, 25.0}, {"S2", DEL19, 30.0}, {"S10", O, 25.0}},
        {INS20});
    rs.all_samples_set.insert("S1"); // every well of S1 was on the blank-sample target
    rs.sample_target_result_dict["S2"][DEL19] = QC_MUT;

    EXPECT_EQ(result_targets(rs), (QStringList{DEL19, INS20}));
    const auto rows = result_rows(rs);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "S1");
    EXPECT_EQ(rows[0].marks, (QStringList{QC_NOT_LOADED, QC_NOT_LOADED}));
    EXPECT_EQ(rows[1].name, "S10");
    EXPECT_EQ(rows[1].marks, (QStringList{QC_NOT_LOADED, QC_NOT_LOADED}));
    EXPECT_EQ(rows[2].name, "S2");
    EXPECT_EQ(rows[2].marks, (QStringList{QC_MUT, QC_NOT_LOADED}));
}
