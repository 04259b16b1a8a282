// Figures for the whole analysis of one export:
//  - Load96WellExport: load() on the bundled ABI 7500 example (90 wells, reader included).
//  - LoadFileRows/N: load() on a synthetic ABI 7500 file of N data rows. Well ids are limited to
//    A-H x 1-12, so later rows of an id replace earlier ones: this measures the reader's per-row
//    cost with at most 96 wells left for the stages.
//  - StagesOnRunState/N: every stage from the completeness check to the final verdict on a
//    hand-built run state of N test samples (O and two EGFR targets, two replicates each: 6N wells
//    plus controls), with IPC failures, samples without EGFR targets and weak samples mixed in.
//    The copy of the prepared state is not timed.
#include "core/analysis/calling.h"
#include "core/analysis/completeness.h"
#include "core/analysis/controls.h"
#include "core/analysis/ipc.h"
#include "core/catalogue.h"
#include "core/pipeline.h"
#include "core/status.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace tamvero;

namespace {

const QString DEL19 = QStringLiteral("EGFREX19DELX");
const QString L858R = QStringLiteral("EGFREX21L858R");

void BM_Load96WellExport(benchmark::State& state) {
    const QString path = QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt");
    for (auto _ : state) {
        RunState rs;
        StringPanes panes;
        RecordingQcTable table;
        benchmark::DoNotOptimize(load(rs, path, panes, table));
        if (rs.LAST_ERROR != SUCCESS) {
            state.SkipWithError("the example did not pass");
            break;
        }
    }
}
BENCHMARK(BM_Load96WellExport)->Unit(benchmark::kMicrosecond);

void BM_LoadFileRows(benchmark::State& state) {
    const auto rows = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.txt"));
    {
        QByteArray text =
            "[Results]\r\nWell\tSample Name\tTarget Name\tTask\tReporter\tQuencher\tC\xd1\x82\r\n";
        const char* targets[] = {"O", "EGFR ex19 delX", "EGFR ex21 L858R"};
        for (int i = 0; i < rows / 2; ++i) {
            const int well = i % 96;
            const QByteArray id = QByteArray(1, char('A' + well / 12)) + QByteArray::number(well % 12 + 1);
            // Wells 0-11 PKO, 12-14 NTC, the rest test samples; the target follows the well.
            const QByteArray sample = well < 12   ? "PKO"
                                      : well < 15 ? "NTC"
                                                  : "S" + QByteArray::number(i % 5000);
            const char* target = targets[well % 3];
            const QByteArray cq = well < 12   ? (well % 3 == 0 ? "24.5" : "30.5")
                                  : well < 15 ? "Undetermined"
                                              : "27.0";
            text += id + "\t" + sample + "\t" + target + "\tUNKNOWN\tFAM\tNFQ-MGB\t" + cq + "\r\n";
            text += id + "\t" + sample + "\tIPC\tUNKNOWN\tVIC\tNFQ-MGB\t26.1\r\n";
        }
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
            state.SkipWithError("cannot write the synthetic export");
            return;
        }
    }
    for (auto _ : state) {
        RunState rs;
        StringPanes panes;
        RecordingQcTable table;
        benchmark::DoNotOptimize(load(rs, path, panes, table));
    }
    state.SetComplexityN(rows);
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_LoadFileRows)
    ->Arg(2'000)
    ->Arg(20'000)
    ->Arg(120'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The state a successful read of the synthetic run leaves behind.
RunState synthetic_state(int samples) {
    RunState rs;
    int n = 0;
    auto add = [&](const QString& sample, const QString& target, double cq, double ipc) {
        WellRecord rec;
        rec.SAMPLE = sample;
        rec.channels.insert(FAM, ChannelEntry{target, cq});
        rec.channels.insert(HEX, ChannelEntry{TARGET_IPC, ipc});
        rs.d_res.insert(QStringLiteral("W%1").arg(++n), rec);
        rs.all_samples_set.insert(sample);
        rs.fam_targets_set.insert(target);
        auto entry = rs.sample_target_result_dict.find(sample);
        if (entry == rs.sample_target_result_dict.end()) {
            entry = rs.sample_target_result_dict.emplace(sample, TargetMarks{}).first;
        }
        entry->second[target] = QC_FAILURE;
    };
    for (int r = 0; r < 2; ++r) {
        add(SAMPLE_PKO, TARGET_O, 24.0 + 0.25 * r, 26.0);
        add(SAMPLE_PKO, DEL19, 30.0 + 0.25 * r, 26.0);
        add(SAMPLE_PKO, L858R, 31.0 + 0.25 * r, 26.0);
        add(SAMPLE_NTC, TARGET_O, NO_CQ_VALUE, 27.0);
        add(SAMPLE_NTC, DEL19, NO_CQ_VALUE, 27.0);
        add(SAMPLE_NTC, L858R, NO_CQ_VALUE, 27.0);
    }
    for (int s = 0; s < samples; ++s) {
        const QString name = QStringLiteral("S%1").arg(s);
        const double o = s % 13 == 0 ? 34.0 : 25.0 + (s % 5) * 0.5; // every 13th too weak to call
        for (int r = 0; r < 2; ++r) {
            add(name, TARGET_O, o, 26.0);
            if (s % 11 == 0) {
                continue; // O only: leaves in the completeness check
            }
            const double ipc = (s % 7 == 0 && r == 1) ? NO_CQ_VALUE : 26.0; // a failed replicate
            add(name, DEL19, o + (s % 2 == 0 ? 3.0 : 9.0), ipc);
            add(name, L858R, o + (s % 3 == 0 ? 4.0 : 12.0), 26.0);
        }
    }
    for (const QString& control : QC_LIST) {
        for (const QString& key : qc_table_columns_ordered_list) {
            rs.qc_tagert_result_dict[control][key] = QC_NOT_LOADED;
        }
        for (const QString& key : {TARGET_O, DEL19, L858R}) {
            rs.qc_tagert_result_dict[control][key] = QC_FAILURE;
        }
    }
    for (auto& entry : rs.sample_target_result_dict) {
        for (const QString& key : rs.fam_targets_set) {
            entry.second.try_emplace(key, QC_NOT_LOADED);
        }
    }
    return rs;
}

void BM_StagesOnRunState(benchmark::State& state) {
    const auto samples = static_cast<int>(state.range(0));
    const RunState prepared = synthetic_state(samples);
    const auto wells = static_cast<std::int64_t>(prepared.d_res.size());
    for (auto _ : state) {
        state.PauseTiming();
        RunState rs = prepared;
        StringPanes panes;
        RecordingQcTable table;
        const WarningSink sink = pane_sink(panes);
        state.ResumeTiming();

        bool passed = check_loaded_data(rs, sink).error == SUCCESS &&
                      check_wells_ipc(rs, sink).error == SUCCESS &&
                      check_replays(rs, sink).error == SUCCESS && check_ntc_pko(rs, sink).error == SUCCESS;
        if (passed) {
            compute_cpcq(rs);
            passed = do_analyze_pko(rs, sink).error == SUCCESS;
        }
        if (passed) {
            do_samples_analyze(rs, sink);
            draw_qc_results(rs, table, sink);
        }
        if (!passed) {
            state.SkipWithError("the synthetic run did not pass");
            break;
        }
        benchmark::DoNotOptimize(panes.samples.size());
    }
    state.SetComplexityN(wells);
    state.SetItemsProcessed(state.iterations() * wells);
    state.counters["wells"] = static_cast<double>(wells);
}
BENCHMARK(BM_StagesOnRunState)
    ->Arg(1'000)
    ->Arg(2'500)
    ->Arg(5'000)
    ->Arg(10'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace

BENCHMARK_MAIN();
