// The command line's history: `analyze --history` records every file and protocol, the history
// commands read it back, and a history that cannot be written never stops the analysis.
#include "cli/cli.h"
#include "cli_run.h"
#include "core/file_name.h"
#include "support/history_backend.h"
#include "support/moved_moment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

using namespace tamvero;
using tamvero::testing::Backend;
using tamvero::testing::ScratchHistory;

namespace {

const QString kPassing = QStringLiteral(TAMVERO_TEST_DATA "/analysis/passing_run.txt");
const QString kFailing = QStringLiteral(TAMVERO_TEST_DATA "/analysis/no_header.txt");

QString sha256_of_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

std::vector<QJsonObject> json_lines(const QByteArray& out) {
    std::vector<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        if (!line.isEmpty()) {
            objects.push_back(QJsonDocument::fromJson(line).object());
        }
    }
    return objects;
}

class CliHistory : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        if (!scratch.ready()) {
            GTEST_SKIP() << "PostgreSQL is not running here";
        }
    }
    ScratchHistory scratch{GetParam()};
    QTemporaryDir dir;
};

TEST_P(CliHistory, AnalyzeRecordsTheLoadAndEachProtocolWithItsHash) {
    const QString summary = dir.filePath("summary.pdf");
    const QString per_sample = dir.filePath("per-sample.pdf");
    const CliRun r = run_cli({"analyze", "--history", scratch.location(), kPassing, "--summary-pdf", summary,
                              "--per-sample-pdf", per_sample, "--operator", " О'Нил; DROP TABLE x ", "--date",
                              "2024-5-14"});
    ASSERT_EQ(r.code, cli::EXIT_ALL_PASSED) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();

    const CliRun shown = run_cli({"history", "show", "1", "--json", "--history", scratch.location()});
    ASSERT_EQ(shown.code, 0) << shown.err.toStdString();
    const QJsonObject record = QJsonDocument::fromJson(shown.out).object();
    EXPECT_EQ(record["id"].toInteger(), 1);
    EXPECT_EQ(record["source"]["sha256"].toString(), sha256_of_file(kPassing));
    const QJsonArray files = record["written_files"].toArray();
    ASSERT_EQ(files.size(), 2);
    struct Expected {
        const char* kind;
        QString path;
    };
    const Expected expected[] = {{"summary_pdf", summary}, {"per_sample_pdf", per_sample}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].kind);
        const QJsonObject f = files[i].toObject();
        EXPECT_EQ(f["kind"].toString(), QString::fromLatin1(expected[i].kind));
        EXPECT_EQ(f["path"].toString(), expected[i].path);
        EXPECT_EQ(f["sha256"].toString(), sha256_of_file(expected[i].path));
        EXPECT_EQ(f["operator"].toString(), QStringLiteral("О'Нил; DROP TABLE x"));
        EXPECT_EQ(f["test_date"].toString(), QStringLiteral("2024-5-14"));
    }
}

TEST_P(CliHistory, ListPrintsWhatAnalyzePrintedNewestFirst) {
    const CliRun analyzed =
        run_cli({"analyze", "--json", "--history", scratch.location(), kPassing, kFailing});
    ASSERT_EQ(analyzed.code, cli::EXIT_ANALYSIS_FAILED) << analyzed.err.toStdString();
    const std::vector<QJsonObject> printed = json_lines(analyzed.out);
    ASSERT_EQ(printed.size(), 2u);

    const CliRun listed = run_cli({"history", "list", "--json", "--history", scratch.location()});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    std::vector<QJsonObject> stored = json_lines(listed.out);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["id"].toInteger(), 2);
    EXPECT_EQ(stored[1]["id"].toInteger(), 1);
    // The same object, plus where it lies in the history; the load's notices and control failures
    // as analyze printed them.
    for (int i = 0; i < 2; ++i) {
        QJsonObject s = stored[1 - i];
        QJsonObject p = printed[i];
        EXPECT_FALSE(s.take("recorded_at").toString().isEmpty());
        s.remove("id");
        // No lot was given, neither with the load nor after it.
        EXPECT_TRUE(s.take("kit_lot").isNull());
        EXPECT_EQ(s.take("kit_lot_given_later"), QJsonValue(QJsonArray()));
        // Added by the list: the QC outcome in a word (the passing run passes every target).
        EXPECT_EQ(s.take("qc_outcome").toString(),
                  i == 0 ? QStringLiteral("passed") : QStringLiteral("failed"));
        for (const char* key : {"notices", "qc_failures"}) {
            const QJsonValue at_load = p.take(QLatin1String(key));
            EXPECT_TRUE(at_load.isArray()) << key;
            EXPECT_EQ(s.take(QLatin1String(key)), at_load) << key;
        }
        EXPECT_EQ(s, p) << QJsonDocument(s).toJson().toStdString();
    }

    const CliRun by_sample =
        run_cli({"history", "list", "--sample", "S2", "--json", "--history", scratch.location()});
    ASSERT_EQ(by_sample.code, 0);
    const auto found = json_lines(by_sample.out);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["id"].toInteger(), 1);
}

