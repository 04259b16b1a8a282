// Figures for the controls' trend:
//  - Trend/sqlite/N, Trend/postgres/N: `History::trend_runs` over N recorded analyses (three
//    targets each, 4 KB of stored export bytes per analysis beside them) and the judged series
//    built from them, as `qc-trend` and the window's trend do; N = 1 000 and 100 000. The rows
//    are put in with one transaction through a connection of the benchmark's own (the history's
//    own recording, one transaction and one link of the chain per load, would take hours for
//    100 000). Before the figures each size prints the query's plan (EXPLAIN): the trend is read
//    through the index analyses_trend and the key of control_values, never a scan of the rows
//    that hold the bytes. The PostgreSQL case needs a server: the URI in TAMVERO_BENCH_PG (or
//    TAMVERO_TEST_PG, which scripts/with-postgres sets); it is skipped without one.
//  - TrendRange/sqlite/N, TrendRange/postgres/N: the trend of one target over its last three
//    months (about 1 000 runs at either size: a run every 2 h 10 min), as the window and
//    `qc-trend` read a period: its runs, the few before it the rules look back on and the first
//    runs of each lot (the baselines), through the key of trend_points.
//  - AfterLoad/sqlite/N, AfterLoad/postgres/N: the check after a load (the rules the newest run
//    breaks, of all its targets), which must cost the same at any size of the history.
//  - WindowOpen/sqlite/N, WindowOpen/postgres/N: the trend window as the user opens it, from its
//    construction to its chart painted: shown at 1000 x 700, the history read on its own thread
//    (the targets, the first target's last three months with what their baselines and rules need),
//    the chart painted (grabbed); WindowOpenWhole the same with "весь период" picked (every run of
//    the target: the cost that grows with the history, only when asked for). The runs end now.
//  - TrendBuild/N: the series and the rules alone, from values in memory.
//  - PaintTrendChart: a Levey-Jennings chart of 1 000 runs (two lots, violations marked) painted
//    into a 1200 x 600 QImage.
#include "app/trend_dialog.h"
#include "core/catalogue.h"
#include "core/qc_trend.h"
#include "history/connection.h"
#include "history/history.h"
#include "history/location.h"
#include "history/trend_store.h"
#include "report/chart.h"
#include "report/fonts.h"
#include "report/trend_chart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>

using namespace tamvero;

namespace {

const QString DEL19 = QStringLiteral("EGFREX19DELX");
constexpr int RAW_BYTES = 4096;
constexpr qint64 RUN_SPACING_S = 7800;
const QString L858R = QStringLiteral("EGFREX21L858R");

QString postgres_location() {
    const QString bench = qEnvironmentVariable("TAMVERO_BENCH_PG");
    return bench.isEmpty() ? qEnvironmentVariable("TAMVERO_TEST_PG") : bench;
}

// The moment of the newest run of every history the benchmark makes: an hour before it started,
// so that the window's default (the last three months) shows the newest runs.
const QDateTime& newest_run() {
    static const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-3600);
    return at;
}

// n runs 2 h 10 min apart (1 000 of them make three months), the last one newest_run(), a new lot
// every 500, PKO's two replicates scattered around each target's Cq.
std::vector<trend::RecordedRun> made_up_runs(int n) {
    std::mt19937 random(42);
    std::normal_distribution<double> noise(0.0, 0.3);
    std::vector<trend::RecordedRun> runs;
    runs.reserve(static_cast<std::size_t>(n));
    const QDateTime start = newest_run().addSecs(-RUN_SPACING_S * (n - 1));
    for (int i = 0; i < n; ++i) {
        trend::RecordedRun r;
        r.id = i + 1;
        r.recorded_at = start.addSecs(RUN_SPACING_S * i);
        r.sha256 = QStringLiteral("%1").arg(i + 1, 64, 10, QLatin1Char('0'));
        r.file = QStringLiteral("run%1.txt").arg(i + 1);
        r.lot = QStringLiteral("L-%1").arg(i / 500);
        for (const auto& [target, cq] : {std::pair{TARGET_O, 24.5}, {DEL19, 30.5}, {L858R, 31.5}}) {
            r.controls.pko_cqs[target] = {cq + noise(random), cq + noise(random)};
            r.controls.accepted.insert(target);
        }
        runs.push_back(std::move(r));
    }
    return runs;
}

