// How the history is opened: reading creates and changes nothing (an archived read-only copy is
// read as it lies, a missing default history stays missing), the history's folder and files are
// its owner's alone, and a lost PostgreSQL connection is opened again once.
#include "chain_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tamvero;
using namespace tamvero::history;
using namespace tamvero::testing;

namespace {

class ChainReading : public ChainHistory {};

TEST_P(ChainReading, ReadingCreatesAndChangesNothing) {
    // A missing file is not made.
    const QString missing = dir.filePath(QStringLiteral("нет/h.sqlite"));
    if (!pg()) {
        const CliRun listed = run_cli({"history", "list", "--history", missing});
        EXPECT_EQ(listed.code, 0);
        EXPECT_EQ(listed.out, QStringLiteral("история пуста\n"));
        const CliRun checked = verify(missing);
        EXPECT_EQ(checked.code, 3) << "a mistyped name proves nothing";
        EXPECT_FALSE(QFileInfo::exists(missing));
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(missing).path()));
    }
    const QString head = record_clean_history();
    QString location = scratch->location();
    if (!pg()) {
        // An archived copy, read-only, in a folder nobody may write into.
        const QString archive = dir.filePath(QStringLiteral("архив"));
        ASSERT_TRUE(QDir().mkpath(archive));
        location = archive + QStringLiteral("/h.sqlite");
        ASSERT_TRUE(QFile::copy(scratch->sqlite_path(), location));
        ::chmod(QFile::encodeName(location).constData(), 0444);
        ::chmod(QFile::encodeName(archive).constData(), 0555);
    }
    const QByteArray before = pg() ? QByteArray() : file_bytes(location);
    for (const QStringList& args : {QStringList{"history", "list"}, QStringList{"history", "show", "1"},
                                    QStringList{"history", "verify", "--head", head}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CliRun r = run_cli(args + QStringList{"--history", location});
        EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    }
    if (!pg()) {
        EXPECT_EQ(file_bytes(location), before);
        ::chmod(QFile::encodeName(QFileInfo(location).path()).constData(), 0755);
    }
}

// Another session holding the write lock (SQLite's by an open write, PostgreSQL's advisory lock
// taken by hand) holds recording up for the patience only: then the load is named as not recorded.
TEST_P(ChainReading, AWriteLockHeldElsewhereStallsRecordingOnlyForAWhile) {
    record_clean_history();
    QSqlDatabase other = scratch->second_connection();
    QSqlQuery hold(other);
    ASSERT_TRUE(hold.exec(pg() ? "SELECT pg_advisory_lock(7368261012)" : "BEGIN IMMEDIATE"))
        << hold.lastError().text().toStdString();
    set_write_patience_ms(500);
    {
        auto h = open_history();
        ASSERT_TRUE(h);
        EXPECT_FALSE(h->record_load(load_record(kPassing)));
        EXPECT_TRUE(
            h->error().startsWith(QStringLiteral("Анализ файла %1 не записан в историю").arg(kPassing)))
            << h->error().toStdString();
        if (pg()) {
            EXPECT_TRUE(
                h->error().contains(QStringLiteral("другая программа держит запись в историю дольше 0.5 с")))
                << h->error().toStdString();
        }
    }
    set_write_patience_ms(SQLITE_PATIENCE_MS);
    ASSERT_TRUE(hold.exec(pg() ? "SELECT pg_advisory_unlock(7368261012)" : "ROLLBACK"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM analyses"), 3);
    auto h = open_history();
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->record_load(load_record(kPassing))) << "recording goes on once the lock is let go";
}

INSTANTIATE_TEST_SUITE_P(Backends, ChainReading, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         tamvero::testing::backend_name);

TEST(HistoryReading, AMissingDefaultHistoryIsEmptyAndStaysMissing) {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    for (const char* command : {"list", "verify"}) {
        SCOPED_TRACE(command);
        const CliRun r = run_cli({"history", command}, env);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("история пуста\n"));
    }
    EXPECT_TRUE(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST(HistoryFiles, TheHistorysFolderAndFilesAreItsOwnersAlone) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data/tamvero"));
    const QString path = folder + QStringLiteral("/history.sqlite");
    const mode_t old_mask = ::umask(022);
    QString error;
    auto h = History::open(path, &error);
    ::umask(old_mask);
    ASSERT_TRUE(h) << error.toStdString();
    ASSERT_TRUE(h->record_load(load_record(kPassing))) << h->error().toStdString();
    auto mode = [](const QString& p) {
        struct stat st {};
        return ::stat(QFile::encodeName(p).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    };
    EXPECT_EQ(mode(dir.filePath(QStringLiteral("data"))), 0700);
    EXPECT_EQ(mode(folder), 0700);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        EXPECT_EQ(mode(path + QString::fromLatin1(suffix)), 0600);
    }
}

TEST(HistoryReconnect, ALostConnectionIsOpenedAgainOnceAndWhatIsLostIsNamed) {
    ScratchHistory s(Backend::Postgres);
    if (!s.ready()) {
        GTEST_SKIP() << "PostgreSQL is not running here";
    }
    QProcess recorder;
    recorder.start(QStringLiteral(TAMVERO_HISTORY_RECORDER), {s.location(), "3", kPassing, "--step"});
    ASSERT_TRUE(recorder.waitForStarted(10000));
    auto step = [&recorder]() {
        recorder.write("\n");
        QByteArray line;
        while (!line.contains('\n') && recorder.waitForReadyRead(30000)) {
            line += recorder.readAllStandardOutput();
        }
        return line.trimmed();
    };
    QSqlDatabase admin = s.second_connection();
    auto drop_the_programs_connection = [&admin]() {
        QSqlQuery q(admin);
        ASSERT_TRUE(q.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                           " WHERE datname = current_database() AND pid <> pg_backend_pid()"));
    };
    EXPECT_EQ(step(), QByteArray("1"));
    drop_the_programs_connection(); // as a restarted server would
    EXPECT_EQ(step(), QByteArray("2")) << "recorded on a new connection";
    // Now the database takes no connection at all: the load is lost, and said so. (A database's
    // connections are switched off from another one.)
    const QString database = s.location().section(QLatin1Char('/'), -1);
    auto allow_connections = [&database](bool allow) {
        QProcess psql;
        psql.start(QStringLiteral("psql"), {"-qX", "-U", "postgres", "-d", "postgres", "-c",
                                            QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS %2")
                                                .arg(database, allow ? "true" : "false")});
        return psql.waitForFinished(30000) && psql.exitCode() == 0;
    };
    ASSERT_TRUE(allow_connections(false));
    drop_the_programs_connection();
    EXPECT_EQ(step(), QByteArray("-"));
    ASSERT_TRUE(recorder.waitForFinished(30000));
    const QString err = QString::fromUtf8(recorder.readAllStandardError());
    const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << "no driver warnings besides: " << err.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Анализ файла %1 не записан в историю").arg(kPassing)))
        << err.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("новое не установлено"))) << err.toStdString();
    EXPECT_TRUE(allow_connections(true));
}

