// The history against a real SQLite file and a real PostgreSQL server: what a load leaves in it,
// what the database itself refuses, what survives a killed writer and many writers at once.
#include "core/load.h"
#include "core/panes.h"
#include "core/qc_table.h"
#include "history/history.h"
#include "support/history_backend.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <set>

#include <unistd.h>

using namespace tamvero;
using namespace tamvero::history;
using tamvero::testing::Backend;
using tamvero::testing::ScratchHistory;

namespace {

const QString kData = QStringLiteral(TAMVERO_TEST_DATA "/analysis/");
const QString kPassing = kData + QStringLiteral("passing_run.txt");

QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString independent_sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

AnalysisRecord load_record(const QString& path) {
    return record_of_load(load(LoadRequest{path, {}, true}));
}

class HistoryTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        if (!scratch.ready()) {
            GTEST_SKIP() << "PostgreSQL is not running here";
        }
    }

    std::unique_ptr<History> open_history() {
        QString error;
        auto h = History::open(scratch.location(), &error);
        EXPECT_TRUE(h) << error.toStdString();
        return h;
    }

    qint64 record(History& h, const AnalysisRecord& r) {
        const auto id = h.record_load(r);
        EXPECT_TRUE(id) << h.error().toStdString();
        return id.value_or(0);
    }

    // Runs the recorder program; it prints one id per committed load.
    static std::unique_ptr<QProcess> start_recorder(const QString& location, int count) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(QStringLiteral(TAMVERO_HISTORY_RECORDER), {location, QString::number(count), kPassing});
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    static std::vector<qint64> ids_printed(const QByteArray& out) {
        std::vector<qint64> ids;
        for (const QByteArray& line : out.split('\n')) {
            if (!line.isEmpty()) {
                ids.push_back(line.toLongLong());
            }
        }
        return ids;
    }

    std::set<qint64> stored_ids() {
        QSqlDatabase db = scratch.second_connection();
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT id FROM analyses")));
        std::set<qint64> ids;
        while (q.next()) {
            ids.insert(q.value(0).toLongLong());
        }
        return ids;
    }

    ScratchHistory scratch{GetParam()};
};

TEST_P(HistoryTest, LoadIsRecordedWithItsBytesHashAndEverythingItShowed) {
    auto h = open_history();
    ASSERT_TRUE(h);
    const AnalysisRecord made = load_record(kPassing);
    ASSERT_EQ(made.last_error, SUCCESS);
    const qint64 id = record(*h, made);

    const auto stored = h->analysis(id);
    ASSERT_TRUE(stored) << h->error().toStdString();
    const QByteArray bytes = file_bytes(kPassing);
    EXPECT_EQ(stored->path, kPassing);
    EXPECT_EQ(stored->file_name, QStringLiteral("passing_run.txt"));
    EXPECT_EQ(stored->size, bytes.size());
    EXPECT_EQ(stored->sha256, independent_sha256(bytes));
    EXPECT_EQ(stored->raw, bytes);
    EXPECT_EQ(stored->program_name, QStringLiteral("Тамверо EGFR"));
    EXPECT_EQ(stored->program_version, QStringLiteral("1.0"));
    EXPECT_EQ(stored->program_revision, made.program_revision);
    EXPECT_EQ(moment_text(stored->moment), moment_text(made.moment));
    EXPECT_TRUE(same_analysis(*stored, made)) << analysis_differences(*stored, made).join(", ").toStdString();
    EXPECT_FALSE(stored->result_rows.empty());
    EXPECT_EQ(stored->qc_marks[0][0], QStringLiteral("КП"));

    // A file written from it, with the operator as typed.
    QTemporaryDir dir;
    const QString written = dir.filePath(QStringLiteral("протокол.pdf"));
    QFile out(written);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("%PDF-1.4 not really\n");
    out.close();
    const auto file = written_file_of(id, QStringLiteral("summary_pdf"), written,
                                      QStringLiteral("О'Нил \"А\""), QStringLiteral("2024-5-14"));
    ASSERT_TRUE(file);
    ASSERT_TRUE(h->record_written_file(*file)) << h->error().toStdString();
    const auto files = h->written_files(id);
    ASSERT_TRUE(files && files->size() == 1);
    EXPECT_EQ(files->front().sha256, independent_sha256(file_bytes(written)));
    EXPECT_EQ(files->front().kind, QStringLiteral("summary_pdf"));
    EXPECT_EQ(files->front().path, written);
    EXPECT_EQ(files->front().operator_name, QStringLiteral("О'Нил \"А\""));
    EXPECT_EQ(files->front().test_date, QStringLiteral("2024-5-14"));

    // A file that names no recorded analysis is refused by the foreign key.
    WrittenFile orphan = *file;
    orphan.analysis_id = id + 1000;
    EXPECT_FALSE(h->record_written_file(orphan));
    EXPECT_FALSE(h->error().isEmpty());
}

