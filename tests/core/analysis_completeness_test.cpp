#include "analysis_test_support.h"

#include "core/analysis/completeness.h"

#include <gtest/gtest.h>

using namespace tamvero;
using namespace tamvero::fixtures;

namespace {

// PKO and NTC on O and ex19 delX, two wells each.
std::vector<Well> controls() {
    return {
        {"PKO", O, 25.0},     {"PKO", O, 25.0},  {"PKO", DEL19, 30.0},
        {"PKO", DEL19, 30.0}, {"NTC", O, 255.0}, {"NTC", DEL19, 255.0},
    };
}

std::vector<Well> plus(std::vector<Well> a, const std::vector<Well>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(Completeness, NoPkoOnOEndsAfterWarning40WithoutSampleWarnings) {
    RunState rs = reader_state({
        {"NTC", O, 255.0},
        {"NTC", DEL19, 255.0},
        {"PKO", L858R, 30.0},
        {"S1", DEL19, 30.0}, // no O: would be warning 22
        {"S2", O, 25.0},     // no EGFR: would be warning 23
    });
    const auto wells_before = rs.d_res.keys();
    Warnings w;
    const StatusRecord r = check_loaded_data(rs, w.sink());

    EXPECT_EQ(r.error, NO_PKO_FOR_TARGET_O_ERROR);
    ASSERT_EQ(w.codes(), (std::vector<int>{NO_NTC_PKO_FOR_EGFR_TARGET_LOADED_ERROR}));
    EXPECT_EQ(w.records[0].targets, "EGFR ex19 delX");
    EXPECT_EQ(w.records[0].samples, "\"PKO\"");
    EXPECT_EQ(rs.d_res.keys(), wells_before); // nothing removed
}

TEST(Completeness, Warning40NamesTargetsBareInCatalogueOrderAndTheirWellsGo) {
    RunState rs = reader_state(plus(controls(),
                                    {
                                        {"NTC", T790M, 255.0},
                                        {"S1", O, 25.0},
                                        {"S1", DEL19, 30.0},
                                        {"S1", T790M, 30.0},
                                        {"S1", G719X, 30.0},
                                    }),
                               {INS20}); // a blank-sample target is never named
    Warnings w;
    const StatusRecord r = check_loaded_data(rs, w.sink());

    EXPECT_EQ(r.error, SUCCESS);
    ASSERT_EQ(w.codes(), (std::vector<int>{NO_NTC_PKO_FOR_EGFR_TARGET_LOADED_ERROR}));
    EXPECT_EQ(w.records[0].targets, "EGFR ex18 G719X, EGFR ex20 T790M");
    for (const QString& t : well_targets(rs)) {
        EXPECT_TRUE(t == O || t == DEL19) << t.toStdString(); // NTC's T790M well went too
    }
    EXPECT_EQ(rs.d_res.size(), 8u); // six control wells, S1 on O and ex19 delX
}

TEST(Completeness, ClassifiesTestSamplesInCodePointOrder) {
    RunState rs = reader_state(plus(controls(), {
                                                    {"S2", DEL19, 30.0},
                                                    {"S10", DEL19, 30.0},
                                                    {"S3", O, 25.0},
                                                    {"S3", O, 25.0},
                                                    {"S4", O, 25.0},
                                                    {"S4", DEL19, 30.0},
                                                }));
    // A sample read whose wells all were on blank-sample targets: in the set, no well.
    rs.all_samples_set.insert("S0");
    Warnings w;
    const StatusRecord r = check_loaded_data(rs, w.sink());

    EXPECT_EQ(r.error, SUCCESS);
    ASSERT_EQ(w.codes(), (std::vector<int>{NO_O_FOR_SAMPLE_FOUND, NO_EGFR_FOR_SAMPLE_FOUND}));
    // S10 before S2: code points, not numbers. Controls are never named.
    EXPECT_EQ(w.records[0].samples, "\"S0\", \"S10\", \"S2\"");
    EXPECT_EQ(w.records[1].samples, "\"S0\", \"S3\"");
    EXPECT_EQ(rs.good_samples_list, (std::vector<QString>{"NTC", "PKO", "S4"}));
    for (const QString& s : well_samples(rs)) {
        EXPECT_TRUE(s == "PKO" || s == "NTC" || s == "S4") << s.toStdString();
    }
}

TEST(Completeness, ClassifiesBeforeTargetsWithoutPkoAreRemoved) {
    // S1's only target beside O has no PKO well: S1 counts as good, loses that target and then
    // leaves with its O wells, and no warning names it.
    RunState rs = reader_state(plus(controls(), {
                                                    {"S1", O, 25.0},
                                                    {"S1", T790M, 30.0},
                                                    {"S2", O, 25.0},
                                                    {"S2", DEL19, 30.0},
                                                }));
    Warnings w;
    const StatusRecord r = check_loaded_data(rs, w.sink());

    EXPECT_EQ(r.error, SUCCESS);
    ASSERT_EQ(w.codes(), (std::vector<int>{NO_NTC_PKO_FOR_EGFR_TARGET_LOADED_ERROR}));
    EXPECT_EQ(w.records[0].targets, "EGFR ex20 T790M");
    for (const QString& s : well_samples(rs)) {
        EXPECT_NE(s, "S1");
    }
    EXPECT_EQ(std::count(rs.good_samples_list.begin(), rs.good_samples_list.end(), "S1"), 0);
}

TEST(Completeness, RunGoesOnWithControlsAloneWhenEveryTestSampleIsRemoved) {
    RunState rs = reader_state(plus(controls(), {{"S1", O, 25.0}}));
    Warnings w;
    EXPECT_EQ(check_loaded_data(rs, w.sink()).error, SUCCESS);
    EXPECT_EQ(w.codes(), (std::vector<int>{NO_EGFR_FOR_SAMPLE_FOUND}));
    EXPECT_EQ(rs.d_res.size(), controls().size());
}

TEST(Completeness, PkoWithOOnlyWarns40ThenFails) {
    RunState rs = reader_state({
        {"PKO", O, 25.0},
        {"PKO", O, 25.0},
        {"NTC", DEL19, 255.0},
        {"S1", O, 25.0},
        {"S1", DEL19, 30.0},
    });
    Warnings w;
    const StatusRecord r = check_loaded_data(rs, w.sink());
    EXPECT_EQ(r.error, QC_COMMON_ERROR);
    EXPECT_EQ(w.codes(), (std::vector<int>{NO_NTC_PKO_FOR_EGFR_TARGET_LOADED_ERROR}));
    EXPECT_EQ(w.records[0].targets, "EGFR ex19 delX");
}