// A run whose NTC amplified on one target passes with LAST_ERROR 0 like a clean one; the list
// says which targets it could not call, and keeps where the file lies however it was named.
TEST_P(CliHistory, ListMarksAPartlyPassedRunAndKeepsTheFilesWholePath) {
    const QString data = QStringLiteral(TAMVERO_TEST_DATA);
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(data + QStringLiteral("/notices")));
    const CliRun analyzed =
        run_cli({"analyze", "--history", scratch.location(), kPassing, "ntc_on_l858r.txt"});
    QDir::setCurrent(before);
    ASSERT_EQ(analyzed.code, cli::EXIT_ALL_PASSED) << analyzed.err.toStdString();

    const CliRun listed = run_cli({"history", "list", "--history", scratch.location()});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    const QStringList lines = QString::fromUtf8(listed.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    const QStringList partial = lines[0].split(QLatin1Char('\t'));
    ASSERT_EQ(partial.size(), 6) << lines[0].toStdString();
    EXPECT_EQ(partial[2], data + QStringLiteral("/notices/ntc_on_l858r.txt"));
    EXPECT_EQ(partial[3], QStringLiteral("0"));
    EXPECT_EQ(partial[5], QStringLiteral("частично пройден: не прошли контроль EGFR ex21 L858R"));
    EXPECT_EQ(lines[1].split(QLatin1Char('\t')).size(), 5) << "a clean run as before";

    const CliRun json = run_cli({"history", "list", "--json", "--history", scratch.location()});
    const std::vector<QJsonObject> stored = json_lines(json.out);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["qc_outcome"].toString(), QStringLiteral("partially_passed"));

    // The file given by a relative name is re-run from the whole path it was recorded under: its
    // panes name it so, and the history proves itself.
    EXPECT_NE(
        stored[0]["samples_pane"].toString().indexOf(data + QStringLiteral("/notices/ntc_on_l858r.txt")), -1);
    const CliRun verified = run_cli({"history", "verify", "--history", scratch.location()});
    EXPECT_EQ(verified.code, 0) << verified.out.toStdString() << verified.err.toStdString();
}

TEST_P(CliHistory, ShowPrintsTheNoticesTheFailedControlsAndEachFilesIssue) {
    const QString cut = QStringLiteral(TAMVERO_TEST_DATA "/notices/cut_in_row.txt");
    const QString ntc = QStringLiteral(TAMVERO_TEST_DATA "/notices/ntc_on_l858r.txt");
    const QString first = dir.filePath("first.pdf");
    ASSERT_EQ(run_cli({"analyze", "--history", scratch.location(), cut}).code, cli::EXIT_ALL_PASSED);
    ASSERT_EQ(run_cli({"analyze", "--history", scratch.location(), ntc, "--summary-pdf", first, "--operator",
                       "Иванова", "--date", "2024-05-14"})
                  .code,
              cli::EXIT_ALL_PASSED);
    // A reissue of analysis 2, as the window's history view records it.
    {
        QString error;
        auto h = history::History::open(scratch.location(), &error);
        ASSERT_TRUE(h) << error.toStdString();
        const auto again = history::written_file_of(2, "summary_pdf", first, "Петрова", "2024-06-01", 2);
        ASSERT_TRUE(again && h->record_written_file(*again)) << h->error().toStdString();
    }

    const CliRun notices = run_cli({"history", "show", "1", "--history", scratch.location()});
    ASSERT_EQ(notices.code, 0) << notices.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(notices.out).contains(QStringLiteral("-- Замечания к данным\n")))
        << notices.out.toStdString();
    EXPECT_TRUE(
        QString::fromUtf8(notices.out).contains(QStringLiteral("-- Мишени, не прошедшие контроль\nнет\n")))
        << notices.out.toStdString();

    const CliRun text = run_cli({"history", "show", "2", "--history", scratch.location()});
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(text.out).contains(
        QStringLiteral("-- Мишени, не прошедшие контроль\nEGFREX21L858R\tконтроль NTC: ")))
        << text.out.toStdString();
    const QStringList lines = QString::fromUtf8(text.out).split(QLatin1Char('\n'));
    const auto at = lines.indexOf(QStringLiteral("-- Записанные файлы"));
    ASSERT_GE(at, 0) << text.out.toStdString();
    ASSERT_GT(lines.size(), at + 2);
    EXPECT_EQ(lines[at + 1].split(QLatin1Char('\t')).size(), 6) << "a first issue as before";
    EXPECT_TRUE(lines[at + 2].endsWith(QStringLiteral("\t2024-06-01\tповторная выдача по анализу № 2")))
        << lines[at + 2].toStdString();

    const CliRun json = run_cli({"history", "show", "2", "--json", "--history", scratch.location()});
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    const QJsonObject record = QJsonDocument::fromJson(json.out).object();
    ASSERT_EQ(record["qc_failures"].toArray().size(), 1);
    EXPECT_EQ(record["qc_failures"][0]["target"].toString(), QStringLiteral("EGFREX21L858R"));
    EXPECT_EQ(record["qc_failures"][0]["control"].toString(), QStringLiteral("NTC"));
    EXPECT_TRUE(record["notices"].isArray());
    const QJsonArray files = record["written_files"].toArray();
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(files[0]["reissue_of"].isNull());
    EXPECT_EQ(files[1]["reissue_of"].toInteger(), 2);
}

