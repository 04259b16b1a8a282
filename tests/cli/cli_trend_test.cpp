// `qc-trend`: the controls' trend read back from a history that `analyze --history --lot` built
// from the fixture runs, on SQLite and on PostgreSQL.
#include "cli/cli.h"
#include "cli_run.h"
#include "support/history_backend.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace tamvero;
using tamvero::testing::Backend;
using tamvero::testing::ScratchHistory;

namespace {

QString fixture(const char* name) {
    return QStringLiteral(TAMVERO_TEST_DATA "/trend/") + QString::fromLatin1(name);
}

// Every "recorded_at" replaced by "*", after checking that it is a UTC moment with milliseconds.
QJsonValue without_moments(const QJsonValue& v, QStringList& moments) {
    if (v.isArray()) {
        QJsonArray out;
        for (const QJsonValue& item : v.toArray()) {
            out.push_back(without_moments(item, moments));
        }
        return out;
    }
    if (!v.isObject()) {
        return v;
    }
    QJsonObject out;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key() == QLatin1String("recorded_at")) {
            moments.push_back(it.value().toString());
            out.insert(it.key(), QStringLiteral("*"));
        } else {
            out.insert(it.key(), without_moments(it.value(), moments));
        }
    }
    return out;
}

class CliTrend : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        if (!scratch.ready()) {
            GTEST_SKIP() << "PostgreSQL is not running here";
        }
        // Lot A-17 for three runs, B-02 for the fourth (NTC amplified on L858R), A-17 again.
        const std::vector<std::pair<QString, QStringList>> batches = {
            {QStringLiteral("A-17"), {fixture("run1.txt"), fixture("run2.txt"), fixture("run3.txt")}},
            {QStringLiteral("B-02"), {fixture("run4.txt")}},
            {QStringLiteral("A-17"), {fixture("run5.txt")}},
        };
        for (const auto& [lot, files] : batches) {
            const CliRun r =
                run_cli(QStringList{"analyze", "--history", scratch.location(), "--lot", lot} + files);
            ASSERT_EQ(r.code, cli::EXIT_ALL_PASSED) << r.err.toStdString();
        }
    }
    ScratchHistory scratch{GetParam()};
};