// A connection of the benchmark's own, opened as the location says and nothing more.
QSqlDatabase connect(const history::Location& l, const QString& name) {
    QString ignored;
    history::open_database(name, l, history::OpenMode::Plain, ignored);
    return QSqlDatabase::database(name, false);
}

// The plan of the trend's query, one line each.
void print_plan(QSqlDatabase& db, bool pg, int n) {
    QSqlQuery q(db);
    const QString explain = pg ? QStringLiteral("EXPLAIN ") : QStringLiteral("EXPLAIN QUERY PLAN ");
    if (!q.exec(explain + history::trend_query(pg))) {
        std::fprintf(stderr, "EXPLAIN failed: %s\n", qPrintable(q.lastError().text()));
        return;
    }
    std::fprintf(stderr, "-- plan of the trend query, %s, %d analyses:\n", pg ? "PostgreSQL" : "SQLite", n);
    while (q.next()) {
        // SQLite: id, parent, notused, detail; PostgreSQL: one column of text.
        std::fprintf(stderr, "   %s\n", qPrintable(q.value(pg ? 0 : 3).toString()));
    }
    if (!pg) {
        return;
    }
    // PostgreSQL reads every analysis anyway and may prefer the table's own rows to the index:
    // they are narrow, the exports' bytes lie apart in the TOAST table, which the query never
    // reads. The sizes show it, and the plan with the index for comparison.
    if (q.exec(QStringLiteral("SELECT pg_relation_size('analyses'), pg_total_relation_size('analyses')"
                              " - pg_relation_size('analyses') - pg_indexes_size('analyses')")) &&
        q.next()) {
        std::fprintf(stderr, "   analyses: %lld bytes in the rows, %lld in the TOAST table (the exports)\n",
                     q.value(0).toLongLong(), q.value(1).toLongLong());
    }
    QSqlQuery(db).exec(QStringLiteral("SET enable_seqscan = off"));
    if (q.exec(explain + history::trend_query(pg))) {
        std::fprintf(stderr, "-- the same with enable_seqscan = off:\n");
        while (q.next()) {
            std::fprintf(stderr, "   %s\n", qPrintable(q.value(0).toString()));
        }
    }
    QSqlQuery(db).exec(QStringLiteral("RESET enable_seqscan"));
}