TEST_P(HistoryTest, FailedLoadsAreRecordedToo) {
    struct Case {
        const char* file;
        int last_error;
        bool read;
    };
    const Case cases[] = {
        {"no_header.txt", 52, true},     // read, refused by the reader
        {"undecodable.txt", -1, true},   // read, neither UTF-8 nor Windows-1251
        {"no_such_file.txt", -1, false}, // never read: no bytes, no hash
    };
    auto h = open_history();
    ASSERT_TRUE(h);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = kData + QString::fromLatin1(c.file);
        const AnalysisRecord made = load_record(path);
        const qint64 id = record(*h, made);
        const auto stored = h->analysis(id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->last_error, c.last_error);
        EXPECT_EQ(stored->samples_pane, made.samples_pane);
        EXPECT_TRUE(stored->samples_pane.contains(path));
        EXPECT_EQ(stored->raw.has_value(), c.read);
        EXPECT_EQ(stored->sha256.has_value(), c.read);
        if (c.read) {
            EXPECT_EQ(*stored->raw, file_bytes(path));
        }
        EXPECT_EQ(stored->good_targets, std::nullopt);
        EXPECT_TRUE(stored->result_rows.empty());
        EXPECT_TRUE(verify_record(*stored).problems.isEmpty())
            << verify_record(*stored).problems.join("; ").toStdString();
    }
}

TEST_P(HistoryTest, DatabaseItselfRefusesUpdateAndDelete) {
    auto h = open_history();
    ASSERT_TRUE(h);
    const qint64 id = record(*h, load_record(kPassing));
    QTemporaryDir dir;
    const QString written = dir.filePath(QStringLiteral("p.pdf"));
    QFile f(written);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    ASSERT_TRUE(h->record_written_file(*written_file_of(id, "per_sample_pdf", written, "op", "2024-01-01")));
    ASSERT_TRUE(h->record_kit_lot(id, QStringLiteral("Л-2405"))) << h->error().toStdString();
    const auto message_file =
        h->record_written_file(*written_file_of(id, "hl7", written, "op", "2024-01-01"));
    ASSERT_TRUE(message_file) << h->error().toStdString();
    bool queued = false;
    const auto message = h->queue_message(id, *message_file, QStringLiteral("C1"),
                                          QStringLiteral("127.0.0.1:2575"), "MSH|", &queued);
    ASSERT_TRUE(message && queued) << h->error().toStdString();
    ASSERT_TRUE(h->record_sending(*message, QStringLiteral("sent"), {})) << h->error().toStdString();
    const auto before = h->analysis(id);

    QStringList statements = {
        "UPDATE analyses SET qc_pane = 'подменено'",
        "UPDATE analyses SET raw = NULL, sha256 = NULL",
        "DELETE FROM analyses",
        "UPDATE result_rows SET marks = '[]'",
        "DELETE FROM result_rows",
        "UPDATE analysis_samples SET sample_name = 'X'",
        "DELETE FROM analysis_samples",
        "UPDATE written_files SET sha256 = '00'",
        "DELETE FROM written_files",
        "UPDATE schema_version SET version = 0",
        "DELETE FROM schema_version",
        "UPDATE control_values SET pko_cqs = '[]'",
        "DELETE FROM control_values",
        "UPDATE kit_lots SET kit_lot = 'Л-2406'",
        "DELETE FROM kit_lots",
        "UPDATE trend_points SET accepted = 0",
        "DELETE FROM trend_points",
        "UPDATE lis_messages SET destination = 'elsewhere:1'",
        "DELETE FROM lis_messages",
        "UPDATE lis_events SET outcome = 'acknowledged'",
        "DELETE FROM lis_events",
    };
    if (GetParam() == Backend::Postgres) {
        statements += {
            "TRUNCATE written_files",
            "TRUNCATE control_values",
            "TRUNCATE kit_lots",
            "TRUNCATE trend_points",
            "TRUNCATE lis_events",
            "TRUNCATE lis_messages",
            "TRUNCATE lis_events, lis_messages, result_rows, analysis_samples, written_files, control_values,"
            " kit_lots, trend_points, analysis_states, analyses"};
    }
    QSqlDatabase db = scratch.second_connection();
    for (const QString& sql : statements) {
        SCOPED_TRACE(sql.toStdString());
        QSqlQuery q(db);
        EXPECT_FALSE(q.exec(sql));
        EXPECT_TRUE(q.lastError().text().contains(QStringLiteral("только дополняется")))
            << q.lastError().text().toStdString();
    }
    const auto after = h->analysis(id);
    ASSERT_TRUE(after);
    EXPECT_TRUE(same_analysis(*before, *after));
    EXPECT_EQ(after->raw, before->raw);
    const auto files = h->written_files(id);
    ASSERT_TRUE(files && files->size() == 2);
    EXPECT_NE(files->front().sha256, QStringLiteral("00"));
}

