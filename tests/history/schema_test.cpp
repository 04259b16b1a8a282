// The schema taken forward: a history from before the chain taken into it once (its empty file
// still verifying), a chained history of version 2 or 3 taken to the current one with a link for
// each step and its old records still proving, and another program's database left untouched.
#include "chain_support.h"

#include "history/schema.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tamvero;
using namespace tamvero::history;
using namespace tamvero::testing;

namespace {

// Ages a history in place and checks that opening and verifying it behave as the schema version
// found there demands. The fixture cases record through the current code, strip the schema back by
// SQL or take_history_back, then open the result: a read-only open leaves the version alone, a
// writing open raises it to SCHEMA_VERSION. The verifier then runs on the same location, and its
// exit code and Russian text are the evidence. Handles sit in inner blocks so that they close
// before the tables are altered by hand. Record ids and link numbers are literals, so the order of
// recording matters. The last two cases need no fixture and work on SQLite files of their own.
class ChainSchema : public ChainHistory {};

// Records two analyses at the current version, then undoes the later schema changes by hand until
// only version 1 is left. Whatever a new schema step adds has to be undone in this list too, or
// the history opened below is not a true version 1.
TEST_P(ChainSchema, AnOldHistoryIsTakenIntoTheChainOnceAndItsEmptyFileVerifies) {
    // An empty export, as an earlier version recorded it: its zero bytes as NULL.
    const QString empty = dir.filePath(QStringLiteral("пустой.txt"));
    // Opening for writing is enough to create the file with zero bytes; the temporary QFile closes
    // it at the end of the statement.
    QFile(empty).open(QIODevice::WriteOnly);
    {
        auto h = open_history();
        ASSERT_TRUE(h);
        // The order fixes the ids: the passing export becomes analysis 1 and the empty one
        // analysis 2, which the SQL below names by number.
        ASSERT_TRUE(h->record_load(load_record(kPassing)));
        ASSERT_TRUE(h->record_load(load_record(empty)));
    }
    // Back to the schema before the chain (and before the kit lot and the control values).
    std::vector<const char*> back = {"ALTER TABLE written_files DROP COLUMN signer_sha256",
                                     "ALTER TABLE written_files DROP COLUMN signer_subject",
                                     "DROP TABLE lis_events",
                                     "DROP TABLE lis_messages",
                                     "DROP TABLE analysis_states",
                                     "DROP TABLE lab_policy"};
    // These go before the author columns are dropped in the next batch. Only the PostgreSQL branch
    // has triggers of these names to remove.
    if (pg()) {
        back.insert(back.end(), {"DROP TRIGGER analyses_author ON analyses",
                                 "DROP TRIGGER written_files_author ON written_files"});
    }
    back.insert(back.end(),
                {"ALTER TABLE analyses DROP COLUMN author", "ALTER TABLE written_files DROP COLUMN author",
                 "DROP TABLE trend_points", "DROP INDEX analyses_sha256", "DROP TABLE kit_lots",
                 "DROP TABLE record_chain", "DROP TABLE control_values"});
    // SQLite refuses to drop a column that an index still uses, so the index has to go before the
    // column drops that follow. PostgreSQL removes such an index together with its column.
    if (!pg()) {
        back.push_back("DROP INDEX analyses_trend");
    }
    back.insert(back.end(),
                {"ALTER TABLE analyses DROP COLUMN notices", "ALTER TABLE analyses DROP COLUMN qc_failures",
                 "ALTER TABLE written_files DROP COLUMN reissue_of",
                 "ALTER TABLE analyses DROP COLUMN kit_lot"});
    // The history's own triggers would stop the delete and the update, so they are switched off
    // around them and on again afterwards. USER leaves PostgreSQL's internal constraint triggers,
    // such as those for foreign keys, at work.
    if (pg()) {
        back.insert(back.end(), {"ALTER TABLE schema_version DISABLE TRIGGER USER",
                                 "DELETE FROM schema_version WHERE version >= 2",
                                 "ALTER TABLE schema_version ENABLE TRIGGER USER",
                                 "ALTER TABLE analyses DISABLE TRIGGER USER",
                                 "UPDATE analyses SET raw = NULL WHERE id = 2",
                                 "ALTER TABLE analyses ENABLE TRIGGER USER"});
    } else {
        // SQLite cannot disable a trigger, so the ones in the way are dropped and not put back
        // here. Deleting versions from 2 up leaves 1 as the highest, and raw = NULL gives the
        // empty file its old form.
        back.insert(back.end(),
                    {"DROP TRIGGER schema_version_no_delete", "DELETE FROM schema_version WHERE version >= 2",
                     "DROP TRIGGER analyses_no_update", "UPDATE analyses SET raw = NULL WHERE id = 2",
                     "DROP TRIGGER analyses_no_replace"});
    }
    exec_all(back);
    // Reading leaves it as it is and says it proves nothing.
    {
        // A read-only open must not migrate: it reports the version that lies in the file. The
        // count after the verifier's run confirms that neither of them wrote a newer one.
        auto h = open_history(Access::Read);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->schema_version(), 1);
    }
    // Having no chain counts as a failed verification, so the exit code is 1 although no record
    // was altered.
    const CliRun unchained = verify(scratch->location());
    EXPECT_EQ(unchained.code, 1);
    EXPECT_TRUE(unchained.out.contains(QStringLiteral("в истории нет цепочки SHA-256")))
        << unchained.out.toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT MAX(version) FROM schema_version")), 1);

