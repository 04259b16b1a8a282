#include "analysis_test_support.h"

#include "core/analysis/grouping.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tamvero;
using namespace tamvero::fixtures;

TEST(Grouping, FilesEachFamCqUnderSampleAndTargetInWellOrder) {
    RunState rs = reader_state({
        {"S1", DEL19, 30.0, 20.0},
        {"S1", O, 25.0, 21.0},
        {"S2", O, 26.0},
        {"S1", DEL19, 255.0, 22.0},
        {"S1", O, 24.5},
    });
    build_sample_target_cqs_dict(rs);

    const auto& table = rs.sample_target_cqs_dict;
    ASSERT_EQ(table.keys(), (std::vector<QString>{"S1", "S2"}));
    const TargetCqs& s1 = *table.find("S1");
    // Target keys in the order of the sample's first well of each; 255 is grouped, IPC never.
    EXPECT_EQ(s1.keys(), (std::vector<QString>{DEL19, O}));
    EXPECT_EQ(*s1.find(DEL19), (std::vector<double>{30.0, 255.0}));
    EXPECT_EQ(*s1.find(O), (std::vector<double>{25.0, 24.5}));
    EXPECT_FALSE(s1.contains(TARGET_IPC));

    // A rebuild after a removal shows the wells left, nothing more.
    rs.d_res.remove("W3");
    build_sample_target_cqs_dict(rs);
    EXPECT_FALSE(rs.sample_target_cqs_dict.contains("S2"));
}