TEST_P(HistoryTest, VerifyReportsRecordsAlteredBehindTheProgramsBack) {
    auto h = open_history();
    ASSERT_TRUE(h);
    const qint64 results_altered = record(*h, load_record(kPassing));
    const qint64 untouched = record(*h, load_record(kPassing));
    const qint64 bytes_altered = record(*h, load_record(kData + QStringLiteral("no_header.txt")));
    const qint64 pane_altered = record(*h, load_record(kPassing));
    for (const qint64 id : {results_altered, untouched, bytes_altered, pane_altered}) {
        EXPECT_TRUE(verify_record(*h->analysis(id)).problems.isEmpty()) << id;
    }

    // Someone with the database's password drops the triggers and edits the rows.
    const bool pg = GetParam() == Backend::Postgres;
    QSqlDatabase db = scratch.second_connection();
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(pg ? "DROP TRIGGER result_rows_append_only ON result_rows"
                          : "DROP TRIGGER result_rows_no_update"))
        << q.lastError().text().toStdString();
    ASSERT_TRUE(
        q.exec(pg ? "DROP TRIGGER analyses_append_only ON analyses" : "DROP TRIGGER analyses_no_update"));
    const auto original = h->analysis(results_altered);
    QStringList marks = original->result_rows.front().marks;
    marks[1] = marks[1] == QStringLiteral("M") ? QStringLiteral("P") : QStringLiteral("M");
    ASSERT_TRUE(q.prepare("UPDATE result_rows SET marks = ? WHERE analysis_id = ? AND position = 0"));
    q.addBindValue(QStringLiteral("[\"%1\"]").arg(marks.join("\",\"")));
    q.addBindValue(results_altered);
    ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    ASSERT_TRUE(q.prepare("UPDATE analyses SET raw = ? WHERE id = ?"));
    q.addBindValue(*h->analysis(bytes_altered)->raw + "\n");
    q.addBindValue(bytes_altered);
    ASSERT_TRUE(q.exec());
    ASSERT_TRUE(q.prepare("UPDATE analyses SET qc_pane = ? WHERE id = ?"));
    q.addBindValue(QStringLiteral("Контроль качества ПЦР пройден по всем мишеням.\n\n"));
    q.addBindValue(pane_altered);
    ASSERT_TRUE(q.exec());

    auto problems_of = [&](qint64 id) { return verify_record(*h->analysis(id)).problems.join("; "); };
    EXPECT_TRUE(problems_of(results_altered).contains("результаты"))
        << problems_of(results_altered).toStdString();
    EXPECT_TRUE(problems_of(untouched).isEmpty()) << problems_of(untouched).toStdString();
    EXPECT_TRUE(problems_of(bytes_altered).contains("SHA-256")) << problems_of(bytes_altered).toStdString();
    EXPECT_TRUE(problems_of(pane_altered).contains("1.3. Результат контроля"))
        << problems_of(pane_altered).toStdString();
}