    // The first writer takes it into the chain, once.
    for (int i = 0; i < 2; ++i) {
        // The first pass migrates and the second finds the current version. A migration that ran
        // again would add another schema link and break the count of 1 below.
        auto h = open_history();
        ASSERT_TRUE(h);
        EXPECT_EQ(h->schema_version(), SCHEMA_VERSION);
    }
    // Coming from version 1 gives a single schema link, not one for each step, because the chain
    // itself begins here.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM record_chain WHERE kind = 'schema'")), 1);
    const CliRun checked = verify(scratch->location());
    EXPECT_EQ(checked.code, 0) << checked.out.toStdString();
    EXPECT_TRUE(
        checked.out.contains(QStringLiteral("записи, сделанные до неё (анализов: 2, записанных файлов: 0)")))
        << checked.out.toStdString();
    // Three links in all: the schema link and one for each of the two old analyses.
    EXPECT_TRUE(checked.out.contains(QStringLiteral("(звено № 3)"))) << checked.out.toStdString();
}

// Starts from a history that already has a chain, so the migration must extend it and leave the
// earlier links valid. The second half alters old records in fields their links never covered.
TEST_P(ChainSchema, AChainedHistoryOfTheVersionBeforeIsTakenForwardAndItsOldRecordsStillProve) {
    record_clean_history();
    take_history_back(*scratch, 2);
    const QString location = scratch->location();
    // Read as it lies: it proves itself, and has no control values to chart.
    {
        auto h = open_history(Access::Read);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->schema_version(), 2);
    }
    const CliRun old = verify(location);
    EXPECT_EQ(old.code, 0) << old.out.toStdString() << old.err.toStdString();
    // Version 2 keeps no control values, so the trend has to come out as an empty list with exit
    // code 0, not as an error about a missing table.
    const CliRun trend = run_cli({"qc-trend", "--history", location, "--json"});
    EXPECT_EQ(trend.code, 0) << trend.err.toStdString();
    EXPECT_EQ(trend.out, QStringLiteral("{\"targets\":[]}\n"));
    EXPECT_EQ(count(QStringLiteral("SELECT MAX(version) FROM schema_version")), 2)
        << "reading changed nothing";

    // The first writer takes it forward, once, and says so in the chain; a new record carries its lot.
    {
        auto h = open_history();
        ASSERT_TRUE(h);
        EXPECT_EQ(h->schema_version(), SCHEMA_VERSION);
        AnalysisRecord r = load_record(kPassing);
        r.kit_lot = QStringLiteral("B-02");
        ASSERT_TRUE(h->record_load(r)) << h->error().toStdString();
    }
    // A second writing open must find nothing left to do; the link count that follows would show a
    // repeated step.
    ASSERT_TRUE(open_history());
    // One link for each step taken.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM record_chain WHERE kind = 'schema'")), 8);
    const CliRun forward = verify(location);
    EXPECT_EQ(forward.code, 0) << forward.out.toStdString();
    EXPECT_TRUE(forward.out.contains(QStringLiteral("переведена с версии 2 на версию 3")))
        << forward.out.toStdString();
    EXPECT_TRUE(forward.out.contains(QStringLiteral("переведена с версии 3 на версию 4")))
        << forward.out.toStdString();
    EXPECT_TRUE(forward.out.contains(QStringLiteral("переведена с версии 4 на версию 5")))
        << forward.out.toStdString();
    EXPECT_TRUE(forward.out.contains(QStringLiteral("переведена с версии 5 на версию 6 (точки контроля")))
        << forward.out.toStdString();
    EXPECT_TRUE(
        forward.out.contains(QStringLiteral("переведена с версии 6 на версию 7 (автор каждой записи")))
        << forward.out.toStdString();
    EXPECT_TRUE(forward.out.contains(QStringLiteral("переведена с версии 7 на версию 8 (подписавший")))
        << forward.out.toStdString();
    EXPECT_TRUE(forward.out.contains(QStringLiteral("переведена с версии 8 на версию 9 (сообщения для ЛИС")))
        << forward.out.toStdString();
    // The clean history has 5 links: its schema link, three analyses and one written file. Seven
    // steps bring it to 12, and the analysis with lot B-02 is the 13th.
    EXPECT_TRUE(forward.out.contains(QStringLiteral("(звено № 13)"))) << forward.out.toStdString();
    const CliRun charted = run_cli({"qc-trend", "--history", location, "--json"});
    EXPECT_TRUE(charted.out.contains(QStringLiteral("\"lot\":\"B-02\""))) << charted.out.toStdString();

    // An old record's link holds no lot and no control values: one given them later is caught.
    exec_all({pg() ? "DROP TRIGGER analyses_append_only ON analyses" : "DROP TRIGGER analyses_no_update",
              "UPDATE analyses SET kit_lot = 'A-17' WHERE id = 2",
              "INSERT INTO control_values (analysis_id, target, accepted, ntc_amplified, pko_cqs)"
              " VALUES (1, 'O', 1, 0, '[20.1,20.2]')"});
    // The two edits touch different analyses, so each finding can be tied to its own record by
    // number: the lot to analysis 2, the control values to analysis 1.
    const CliRun tampered = verify(location);
    EXPECT_EQ(tampered.code, 1);
    EXPECT_TRUE(tampered.out.contains(QStringLiteral("№ 2 (%1): поле kit_lot не совпадает").arg(kPassing)))
        << tampered.out.toStdString();
    EXPECT_TRUE(
        tampered.out.contains(QStringLiteral("№ 1 (%1): поле control_values не совпадает").arg(kPassing)))
        << tampered.out.toStdString();
}