// A name may hold a per cent sign and a digit ("run%1.txt", a lot "A%1"): every line and message
// shows it as it is, and the numbers after it stay in their own places.
TEST_P(CliHistory, NamesHoldingPlaceholderLikeTextAreShownAsTheyAre) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run%1.txt"));
    ASSERT_TRUE(QFile::copy(kPassing, path));
    for (int i = 0; i < 2; ++i) {
        const CliRun r = run_cli({"analyze", "--history", scratch.location(), "--lot", "A%1", path});
        ASSERT_EQ(r.code, cli::EXIT_ALL_PASSED) << r.err.toStdString();
        if (i == 1) {
            EXPECT_TRUE(
                QString::fromUtf8(r.err).contains(QStringLiteral("Файл run%1.txt уже анализировался: № 1, ")))
                << r.err.toStdString();
        }
    }
    const CliRun listed = run_cli({"history", "list", "--history", scratch.location()});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    for (const QString& line : QString::fromUtf8(listed.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList columns = line.split(QLatin1Char('\t'));
        ASSERT_EQ(columns.size(), 5) << line.toStdString();
        EXPECT_EQ(columns[2], path);
        EXPECT_EQ(columns[3], QStringLiteral("0"));
        EXPECT_EQ(columns[4], QStringLiteral("NTC, PKO, S1, S2, S3"));
    }
    const CliRun trend = run_cli({"qc-trend", "--history", scratch.location(), "--target", "O"});
    ASSERT_EQ(trend.code, 0) << trend.err.toStdString();
    const QString charted = QString::fromUtf8(trend.out);
    EXPECT_TRUE(
        charted.contains(QStringLiteral("Базовая линия (серия A%1): среднее 24,25, SD —, запусков 1")))
        << charted.toStdString();
    EXPECT_TRUE(charted.contains(QStringLiteral("\trun%1.txt\tповторная загрузка файла запуска № 1\n")))
        << charted.toStdString();

    {
        QSqlDatabase db = scratch.second_connection();
        QSqlQuery q(db);
        const bool pg = GetParam() == Backend::Postgres;
        ASSERT_TRUE(
            q.exec(pg ? "DROP TRIGGER analyses_append_only ON analyses" : "DROP TRIGGER analyses_no_update"));
        ASSERT_TRUE(q.exec("UPDATE analyses SET program_version = '0' WHERE id = 1"));
    }
    const CliRun altered = run_cli({"history", "verify", "--history", scratch.location()});
    EXPECT_EQ(altered.code, 1);
    EXPECT_TRUE(QString::fromUtf8(altered.out)
                    .contains(QStringLiteral("№ 1 (%1): поле program_version не совпадает с записанным в "
                                             "цепочке (звено № 2)")
                                  .arg(path)))
        << altered.out.toStdString();
}

TEST_P(CliHistory, VerifyIsCleanUntilARecordIsAlteredBehindTheProgramsBack) {
    ASSERT_EQ(run_cli({"analyze", "--history", scratch.location(), kPassing}).code, 0);
    ASSERT_EQ(run_cli({"analyze", "--history", scratch.location(), kFailing}).code,
              cli::EXIT_ANALYSIS_FAILED);
    const CliRun clean = run_cli({"history", "verify", "--history", scratch.location()});
    EXPECT_EQ(clean.code, 0) << clean.out.toStdString();
    EXPECT_TRUE(clean.out.contains(QStringLiteral("Проверено записей: 2, с расхождениями: 0").toUtf8()))
        << clean.out.toStdString();

    {
        QSqlDatabase db = scratch.second_connection();
        QSqlQuery q(db);
        const bool pg = GetParam() == Backend::Postgres;
        ASSERT_TRUE(
            q.exec(pg ? "DROP TRIGGER analyses_append_only ON analyses" : "DROP TRIGGER analyses_no_update"));
        ASSERT_TRUE(q.exec("UPDATE analyses SET last_error = 0 WHERE id = 2"));
    }
    const CliRun altered = run_cli({"history", "verify", "--history", scratch.location()});
    EXPECT_EQ(altered.code, 1);
    const QString text = QString::fromUtf8(altered.out);
    EXPECT_TRUE(text.contains(
        QStringLiteral("№ 2 (%1): повторный анализ расходится с записью: LAST_ERROR").arg(kFailing)))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("№ 1 ("))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("с расхождениями: 1")));
}

