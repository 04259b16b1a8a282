// A lab's PostgreSQL history under two roles: the writer the program logs in as may only read and
// add; an older history is taken forward by its owner and the writer adds to the new table; the
// printed set-up runs in psql.
#include "chain_support.h"

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tamvero;
using namespace tamvero::history;
using namespace tamvero::testing;

namespace {

std::vector<const char*> writer_refusals() {
    return {"UPDATE analyses SET file_name = 'x'", "DELETE FROM written_files", "DELETE FROM record_chain",
            "TRUNCATE analyses", "ALTER TABLE analyses DISABLE TRIGGER analyses_append_only",
            "ALTER TABLE analyses DISABLE TRIGGER ALL", "DROP TRIGGER analyses_append_only ON analyses",
            "CREATE OR REPLACE FUNCTION tamvero_history_append_only() RETURNS trigger LANGUAGE plpgsql AS"
            " $$ BEGIN RETURN NEW; END $$",
            "DROP TABLE record_chain", "ALTER TABLE analyses OWNER TO tamvero_writer",
            "UPDATE control_values SET pko_cqs = '[]'", "DELETE FROM control_values",
            "UPDATE lis_events SET outcome = 'acknowledged'", "DELETE FROM lis_messages",
            // A version no program knows would make every program refuse the history for good.
            "INSERT INTO schema_version VALUES (5, '2030-01-01', 'x')",
            "INSERT INTO written_files (id, analysis_id, kind, path, sha256, operator_name, test_date,"
            " recorded_at) OVERRIDING SYSTEM VALUE VALUES (100, 1, 'csv', 'x', 'x', 'x', 'x', 'x')",
            "INSERT INTO analyses (id, recorded_at, source_path, file_name, program_name, program_version,"
            " program_revision, last_error, samples_pane, qc_pane, qc_marks, no_ntc, no_repetitions_pko,"
            " result_targets) OVERRIDING SYSTEM VALUE VALUES (100, 'x', 'x', 'x', 'x', 'x', 'x', 0, 'x', 'x',"
            " 'x', 0, 0, 'x')"};
}

// Records a load and a file as the writer role and checks what that role may not do.
void record_and_probe_as_writer(ScratchHistory& s) {
    QString error;
    auto h = History::open(s.location(), &error);
    ASSERT_TRUE(h) << error.toStdString();
    EXPECT_TRUE(h->notices().isEmpty()) << h->notices().join("; ").toStdString();
    const auto id = h->record_load(load_record(kPassing));
    ASSERT_TRUE(id) << h->error().toStdString();
    QTemporaryDir dir;
    const QString protocol = dir.filePath(QStringLiteral("p.pdf"));
    ASSERT_TRUE(write_protocol_stub(protocol));
    ASSERT_TRUE(
        h->record_written_file(*written_file_of(*id, "summary_pdf", protocol, "Иванова", "2024-05-14")))
        << h->error().toStdString();
    // The outbox: a message queued and its outcome appended.
    const auto message =
        h->record_written_file(*written_file_of(*id, "hl7", protocol, "Иванова", "2024-05-14"));
    ASSERT_TRUE(message) << h->error().toStdString();
    bool queued = false;
    const auto queued_id = h->queue_message(*id, *message, QStringLiteral("C-%1").arg(*id),
                                            QStringLiteral("127.0.0.1:2575"), "MSH|", &queued);
    ASSERT_TRUE(queued_id && queued) << h->error().toStdString();
    ASSERT_TRUE(h->record_sending(*queued_id, QStringLiteral("sent"), {})) << h->error().toStdString();

    QSqlDatabase writer = s.login_connection();
    ASSERT_TRUE(writer.isOpen()) << writer.lastError().text().toStdString();
    for (const char* sql : writer_refusals()) {
        SCOPED_TRACE(sql);
        QSqlQuery q(writer);
        EXPECT_FALSE(q.exec(QString::fromUtf8(sql)));
    }
    QSqlDatabase admin = s.second_connection();
    QSqlQuery owner(admin);
    ASSERT_TRUE(owner.exec("SELECT DISTINCT tableowner FROM pg_tables WHERE schemaname = 'public'"));
    ASSERT_TRUE(owner.next());
    EXPECT_EQ(owner.value(0).toString(), QStringLiteral("tamvero_owner"));
    EXPECT_FALSE(owner.next()) << "every table has the one owner";
    const CliRun checked = verify(s.location());
    EXPECT_EQ(checked.code, 0) << checked.out.toStdString() << checked.err.toStdString();
}

} // namespace