// Covers the fields that a version 3 history lacks: notices, QC failures and the reissue mark. New
// records fill them, old ones leave them absent, and both kinds are then altered to show that the
// links cover them.
TEST_P(ChainSchema, AHistoryOfVersion3IsTakenForwardAndItsNoticesFailuresAndReissuesAreChained) {
    const QString cut = QStringLiteral(TAMVERO_TEST_DATA "/notices/cut_in_row.txt");
    const QString ntc = QStringLiteral(TAMVERO_TEST_DATA "/notices/ntc_on_l858r.txt");
    record_clean_history();
    take_history_back(*scratch, 3);
    const QString location = scratch->location();
    const CliRun old = verify(location);
    ASSERT_EQ(old.code, 0) << old.out.toStdString() << old.err.toStdString();

    // The first writer takes it forward once, with one link for each step.
    for (int i = 0; i < 2; ++i) {
        auto h = open_history();
        ASSERT_TRUE(h);
        EXPECT_EQ(h->schema_version(), SCHEMA_VERSION);
    }
    // The chain's first schema link plus six steps from 3 to 9.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM record_chain WHERE kind = 'schema'")), 7);
    {
        auto h = open_history();
        ASSERT_TRUE(h);
        const auto with_notices = h->record_load(load_record(cut));
        const auto with_failure = h->record_load(load_record(ntc));
        ASSERT_TRUE(with_notices && with_failure) << h->error().toStdString();
        // The clean history ends at analysis 3, so the two loads get ids 4 and 5. The code below
        // uses those numbers directly, hence the stop here if they differ.
        ASSERT_EQ(*with_failure, 5);
        const QString again = dir.filePath(QStringLiteral("again.pdf"));
        // The file has to exist before written_file_of is called on it. The last argument, 5, is
        // the value read back below as reissue_of.
        ASSERT_TRUE(write_protocol_stub(again));
        const auto reissue = written_file_of(5, QStringLiteral("summary_pdf"), again,
                                             QStringLiteral("Петрова"), QStringLiteral("2024-06-01"), 5);
        ASSERT_TRUE(reissue && h->record_written_file(*reissue)) << h->error().toStdString();

        // Read back: the old records keep none, the new ones what the load found.
        const auto before = h->analysis(1);
        ASSERT_TRUE(before);
        // Absent is not the same as an empty list: an old record has no value here at all. That
        // difference is what makes writing '[]' into analysis 2 detectable further down.
        EXPECT_FALSE(before->notices);
        EXPECT_FALSE(before->qc_failures);
        const auto notices = h->analysis(4);
        ASSERT_TRUE(notices && notices->notices);
        EXPECT_TRUE(notices->notices->contains(QStringLiteral("\"code\":\"incomplete_last_line\"")))
            << notices->notices->toStdString();
        const auto failure = h->analysis(5);
        ASSERT_TRUE(failure && failure->qc_failures);
        EXPECT_EQ(qc_failures_of(*failure).size(), 1);
        EXPECT_EQ(qc_failures_of(*failure)[0].toObject().value(QStringLiteral("target")).toString(),
                  QStringLiteral("EGFREX21L858R"));
        const auto files = h->written_files(1);
        ASSERT_TRUE(files && files->size() == 1);
        EXPECT_FALSE(files->front().reissue_of);
        const auto reissued = h->written_files(5);
        ASSERT_TRUE(reissued && reissued->size() == 1);
        EXPECT_EQ(reissued->front().reissue_of, 5);
    }
    const CliRun forward = verify(location);
    EXPECT_EQ(forward.code, 0) << forward.out.toStdString() << forward.err.toStdString();
    EXPECT_TRUE(forward.out.contains(QStringLiteral("переведена с версии 3 на версию 4 (замечания к данным")))
        << forward.out.toStdString();
    EXPECT_TRUE(forward.out.contains(QStringLiteral("переведена с версии 5 на версию 6 (точки контроля")))
        << forward.out.toStdString();
    EXPECT_TRUE(forward.out.contains(QStringLiteral("переведена с версии 7 на версию 8 (подписавший")))
        << forward.out.toStdString();
    EXPECT_TRUE(forward.out.contains(QStringLiteral("переведена с версии 8 на версию 9 (сообщения для ЛИС")))
        << forward.out.toStdString();
    // Five links from the clean history, six steps, two analyses and the reissued file: 5 + 6 + 2
    // + 1 = 14.
    EXPECT_TRUE(forward.out.contains(QStringLiteral("(звено № 14)"))) << forward.out.toStdString();

    // The new columns are covered, for the old records as for the new; a stored notice that the
    // re-run does not give is a discrepancy of its own.
    exec_all(pg() ? std::vector<const char*>{"DROP TRIGGER analyses_append_only ON analyses",
                                             "DROP TRIGGER written_files_append_only ON written_files"}
                  : std::vector<const char*>{"DROP TRIGGER analyses_no_update",
                                             "DROP TRIGGER written_files_no_update"});
    // Five edits, seven expected findings. Emptying the notices of 4 or the failures of 5 breaks
    // the link and also disagrees with a repeated analysis, so each is reported twice. Analysis 2
    // gains an empty list where it had none, written file 1 gains a reissue mark and written file
    // 2 loses its own.
    exec_all({"UPDATE analyses SET notices = '[]' WHERE id = 4",
              "UPDATE analyses SET qc_failures = '[]' WHERE id = 5",
              "UPDATE analyses SET notices = '[]' WHERE id = 2",
              "UPDATE written_files SET reissue_of = 1 WHERE id = 1",
              "UPDATE written_files SET reissue_of = NULL WHERE id = 2"});
    const CliRun tampered = verify(location);
    EXPECT_EQ(tampered.code, 1);
    for (const QString& expected :
         {QStringLiteral("№ 4 (%1): поле notices не совпадает").arg(cut),
          QStringLiteral("№ 4 (%1): повторный анализ расходится с записью: замечания к данным").arg(cut),
          QStringLiteral("№ 5 (%1): поле qc_failures не совпадает").arg(ntc),
          QStringLiteral("№ 5 (%1): повторный анализ расходится с записью: мишени, не прошедшие контроль")
              .arg(ntc),
          QStringLiteral("№ 2 (%1): поле notices не совпадает").arg(kPassing),
          QStringLiteral("записанный файл № 1 анализа № 1 (%1): поле reissue_of не совпадает")
              .arg(dir.filePath(QStringLiteral("протокол.pdf"))),
          QStringLiteral("записанный файл № 2 анализа № 5 (%1): поле reissue_of не совпадает")
              .arg(dir.filePath(QStringLiteral("again.pdf")))}) {
        EXPECT_TRUE(tampered.out.contains(expected)) << "expected: " << expected.toStdString() << "\n"
                                                     << tampered.out.toStdString();
    }
}

