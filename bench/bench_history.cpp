// Figures for the analysis history:
//  - RecordLoad/sqlite, RecordLoad/postgres: 1 000 loads of the bundled ABI 7500 example
//    (17 KB of raw bytes, panes, QC marks, result rows) recorded one transaction each;
//    items_per_second is loads recorded per second. The SQLite file runs in WAL with
//    synchronous=FULL, as the program opens it. The PostgreSQL case needs a server: the URI in
//    TAMVERO_BENCH_PG (or TAMVERO_TEST_PG, which scripts/with-postgres sets); it is skipped
//    without one. Wall-clock time throughout: the disk's flushes are the cost.
//  - WindowLoad/plain and WindowLoad/recorded_sqlite: what one load in the window costs without
//    and with its record (the load keeps its bytes, the record is built and written); the
//    difference is the time recording adds to a window load.
//  - Verify/sqlite, Verify/postgres: `history verify` over a history of 10 000 analyses of the
//    example (made once per run, 10 000 transactions; with PostgreSQL's fsync as the server has
//    it): the hash chain walked and every analysis re-run, as the command does;
//    items_per_second is analyses verified per second. VerifyChainOnly: the chain, fields and
//    guards without re-running the analyses. TAMVERO_BENCH_ANALYSES sets another size (1 000
//    for the scale); TAMVERO_BENCH_SQLITE names the SQLite file of the big history, which is
//    kept and, when it is there already, verified as it is (made once for many runs, or for a
//    profile of `history verify --history FILE`).
//  - ListNewest50, ListSampleEverywhere, ListSampleNowhere on the same history: `history list`
//    of the newest 50, a --sample search that every analysis matches (10 000 listed), and one
//    that none matches (the whole history searched).
#include "core/load.h"
#include "history/history.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace tamvero;