// Every protocol and export carries the chain's head as it stood when it was written: after its
// analysis was recorded, before the files of the command and their links (made with each written
// file's hash). The short form
// a protocol's page shows proves the history up to it: it is missed once the newest analysis and
// its links are deleted, which a plain verify cannot see.
TEST_P(CliHistory, EveryFileCarriesTheChainHeadAndAPagesShortFormProvesTheHistoryUpToIt) {
    if (QStandardPaths::findExecutable("pdftotext").isEmpty()) {
        GTEST_SKIP() << "pdftotext is not installed";
    }
    ASSERT_EQ(run_cli({"analyze", "--history", scratch.location(), kPassing}).code, cli::EXIT_ALL_PASSED);
    const QString pdf = dir.filePath("summary.pdf");
    const QString fhir = dir.filePath("bundle.json");
    const QString csv = dir.filePath("results.csv");
    const CliRun written =
        run_cli({"analyze", "--history", scratch.location(), kPassing, "--summary-pdf", pdf, "--fhir", fhir,
                 "--csv", csv, "--operator", "Иванова", "--date", "2024-05-14"});
    ASSERT_EQ(written.code, cli::EXIT_ALL_PASSED) << written.err.toStdString();

    // The links as the database holds them: the second analysis, then its three files.
    struct Link {
        qint64 position;
        QString kind;
        qint64 record_id;
        QString sha256;
    };
    std::vector<Link> links;
    {
        QSqlDatabase db = scratch.second_connection();
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("SELECT position, kind, record_id, sha256 FROM record_chain ORDER BY position"));
        while (q.next()) {
            links.push_back({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toLongLong(),
                             q.value(3).toString()});
        }
    }
    ASSERT_GE(links.size(), 4u);
    const Link& analysis = links[links.size() - 4];
    ASSERT_EQ(analysis.kind, "analysis");
    ASSERT_EQ(analysis.record_id, 2);

    QProcess text;
    text.start("pdftotext", {"-enc", "UTF-8", pdf, "-"});
    ASSERT_TRUE(text.waitForFinished(60000));
    const QString page = QString::fromUtf8(text.readAllStandardOutput());
    const QString short_head = QStringLiteral("%1:%2").arg(analysis.position).arg(analysis.sha256.left(16));
    EXPECT_TRUE(page.contains("Исходный файл: passing_run.txt · Голова цепочки истории: " + short_head))
        << page.toStdString();

    QFile bundle(fhir);
    ASSERT_TRUE(bundle.open(QIODevice::ReadOnly));
    QJsonObject head;
    for (const QJsonValue entry : QJsonDocument::fromJson(bundle.readAll())["entry"].toArray()) {
        const QJsonObject resource = entry["resource"].toObject();
        if (resource["resourceType"] == "Provenance") {
            head = resource["extension"][0].toObject();
        }
    }
    EXPECT_EQ(head["url"], "https://id.tamvero-egfr.org/StructureDefinition/history-chain-head");
    EXPECT_EQ(head["extension"][0]["valueInteger"].toInteger(), analysis.position);
    EXPECT_EQ(head["extension"][1]["valueString"].toString(), analysis.sha256);
    QFile table(csv);
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = table.readAll().split('\n');
    ASSERT_GE(rows.size(), 2);
    EXPECT_TRUE(rows[1].trimmed().endsWith(
        QStringLiteral(";%1:%2").arg(analysis.position).arg(analysis.sha256).toUtf8()))
        << rows[1].toStdString();

    const CliRun clean =
        run_cli({"history", "verify", "--history", scratch.location(), "--head", short_head});
    EXPECT_EQ(clean.code, 0) << clean.out.toStdString() << clean.err.toStdString();

    // The newest analysis, its files and their links deleted behind the program's back, the
    // guards put back as they were.
    {
        QSqlDatabase db = scratch.second_connection();
        QSqlQuery q(db);
        const bool pg = GetParam() == Backend::Postgres;
        const QStringList tables = {"written_files",    "trend_points", "control_values", "result_rows",
                                    "analysis_samples", "analyses",     "record_chain"};
        QStringList guards;
        if (pg) {
            for (const QString& t : tables) {
                ASSERT_TRUE(q.exec("ALTER TABLE " + t + " DISABLE TRIGGER ALL")) << t.toStdString();
            }
        } else {
            ASSERT_TRUE(q.exec("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'"));
            QStringList names;
            while (q.next()) {
                names.push_back(q.value(0).toString());
                guards.push_back(q.value(1).toString());
            }
            for (const QString& name : names) {
                ASSERT_TRUE(q.exec("DROP TRIGGER " + name));
            }
        }
        for (const QString& t : tables.mid(0, 6)) {
            ASSERT_TRUE(
                q.exec("DELETE FROM " + t + (t == "analyses" ? " WHERE id = 2" : " WHERE analysis_id = 2")))
                << t.toStdString();
        }
        ASSERT_TRUE(
            q.exec(QStringLiteral("DELETE FROM record_chain WHERE position >= %1").arg(analysis.position)));
        for (const QString& t : pg ? tables : QStringList{}) {
            ASSERT_TRUE(q.exec("ALTER TABLE " + t + " ENABLE TRIGGER ALL"));
        }
        for (const QString& sql : guards) {
            ASSERT_TRUE(q.exec(sql));
        }
    }
    const CliRun plain = run_cli({"history", "verify", "--history", scratch.location()});
    EXPECT_EQ(plain.code, 0) << "the chain's known limit: " << plain.out.toStdString();
    const CliRun anchored =
        run_cli({"history", "verify", "--history", scratch.location(), "--head", short_head});
    EXPECT_EQ(anchored.code, 1) << anchored.out.toStdString();
    EXPECT_TRUE(anchored.out.contains(QStringLiteral("звена %1 в цепочке нет").arg(short_head).toUtf8()))
        << anchored.out.toStdString();
}