// Runs each ChainSchema case once on SQLite and once on PostgreSQL, with backend_name supplying
// the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Backends, ChainSchema, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         tamvero::testing::backend_name);

// Two programs opening a new history file at once: the other one makes the history between this
// one's two looks at the file's tables. This one takes it as made (no second chain, no refusal).
TEST(HistorySchema, AHistoryMadeBetweenTheTwoLooksIsTakenAsMade) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    QString other_error;
    bool other_opened = false;
    // The callback must be in place before the open below, which runs it midway. It captures local
    // variables by reference, so they have to outlive that open. The other handle is a temporary
    // and is closed again before the callback returns.
    history::schema::run_between_looks([&] { other_opened = History::open(path, &other_error) != nullptr; });
    QString error;
    auto h = History::open(path, &error);
    // Shows that the callback really ran and its open succeeded; without this the case could pass
    // with no second program involved.
    ASSERT_TRUE(other_opened) << other_error.toStdString();
    ASSERT_TRUE(h) << error.toStdString();
    EXPECT_EQ(h->schema_version(), SCHEMA_VERSION);
    ASSERT_TRUE(h->record_load(load_record(kPassing))) << h->error().toStdString();
    const CliRun checked = verify(path);
    EXPECT_EQ(checked.code, 0) << checked.out.toStdString();
    // One schema link and one analysis. A second chain start would make the count 3.
    EXPECT_TRUE(checked.out.contains(QStringLiteral("звеньев цепочки: 2,"))) << checked.out.toStdString();
}