TEST_P(CliTrend, JsonEqualsTheExpectationsWorkedOutByHand) {
    const CliRun r = run_cli({"qc-trend", "--history", scratch.location(), "--baseline", "3", "--json"});
    ASSERT_EQ(r.code, cli::EXIT_ALL_PASSED) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty());
    QFile f(fixture("qc_trend.expected.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonObject expected = QJsonDocument::fromJson(f.readAll(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();

    QStringList moments;
    const QJsonObject actual = without_moments(QJsonDocument::fromJson(r.out).object(), moments).toObject();
    EXPECT_EQ(actual, expected) << r.out.toStdString();
    const QRegularExpression utc(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    for (const QString& m : moments) {
        EXPECT_TRUE(utc.match(m).hasMatch()) << m.toStdString();
    }
}

TEST_P(CliTrend, OneTargetAPickedLotAndThePeriod) {
    // One target: its two series only (O is read for the ΔCq, not shown).
    const CliRun one =
        run_cli({"qc-trend", "--history", scratch.location(), "--target", "egfr ex19 delx", "--json"});
    ASSERT_EQ(one.code, cli::EXIT_ALL_PASSED) << one.err.toStdString();
    const QJsonArray targets = QJsonDocument::fromJson(one.out).object()["targets"].toArray();
    ASSERT_EQ(targets.size(), 1);
    EXPECT_EQ(targets[0]["target"].toString(), QStringLiteral("EGFREX19DELX"));
    EXPECT_EQ(targets[0]["series"].toArray().size(), 2);

    // Lot B-02 picked: its one run makes the baseline of every run, which cannot judge yet.
    const CliRun lot =
        run_cli({"qc-trend", "--history", scratch.location(), "--lot", "B-02", "--target", "O", "--json"});
    const QJsonObject o = QJsonDocument::fromJson(lot.out).object()["targets"][0]["series"][0].toObject();
    ASSERT_EQ(o["baselines"].toArray().size(), 1);
    EXPECT_EQ(o["baselines"][0]["lot"].toString(), QStringLiteral("B-02"));
    EXPECT_EQ(o["baselines"][0]["n"].toInt(), 1);
    EXPECT_EQ(o["runs"].toArray().size(), 5);

    // A period without runs: empty baselines, every point unjudged.
    const CliRun period = run_cli({"qc-trend", "--history", scratch.location(), "--from", "2001-01-01",
                                   "--to", "2001-12-31", "--target", "O", "--json"});
    const QJsonObject p = QJsonDocument::fromJson(period.out).object()["targets"][0]["series"][0].toObject();
    for (const QJsonValue& b : p["baselines"].toArray()) {
        EXPECT_EQ(b["n"].toInt(), 0);
    }

    // The text report names the violations.
    const CliRun text = run_cli({"qc-trend", "--history", scratch.location(), "--baseline", "3"});
    ASSERT_EQ(text.code, cli::EXIT_ALL_PASSED);
    EXPECT_TRUE(text.out.contains("run5.txt")) << text.out.toStdString();
    EXPECT_TRUE(QString::fromUtf8(text.out).contains(QStringLiteral("1-2s")));
    EXPECT_TRUE(QString::fromUtf8(text.out).contains(QStringLiteral("NTC амплифицировался")));
}

// --from and --to name whole days of the lab's calendar: the runs of the last day are in the
// baseline. All five runs were recorded today: A-17's four and B-02's one.
TEST_P(CliTrend, ThePeriodHoldsItsFirstAndItsLastDay) {
    const CliRun all = run_cli({"qc-trend", "--history", scratch.location(), "--target", "O", "--json"});
    ASSERT_EQ(all.code, cli::EXIT_ALL_PASSED) << all.err.toStdString();
    QSet<QDate> days;
    for (const QJsonValue run :
         QJsonDocument::fromJson(all.out).object()["targets"][0]["series"][0]["runs"].toArray()) {
        days.insert(
            QDateTime::fromString(run["recorded_at"].toString(), Qt::ISODateWithMs).toLocalTime().date());
    }
    ASSERT_EQ(days.size(), 1) << "the runs were recorded across midnight";
    const QDate day = *days.begin();
    const auto text = [](const QDate& d) { return d.toString(Qt::ISODate); };
    struct Case {
        QStringList period;
        int a17;
        int b02;
    };
    const Case cases[] = {
        {{"--to", text(day)}, 4, 1},
        {{"--from", text(day), "--to", text(day)}, 4, 1},
        {{"--from", text(day)}, 4, 1},
        {{"--to", text(day.addDays(-1))}, 0, 0},
        {{"--from", text(day.addDays(1))}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period.join(' ').toStdString());
        const CliRun r = run_cli(
            QStringList{"qc-trend", "--history", scratch.location(), "--target", "O", "--json"} + c.period);
        ASSERT_EQ(r.code, cli::EXIT_ALL_PASSED) << r.err.toStdString();
        std::map<QString, int> n;
        for (const QJsonValue b :
             QJsonDocument::fromJson(r.out).object()["targets"][0]["series"][0]["baselines"].toArray()) {
            n[b["lot"].toString()] = b["n"].toInt();
        }
        EXPECT_EQ(n, (std::map<QString, int>{{"A-17", c.a17}, {"B-02", c.b02}}));
    }
}

// --show-from and --show-to pick the days shown, both whole days included; the baseline and the
// rules stay the whole history's: all five runs were recorded today, so a period holding today
// shows exactly what the whole history does, and one without it shows nothing.
TEST_P(CliTrend, TheDaysShownCutTheRunsAndKeepTheJudgements) {
    const QStringList base = {"qc-trend", "--history", scratch.location(), "--baseline", "3"};
    const CliRun whole = run_cli(base + QStringList{"--json"});
    ASSERT_EQ(whole.code, cli::EXIT_ALL_PASSED) << whole.err.toStdString();
    const QDate day = QDateTime::fromString(QJsonDocument::fromJson(whole.out)
                                                .object()["targets"][0]["series"][0]["runs"][0]["recorded_at"]
                                                .toString(),
                                            Qt::ISODateWithMs)
                          .toLocalTime()
                          .date();
    const auto text = [](const QDate& d) { return d.toString(Qt::ISODate); };
    struct Case {
        QStringList shown;
        bool all; // today is shown
    };
    const Case cases[] = {
        {{"--show-from", text(day)}, true},
        {{"--show-to", text(day)}, true},
        {{"--show-from", text(day), "--show-to", text(day)}, true},
        {{"--show-from", text(day.addDays(-3)), "--show-to", text(day.addDays(3))}, true},
        {{"--show-to", text(day.addDays(-1))}, false},
        {{"--show-from", text(day.addDays(1))}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.join(' ').toStdString());
        const CliRun json = run_cli(base + c.shown + QStringList{"--json"});
        ASSERT_EQ(json.code, cli::EXIT_ALL_PASSED) << json.err.toStdString();
        EXPECT_EQ(json.out, c.all ? whole.out : QByteArray("{\"targets\":[]}\n"));
        const CliRun said = run_cli(base + c.shown);
        ASSERT_EQ(said.code, cli::EXIT_ALL_PASSED) << said.err.toStdString();
        if (c.all) {
            EXPECT_EQ(said.out, run_cli(base).out);
        } else {
            EXPECT_EQ(QString::fromUtf8(said.out),
                      QStringLiteral("За показанные дни в истории нет анализов со значениями контролей\n"));
        }
    }
}

QString pdftotext(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST_P(CliTrend, PdfReportHasAPagePerTargetWithItsViolationsAndTheFooterOnEveryPage) {
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("тренд.pdf"));
    const CliRun plain = run_cli({"qc-trend", "--history", scratch.location(), "--baseline", "3", "--json"});
    const CliRun r =
        run_cli({"qc-trend", "--history", scratch.location(), "--baseline", "3", "--json", "--pdf", pdf});
    ASSERT_EQ(r.code, cli::EXIT_ALL_PASSED) << r.err.toStdString();
    EXPECT_EQ(r.out, plain.out); // the JSON is the same with the report
    ASSERT_TRUE(QFile::exists(pdf));
    if (QStandardPaths::findExecutable("pdftotext").isEmpty()) {
        GTEST_SKIP() << "pdftotext is not installed";
    }
    QStringList pages = pdftotext(pdf).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.back().trimmed().isEmpty()) {
        pages.pop_back();
    }
    ASSERT_GE(pages.size(), 3);
    // Each target begins a page of its own, in catalogue order.
    const QStringList headings = {QStringLiteral("Мишень: O"), QStringLiteral("Мишень: EGFR ex19 delX"),
                                  QStringLiteral("Мишень: EGFR ex21 L858R")};
    int last_page = -1;
    for (const QString& heading : headings) {
        int at = -1;
        for (int i = 0; i < pages.size(); ++i) {
            if (pages[i].contains(heading)) {
                EXPECT_EQ(at, -1) << heading.toStdString() << " twice";
                at = i;
            }
        }
        ASSERT_GT(at, last_page) << heading.toStdString();
        last_page = at;
    }
    const QString text = pages.join(QLatin1Char('\n'));
    // Run 5 is beyond 2 SD of the first three runs' baseline on O, ex19 and L858R (mean Cq); on
    // L858R, where run 4 has no point, it follows run 3, beyond 2 SD of runs 1-2: 2-2s.
    EXPECT_EQ(
        text.count(QRegularExpression(QStringLiteral("^ *5 +\\S.* run5\\.txt .*1-2s \\(предупреждение\\)"),
                                      QRegularExpression::MultilineOption)),
        3)
        << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("(отклонить)")), 1) << text.toStdString();
    EXPECT_EQ(text.count(QRegularExpression(QStringLiteral("^ *5 +\\S.* run5\\.txt .*2-2s \\(отклонить\\)"),
                                            QRegularExpression::MultilineOption)),
              1)
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("NTC амплифицировался, точки нет: № 4 (run4.txt)")));
    EXPECT_TRUE(text.contains(QStringLiteral("базовая линия предварительная")));
    EXPECT_TRUE(text.contains(QStringLiteral("PKO: ΔCq к O: нарушений правил Вестгарда нет.")));
    // The footer on every page: its number, the program and the history it was read from.
    for (int i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_TRUE(pages[i].contains(QStringLiteral("Страница %1 из %2").arg(i + 1).arg(pages.size())));
        EXPECT_TRUE(pages[i].contains(QStringLiteral("отчёт составлен")));
        EXPECT_TRUE(pages[i].contains(QStringLiteral("История анализов: ")));
        EXPECT_TRUE(pages[i].contains(QStringLiteral("Отбор: базовая линия по 3 первым запускам")));
    }
}