TEST_P(CliHistory, UnreachableHistoryLeavesAnalysisAndProtocolsWorking) {
    QString location;
    if (GetParam() == Backend::Sqlite) {
        QFile plain(dir.filePath("plain"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        plain.close();
        location = dir.filePath("plain/history.sqlite"); // a folder that cannot be
    } else {
        location = QStringLiteral("postgresql://postgres@%1:5432/tamvero")
                       .arg(QString(QUrl::toPercentEncoding(dir.path()))); // no server there
    }
    const QString summary = dir.filePath("summary.pdf");
    const CliRun r = run_cli({"analyze", "--json", "--history", location, kPassing, "--summary-pdf", summary,
                              "--operator", "Иванова", "--date", "2024-05-14"});
    EXPECT_EQ(r.code, cli::EXIT_HISTORY_FAILED);
    EXPECT_EQ(json_lines(r.out).size(), 1u);
    EXPECT_EQ(json_lines(r.out).front()["last_error"].toInt(), 0);
    EXPECT_TRUE(QFile::exists(summary));
    EXPECT_TRUE(r.err.startsWith("tamvero-egfr-cli: Не удалось открыть")) << r.err.toStdString();

    // Without --history nothing is recorded and nothing is said.
    const CliRun quiet = run_cli({"analyze", kPassing});
    EXPECT_EQ(quiet.code, cli::EXIT_ALL_PASSED);
    EXPECT_TRUE(quiet.err.isEmpty());

    const CliRun listed = run_cli({"history", "list", "--history", location});
    EXPECT_EQ(listed.code, cli::EXIT_HISTORY_FAILED);
    EXPECT_FALSE(listed.err.isEmpty());
}

// A name with an escape sequence, a tab, a line end and bytes that are not UTF-8 is read by its
// bytes, recorded so that they can be told, and never reaches the terminal raw; the history's
// list keeps one record per line and verifies clean.
TEST_P(CliHistory, ANameOfControlCharactersAndForeignBytesIsReadRecordedAndShownVisibly) {
    const QByteArray native = QFile::encodeName(dir.path()) + "/run\x1b[2J\tone\ntwo\xff.txt";
    ASSERT_TRUE(QFile::copy(kPassing, dir.filePath("plain.txt")));
    ASSERT_EQ(std::rename(QFile::encodeName(dir.filePath("plain.txt")).constData(), native.constData()), 0);
    const QString name = decode_file_name(native);
    // Qt cannot name such a file to remove it with the folder.
    const auto remove = qScopeGuard([&native] { ::unlink(native.constData()); });
    const QString shown = dir.path() + QStringLiteral("/run\\x1B[2J\\x09one\\x0Atwo\\xFF.txt");

    const CliRun analyzed = run_cli({"analyze", "--history", scratch.location(), name});
    ASSERT_EQ(analyzed.code, cli::EXIT_ALL_PASSED) << analyzed.err.toStdString();
    EXPECT_FALSE(analyzed.out.contains('\x1b'));
    EXPECT_TRUE(analyzed.out.contains(("Загружен файл " + shown + "\n").toUtf8()))
        << analyzed.out.toStdString();

    const CliRun listed = run_cli({"history", "list", "--history", scratch.location()});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    EXPECT_EQ(listed.out.count('\n'), 1) << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains(shown.toUtf8())) << listed.out.toStdString();

    const CliRun json = run_cli({"history", "show", "1", "--json", "--history", scratch.location()});
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    const QJsonObject record = QJsonDocument::fromJson(json.out).object();
    EXPECT_EQ(record["source"]["path"].toString(),
              dir.path() + QStringLiteral("/run\x1b[2J\tone\ntwo\\xFF.txt"));

    const CliRun verified = run_cli({"history", "verify", "--history", scratch.location()});
    EXPECT_EQ(verified.code, 0) << verified.out.toStdString() << verified.err.toStdString();

    // Given by its name in the current folder, it is recorded under the same whole path.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const CliRun relative = run_cli(
        {"analyze", "--history", scratch.location(), decode_file_name("run\x1b[2J\tone\ntwo\xff.txt")});
    QDir::setCurrent(before);
    EXPECT_EQ(relative.code, cli::EXIT_ALL_PASSED)
        << relative.out.toStdString() << relative.err.toStdString();
    EXPECT_TRUE(relative.out.contains(("Загружен файл " + shown + "\n").toUtf8()))
        << relative.out.toStdString();

    // What is written must be text: an output name that is not UTF-8 would land elsewhere.
    const QString pdf = decode_file_name(QFile::encodeName(dir.path()) + "/out\xff.pdf");
    const CliRun refused =
        run_cli({"analyze", name, "--summary-pdf", pdf, "--operator", "О", "--date", "2024-05-14"});
    EXPECT_EQ(refused.code, cli::EXIT_USAGE);
    EXPECT_TRUE(refused.err.contains("не в кодировке UTF-8")) << refused.err.toStdString();
    EXPECT_NE(::access(encode_file_name(pdf).constData(), F_OK), 0);
}