TEST(HistoryRoles, TheWriterRoleOnlyReadsAndAdds) {
    ScratchHistory s(Backend::Postgres);
    if (!s.ready()) {
        GTEST_SKIP() << "PostgreSQL is not running here";
    }
    QString error;
    ASSERT_TRUE(s.use_roles(&error)) << error.toStdString();
    record_and_probe_as_writer(s);
}

TEST(HistoryRoles, AnOlderHistoryIsTakenForwardByItsOwnerAndTheWriterAddsToTheNewTable) {
    // From each older chained version: 2 (a new table and columns), 3 (new columns only).
    for (const int version : {2, 3}) {
        SCOPED_TRACE(version);
        ScratchHistory s(Backend::Postgres);
        if (!s.ready()) {
            GTEST_SKIP() << "PostgreSQL is not running here";
        }
        QString error;
        ASSERT_TRUE(s.use_roles(&error)) << error.toStdString();
        {
            auto h = History::open(s.location(), &error);
            ASSERT_TRUE(h) << error.toStdString();
            ASSERT_TRUE(h->record_load(load_record(kPassing))) << h->error().toStdString();
        }
        take_history_back(s, version);
        // The writer may not alter the tables: it says who may, and records nothing meanwhile.
        EXPECT_FALSE(History::open(s.location(), &error));
        EXPECT_TRUE(error.contains(QStringLiteral("роли tamvero_owner"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("history init-postgres --run"))) << error.toStdString();
        // The administrator runs the set-up again: the history is taken forward as its owner.
        QString admin = s.location();
        admin.replace(QStringLiteral("://tamvero_writer@"), QStringLiteral("://postgres@"));
        const CliRun upgraded = run_cli({"history", "init-postgres", "--run", "--history", admin});
        ASSERT_EQ(upgraded.code, 0) << upgraded.err.toStdString();
        record_and_probe_as_writer(s);
        QSqlQuery q(s.second_connection());
        ASSERT_TRUE(q.exec(
            "SELECT notices IS NOT NULL, qc_failures IS NOT NULL FROM analyses ORDER BY id DESC LIMIT 1"));
        ASSERT_TRUE(q.next());
        EXPECT_TRUE(q.value(0).toBool() && q.value(1).toBool()) << "the writer records the new columns";
    }
}

// A history set up before the release of results had no staff groups: taken forward by the set-up
// run again, its analysts may add records and its reviewers record the states, as in a new one.
TEST(HistoryRoles, AHistoryFromBeforeTheReleaseIsGivenTheStaffGroupsWhenTakenForward) {
    ScratchHistory s(Backend::Postgres);
    if (!s.ready()) {
        GTEST_SKIP() << "PostgreSQL is not running here";
    }
    QString error;
    ASSERT_TRUE(s.use_roles(&error)) << error.toStdString();
    take_history_back(s, 3);
    {
        // The groups belong to the whole server: in this database they may do nothing yet.
        QSqlQuery q(s.second_connection());
        ASSERT_TRUE(q.exec("REVOKE ALL ON schema_version, analyses, analysis_samples, result_rows,"
                           " written_files, record_chain, control_values FROM tamvero_analysts,"
                           " tamvero_reviewers"));
        ASSERT_TRUE(q.exec("REVOKE ALL ON SEQUENCE analyses_id_seq, written_files_id_seq FROM"
                           " tamvero_analysts"));
    }
    QString admin = s.location();
    admin.replace(QStringLiteral("://tamvero_writer@"), QStringLiteral("://postgres@"));
    const CliRun upgraded = run_cli({"history", "init-postgres", "--run", "--history", admin});
    ASSERT_EQ(upgraded.code, 0) << upgraded.err.toStdString();
    QSqlQuery q(s.second_connection());
    for (const char* sql :
         {"SELECT has_table_privilege('tamvero_reviewers', 'analysis_states', 'INSERT')",
          "SELECT pg_has_role('tamvero_reviewers', 'tamvero_analysts', 'MEMBER')",
          "SELECT has_column_privilege('tamvero_analysts', 'analyses', 'recorded_at', 'INSERT')",
          "SELECT has_table_privilege('tamvero_analysts', 'lis_messages', 'INSERT')",
          "SELECT has_sequence_privilege('tamvero_analysts', 'analyses_id_seq', 'USAGE')",
          "SELECT NOT has_table_privilege('tamvero_analysts', 'analysis_states', 'INSERT')"}) {
        SCOPED_TRACE(sql);
        ASSERT_TRUE(q.exec(sql) && q.next()) << q.lastError().text().toStdString();
        EXPECT_TRUE(q.value(0).toBool());
    }
    const CliRun again = run_cli({"history", "init-postgres", "--run", "--history", admin});
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.isEmpty()) << "nothing left to change: " << again.out.toStdString();
    record_and_probe_as_writer(s);
}