// Puts n analyses with their control values into the history at location (made by the history
// itself first: its tables, guards and indexes).
bool fill(const QString& location, int n, QString* error) {
    const auto parsed = history::parse_location(location);
    if (!parsed.location) {
        *error = parsed.error;
        return false;
    }
    if (!history::History::open(location, error)) {
        return false;
    }
    const history::Location& l = *parsed.location;
    const bool pg = l.kind == history::Location::Kind::Postgres;
    const QString name = QStringLiteral("bench-fill");
    bool ok = false;
    {
        QSqlDatabase db = connect(l, name);
        ok = db.isOpen() && db.transaction();
        QSqlQuery a(db);
        QSqlQuery c(db);
        ok = ok &&
             a.prepare(QStringLiteral(
                 "INSERT INTO analyses (recorded_at, source_path, file_name, file_size, sha256, raw, "
                 "program_name,"
                 " program_version, program_revision, last_error, samples_pane, qc_pane, qc_marks, no_ntc,"
                 " no_repetitions_pko, good_targets, poor_targets, result_targets, kit_lot)"
                 " VALUES (?, ?, ?, 4096, ?, ?, 'bench', '1', 'r', 0, '', '', '[]', 0, 0, '[]', '[]', "
                 "'[]', ?)"
                 " RETURNING id")) &&
             c.prepare(
                 QStringLiteral("INSERT INTO control_values (analysis_id, target, accepted, ntc_amplified,"
                                " pko_cqs) VALUES (?, ?, 1, 0, ?)"));
        // Bytes that do not compress, as an export's would not to a run of one letter, and more of
        // them than PostgreSQL keeps in the row itself: they go to its TOAST table, as every real
        // export's (17 KB for the bundled example) does.
        QByteArray raw(RAW_BYTES, '\0');
        std::mt19937 random(7);
        for (char& b : raw) {
            b = static_cast<char>(random() & 0xff);
        }
        const std::vector<trend::RecordedRun> runs = made_up_runs(n);
        for (const trend::RecordedRun& r : runs) {
            if (!ok) {
                break;
            }
            raw[0] = static_cast<char>(r.id & 0xff);
            a.bindValue(0, r.recorded_at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
            a.bindValue(1, r.file);
            a.bindValue(2, r.file);
            a.bindValue(3, r.sha256);
            a.bindValue(4, raw);
            a.bindValue(5, r.lot);
            ok = a.exec() && a.next();
            const qint64 id = ok ? a.value(0).toLongLong() : 0;
            a.finish();
            for (const auto& [target, cqs] : r.controls.pko_cqs) {
                c.bindValue(0, id);
                c.bindValue(1, target);
                c.bindValue(2, QStringLiteral("[%1,%2]").arg(cqs[0], 0, 'g', 17).arg(cqs[1], 0, 'g', 17));
                ok = ok && c.exec();
            }
            QString why;
            ok =
                ok &&
                history::trend_store::insert_rows(
                    db, history::trend_store::rows_of(id, r.recorded_at, r.file, r.lot, {}, r.controls), why);
        }
        if (!ok) {
            *error = a.lastError().text() + c.lastError().text() + db.lastError().text();
            db.rollback();
        } else {
            ok = db.commit();
        }
        if (ok) {
            // The statistics the planner would have on a lab's server (autovacuum's work).
            QSqlQuery(db).exec(pg ? QStringLiteral("VACUUM ANALYZE") : QStringLiteral("ANALYZE"));
            print_plan(db, pg, n);
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// The history of n analyses at a location of its own, filled once for every benchmark of that size.
QString history_of(bool pg, int n, QString* error) {
    static std::map<std::pair<bool, int>, QString> made;
    static QTemporaryDir dir;
    if (auto it = made.find({pg, n}); it != made.end()) {
        return it->second;
    }
    QString location;
    if (!pg) {
        location = dir.filePath(QStringLiteral("history-%1.sqlite").arg(n));
    } else {
        const QString base = postgres_location();
        if (base.isEmpty()) {
            *error = QStringLiteral("no PostgreSQL: set TAMVERO_BENCH_PG or run under scripts/with-postgres");
            return {};
        }
        // A database of its own for each size, on the same server with the same options.
        const auto parsed = history::parse_location(base);
        if (!parsed.location) {
            *error = parsed.error;
            return {};
        }
        const QString database = QStringLiteral("tamvero_bench_trend_%1").arg(n);
        {
            QSqlDatabase admin = connect(*parsed.location, QStringLiteral("bench-admin"));
            if (admin.isOpen()) {
                QSqlQuery(admin).exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(database));
                QSqlQuery(admin).exec(QStringLiteral("CREATE DATABASE %1").arg(database));
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-admin"));
        QString uri = base;
        const qsizetype query = uri.indexOf(QLatin1Char('?'));
        const QString options = query >= 0 ? uri.mid(query) : QString();
        uri = uri.left(query >= 0 ? query : uri.size());
        location = uri.left(uri.lastIndexOf(QLatin1Char('/')) + 1) + database + options;
    }
    if (!fill(location, n, error)) {
        return {};
    }
    made[{pg, n}] = location;
    return location;
}

// What one benchmark reads and judges: the whole trend, one target's last three months, or the
// newest run's check after its load.
enum class Read { Whole, Range, AfterLoad };

// The history of the benchmark's size (its argument); empty, and the benchmark skipped, when it
// cannot be made.
QString history_for(benchmark::State& state, bool pg) {
    QString error;
    const QString location = history_of(pg, static_cast<int>(state.range(0)), &error);
    if (location.isEmpty()) {
        state.SkipWithError(error.toUtf8().constData());
    }
    return location;
}

void read_trend(benchmark::State& state, bool pg, Read read) {
    const int n = static_cast<int>(state.range(0));
    const QString location = history_for(state, pg);
    if (location.isEmpty()) {
        return;
    }
    QString error;
    auto h = history::History::open(location, &error, history::Access::Read);
    if (!h) {
        state.SkipWithError(error.toUtf8().constData());
        return;
    }
    const QDateTime last = newest_run();
    trend::Options options;
    if (read == Read::Range) {
        options.targets = {DEL19};
        options.shown_from = last.addMonths(-3);
    } else if (read == Read::AfterLoad) {
        options.targets = {TARGET_O, DEL19, L858R};
        options.shown_from = last;
        options.shown_until = last.addMSecs(1);
    }
    std::size_t points = 0;
    for (auto _ : state) {
        const auto runs = h->trend_runs(options);
        if (!runs || (read == Read::Whole && runs->size() != static_cast<std::size_t>(n))) {
            state.SkipWithError("the trend did not read every analysis");
            return;
        }
        const std::vector<trend::Series> trend = trend::build_trend(*runs, options);
        points = trend.empty() ? 0 : trend.front().points.size();
        if (read == Read::AfterLoad) {
            benchmark::DoNotOptimize(trend::run_violations(trend, n));
        }
        benchmark::DoNotOptimize(trend);
    }
    state.counters["points"] = static_cast<double>(points);
}

void BM_Trend_sqlite(benchmark::State& state) {
    read_trend(state, false, Read::Whole);
}
void BM_Trend_postgres(benchmark::State& state) {
    read_trend(state, true, Read::Whole);
}
void BM_TrendRange_sqlite(benchmark::State& state) {
    read_trend(state, false, Read::Range);
}
void BM_TrendRange_postgres(benchmark::State& state) {
    read_trend(state, true, Read::Range);
}
void BM_AfterLoad_sqlite(benchmark::State& state) {
    read_trend(state, false, Read::AfterLoad);
}
void BM_AfterLoad_postgres(benchmark::State& state) {
    read_trend(state, true, Read::AfterLoad);
}

// The trend window opened over the history, until its chart is painted.
void open_window(benchmark::State& state, bool pg, bool whole) {
    const QString location = history_for(state, pg);
    if (location.isEmpty()) {
        return;
    }
    std::size_t points = 0;
    for (auto _ : state) {
        TrendDialog dialog([&location] { return location; });
        dialog.resize(1000, 700);
        dialog.show();
        if (whole) {
            const QSignalBlocker block(dialog.shownPick());
            dialog.shownPick()->setCurrentIndex(
                dialog.shownPick()->findData(int(TrendDialog::ShownPick::Whole)));
        }
        dialog.refresh();
        while (dialog.reading()) {
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        if (!dialog.chart()->plan()) {
            state.SkipWithError(
                ("the window shows no chart: " + dialog.message()->text()).toUtf8().constData());
            return;
        }
        benchmark::DoNotOptimize(dialog.chart()->grab());
        points = dialog.trend().empty() ? 0 : dialog.trend().front().points.size();
    }
    state.counters["points"] = static_cast<double>(points);
}

void BM_WindowOpen_sqlite(benchmark::State& state) {
    open_window(state, false, false);
}
void BM_WindowOpen_postgres(benchmark::State& state) {
    open_window(state, true, false);
}
void BM_WindowOpenWhole_sqlite(benchmark::State& state) {
    open_window(state, false, true);
}

void BM_TrendBuild(benchmark::State& state) {
    const std::vector<trend::RecordedRun> runs = made_up_runs(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(trend::build_trend(runs));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PaintTrendChart(benchmark::State& state) {
    trend::Options options;
    options.targets = {TARGET_O};
    const std::vector<trend::Series> series = trend::build_trend(made_up_runs(1000), options);
    const ChartPlan plan = trend_chart_plan(series.front());
    QImage image(1200, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setFont(report_font(PDFFONTNAME, 9.0, false, false));
        benchmark::DoNotOptimize(paint(painter, QRectF(image.rect()), plan));
    }
    state.counters["points"] = static_cast<double>(series.front().points.size());
}

} // namespace

BENCHMARK(BM_Trend_sqlite)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trend_postgres)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrendRange_sqlite)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrendRange_postgres)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AfterLoad_sqlite)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(50)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AfterLoad_postgres)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(50)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowOpen_sqlite)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowOpen_postgres)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowOpenWhole_sqlite)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrendBuild)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintTrendChart)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv); // the window and the chart's fonts; Qt's SQL drivers are plugins
    register_report_fonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