// A small history of three analyses in two lots: one given with the load (--lot), one given after
// it (a record of its own), one without. Each analysis shows its own lot, the trend takes the lot
// given later, and a lot altered behind the program's back is named by verify.
TEST_P(CliHistory, EachAnalysisKeepsItsOwnLotAndALotGivenLaterIsARecordOfTheChain) {
    const QString h = scratch.location();
    ASSERT_EQ(run_cli({"analyze", "--history", h, "--lot", " Л-2404 ", kPassing}).code, 0);
    ASSERT_EQ(run_cli({"analyze", "--history", h, kPassing}).code, 0);
    ASSERT_EQ(run_cli({"analyze", "--history", h, kPassing}).code, 0);
    {
        QString error;
        auto db = history::History::open(h, &error);
        ASSERT_TRUE(db) << error.toStdString();
        ASSERT_TRUE(db->record_kit_lot(2, QStringLiteral("Л-2405"))) << db->error().toStdString();
    }
    struct Case {
        int id;
        const char* line; // history show
        QJsonValue lot;   // history show --json
        int given_later;
    };
    const std::vector<Case> cases = {
        {1, "Серия набора: Л-2404\n", QJsonValue(QStringLiteral("Л-2404")), 0},
        {2, "Серия набора: Л-2405\n", QJsonValue(QStringLiteral("Л-2405")), 1},
        {3, "Серия набора: не указана\n", QJsonValue(QJsonValue::Null), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const CliRun text = run_cli({"history", "show", QString::number(c.id), "--history", h});
        EXPECT_TRUE(text.out.contains(c.line)) << text.out.toStdString();
        EXPECT_EQ(text.out.contains("Серия набора указана после загрузки (UTC "), c.given_later > 0);
        const QJsonObject json =
            QJsonDocument::fromJson(
                run_cli({"history", "show", QString::number(c.id), "--json", "--history", h}).out)
                .object();
        EXPECT_EQ(json["kit_lot"], c.lot);
        EXPECT_EQ(json["kit_lot_given_later"].toArray().size(), c.given_later);
    }
    const CliRun trend = run_cli({"qc-trend", "--history", h, "--lot", "Л-2405", "--json"});
    EXPECT_EQ(trend.code, 0) << trend.err.toStdString();
    EXPECT_TRUE(trend.out.contains("Л-2405")) << trend.out.toStdString();

    const CliRun clean = run_cli({"history", "verify", "--history", h});
    EXPECT_EQ(clean.code, 0) << clean.out.toStdString();
    {
        QSqlDatabase db = scratch.second_connection();
        QSqlQuery q(db);
        const bool pg = GetParam() == Backend::Postgres;
        ASSERT_TRUE(
            q.exec(pg ? "DROP TRIGGER kit_lots_append_only ON kit_lots" : "DROP TRIGGER kit_lots_no_update"))
            << q.lastError().text().toStdString();
        ASSERT_TRUE(q.exec("UPDATE kit_lots SET kit_lot = 'Л-2404' WHERE id = 1"));
    }
    const CliRun altered = run_cli({"history", "verify", "--history", h});
    EXPECT_EQ(altered.code, 1);
    EXPECT_TRUE(altered.out.contains(
        "серия набора № 1 анализа № 2: поле kit_lot не совпадает с записанным в цепочке"))
        << altered.out.toStdString();
}

// DEL and the C1 controls are valid UTF-8 that QJsonDocument writes raw: every --json line must
// still be JSON, with the character as its escape and the text as it was.
TEST_P(CliHistory, ControlCharactersInASampleNameOrTheOperatorAreJsonEscapes) {
    struct Case {
        const char* what;
        QString character;
        QByteArray escape;
    };
    const std::vector<Case> cases = {
        {"DEL", QString(QChar(0x7F)), "\\u007f"},
        {"NEL", QString(QChar(0x85)), "\\u0085"},
        {"CSI", QString(QChar(0x9B)), "\\u009b"},
        {"ESC", QString(QChar(0x1B)), "\\u001b"},
    };
    QFile fixture(kPassing);
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(fixture.readAll());
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString sample = QStringLiteral("S") + c.character + QStringLiteral("1");
        const QString operator_name = QStringLiteral("Иванова") + c.character + QStringLiteral("И.");
        const QString run = dir.filePath(QStringLiteral("run_%1.txt").arg(QLatin1String(c.what)));
        QFile file(run);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString(text)
                       .replace(QStringLiteral("\tS1\t"), QLatin1Char('\t') + sample + QLatin1Char('\t'))
                       .toUtf8());
        file.close();
        const CliRun analyzed = run_cli({"analyze", "--json", "--history", scratch.location(), run, "--csv",
                                         dir.filePath(QStringLiteral("%1.csv").arg(QLatin1String(c.what))),
                                         "--operator", operator_name, "--date", "2024-05-14"});
        ASSERT_EQ(analyzed.code, cli::EXIT_ALL_PASSED) << analyzed.err.toStdString();
        ++id;
        const CliRun listed = run_cli({"history", "list", "--json", "--history", scratch.location()});
        const CliRun shown =
            run_cli({"history", "show", QString::number(id), "--json", "--history", scratch.location()});
        ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
        ASSERT_EQ(shown.code, 0) << shown.err.toStdString();
        // The newest first: this case's analysis is the first line of the list.
        const QByteArray first_listed = listed.out.left(listed.out.indexOf('\n') + 1);
        for (const auto& [command, line] :
             {std::pair{"analyze --json", analyzed.out}, std::pair{"history list --json", first_listed},
              std::pair{"history show --json", shown.out}}) {
            SCOPED_TRACE(command);
            ASSERT_TRUE(line.endsWith('\n'));
            EXPECT_EQ(line.count('\n'), 1);
            EXPECT_FALSE(line.contains("\\x")) << line.toStdString();
            EXPECT_TRUE(line.contains(c.escape)) << line.toStdString();
            QJsonParseError error;
            const QJsonObject json = QJsonDocument::fromJson(line, &error).object();
            ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
            QStringList names;
            for (const QJsonValue& row : json["results"]["samples"].toArray()) {
                names.push_back(row["name"].toString());
            }
            EXPECT_TRUE(names.contains(sample)) << names.join(' ').toStdString();
        }
        const QJsonObject record = QJsonDocument::fromJson(shown.out).object();
        EXPECT_EQ(record["written_files"][0]["operator"].toString(), operator_name);
    }
}