// The foreign database is made by the sqlite3 command-line shell, which must be installed where
// the tests run, so none of the history code has touched the file beforehand.
TEST(HistoryReading, AnotherProgramsDatabaseIsRefusedUntouched) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("other.sqlite"));
    {
        QProcess shell;
        shell.start(
            QStringLiteral("sqlite3"),
            {path, QStringLiteral("CREATE TABLE patients (name TEXT); INSERT INTO patients VALUES ('x')")});
        // Also false when the shell could not be started, so a missing sqlite3 stops the case here
        // instead of failing later on a file that does not exist.
        ASSERT_TRUE(shell.waitForFinished(30000));
        ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    }
    // Taken only after the shell has exited, when its writes are complete.
    const QByteArray before = file_bytes(path);
    QString error;
    EXPECT_FALSE(History::open(path, &error));
    // The refusal has to name the table it found, so that the user can tell whose database this
    // is.
    EXPECT_TRUE(error.contains(QStringLiteral("patients"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("оставлен без изменений"))) << error.toStdString();
    // SQLite marks WAL mode in the file's header, so comparing bytes catches a switch even if the
    // -wal file was removed again on closing.
    EXPECT_EQ(file_bytes(path), before) << "not given tables, not switched to WAL";
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));

    const CliRun checked = verify(path);
    // The code is 1 here as for a history that fails its check; the difference is that the reason
    // goes to the error stream, not to the report.
    EXPECT_EQ(checked.code, 1);
    EXPECT_TRUE(checked.err.contains(QStringLiteral("нет таблиц истории этой программы")))
        << checked.err.toStdString();
    EXPECT_EQ(file_bytes(path), before);
}

} // namespace