TEST(HistoryRoles, AHistorySetUpWithTheEarlierGrantsIsBroughtForwardByItsOwner) {
    ScratchHistory s(Backend::Postgres);
    if (!s.ready()) {
        GTEST_SKIP() << "PostgreSQL is not running here";
    }
    QString error;
    ASSERT_TRUE(s.use_roles(&error)) << error.toStdString();
    // As the set-up of earlier versions left it: the writer adds to every table and column.
    QSqlQuery earlier(s.second_connection());
    ASSERT_TRUE(
        earlier.exec("GRANT SELECT, INSERT ON schema_version, analyses, written_files TO tamvero_writer"));
    QString admin = s.location();
    admin.replace(QStringLiteral("://tamvero_writer@"), QStringLiteral("://postgres@"));
    const CliRun brought = run_cli({"history", "init-postgres", "--run", "--history", admin});
    ASSERT_EQ(brought.code, 0) << brought.err.toStdString();
    EXPECT_TRUE(brought.out.contains(
        QStringLiteral("REVOKE INSERT ON schema_version, analyses, written_files FROM tamvero_writer;\n")))
        << brought.out.toStdString();
    EXPECT_TRUE(brought.out.contains(QStringLiteral("GRANT INSERT (recorded_at, ")))
        << brought.out.toStdString();
    record_and_probe_as_writer(s);
    const CliRun again = run_cli({"history", "init-postgres", "--run", "--history", admin});
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.isEmpty()) << "nothing left to change: " << again.out.toStdString();
}

TEST(HistoryRoles, ThePrintedSetUpRunsInPsql) {
    ScratchHistory s(Backend::Postgres);
    if (!s.ready()) {
        GTEST_SKIP() << "PostgreSQL is not running here";
    }
    const CliRun printed = run_cli({"history", "init-postgres"});
    ASSERT_EQ(printed.code, 0) << printed.err.toStdString();
    EXPECT_TRUE(printed.out.contains(QStringLiteral("CREATE ROLE tamvero_writer LOGIN")));
    // psql as the superuser, on the scratch database (PGHOST and PGPORT come from with-postgres).
    const QString database = s.location().section(QLatin1Char('/'), -1);
    QProcess psql;
    psql.start(QStringLiteral("psql"), {"-qX", "-v", "ON_ERROR_STOP=1", "-U", "postgres", "-d", database});
    ASSERT_TRUE(psql.waitForStarted(10000));
    psql.write(printed.out.toUtf8());
    psql.closeWriteChannel();
    ASSERT_TRUE(psql.waitForFinished(60000));
    ASSERT_EQ(psql.exitCode(), 0) << psql.readAllStandardError().toStdString();

    // From here on as a lab runs it: the program logs in as the writer.
    QString writer = s.location();
    writer.replace(QStringLiteral("://postgres@"), QStringLiteral("://tamvero_writer@"));
    QString error;
    auto h = History::open(writer, &error);
    ASSERT_TRUE(h) << error.toStdString();
    ASSERT_TRUE(h->record_load(load_record(kPassing))) << h->error().toStdString();
    const CliRun checked = verify(writer);
    EXPECT_EQ(checked.code, 0) << checked.out.toStdString() << checked.err.toStdString();
    EXPECT_TRUE(checked.out.contains(QStringLiteral("(звено № 2)"))) << checked.out.toStdString();
}

namespace {} // namespace
