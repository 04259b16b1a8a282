#include "analysis_test_support.h"

#include "core/analysis/ipc.h"

#include <gtest/gtest.h>

using namespace tamvero;
using namespace tamvero::fixtures;

namespace {

constexpr double FAIL = 255.0; // an IPC without a Cq

// PKO and NTC on O, ex19 delX and L858R, each well with a passing IPC.
std::vector<Well> run_with(const std::vector<Well>& extra) {
    std::vector<Well> wells = {
        {"PKO", O, 25.0},  {"PKO", DEL19, 30.0},  {"PKO", L858R, 30.0},
        {"NTC", O, 255.0}, {"NTC", DEL19, 255.0}, {"NTC", L858R, 255.0},
        {"S1", O, 25.0},   {"S1", DEL19, 30.0},   {"S1", L858R, 30.0},
    };
    wells.insert(wells.end(), extra.begin(), extra.end());
    return wells;
}

} // namespace

TEST(Ipc, AcceptedWindow) {
    struct Case {
        double cq;
        bool passes;
    };
    const std::vector<Case> cases = {
        {30.0, true}, {0.0078125, true}, {30.0078125, false}, {0.0, false}, {-1.0, false}, {255.0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ipc_passes(c.cq), c.passes) << c.cq;
    }
}

TEST(Ipc, SingleFailedPkoWellOnOWarnsThenFailsWithoutCode34) {
    std::vector<Well> wells = run_with({});
    wells[0].ipc = FAIL; // PKO on O
    RunState rs = reader_state(wells);
    Warnings w;
    const StatusRecord r = check_wells_ipc(rs, w.sink());

    EXPECT_EQ(r.error, QC_COMMON_ERROR);
    ASSERT_EQ(w.codes(), (std::vector<int>{PURE_EGFR_BY_IPC_ERROR}));
    EXPECT_EQ(w.records[0].targets, "\"O\"");
    EXPECT_EQ(w.records[0].sample, "\"PKO\"");
    // Every well of O went, then every sample but NTC.
    EXPECT_EQ(well_samples(rs), (std::vector<QString>{"NTC", "NTC"}));
}

TEST(Ipc, Code34FiresAtTheFirstFailedControlWellAfterOneOnO) {
    struct Case {
        const char* what;
        std::vector<Well> failed; // appended to the run, in this order
        QString named;
    };
    const std::vector<Case> cases = {
        {"NTC ex19 delX, PKO O, NTC L858R: fires at the third, naming NTC",
         {{"NTC", DEL19, 255.0, FAIL}, {"PKO", O, 25.0, FAIL}, {"NTC", L858R, 255.0, FAIL}},
         "\"NTC\""},
        {"both PKO replicates of O", {{"PKO", O, 25.0, FAIL}, {"PKO", O, 25.0, FAIL}}, "\"PKO\""},
        {"test-sample failures in between do not count",
         {{"NTC", O, 255.0, 0.0}, {"S1", O, 25.0, FAIL}, {"PKO", L858R, 30.0, -3.0}},
         "\"PKO\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunState rs = reader_state(run_with(c.failed), {INS20});
        const std::size_t wells = rs.d_res.size();
        Warnings w;
        const StatusRecord r = check_wells_ipc(rs, w.sink());
        EXPECT_EQ(r.error, PURE_O_BY_IPC_ERROR);
        EXPECT_EQ(r.samples, c.named);
        EXPECT_EQ(r.targets, "\"O\", \"EGFR ex19 delX\", \"EGFR ex21 L858R\"");
        EXPECT_TRUE(w.records.empty());
        EXPECT_EQ(rs.d_res.size(), wells);
    }
}

TEST(Ipc, BothControlsFailingOnOneTargetRemoveItWhole) {
    RunState rs = reader_state(run_with({{"PKO", DEL19, 30.0, 31.0}, {"NTC", DEL19, 255.0, FAIL}}));
    Warnings w;
    EXPECT_EQ(check_wells_ipc(rs, w.sink()).error, SUCCESS);
    ASSERT_EQ(w.codes(), (std::vector<int>{PURE_EGFR_BY_IPC_ERROR, PURE_EGFR_BY_IPC_ERROR}));
    EXPECT_EQ(w.records[0].sample, "\"NTC\"");
    EXPECT_EQ(w.records[1].sample, "\"PKO\"");
    EXPECT_EQ(w.records[0].targets, "\"EGFR ex19 delX\"");
    EXPECT_EQ(w.records[1].targets, "\"EGFR ex19 delX\"");
    for (const QString& t : well_targets(rs)) {
        EXPECT_NE(t, DEL19);
    }
    EXPECT_EQ(rs.d_res.size(), 6u);
}

TEST(Ipc, EveryEgfrTargetLostToControlsFails) {
    RunState rs = reader_state(run_with({{"NTC", DEL19, 255.0, FAIL}, {"PKO", L858R, 30.0, FAIL}}));
    Warnings w;
    EXPECT_EQ(check_wells_ipc(rs, w.sink()).error, QC_COMMON_ERROR);
    EXPECT_EQ(w.codes(), (std::vector<int>{PURE_EGFR_BY_IPC_ERROR, PURE_EGFR_BY_IPC_ERROR}));
}

TEST(Ipc, TestSampleFailuresAreWarnedAndRemoved) {
    RunState rs = reader_state(run_with({
        // S3 fails on O and on ex19 delX: its own warning with every target it had.
        {"S3", DEL19, 30.0, FAIL},
        {"S3", O, 25.0, FAIL},
        {"S3", L858R, 30.0},
        // S2 and S10 fail on one replicate of ex19 delX.
        {"S2", O, 25.0},
        {"S2", DEL19, 30.0},
        {"S2", DEL19, 30.0, FAIL},
        {"S2", L858R, 30.0},
        {"S10", O, 25.0},
        {"S10", DEL19, 30.0, FAIL},
        {"S10", L858R, 30.0},
        // S4 fails on O only.
        {"S4", O, 25.0, FAIL},
        {"S4", L858R, 30.0},
    }));
    Warnings w;
    EXPECT_EQ(check_wells_ipc(rs, w.sink()).error, SUCCESS);

    ASSERT_EQ(w.codes(), (std::vector<int>(3, PURE_SAMPLE_TARGET_PAIR_BY_IPC)));
    EXPECT_EQ(w.records[0].samples, "\"S3\"");
    EXPECT_EQ(w.records[0].targets, "\"O\", \"EGFR ex19 delX\", \"EGFR ex21 L858R\"");
    EXPECT_EQ(w.records[1].samples, "\"S4\"");
    EXPECT_EQ(w.records[1].targets, "\"O\", \"EGFR ex21 L858R\"");
    // S3 is left out of the target's warning; S10 before S2 in code-point order.
    EXPECT_EQ(w.records[2].targets, "\"EGFR ex19 delX\"");
    EXPECT_EQ(w.records[2].samples, "\"S10\", \"S2\"");

    // Both replicates of S2 on ex19 delX went, its other targets stayed; S3 and S4 left whole.
    std::vector<QString> s2;
    for (const auto& well : rs.d_res) {
        EXPECT_NE(well.value.SAMPLE, "S3");
        EXPECT_NE(well.value.SAMPLE, "S4");
        if (well.value.SAMPLE == "S2") {
            s2.push_back(well.value.fam().target);
        }
    }
    EXPECT_EQ(s2, (std::vector<QString>{O, L858R}));
}