// A server of its own (scripts/with-postgres beside the recorder), shut down at once between two
// loads, as a machine that goes down: the server's farewell WARNING, libpq's and Qt's words about
// a connection that is gone never reach stderr; each lost load is named there once, by the program.
TEST(HistoryReconnect, LoadsLostWhileTheServerIsDownAreNamedOnceAndNothingElseIsPrinted) {
    ScratchHistory shared(Backend::Postgres);
    if (!shared.ready()) {
        GTEST_SKIP() << "PostgreSQL is not running here";
    }
    QString pg_ctl;
    for (const QString& version :
         QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        pg_ctl = QStringLiteral("/usr/lib/postgresql/%1/bin/pg_ctl").arg(version);
    }
    ASSERT_TRUE(QFileInfo(pg_ctl).isExecutable()) << "scripts/with-postgres runs, so its pg_ctl is there";
    QProcess recorder;
    // The server's folder is the socket's parent; the recorder's first line is the socket.
    recorder.start(QStringLiteral(TAMVERO_SOURCE_DIR "/scripts/with-postgres"),
                   {"sh", "-c", "echo \"$PGHOST\"; exec \"$0\" \"$TAMVERO_TEST_PG\" 4 \"$1\" --step",
                    QStringLiteral(TAMVERO_HISTORY_RECORDER), kPassing});
    ASSERT_TRUE(recorder.waitForStarted(10000));
    auto line = [&recorder]() {
        while (!recorder.canReadLine() && recorder.waitForReadyRead(60000)) {
        }
        return recorder.readLine().trimmed();
    };
    auto step = [&recorder, &line]() {
        recorder.write("\n");
        return line();
    };
    const QString socket = QString::fromLocal8Bit(line());
    ASSERT_FALSE(socket.isEmpty()) << recorder.readAllStandardError().toStdString();
    EXPECT_EQ(step(), QByteArray("1"));
    const QStringList stop = {"-D", QFileInfo(socket).path() + QStringLiteral("/data"), "-m", "immediate",
                              "stop"};
    QProcess pg;
    if (::geteuid() == 0) {
        pg.start(QStringLiteral("runuser"), QStringList{"-u", "postgres", "--", pg_ctl} + stop);
    } else {
        pg.start(pg_ctl, stop);
    }
    ASSERT_TRUE(pg.waitForFinished(60000) && pg.exitCode() == 0) << pg.readAllStandardError().toStdString();
    // The first load after it finds the connection dead and no server to make a new one with;
    // the next ones find no connection at all.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(step(), QByteArray("-")) << "load " << i + 2;
    }
    recorder.closeWriteChannel();
    ASSERT_TRUE(recorder.waitForFinished(60000));
    const QString err = QString::fromUtf8(recorder.readAllStandardError());
    const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 3) << err.toStdString();
    for (const QString& l : lines) {
        EXPECT_TRUE(l.startsWith(QStringLiteral("Анализ файла %1 не записан в историю").arg(kPassing)))
            << l.toStdString();
    }
}

} // namespace