namespace {

const QString kExample = QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt");

QString postgres_location() {
    const QString bench = qEnvironmentVariable("TAMVERO_BENCH_PG");
    return bench.isEmpty() ? qEnvironmentVariable("TAMVERO_TEST_PG") : bench;
}

std::unique_ptr<Outcome> load_example() {
    return std::make_unique<Outcome>(load(LoadRequest{kExample, {}, true}));
}

std::unique_ptr<history::History> open_or_skip(benchmark::State& state, const QString& location) {
    QString error;
    auto h = history::History::open(location, &error);
    if (!h) {
        state.SkipWithError(error.toUtf8().constData());
    }
    return h;
}

void record_loads(benchmark::State& state, const QString& location) {
    auto h = open_or_skip(state, location);
    if (!h) {
        return;
    }
    const auto loaded = load_example();
    const history::AnalysisRecord record = history::record_of_load(*loaded);
    for (auto _ : state) {
        if (!h->record_load(record)) {
            state.SkipWithError(h->error().toUtf8().constData());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RecordLoad_sqlite(benchmark::State& state) {
    QTemporaryDir dir;
    record_loads(state, dir.filePath(QStringLiteral("history.sqlite")));
}

void BM_RecordLoad_postgres(benchmark::State& state) {
    const QString location = postgres_location();
    if (location.isEmpty()) {
        state.SkipWithError("no PostgreSQL: set TAMVERO_BENCH_PG or run under scripts/with-postgres");
        return;
    }
    record_loads(state, location);
}

void BM_WindowLoad_plain(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(load_example());
    }
}

void BM_WindowLoad_recorded_sqlite(benchmark::State& state) {
    QTemporaryDir dir;
    auto h = open_or_skip(state, dir.filePath(QStringLiteral("history.sqlite")));
    if (!h) {
        return;
    }
    for (auto _ : state) {
        const auto loaded = load_example();
        if (!h->record_load(history::record_of_load(*loaded))) {
            state.SkipWithError(h->error().toUtf8().constData());
            return;
        }
    }
}

int history_size() {
    bool given = false;
    const int n = qEnvironmentVariableIntValue("TAMVERO_BENCH_ANALYSES", &given);
    return given && n > 0 ? n : 10000;
}

history::Filter newest(int n) {
    history::Filter f;
    f.limit = n;
    return f;
}

// The big histories, made once per run and closed before the application object goes.
std::map<QString, std::unique_ptr<history::History>>& big_histories() {
    static std::map<QString, std::unique_ptr<history::History>> made;
    return made;
}

// A history of history_size() analyses at location, made once per benchmark run (or by an
// earlier one, at TAMVERO_BENCH_SQLITE).
history::History* big_history(benchmark::State& state, const QString& location) {
    auto& h = big_histories()[location];
    if (h) {
        return h.get();
    }
    h = open_or_skip(state, location);
    if (!h) {
        return nullptr;
    }
    if (const auto ids = h->analysis_ids();
        ids && !ids->empty() && location == qEnvironmentVariable("TAMVERO_BENCH_SQLITE")) {
        return h.get(); // made by an earlier run
    }
    const auto loaded = load_example();
    const history::AnalysisRecord record = history::record_of_load(*loaded);
    for (int i = 0, n = history_size(); i < n; ++i) {
        if (!h->record_load(record)) {
            state.SkipWithError(h->error().toUtf8().constData());
            h.reset();
            return nullptr;
        }
    }
    return h.get();
}

QString sqlite_big_location() {
    const QString kept = qEnvironmentVariable("TAMVERO_BENCH_SQLITE");
    if (!kept.isEmpty()) {
        return kept;
    }
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("big.sqlite"));
}

QString postgres_big_location(benchmark::State& state) {
    const QString location = postgres_location();
    if (location.isEmpty()) {
        state.SkipWithError("no PostgreSQL: set TAMVERO_BENCH_PG or run under scripts/with-postgres");
    }
    return location;
}

void verify_history(benchmark::State& state, const QString& location, bool rerun) {
    history::History* h = location.isEmpty() ? nullptr : big_history(state, location);
    if (h == nullptr) {
        return;
    }
    QString reader_error;
    auto reader = history::History::open(location, &reader_error, history::Access::Read);
    if (!reader) {
        state.SkipWithError(reader_error.toUtf8().constData());
        return;
    }
    qint64 verified = 0;
    for (auto _ : state) {
        const auto report =
            rerun ? reader->verify([](const history::Verification& v) { benchmark::DoNotOptimize(v); }, {})
                  : reader->verify({}, {});
        if (!report || !report->problems.empty()) {
            state.SkipWithError("the history does not verify");
            return;
        }
        verified += report->analyses;
    }
    state.SetItemsProcessed(verified);
}

void BM_Verify_sqlite(benchmark::State& state) {
    verify_history(state, sqlite_big_location(), true);
}
void BM_Verify_postgres(benchmark::State& state) {
    verify_history(state, postgres_big_location(state), true);
}
void BM_VerifyChainOnly_sqlite(benchmark::State& state) {
    verify_history(state, sqlite_big_location(), false);
}
void BM_VerifyChainOnly_postgres(benchmark::State& state) {
    verify_history(state, postgres_big_location(state), false);
}

void list_history(benchmark::State& state, const QString& location, const history::Filter& filter) {
    history::History* h = location.isEmpty() ? nullptr : big_history(state, location);
    if (h == nullptr) {
        return;
    }
    for (auto _ : state) {
        const auto found = h->list(filter);
        if (!found) {
            state.SkipWithError(h->error().toUtf8().constData());
            return;
        }
        state.counters["listed"] = static_cast<double>(found->size());
    }
}

history::Filter by_sample(const QString& sample) {
    history::Filter f;
    f.sample = sample;
    return f;
}

void BM_ListNewest50_sqlite(benchmark::State& state) {
    list_history(state, sqlite_big_location(), newest(50));
}
void BM_ListNewest50_postgres(benchmark::State& state) {
    list_history(state, postgres_big_location(state), newest(50));
}
void BM_ListSampleEverywhere_sqlite(benchmark::State& state) {
    list_history(state, sqlite_big_location(), by_sample(QStringLiteral("ОБР-05")));
}
void BM_ListSampleEverywhere_postgres(benchmark::State& state) {
    list_history(state, postgres_big_location(state), by_sample(QStringLiteral("ОБР-05")));
}
void BM_ListSampleNowhere_sqlite(benchmark::State& state) {
    list_history(state, sqlite_big_location(), by_sample(QStringLiteral("нет такого")));
}
void BM_ListSampleNowhere_postgres(benchmark::State& state) {
    list_history(state, postgres_big_location(state), by_sample(QStringLiteral("нет такого")));
}

} // namespace

BENCHMARK(BM_Verify_sqlite)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyChainOnly_sqlite)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListNewest50_sqlite)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSampleEverywhere_sqlite)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSampleNowhere_sqlite)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Verify_postgres)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyChainOnly_postgres)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListNewest50_postgres)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSampleEverywhere_postgres)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSampleNowhere_postgres)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordLoad_sqlite)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordLoad_postgres)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowLoad_plain)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowLoad_recorded_sqlite)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // Qt's SQL drivers are plugins
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    big_histories().clear();
    benchmark::Shutdown();
    return 0;
}