TEST_P(CliTrend, PdfReportIsRefusedWhereItWouldDestroyDataOrCannotBeWritten) {
    QTemporaryDir dir;
    struct Case {
        QString path;
        const char* says;
        QString history = {}; // as given to --history: the scratch history unless named
    };
    QTemporaryDir links;
    const QString link = links.filePath(QStringLiteral("link.sqlite"));
    std::vector<Case> cases = {
        {dir.path(), "это папка, а не файл"},
        {dir.filePath(QStringLiteral("нет/отчёт.pdf")), "отчёт"},
    };
    if (GetParam() == Backend::Sqlite) {
        cases.push_back({scratch.location(), "это файл истории анализов"});
        // Given through a link, the history's journals lie beside the file the link leads to.
        ASSERT_TRUE(QFile::link(scratch.location(), link));
        for (const char* journal : {"-wal", "-shm", "-journal"}) {
            cases.push_back({scratch.location() + QLatin1String(journal), "это файл истории анализов", link});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QByteArray before;
        if (QFileInfo(c.path).isFile()) {
            QFile f(c.path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            before = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
        }
        const bool existed = QFileInfo::exists(c.path);
        const QString history = c.history.isEmpty() ? scratch.location() : c.history;
        const CliRun r = run_cli({"qc-trend", "--history", history, "--pdf", c.path});
        EXPECT_EQ(r.code, cli::EXIT_ANALYSIS_FAILED);
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(QFileInfo::exists(c.path), existed);
        if (!before.isEmpty()) {
            QFile f(c.path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256), before);
        }
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Backends, CliTrend, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         tamvero::testing::backend_name);

// One lot: five steady runs (ex19 PKO means 30.25, 30.35, 30.15, 30.30, 30.20: mean 30.25, SD
// 0.0791), the third loaded three times, a run whose ex19 PKO wells are Undetermined after it,
// then a jump to 31.55: 1.3 cycles, 16.4 SD of the runs before it. O is 24.25 in every run.
class CliTrendCounts : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        if (!scratch.ready()) {
            GTEST_SKIP() << "PostgreSQL is not running here";
        }
        const std::vector<const char*> files = {"steady1.txt", "steady2.txt", "steady3.txt",
                                                "steady3.txt", "steady3.txt", "no_cq.txt",
                                                "steady4.txt", "steady5.txt", "jump.txt"};
        for (const char* file : files) {
            loads.push_back(
                run_cli({"analyze", "--history", scratch.location(), "--lot", "L-1", fixture(file)}));
        }
    }
    ScratchHistory scratch{GetParam()};
    std::vector<CliRun> loads;
};