// A C1 control, a right-to-left override and a line separator in a file's name: recorded as
// they are, listed and shown visibly, one analysis a line, none of them raw on the terminal.
TEST_P(CliHistory, ANameOfHiddenControlsIsListedVisibly) {
    const QString name = dir.filePath(QString::fromUtf8("a\xc2\x9b"
                                                        "2J\xe2\x80\xaetxt.\xe2\x80\xa8run.txt"));
    ASSERT_TRUE(QFile::copy(kPassing, name));
    const QByteArray shown = "a\\x9B2J\\u202Etxt.\\u2028run.txt";
    ASSERT_EQ(run_cli({"analyze", "--history", scratch.location(), name}).code, cli::EXIT_ALL_PASSED);
    for (const QStringList& args : {QStringList{"history", "list"}, QStringList{"history", "show", "1"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CliRun r = run_cli(args + QStringList{"--history", scratch.location()});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(shown)) << r.out.toStdString();
        for (const char* raw : {"\xc2\x9b", "\xe2\x80\xae", "\xe2\x80\xa8"}) {
            EXPECT_FALSE(r.out.contains(raw));
        }
    }
    EXPECT_EQ(run_cli({"history", "list", "--history", scratch.location()}).out.count('\n'), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, CliHistory, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         tamvero::testing::backend_name);

// A link of the chain whose moment lies ahead (a clock that was set forward, then back) moves the
// moment of the next analysis recorded to that link's: the export written at its load and the one
// written again from its record still name the same resources.
TEST(CliHistoryIdentity, AnExportAtTheLoadAndOneFromTheRecordNameTheSameResourcesWhenTheMomentWasMoved) {
    QTemporaryDir dir;
    const QString h = dir.filePath("history.sqlite");
    const QDateTime ahead = tamvero::testing::record_analysis_ahead(h, kPassing);
    ASSERT_TRUE(ahead.isValid());
    const QString at_load = dir.filePath("at_load.json");
    const CliRun analyzed = run_cli({"analyze", "--history", h, kPassing, "--fhir", at_load, "--operator",
                                     "Иванова А.А.", "--date", "2024-05-14"});
    ASSERT_EQ(analyzed.code, cli::EXIT_ALL_PASSED) << analyzed.err.toStdString();
    const auto second = tamvero::testing::recorded_analysis(h, 2);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->moment, ahead) << "the fixture must move the record's moment";
    // Written again from the record: a release (the author may release it under this policy).
    ASSERT_EQ(run_cli({"history", "policy", "--self-release", "yes", "--history", h}).code, 0);
    const QString from_record = dir.filePath("from_record.json");
    const CliRun released = run_cli({"history", "release", "2", "--fhir", from_record, "--history", h});
    ASSERT_EQ(released.code, cli::EXIT_ALL_PASSED) << released.err.toStdString();

    const QStringList first = tamvero::testing::bundle_names(at_load);
    ASSERT_GT(first.size(), 2);
    EXPECT_FALSE(first.front().isEmpty());
    EXPECT_EQ(tamvero::testing::bundle_names(from_record), first);
}

// A command line refused or failed, and what it says on stderr.
struct Case {
    QStringList args;
    int code;
    const char* err;
};

TEST(CliHistoryArguments, HistoryCommandsAreCheckedLikeAnyOther) {
    QTemporaryDir dir;
    const QString db = dir.filePath("h.sqlite");
    const Case cases[] = {
        {{"history"}, cli::EXIT_USAGE, "не указана команда истории"},
        {{"history", "forget"}, cli::EXIT_USAGE, "неизвестная команда истории: forget"},
        {{"history", "show", "--history", db}, cli::EXIT_USAGE, "не указан номер записи истории"},
        {{"history", "show", "abc"},
         cli::EXIT_USAGE,
         "номер записи истории должен быть целым положительным: abc"},
        {{"history", "verify", "--json"}, cli::EXIT_USAGE, "неизвестный параметр: --json"},
        {{"history", "list", "--history"}, cli::EXIT_USAGE, "у параметра --history нет значения"},
        {{"history", "show", "7", "--history", db}, cli::EXIT_ANALYSIS_FAILED, "в истории нет записи № 7"},
        {{"analyze", kPassing, "--history", "postgresql://u:secret@h/db"},
         cli::EXIT_HISTORY_FAILED,
         "пароль в адресе не хранится"},
        // Not a URI, and no file name either: taken for one, it made a folder "postgresql:u:secret@h".
        {{"analyze", kPassing, "--history", "postgresql:u:secret@h/db"},
         cli::EXIT_HISTORY_FAILED,
         "после «postgresql:» ожидается «//»"},
        // The release commands' message for the LIS: its settings checked as analyze checks them,
        // before anything is recorded.
        {{"history", "withdraw", "1", "--reason", "r", "--hl7", "w.hl7", "--identifier-system",
          "lab/specimen"},
         cli::EXIT_USAGE,
         "система идентификаторов «lab/specimen» — не абсолютный URI"},
        {{"history", "release", "1", "--hl7", "r.hl7", "--hl7-charset", "koi8-r"},
         cli::EXIT_USAGE,
         "кодировка HL7 «koi8-r» неизвестна: utf-8 или windows-1251"},
        {{"history", "correct", "1", "--with", "2", "--reason", "r", "--receiving-application", "ЛИС"},
         cli::EXIT_USAGE,
         "параметры ЛИС (--identifier-system, --hl7-charset, --sending-..., --receiving-...) нужны только "
         "вместе с --fhir, --csv или --hl7"},
        {{"history", "release", "1", "--hl7", "r.hl7", "--timeout", "0"},
         cli::EXIT_USAGE,
         "время ожидания подтверждения — целое число секунд от 1 до 3600: 0"},
        {{"history", "pending", "--hl7", "p.hl7"}, cli::EXIT_USAGE, "неизвестный параметр: --hl7"},
    };
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun r = run_cli(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QString::fromUtf8(c.err))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("secret")) << r.err.toStdString();
    }
    ASSERT_TRUE(QDir::setCurrent(before));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{});
}