TEST(Grouping, ARebuildFollowsEveryChangeOfTheWells) {
    // Built once, then the wells change (or not) and it is built again: S1's Cq of O as the
    // wells left hold them.
    struct Case {
        const char* what;
        std::function<RunState(RunState&)> change; // gives the state built again
        std::vector<double> s1_o;
    };
    const auto other_wells = [] { return reader_state({{"S1", O, 26.0}, {"S1", DEL19, 31.0}}); };
    const std::vector<Case> cases = {
        {"nothing changed", [](RunState& rs) { return rs; }, {25.0, 24.0}},
        {"a well removed",
         [](RunState& rs) {
             rs.d_res.remove("W3");
             return rs;
         },
         {25.0}},
        {"a Cq changed in its well",
         [](RunState& rs) {
             rs.d_res.find("W1")->channels.insert(FAM, ChannelEntry{O, 20.0});
             return rs;
         },
         {20.0, 24.0}},
        {"the wells of a copy changed as often, copied back",
         [](RunState& rs) {
             RunState copy = rs;
             rs.d_res.remove("W3");
             build_sample_target_cqs_dict(rs);
             copy.d_res.remove("W1");
             rs.d_res = copy.d_res;
             return rs;
         },
         {24.0}},
        {"the wells of another state copied in",
         [&](RunState& rs) {
             const RunState other = other_wells();
             rs.d_res = other.d_res;
             return rs;
         },
         {26.0}},
        {"the wells of another state moved in",
         [&](RunState& rs) {
             RunState other = other_wells();
             build_sample_target_cqs_dict(other);
             rs.d_res = std::move(other.d_res);
             return rs;
         },
         {26.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunState rs = reader_state({{"S1", O, 25.0}, {"S1", DEL19, 30.0}, {"S1", O, 24.0}});
        build_sample_target_cqs_dict(rs);
        RunState changed = c.change(rs);
        build_sample_target_cqs_dict(changed);
        ASSERT_NE(changed.sample_target_cqs_dict.find("S1"), nullptr);
        EXPECT_EQ(*changed.sample_target_cqs_dict.find("S1")->find(O), c.s1_o);
    }
}

TEST(Grouping, GoodSampleSelection) {
    struct Case {
        const char* what;
        std::vector<Well> wells;
        bool selected; // is the sample of the first well selected?
    };
    const std::vector<Case> cases = {
        {"NTC with one well of any target", {{"NTC", DEL19, 40.0}}, true},
        {"NTC with O only", {{"NTC", O, 46.0}, {"NTC", O, 46.0}}, true},
        {"test sample with O and an EGFR target", {{"X", O, 25.0}, {"X", DEL19, 30.0}}, true},
        {"test sample with two wells of O only", {{"X", O, 25.0}, {"X", O, 25.0}}, false},
        {"test sample without O", {{"X", DEL19, 30.0}, {"X", T790M, 30.0}}, false},
        {"PKO with O only", {{"PKO", O, 25.0}, {"PKO", O, 25.0}}, false},
        {"PKO with O and one target", {{"PKO", O, 25.0}, {"PKO", L858R, 30.0}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Well>& wells = c.wells;
        RunState rs = reader_state(wells);
        const QString name = wells.front().sample;
        build_good_sample_list(rs);
        const auto& list = rs.good_samples_list;
        EXPECT_EQ(std::find(list.begin(), list.end(), name) != list.end(), c.selected);
        // A sample that is not selected loses every well; a selected one keeps them all.
        EXPECT_EQ(rs.d_res.size(), c.selected ? wells.size() : 0u);
    }
}

TEST(Grouping, SampleWithoutWellsIsNeverSelectedNotEvenNtc) {
    RunState rs = reader_state({{"NTC", O, 46.0}, {"S1", O, 25.0}, {"S1", DEL19, 30.0}});
    rs.d_res.remove("W1");
    build_good_sample_list(rs);
    EXPECT_EQ(rs.good_samples_list, (std::vector<QString>{"S1"}));
}

TEST(Grouping, SecondCallRemovesNothing) {
    RunState rs = reader_state({
        {"PKO", O, 25.0},
        {"PKO", DEL19, 30.0},
        {"S1", O, 25.0},
        {"S2", O, 25.0},
        {"S2", DEL19, 31.0},
    });
    build_good_sample_list(rs);
    const auto after_first = rs.d_res.keys();
    EXPECT_EQ(after_first, (std::vector<QString>{"W1", "W2", "W4", "W5"}));
    build_good_sample_list(rs);
    EXPECT_EQ(rs.d_res.keys(), after_first);
}

TEST(Grouping, WellsOfSamplesThatStandApartAreRemovedWellByWell) {
    // X and Y take turns; Y has no EGFR target and leaves with both its wells, X keeps its own.
    RunState rs = reader_state({
        {"X", O, 25.0},
        {"Y", O, 26.0},
        {"X", DEL19, 30.0},
        {"Y", O, 26.5},
        {"X", O, 25.5},
    });
    build_good_sample_list(rs);
    EXPECT_EQ(rs.good_samples_list, (std::vector<QString>{"X"}));
    EXPECT_EQ(rs.d_res.keys(), (std::vector<QString>{"W1", "W3", "W5"}));
    // The grouping built before the removal is built again from the wells left.
    build_sample_target_cqs_dict(rs);
    EXPECT_EQ(rs.sample_target_cqs_dict.keys(), (std::vector<QString>{"X"}));
}

TEST(Grouping, ControlNamesAreToldInAnyCase) {
    struct Case {
        QString name;
        bool ntc;
        bool pko;
    };
    const std::vector<Case> cases = {
        {"NTC", true, false},
        {"ntc", true, false},
        {"nTc", true, false},
        {"pko", false, true},
        {"Pko", false, true},
        {"NTC ", false, false},
        {"NT", false, false},
        {"", false, false},
        {"ПКО", false, false},                      // Cyrillic letters that look like P, K, O
        {QStringLiteral("\u00D1TC"), false, false}, // Ñ
        {QStringLiteral("\u00DFTC"), false, false}, // ß, which uppercases to SS
        {QStringLiteral("pk\u00F6"), false, false}, // ö
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(is_ntc_name(c.name), c.ntc);
        EXPECT_EQ(is_pko_name(c.name), c.pko);
    }
}

TEST(Grouping, RemainingTargetsVerdict) {
    struct Case {
        const char* what;
        std::vector<Well> wells;
        int code;
    };
    const std::vector<Case> cases = {
        {"O and one EGFR target", {{"PKO", O, 25.0}, {"PKO", DEL19, 30.0}}, SUCCESS},
        {"O only", {{"PKO", O, 25.0}, {"S1", O, 25.0}}, QC_COMMON_ERROR},
        {"EGFR targets without O", {{"PKO", DEL19, 25.0}, {"S1", T790M, 25.0}}, QC_COMMON_ERROR},
        {"no wells at all", {}, QC_COMMON_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StatusRecord r = remaining_targets_verdict(reader_state(c.wells));
        EXPECT_EQ(r.error, c.code);
        EXPECT_TRUE(r.targets.isEmpty() && r.samples.isEmpty() && r.values.isEmpty());
    }
}

TEST(Grouping, ArgumentTexts) {
    // Catalogue order, report names, ASCII double quotes, comma and one space.
    EXPECT_EQ(quoted_target_list(QStringList{T790M, DEL19}), "\"EGFR ex19 delX\", \"EGFR ex20 T790M\"");
    EXPECT_EQ(quoted_target_list(NameSet{INS20, O, TARGET_IPC}), "\"O\", \"EGFR ex20 ins\"");
    EXPECT_EQ(quoted_target_list(NameSet{}), "");
    EXPECT_EQ(quoted_target_list(QStringList{O}), QStringLiteral("\"\u004F\""));

    EXPECT_EQ(quoted_sample_list({"S2", "S10", "a \"b\" {0}"}), "\"S2\", \"S10\", \"a \"b\" {0}\"");
    EXPECT_EQ(quoted_sample_list({}), "");

    // Every EGFR target read, blank-sample ones and O left out, even with no well left.
    RunState rs = reader_state({{"PKO", O, 25.0}, {"PKO", L858R, 30.0}, {"S1", G719X, 30.0}}, {INS20});
    rs.d_res.clear();
    EXPECT_EQ(loaded_target_list(rs), "\"EGFR ex18 G719X\", \"EGFR ex21 L858R\"");
}

TEST(Grouping, MeanSumsInListOrderFromZero) {
    EXPECT_EQ(mean_cq({25.0, 255.0}), 140.0);
    EXPECT_EQ(mean_cq({30.0}), 30.0);
    EXPECT_EQ(mean_cq({0.1, 0.2, 0.3}), ((0.0 + 0.1) + 0.2 + 0.3) / 3.0);
}