TEST_P(CliTrendCounts, NoCqRepeatsAndAJumpAreCountedAsTheyAre) {
    // The second and third loads of steady3.txt (record 3) say so.
    for (std::size_t i : {3u, 4u}) {
        EXPECT_TRUE(
            QString::fromUtf8(loads[i].err)
                .contains(QStringLiteral("tamvero-egfr-cli: Файл steady3.txt уже анализировался: № 3, ")))
            << loads[i].err.toStdString();
    }
    EXPECT_FALSE(loads[2].err.contains("уже анализировался"));

    const CliRun r =
        run_cli({"qc-trend", "--history", scratch.location(), "--target", "EGFREX19DELX", "--json"});
    ASSERT_EQ(r.code, cli::EXIT_ALL_PASSED) << r.err.toStdString();
    const QJsonArray series = QJsonDocument::fromJson(r.out).object()["targets"][0]["series"].toArray();
    ASSERT_EQ(series.size(), 2);
    const QJsonObject cq = series[0].toObject();
    ASSERT_EQ(cq["measure"].toString(), QStringLiteral("cq"));

    // One point per file: records 4 and 5 are repeats of record 3.
    const QJsonArray runs = cq["runs"].toArray();
    std::vector<int> ids;
    for (const QJsonValue& v : runs) {
        ids.push_back(v["id"].toInt());
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 6, 7, 8, 9}));
    const QJsonArray repeats = cq["repeats"].toArray();
    ASSERT_EQ(repeats.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(repeats[i]["id"].toInt(), 4 + i);
        EXPECT_EQ(repeats[i]["repeat_of"].toInt(), 3);
    }

    // The run without a Cq: a point of its own, in no figure.
    const QJsonObject none = runs[3].toObject();
    EXPECT_TRUE(none["no_cq"].toBool());
    EXPECT_TRUE(none["value"].isNull());
    EXPECT_TRUE(none["z"].isNull());
    EXPECT_EQ(none["violations"].toArray(), QJsonArray{});
    EXPECT_EQ(none["replicates"].toArray(), (QJsonArray{QJsonValue(), QJsonValue()}));
    const QJsonObject baseline = cq["baselines"][0].toObject();
    EXPECT_EQ(baseline["n"].toInt(), 6); // the five steady runs and the jump: accepted, with a Cq
    EXPECT_NEAR(baseline["mean"].toDouble(), (30.25 + 30.35 + 30.15 + 30.30 + 30.20 + 31.55) / 6, 1e-9);

    // The jump, judged against the five steady runs before it: a reject.
    const QJsonObject jump = runs[6].toObject();
    EXPECT_EQ(jump["judged_by"]["n"].toInt(), 5);
    EXPECT_NEAR(jump["judged_by"]["mean"].toDouble(), 30.25, 1e-9);
    EXPECT_NEAR(jump["judged_by"]["sd"].toDouble(), std::sqrt(0.025 / 4), 1e-9);
    EXPECT_NEAR(jump["z"].toDouble(), 1.3 / std::sqrt(0.025 / 4), 1e-6);
    EXPECT_TRUE(jump["violations"].toArray().contains(QStringLiteral("1-3s"))) << r.out.toStdString();
    // The run after the repeats is judged against the three steady runs before it, not five.
    EXPECT_EQ(runs[4]["judged_by"]["n"].toInt(), 3);

    // O never moved: an SD of 0 judges nothing.
    const CliRun o = run_cli({"qc-trend", "--history", scratch.location(), "--target", "O", "--json"});
    const QJsonObject o_series =
        QJsonDocument::fromJson(o.out).object()["targets"][0]["series"][0].toObject();
    EXPECT_TRUE(o_series["baselines"][0]["sd"].isNull()) << o.out.toStdString();
    for (const QJsonValue& v : o_series["runs"].toArray()) {
        EXPECT_TRUE(v["z"].isNull()) << o.out.toStdString();
    }

    // The text names the run without a Cq and the repeats in the program's words.
    const QString text = QString::fromUtf8(
        run_cli({"qc-trend", "--history", scratch.location(), "--target", "EGFREX19DELX"}).out);
    EXPECT_TRUE(text.contains(QStringLiteral("№ 6\t"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("no_cq.txt\tнет Cq\tвне расчёта"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("повторная загрузка файла запуска № 3"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("255"))) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, CliTrendCounts, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         tamvero::testing::backend_name);

TEST(CliTrendArguments, BadArgumentsAreUsageErrorsInRussian) {
    struct Case {
        QStringList args;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"qc-trend", "--target", "EGFR ex99"}, "неизвестная мишень: EGFR ex99"},
        {{"qc-trend", "--from", "16.12.2026"}, "дата --from должна быть в виде ГГГГ-ММ-ДД"},
        {{"qc-trend", "--from", "2026-02-01", "--to", "2026-01-01"}, "--to (2026-01-01) раньше --from"},
        {{"qc-trend", "--show-to", "2026-1-5"}, "дата --show-to должна быть в виде ГГГГ-ММ-ДД"},
        {{"qc-trend", "--show-from", "2026-02-01", "--show-to", "2026-01-01"},
         "--show-to (2026-01-01) раньше --show-from (2026-02-01)"},
        {{"qc-trend", "--show-from"}, "у параметра --show-from нет значения"},
        {{"qc-trend", "--baseline", "1"}, "не меньше 2: 1"},
        {{"qc-trend", "--baseline"}, "у параметра --baseline нет значения"},
        {{"qc-trend", "--lot", " "}, "серия набора (--lot) не может быть пустой"},
        {{"qc-trend", "--bogus"}, "неизвестный параметр: --bogus"},
        {{"qc-trend", "--pdf"}, "у параметра --pdf нет значения"},
        {{"qc-trend", "--pdf", ""}, "не указано имя файла отчёта (--pdf)"},
        {{"analyze", "--lot", "A-17", "x.txt"}, "серия набора (--lot) записывается в историю"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun r = run_cli(c.args);
        EXPECT_EQ(r.code, cli::EXIT_USAGE);
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

} // namespace