TEST(CliLisArguments, TheOutboxCommandsAreCheckedBeforeAnythingIsSent) {
    QTemporaryDir dir;
    const QString db = dir.filePath("h.sqlite");
    // A message in the shape of one the program writes, but never recorded by this history.
    const QString stray = dir.filePath("stray.hl7");
    QFile f(stray);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("MSH|^~\\&|TAMVERO-EGFR||||20240514||ORU^R01^ORU_R01|0A1B2C3D4E5F60718293|P|2.5.1\r");
    f.close();
    const Case cases[] = {
        {{"lis"}, cli::EXIT_USAGE, "не указана команда ЛИС (send или list)"},
        {{"lis", "post"}, cli::EXIT_USAGE, "неизвестная команда ЛИС: post"},
        {{"lis", "send"},
         cli::EXIT_USAGE,
         "укажите файлы сообщений HL7 (--hl7) и --to УЗЕЛ:ПОРТ, или --pending"},
        {{"lis", "send", stray}, cli::EXIT_USAGE, "не указано, куда отправлять: --to УЗЕЛ:ПОРТ"},
        {{"lis", "send", "--pending", stray},
         cli::EXIT_USAGE,
         "--pending отправляет неотправленные сообщения"},
        {{"lis", "send", "--pending", "--to", "127.0.0.1:2575"}, cli::EXIT_USAGE, "без --to"},
        {{"lis", "send", "--to", "lis.lab.local", stray}, cli::EXIT_USAGE, "адрес ЛИС — УЗЕЛ:ПОРТ"},
        {{"lis", "send", "--to", "lis.lab.local:0", stray}, cli::EXIT_USAGE, "адрес ЛИС — УЗЕЛ:ПОРТ"},
        {{"lis", "send", "--to", "lis.lab.local:65536", stray}, cli::EXIT_USAGE, "адрес ЛИС — УЗЕЛ:ПОРТ"},
        {{"lis", "send", "--to", "lis lab:2575", stray}, cli::EXIT_USAGE, "адрес ЛИС — УЗЕЛ:ПОРТ"},
        {{"lis", "send", "--to", "::1:2575", stray}, cli::EXIT_USAGE, "адрес ЛИС — УЗЕЛ:ПОРТ"},
        {{"lis", "send", "--to", "127.0.0.1:2575", "--timeout", "0", stray},
         cli::EXIT_USAGE,
         "время ожидания подтверждения — целое число секунд от 1 до 3600: 0"},
        {{"lis", "send", "--to", "127.0.0.1:2575", "--timeout"},
         cli::EXIT_USAGE,
         "у параметра --timeout нет значения"},
        {{"lis", "list", "--pending"}, cli::EXIT_USAGE, "неизвестный параметр: --pending"},
        {{"lis", "send", "--to", "[::1]:2575", "--history", db, stray},
         cli::EXIT_ANALYSIS_FAILED,
         "не сообщение HL7, записанное этой историей"},
        {{"lis", "send", "--to", "127.0.0.1:2575", "--history", db, dir.filePath("missing.hl7")},
         cli::EXIT_ANALYSIS_FAILED,
         "не читается"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun r = run_cli(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QString::fromUtf8(c.err))) << r.err.toStdString();
    }
    // A history never written has nothing pending, and is not made for that.
    const QString never = dir.filePath("never.sqlite");
    for (const QStringList& args : {QStringList{"lis", "send", "--pending", "--history", never},
                                    QStringList{"lis", "list", "--history", never}}) {
        const CliRun r = run_cli(args);
        EXPECT_EQ(r.code, cli::EXIT_ALL_PASSED) << r.err.toStdString();
        EXPECT_EQ(r.out, args[1] == "send" ? QByteArray("неотправленных сообщений нет\n") : QByteArray());
        EXPECT_FALSE(QFileInfo::exists(never));
    }
    // Nothing refused was queued.
    const CliRun listed = run_cli({"lis", "list", "--history", db});
    EXPECT_EQ(listed.code, cli::EXIT_ALL_PASSED) << listed.err.toStdString();
    EXPECT_EQ(listed.out, QByteArray());
}

} // namespace