TEST_P(HistoryTest, NewerSchemaIsRefusedAndLeftUntouched) {
    {
        auto h = open_history();
        ASSERT_TRUE(h);
        record(*h, load_record(kPassing));
    }
    // A later program has moved the history on.
    {
        QSqlDatabase db = scratch.second_connection();
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("CREATE TABLE later_things (x INTEGER)"));
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO schema_version (version, applied_at, program)"
                                          " VALUES (%1, 'x', 'later')")
                               .arg(SCHEMA_VERSION + 1)));
        db.close();
    }
    auto snapshot = [&]() {
        if (GetParam() == Backend::Sqlite) {
            return file_bytes(scratch.sqlite_path()).toBase64() +
                   QFile::exists(scratch.sqlite_path() + "-wal");
        }
        QSqlDatabase db = scratch.second_connection();
        QSqlQuery q(db);
        QByteArray out;
        q.exec("SELECT (SELECT COUNT(*) FROM analyses), (SELECT MAX(version) FROM schema_version),"
               " (SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables WHERE schemaname = "
               "'public'),"
               " (SELECT string_agg(tgname, ',' ORDER BY tgname) FROM pg_trigger WHERE NOT tgisinternal)");
        if (q.next()) {
            for (int i = 0; i < 4; ++i) {
                out += q.value(i).toString().toUtf8() + '|';
            }
        }
        return out;
    };
    const QByteArray before = snapshot();
    ASSERT_FALSE(before.isEmpty());
    QString error;
    EXPECT_FALSE(History::open(scratch.location(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("более новой версией"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("без изменений"))) << error.toStdString();
    EXPECT_EQ(snapshot(), before);
}

TEST_P(HistoryTest, SampleNamesWithQuotesAndSqlAreStoredAsText) {
    const QStringList names = {QStringLiteral("O'Brien'); DROP TABLE analyses; --"),
                               QStringLiteral("x' OR '1'='1"), QStringLiteral("50%_\\ проба")};
    QString text = QString::fromUtf8(file_bytes(kPassing));
    text.replace(QStringLiteral("\tS1\t"), QLatin1Char('\t') + names[0] + QLatin1Char('\t'));
    text.replace(QStringLiteral("\tS2\t"), QLatin1Char('\t') + names[1] + QLatin1Char('\t'));
    text.replace(QStringLiteral("\tS3\t"), QLatin1Char('\t') + names[2] + QLatin1Char('\t'));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("o'brien; DROP TABLE x.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    f.close();

    auto h = open_history();
    ASSERT_TRUE(h);
    const qint64 plain = record(*h, load_record(kPassing));
    const AnalysisRecord made = load_record(path);
    ASSERT_EQ(made.last_error, SUCCESS) << made.samples_pane.toStdString();
    for (const QString& name : names) {
        ASSERT_TRUE(made.sample_names.contains(name)) << name.toStdString();
    }
    const qint64 id = record(*h, made);
    const auto stored = h->analysis(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->sample_names, made.sample_names);
    EXPECT_EQ(stored->path, path);
    EXPECT_TRUE(same_analysis(*stored, made));
    ASSERT_TRUE(h->analysis(plain)) << "the other record is still there";

    // Searching by any of them finds this record only: the texts are never read as SQL or as
    // LIKE patterns.
    for (const QString& name : names + QStringList{QStringLiteral("%"), QStringLiteral("'")}) {
        SCOPED_TRACE(name.toStdString());
        Filter filter;
        filter.sample = name;
        const auto found = h->list(filter);
        ASSERT_TRUE(found) << h->error().toStdString();
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(found->front().id, id);
    }
    Filter by_file;
    by_file.file_name = QStringLiteral("'brien; DROP");
    const auto found = h->list(by_file);
    ASSERT_TRUE(found && found->size() == 1);
    EXPECT_EQ(found->front().id, id);
}

TEST_P(HistoryTest, ListIsNewestFirstAndNarrowsBySampleFileAndDate) {
    auto h = open_history();
    ASSERT_TRUE(h);
    auto at = [](const char* iso) {
        return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    };
    AnalysisRecord january = load_record(kPassing);
    january.moment = at("2100-01-10T08:00:00.000Z");
    AnalysisRecord february = load_record(kData + QStringLiteral("no_header.txt"));
    february.moment = at("2100-02-10T08:00:00.000Z");
    AnalysisRecord march = load_record(kPassing);
    march.moment = at("2100-03-10T08:00:00.000Z");
    march.sample_names.push_back(QStringLiteral("Обр-07 Ёлкина"));
    // A record's moment is never earlier than the chain's last link: these lie ahead of it.
    const qint64 jan = record(*h, january);
    const qint64 feb = record(*h, february);
    const qint64 mar = record(*h, march);

    struct Case {
        const char* what;
        Filter filter;
        std::vector<qint64> ids;
    };
    const Case cases[] = {
        {"everything", {}, {mar, feb, jan}},
        {"sample S2", {QStringLiteral("S2"), {}, {}, {}}, {mar, jan}},
        {"sample in any letter case", {QStringLiteral("s2"), {}, {}, {}}, {mar, jan}},
        {"Cyrillic sample in any letter case", {QStringLiteral("обр-07 ёлк"), {}, {}, {}}, {mar}},
        {"no such sample", {QStringLiteral("обр-08"), {}, {}, {}}, {}},
        {"file name part", {{}, QStringLiteral("header"), {}, {}}, {feb}},
        {"file name in any letter case", {{}, QStringLiteral("NO_HEADER.TXT"), {}, {}}, {feb}},
        {"sample and file name", {QStringLiteral("pko"), QStringLiteral("Passing"), {}, {}}, {mar, jan}},
        {"date range", {{}, {}, at("2100-02-01T00:00:00.000Z"), at("2100-03-01T00:00:00.000Z")}, {feb}},
        {"from a date on", {{}, {}, at("2100-02-10T08:00:00.000Z"), {}}, {mar, feb}},
        {"until a date", {{}, {}, {}, at("2100-02-10T08:00:00.000Z")}, {jan}},
        {"sample and dates",
         {QStringLiteral("PKO"), {}, at("2100-01-01T00:00:00.000Z"), at("2100-03-01T00:00:00.000Z")},
         {jan}},
        {"the newest two", {{}, {}, {}, {}, 2}, {mar, feb}},
        {"the newest one with sample S2", {QStringLiteral("S2"), {}, {}, {}, 1}, {mar}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = h->list(c.filter);
        ASSERT_TRUE(found) << h->error().toStdString();
        std::vector<qint64> ids;
        for (const AnalysisRecord& r : *found) {
            ids.push_back(r.id);
            EXPECT_FALSE(r.raw.has_value()) << "the list carries no bytes";
        }
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_P(HistoryTest, WriterKilledMidBatchLosesNoCompletedLoad) {
    auto recorder = start_recorder(scratch.location(), 100000);
    QByteArray out;
    while (ids_printed(out).size() < 25 && recorder->state() == QProcess::Running) {
        recorder->waitForReadyRead(10000);
        out += recorder->readAllStandardOutput();
    }
    recorder->kill(); // SIGKILL, in the middle of whatever it was writing
    recorder->waitForFinished(10000);
    out += recorder->readAllStandardOutput();
    const std::vector<qint64> printed = ids_printed(out);
    ASSERT_GE(printed.size(), 25u) << recorder->readAllStandardError().toStdString();

    QSqlDatabase db = scratch.second_connection();
    QSqlQuery q(db);
    if (GetParam() == Backend::Sqlite) {
        ASSERT_TRUE(q.exec("PRAGMA integrity_check"));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("ok"));
        q.finish();
    }
    const std::set<qint64> stored = stored_ids();
    for (const qint64 id : printed) {
        EXPECT_TRUE(stored.count(id)) << "committed load " << id << " is missing";
    }
    // Whatever is there is whole: no analysis without its result rows.
    ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM analyses a WHERE NOT EXISTS"
                       " (SELECT 1 FROM result_rows r WHERE r.analysis_id = a.id)"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 0);
    q.finish();

    auto h = open_history();
    ASSERT_TRUE(h);
    const auto last = h->analysis(printed.back());
    ASSERT_TRUE(last);
    EXPECT_TRUE(verify_record(*last).problems.isEmpty());
    EXPECT_TRUE(h->record_load(*last))
        << "the history takes new records after the crash: " << h->error().toStdString();
}

TEST_P(HistoryTest, EightProcessesRecordingAtOnceLoseNothingAndLeaveOneChain) {
    // The database is new: the eight also race to create its tables.
    constexpr int kProcesses = 8;
    constexpr int kEach = 100;
    std::vector<std::unique_ptr<QProcess>> recorders;
    for (int i = 0; i < kProcesses; ++i) {
        recorders.push_back(start_recorder(scratch.location(), kEach));
    }
    std::vector<qint64> all;
    for (auto& p : recorders) {
        ASSERT_TRUE(p->waitForFinished(600000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        const auto ids = ids_printed(p->readAllStandardOutput());
        EXPECT_EQ(ids.size(), static_cast<std::size_t>(kEach));
        all.insert(all.end(), ids.begin(), ids.end());
    }
    const std::set<qint64> distinct(all.begin(), all.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kProcesses * kEach));
    EXPECT_EQ(stored_ids(), distinct);
    QSqlDatabase db = scratch.second_connection();
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM schema_version"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), SCHEMA_VERSION) << "every migration applied once";
    q.finish();

    // One chain: its first link, then one link per load, none missing, none forked.
    auto h = open_history();
    ASSERT_TRUE(h);
    const auto report = h->verify({});
    ASSERT_TRUE(report) << h->error().toStdString();
    for (const Discrepancy& d : report->problems) {
        ADD_FAILURE() << d.text.toStdString();
    }
    EXPECT_EQ(report->links, 1 + kProcesses * kEach);
    EXPECT_EQ(report->head_position, report->links);
}

TEST_P(HistoryTest, UnreachableHistoryIsToldPlainly) {
    QTemporaryDir dir;
    QString location;
    if (GetParam() == Backend::Sqlite) {
        // A folder nobody may write into. Root writes anywhere, so for root the folder is
        // "inside" a plain file, which no one can create.
        const QString locked = dir.filePath(QStringLiteral("locked"));
        QDir().mkpath(locked);
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QFile plain(dir.filePath(QStringLiteral("plain")));
        plain.open(QIODevice::WriteOnly);
        plain.close();
        location = (::geteuid() == 0 ? dir.filePath(QStringLiteral("plain")) : locked) +
                   QStringLiteral("/history.sqlite");
    } else {
        // A socket folder where no server listens: the server is down.
        location = QStringLiteral("postgresql://postgres@%1:5432/tamvero")
                       .arg(QString(QUrl::toPercentEncoding(dir.path())));
    }
    QString error;
    EXPECT_FALSE(History::open(location, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Не удалось открыть"))) << error.toStdString();
    EXPECT_TRUE(error.contains(GetParam() == Backend::Sqlite ? QDir::toNativeSeparators(location) : location))
        << error.toStdString();
    QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A new SQLite file turned to WAL by several programs at once: SQLite refuses all but one at
// once, without its busy wait, and the others must wait their turn instead of failing. The race
// is short, so the rounds are many and each program records one load.
TEST(HistorySqlite, ProgramsOpeningANewFileTogetherAllGetIn) {
    constexpr int kRounds = 12;
    constexpr int kPrograms = 12;
    for (int round = 0; round < kRounds; ++round) {
        QTemporaryDir dir;
        const QString location = dir.filePath(QStringLiteral("history.sqlite"));
        std::vector<std::unique_ptr<QProcess>> programs;
        for (int i = 0; i < kPrograms; ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(QStringLiteral(TAMVERO_HISTORY_RECORDER), {location, QStringLiteral("1"), kPassing});
            programs.push_back(std::move(p));
        }
        for (auto& p : programs) {
            ASSERT_TRUE(p->waitForFinished(120000));
            ASSERT_EQ(p->exitCode(), 0)
                << "round " << round << ": " << p->readAllStandardError().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, HistoryTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         tamvero::testing::backend_name);

// A recorded moment is read back as the UTC it was written in, whatever the local zone makes of
// that hour (Berlin's clocks skip 02:30 on 29 March 2026); a text of another shape, or of a day no
// calendar has, is no moment. The milliseconds are those `date -u -d TEXT +%s` gives.
TEST(HistoryMoment, AMomentIsReadBackInUtcWhateverTheLocalZone) {
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    struct Case {
        const char* text;
        std::optional<qint64> ms;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00.000Z", 0},
        {"2026-12-16T02:31:22.123Z", 1797388282123},
        {"2024-02-29T23:59:59.999Z", 1709251199999},
        {"2026-03-29T02:30:00.000Z", 1774751400000},
        {"2026-02-30T00:00:00.000Z", std::nullopt},
        {"2026-12-16T24:00:00.000Z", std::nullopt},
        {"2026-12-16T02:31:22Z", std::nullopt},
        {"2026-12-16 02:31:22.123Z", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QDateTime moment = moment_from_text(QString::fromLatin1(c.text));
        ASSERT_EQ(moment.isValid(), c.ms.has_value());
        if (c.ms) {
            EXPECT_EQ(moment.toMSecsSinceEpoch(), *c.ms);
            EXPECT_EQ(moment_text(moment), QString::fromLatin1(c.text));
        }
    }
    if (zone.isNull()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", zone);
    }
    tzset();
}

TEST(HistoryLocation, TextsNameAFileOrADatabase) {
    struct Case {
        const char* text;
        bool pg;
        const char* user;
        const char* host;
        int port;
        const char* database;
    };
    const Case cases[] = {
        {"/var/lib/lab/history.sqlite", false, "", "", -1, ""},
        {"postgresql://lab@db.lab.local:5433/egfr", true, "lab", "db.lab.local", 5433, "egfr"},
        {"postgres://lab@db/egfr", true, "lab", "db", -1, "egfr"},
        {"postgresql://lab@%2Fvar%2Frun%2Fpostgresql:5432/egfr", true, "lab", "/var/run/postgresql", 5432,
         "egfr"},
        {"postgresql://lab@[::1]:5432/egfr", true, "lab", "::1", 5432, "egfr"},
        {"postgresql:///egfr", true, "", "", -1, "egfr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedLocation parsed = parse_location(QString::fromUtf8(c.text));
        ASSERT_TRUE(parsed.location) << parsed.error.toStdString();
        const Location& l = *parsed.location;
        EXPECT_EQ(l.kind == Location::Kind::Postgres, c.pg);
        if (!c.pg) {
            EXPECT_EQ(l.sqlite_path, QString::fromUtf8(c.text));
            continue;
        }
        EXPECT_EQ(l.user, QString::fromUtf8(c.user));
        EXPECT_EQ(l.host, QString::fromUtf8(c.host));
        EXPECT_EQ(l.port, c.port);
        EXPECT_EQ(l.database, QString::fromUtf8(c.database));
        EXPECT_TRUE(l.options.contains(QStringLiteral("connect_timeout=")))
            << "a dead server must not hang the window";
    }
    // The password never lives in the location, in whatever form, and is never shown: libpq
    // reads a space or a ";" in an option's value as the start of another option.
    for (const char* refused :
         {"postgresql://lab:secret@db/egfr", "postgresql://lab@db/egfr?password=secret",
          "postgresql://lab@db/egfr?PassWord%20=%20secret", "postgresql://lab@db/egfr?%70assword=secret",
          "postgresql://lab@%2Ftmp:25432/labdb?application_name=x%20password=secret",
          "postgresql://lab@db/egfr?application_name=x;password=secret",
          "postgresql://lab@db/egfr?sslmode=require;password=secret",
          "postgresql://lab@db/egfr?options=-c%20password%3Dsecret",
          "postgresql://lab@db/egfr?sslpassword=secret",
          "postgresql://lab@db/egfr?application_name=x%20host=elsewhere", "postgresql://lab@db:http/egfr"}) {
        SCOPED_TRACE(refused);
        const ParsedLocation parsed = parse_location(QString::fromUtf8(refused));
        EXPECT_FALSE(parsed.location);
        EXPECT_FALSE(parsed.error.isEmpty());
        EXPECT_FALSE(parsed.error.contains(QStringLiteral("secret"))) << parsed.error.toStdString();
    }
}

// A refused address is shown with every password in it masked, whichever way it was written:
// a "/", "?" or "@" inside the password, a percent-encoded ":" or "password=", one form beside
// another. A "postgres...:" text that is not a URI is refused rather than taken for a file name
// (it would make a local folder named with what follows), and not shown at all.
TEST(HistoryLocation, ARefusedAddressIsShownWithEveryPasswordMasked) {
    struct Case {
        const char* text;
        const char* shown; // between « and » in the refusal; nullptr: the text is not shown
    };
    const Case cases[] = {
        {"postgresql://lab:secret@db/egfr", "postgresql://***@db/egfr"},
        {"postgresql://lab:se/cret@host/db", "postgresql://***@host/db"},
        {"postgresql://lab:se?cret@host/db", "postgresql://***@host/db"},
        {"postgresql://lab:se@cret@host/db", "postgresql://***@host/db"},
        {"postgresql://lab%3Asecret@host/db", "postgresql://***@host/db"},
        {"postgresql://lab:secret%40x@host/db", "postgresql://***@host/db"},
        {"postgresql://lab@host/db?password=x&application_name=pass%77ord%3Dsecret",
         "postgresql://lab@host/db?password=***&application_name=password=***"},
        {"postgresql://lab@host/db?application_name=%70assword%3Dsecret",
         "postgresql://lab@host/db?application_name=password=***"},
        {"postgresql:lab:secret@host/db", nullptr},
        {"POSTGRES:lab:secret@host/db", nullptr},
        {"postgresql:/lab:secret@host/db", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedLocation parsed = parse_location(QString::fromUtf8(c.text));
        ASSERT_FALSE(parsed.location);
        for (const char* part : {"secret", "cret", "se/", "%77", "%3D"}) {
            EXPECT_FALSE(parsed.error.contains(QString::fromUtf8(part))) << parsed.error.toStdString();
        }
        if (c.shown) {
            EXPECT_TRUE(parsed.error.startsWith(
                QStringLiteral("адрес базы PostgreSQL «%1» не читается: ").arg(QString::fromUtf8(c.shown))))
                << parsed.error.toStdString();
        } else {
            EXPECT_TRUE(parsed.error.startsWith(QStringLiteral("адрес базы PostgreSQL не читается: ")))
                << parsed.error.toStdString();
        }
    }
}

TEST(HistoryLocation, ARefusedPasswordIsNeverPrintedAndNeverReachesTheServer) {
    // The server that scripts/with-postgres runs takes anyone without a password: a password
    // that got through would connect.
    const QString base = qEnvironmentVariable("TAMVERO_TEST_PG");
    if (base.isEmpty()) {
        GTEST_SKIP() << "PostgreSQL is not running here";
    }
    for (const QString& hidden : {QStringLiteral("?application_name=x%20password=secret"),
                                  QStringLiteral("?application_name=x;password=secret")}) {
        SCOPED_TRACE(hidden.toStdString());
        QString error;
        EXPECT_FALSE(History::open(base + hidden, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("пароль в адресе не хранится"))) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("secret"))) << error.toStdString();
    }
}

} // namespace
