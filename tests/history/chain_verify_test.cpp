// `history verify` of the real command line proves the history: every kind of tampering behind
// the program's back is named (a table of cases, on a real SQLite file and a real PostgreSQL
// database), and a chain written anew from nothing is caught by a head kept earlier.
#include "chain_support.h"

#include "core/program_info.h"
#include "history/chain_links.h"
#include "history/verify.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

using namespace tamvero;
using namespace tamvero::history;
using namespace tamvero::testing;

namespace {

// These cases record a small history through ChainHistory, change it behind the program's back,
// and check what verification then says of it. Raw SQL goes in on a separate connection through
// exec_all or second_connection, and the verdict is mostly read from the exit code and Russian
// text of the command line run as its own process. One test instead calls the verifier in-process,
// to compare two ways of walking the same history. The `scratch` database is the shared state: the
// table-driven tests replace it for each row, so the damage of one row never reaches the next. A
// history opened for writing is closed before verification starts, so that verification sees only
// what was stored.
class Chain : public ChainHistory {};

// One row of a tampering table: the statements for each backend and a fragment that must appear in
// the output. The fragment matters more than the exit code, because dropping a guard is itself
// reported and already gives exit code 1; only the text shows that the change to the data was
// noticed as well.
struct Tampering {
    const char* what;
    std::vector<const char*> sqlite; // none: not on this database
    std::vector<const char*> postgres;
    const char* reported;              // part of what verify prints
    const char* reported_pg = nullptr; // where PostgreSQL's words differ
};

// Runs every row on the backend of the parameter: record a clean history, prove that it verifies,
// tamper, verify again. The clean check comes first so that a later exit code of 1 can be put down
// to the row's statements and not to the fixture.
TEST_P(Chain, VerifyReportsEveryKindOfTampering) {
    // SQLite's guards are one trigger per operation (no_update, no_delete, no_replace), while
    // PostgreSQL has one append_only trigger per table with a separate one for truncation, so the
    // two lists of a row often differ. Rows that only insert drop no guard, since adding rows is
    // allowed. Link numbers are one ahead of analysis ids, as link 1 begins the chain: analysis 2
    // has link 3, which is why removing it reports "нет звена № 3", and link 5 belongs to the
    // protocol.
    const std::vector<Tampering> cases = {
        {"a mark changed",
         {"DROP TRIGGER result_rows_no_update",
          "UPDATE result_rows SET marks = '[\"M\",\"M\"]' WHERE analysis_id = 1 AND position = 0"},
         {"DROP TRIGGER result_rows_append_only ON result_rows",
          "UPDATE result_rows SET marks = '[\"M\",\"M\"]' WHERE analysis_id = 1 AND position = 0"},
         "№ 1 (" TAMVERO_TEST_DATA "/analysis/passing_run.txt): поле result_rows не совпадает"},
        {"a trend point made to look accepted",
         {"DROP TRIGGER trend_points_no_update", "UPDATE trend_points SET accepted = 1 - accepted"
                                                 " WHERE analysis_id = 1 AND target = 'O'"},
         {"ALTER TABLE trend_points DISABLE TRIGGER trend_points_append_only",
          "UPDATE trend_points SET accepted = 1 - accepted WHERE analysis_id = 1 AND target = 'O'"},
         "точка контроля качества во времени анализа № 1 (мишень O) не совпадает со значениями контролей "
         "записи"},
        {"a written file's operator changed",
         {"DROP TRIGGER written_files_no_update", "UPDATE written_files SET operator_name = 'Петров'"},
         {"ALTER TABLE written_files DISABLE TRIGGER written_files_append_only",
          "UPDATE written_files SET operator_name = 'Петров'"},
         "записанный файл № 1 анализа № 1"},
        {"a written file replaced with another operator and date",
         {"DROP TRIGGER written_files_no_replace",
          "INSERT OR REPLACE INTO written_files SELECT id, analysis_id, kind, path, sha256, 'Петров',"
          " '2023-01-01', recorded_at, reissue_of, author, signer_sha256, signer_subject FROM written_files"},
         {"DROP TRIGGER written_files_append_only ON written_files",
          "INSERT INTO written_files OVERRIDING SYSTEM VALUE SELECT id, analysis_id, kind, path, sha256, "
          "'Петров',"
          " '2023-01-01', recorded_at FROM written_files ON CONFLICT (id) DO UPDATE SET operator_name ="
          " EXCLUDED.operator_name, test_date = EXCLUDED.test_date"},
         "поле test_date не совпадает"},
        {"a file name changed",
         {"DROP TRIGGER analyses_no_update", "UPDATE analyses SET file_name = 'другой.txt' WHERE id = 2"},
         {"DROP TRIGGER analyses_append_only ON analyses",
          "UPDATE analyses SET file_name = 'другой.txt' WHERE id = 2"},
         "поле file_name не совпадает"},
        {"a moment changed",
         {"DROP TRIGGER analyses_no_update",
          "UPDATE analyses SET recorded_at = '2020-01-01T00:00:00.000Z' WHERE id = 2"},
         {"DROP TRIGGER analyses_append_only ON analyses",
          "UPDATE analyses SET recorded_at = '2020-01-01T00:00:00.000Z' WHERE id = 2"},
         "поле recorded_at не совпадает"},
        {"the program's version changed",
         {"DROP TRIGGER analyses_no_update", "UPDATE analyses SET program_version = '0.9' WHERE id = 2"},
         {"DROP TRIGGER analyses_append_only ON analyses",
          "UPDATE analyses SET program_version = '0.9' WHERE id = 2"},
         "поле program_version не совпадает"},
        {"a failed analysis swapped for the bytes, hash and results of a passed one",
         {"DROP TRIGGER analyses_no_update",
          "UPDATE analyses SET (raw, sha256, file_size, last_error, samples_pane, qc_pane, qc_marks,"
          " good_targets, poor_targets, result_targets) = (SELECT raw, sha256, file_size, last_error,"
          " samples_pane, qc_pane, qc_marks, good_targets, poor_targets, result_targets FROM analyses"
          " WHERE id = 1) WHERE id = 3"},
         {"DROP TRIGGER analyses_append_only ON analyses",
          "UPDATE analyses SET (raw, sha256, file_size, last_error, samples_pane, qc_pane, qc_marks,"
          " good_targets, poor_targets, result_targets) = (SELECT raw, sha256, file_size, last_error,"
          " samples_pane, qc_pane, qc_marks, good_targets, poor_targets, result_targets FROM analyses"
          " WHERE id = 1) WHERE id = 3"},
         "поле raw не совпадает"},
        {"a whole analysis deleted",
         {"DROP TRIGGER analyses_no_delete", "DROP TRIGGER analysis_samples_no_delete",
          "DROP TRIGGER result_rows_no_delete", "DROP TRIGGER control_values_no_delete",
          "DELETE FROM result_rows WHERE analysis_id = 2", "DELETE FROM control_values WHERE analysis_id = 2",
          "DELETE FROM analysis_samples WHERE analysis_id = 2", "DELETE FROM analyses WHERE id = 2"},
         {"ALTER TABLE analyses DISABLE TRIGGER analyses_append_only",
          "ALTER TABLE analysis_samples DISABLE TRIGGER analysis_samples_append_only",
          "ALTER TABLE result_rows DISABLE TRIGGER result_rows_append_only",
          "ALTER TABLE control_values DISABLE TRIGGER control_values_append_only",
          "ALTER TABLE trend_points DISABLE TRIGGER trend_points_append_only",
          "DELETE FROM trend_points WHERE analysis_id = 2",
          "DELETE FROM control_values WHERE analysis_id = 2", "DELETE FROM result_rows WHERE analysis_id = 2",
          "DELETE FROM analysis_samples WHERE analysis_id = 2", "DELETE FROM analyses WHERE id = 2"},
         "записи анализа № 2 в истории нет"},
        {"a whole analysis deleted with its link",
         {"DROP TRIGGER analyses_no_delete", "DROP TRIGGER analysis_samples_no_delete",
          "DROP TRIGGER result_rows_no_delete", "DROP TRIGGER record_chain_no_delete",
          "DROP TRIGGER control_values_no_delete", "DELETE FROM control_values WHERE analysis_id = 2",
          "DELETE FROM result_rows WHERE analysis_id = 2",
          "DELETE FROM analysis_samples WHERE analysis_id = 2", "DELETE FROM analyses WHERE id = 2",
          "DELETE FROM record_chain WHERE kind = 'analysis' AND record_id = 2"},
         {"ALTER TABLE analyses DISABLE TRIGGER ALL", "ALTER TABLE analysis_samples DISABLE TRIGGER ALL",
          "ALTER TABLE result_rows DISABLE TRIGGER ALL", "ALTER TABLE record_chain DISABLE TRIGGER ALL",
          "ALTER TABLE control_values DISABLE TRIGGER ALL",
          "DELETE FROM control_values WHERE analysis_id = 2", "DELETE FROM result_rows WHERE analysis_id = 2",
          "DELETE FROM analysis_samples WHERE analysis_id = 2", "DELETE FROM analyses WHERE id = 2",
          "DELETE FROM record_chain WHERE kind = 'analysis' AND record_id = 2"},
         "в цепочке нет звена № 3"},
        {"the newest link deleted",
         {"DROP TRIGGER record_chain_no_delete", "DELETE FROM record_chain WHERE position = 5"},
         {"DROP TRIGGER record_chain_append_only ON record_chain",
          "DELETE FROM record_chain WHERE position = 5"},
         "протокол.pdf): записи нет в цепочке"},
        {"two analyses' links swapped",
         {"DROP TRIGGER record_chain_no_update",
          "UPDATE record_chain SET record_id = CASE record_id WHEN 1 THEN 3 ELSE 1 END"
          " WHERE kind = 'analysis' AND record_id IN (1, 3)"},
         {"DROP TRIGGER record_chain_append_only ON record_chain",
          "UPDATE record_chain SET record_id = CASE record_id WHEN 1 THEN 3 ELSE 1 END"
          " WHERE kind = 'analysis' AND record_id IN (1, 3)"},
         "SHA-256 звена не сходится"},
        {"a guard dropped and nothing else",
         {"DROP TRIGGER analyses_no_delete"},
         {"DROP TRIGGER analyses_append_only ON analyses"},
         "нет триггера analyses_no_delete",
         "нет триггера analyses_append_only"},
        {"a guard replaced by one that lets everything through",
         {"DROP TRIGGER analyses_no_update",
          "CREATE TRIGGER analyses_no_update BEFORE UPDATE ON analyses BEGIN"
          " SELECT 1; END"},
         {"CREATE OR REPLACE FUNCTION tamvero_history_append_only() RETURNS trigger LANGUAGE plpgsql AS"
          " $$ BEGIN RETURN NEW; END $$"},
         "триггер analyses_no_update изменён",
         "функция tamvero_history_append_only"},
        {"a guard switched off",
         {},
         {"ALTER TABLE result_rows DISABLE TRIGGER result_rows_no_truncate"},
         "",
         "триггер result_rows_no_truncate отключён"},
        {"every table dropped",
         {kDropEverySqlite},
         {kDropEveryPostgres},
         "нет таблиц истории этой программы"},
        {"a table dropped",
         {"DROP TABLE analyses"},
         {"DROP TABLE analyses CASCADE"},
         "в истории нет таблицы analyses"},
        {"a column dropped",
         {"ALTER TABLE analyses DROP COLUMN notices"},
         {"ALTER TABLE analyses DROP COLUMN notices"},
         "в таблице analyses истории нет столбца notices"},
        {"a kit lot changed",
         {"DROP TRIGGER analyses_no_update", "UPDATE analyses SET kit_lot = 'B-02' WHERE id = 1"},
         {"DROP TRIGGER analyses_append_only ON analyses",
          "UPDATE analyses SET kit_lot = 'B-02' WHERE id = 1"},
         "№ 1 (" TAMVERO_TEST_DATA "/analysis/passing_run.txt): поле kit_lot не совпадает"},
        {"a kit lot given to an analysis recorded without one",
         {"DROP TRIGGER analyses_no_update", "UPDATE analyses SET kit_lot = 'A-17' WHERE id = 2"},
         {"DROP TRIGGER analyses_append_only ON analyses",
          "UPDATE analyses SET kit_lot = 'A-17' WHERE id = 2"},
         "№ 2 (" TAMVERO_TEST_DATA "/analysis/passing_run.txt): поле kit_lot не совпадает"},
        {"a control value changed",
         {"DROP TRIGGER control_values_no_update",
          "UPDATE control_values SET pko_cqs = '[21.5,21.7]' WHERE analysis_id = 2 AND target = 'O'"},
         {"ALTER TABLE control_values DISABLE TRIGGER control_values_append_only",
          "UPDATE control_values SET pko_cqs = '[21.5,21.7]' WHERE analysis_id = 2 AND target = 'O'"},
         "№ 2 (" TAMVERO_TEST_DATA "/analysis/passing_run.txt): поле control_values не совпадает"},
        {"a target's acceptance turned",
         {"DROP TRIGGER control_values_no_update",
          "UPDATE control_values SET accepted = 1 - accepted WHERE analysis_id = 1"},
         {"DROP TRIGGER control_values_append_only ON control_values",
          "UPDATE control_values SET accepted = 1 - accepted WHERE analysis_id = 1"},
         "№ 1 (" TAMVERO_TEST_DATA "/analysis/passing_run.txt): поле control_values не совпадает"},
        {"a run's control values removed",
         {"DROP TRIGGER control_values_no_delete", "DELETE FROM control_values WHERE analysis_id = 1"},
         {"DROP TRIGGER control_values_append_only ON control_values",
          "DELETE FROM control_values WHERE analysis_id = 1"},
         "поле control_values не совпадает"},
        {"control values added to an analysis that never reached the control check",
         {"INSERT INTO control_values (analysis_id, target, accepted, ntc_amplified, pko_cqs)"
          " VALUES (3, 'O', 1, 0, '[20.1,20.2]')"},
         {"INSERT INTO control_values (analysis_id, target, accepted, ntc_amplified, pko_cqs)"
          " VALUES (3, 'O', 1, 0, '[20.1,20.2]')"},
         "№ 3 (" TAMVERO_TEST_DATA "/analysis/no_header.txt): поле control_values не совпадает"},
    };
    for (const Tampering& c : cases) {
        // The row's list for this backend. An empty one means that the tampering has no
        // counterpart here: SQLite cannot switch off a trigger, so "a guard switched off" runs on
        // PostgreSQL alone and its empty `reported` is never compared.
        const auto& statements = pg() ? c.postgres : c.sqlite;
        if (statements.empty()) {
            continue;
        }
        SCOPED_TRACE(c.what);
        // A new database for each row, since the previous row left guards dropped or whole tables
        // missing. The new one is built before the assignment destroys the old one, so both exist
        // for a moment.
        scratch = std::make_unique<ScratchHistory>(GetParam());
        const QString head = record_clean_history();
        const CliRun clean = verify(scratch->location());
        ASSERT_EQ(clean.code, 0) << clean.out.toStdString() << clean.err.toStdString();
        // Five links in a clean history: the one that begins the chain, analyses 1 to 3, and the
        // protocol written from analysis 1. The head printed by the separate process must be the
        // one that recording returned.
        EXPECT_TRUE(clean.out.contains(QStringLiteral("Голова цепочки: %1 (звено № 5)").arg(head)))
            << clean.out.toStdString();

        exec_all(statements);
        const CliRun tampered = verify(scratch->location());
        EXPECT_EQ(tampered.code, 1) << tampered.out.toStdString() << tampered.err.toStdString();
        // PostgreSQL's own wording is used only where the row gives one; otherwise both backends
        // must print the same text.
        const QString expected = QString::fromUtf8(pg() && c.reported_pg ? c.reported_pg : c.reported);
        // Both output streams are searched, so a row holds whether its message is printed as a
        // finding or as an error, as may happen when tables or columns are gone.
        EXPECT_TRUE((tampered.out + tampered.err).contains(expected))
            << "expected: " << expected.toStdString() << "\n"
            << tampered.out.toStdString() << tampered.err.toStdString();
    }
}

// The outbox of the messages to the LIS is held to its links like every record: a message queued
// for a written HL7 file of analysis 1, sent, retried, sent and acknowledged, then tampered with.
TEST_P(Chain, VerifyHoldsTheOutboxToItsLinks) {
    // The ids in these rows follow from the order of recording. The four outcomes become events 1
    // to 4, so event 2 is the retry and event 4 the acknowledgement; the queued message is 1.
    // Written file 1 is the protocol, so pointing the message at it names a real file of the right
    // analysis but of the wrong kind. Event 5 names message 7, which was never queued, and takes
    // the newest link's moment so that its date is not what stands out.
    const std::vector<Tampering> cases = {
        {"a message sent elsewhere",
         {"DROP TRIGGER lis_messages_no_update", "UPDATE lis_messages SET destination = 'lis.other:2575'"},
         {"ALTER TABLE lis_messages DISABLE TRIGGER lis_messages_append_only",
          "UPDATE lis_messages SET destination = 'lis.other:2575'"},
         "сообщение для ЛИС № 1 анализа № 1: поле destination не совпадает"},
        {"an acknowledgement turned into a rejection",
         {"DROP TRIGGER lis_events_no_update", "UPDATE lis_events SET outcome = 'rejected' WHERE id = 4"},
         {"ALTER TABLE lis_events DISABLE TRIGGER lis_events_append_only",
          "UPDATE lis_events SET outcome = 'rejected' WHERE id = 4"},
         "запись об отправке № 4 сообщения для ЛИС № 1: поле outcome не совпадает"},
        {"a retry removed",
         {"DROP TRIGGER lis_events_no_delete", "DELETE FROM lis_events WHERE id = 2"},
         {"ALTER TABLE lis_events DISABLE TRIGGER lis_events_append_only",
          "DELETE FROM lis_events WHERE id = 2"},
         "записи об отправке сообщения для ЛИС № 2 в истории нет (удалена)"},
        {"an outcome of a message the outbox never held",
         {"INSERT INTO lis_events VALUES (5, 7, 'acknowledged', 'AA', (SELECT MAX(recorded_at) FROM "
          "record_chain))"},
         {"INSERT INTO lis_events VALUES (5, 7, 'acknowledged', 'AA', (SELECT MAX(recorded_at) FROM "
          "record_chain))"},
         "запись об отправке № 5 сообщения для ЛИС № 7: сообщения в истории нет"},
        {"a protocol passed off as the message",
         {"DROP TRIGGER lis_messages_no_update", "UPDATE lis_messages SET written_file_id = 1"},
         {"ALTER TABLE lis_messages DISABLE TRIGGER lis_messages_append_only",
          "UPDATE lis_messages SET written_file_id = 1"},
         "сообщение для ЛИС № 1 анализа № 1: не записанное сообщение HL7 этого анализа"},
    };
    for (const Tampering& c : cases) {
        SCOPED_TRACE(c.what);
        scratch = std::make_unique<ScratchHistory>(GetParam());
        record_clean_history();
        {
            // The inner block closes this history before `verify` reads it from another process
            // and before exec_all changes it on another connection. Changing the number or order
            // of the outcomes would shift the event ids that the rows above rely on.
            auto h = open_history();
            ASSERT_TRUE(h);
            ASSERT_TRUE(queue_sent_message(*h, {"sent", "retried", "sent", "acknowledged"}));
        }
        const CliRun clean = verify(scratch->location());
        ASSERT_EQ(clean.code, 0) << clean.out.toStdString() << clean.err.toStdString();
        exec_all(pg() ? c.postgres : c.sqlite);
        const CliRun tampered = verify(scratch->location());
        EXPECT_EQ(tampered.code, 1) << tampered.out.toStdString() << tampered.err.toStdString();
        EXPECT_TRUE((tampered.out + tampered.err).contains(QString::fromUtf8(c.reported)))
            << "expected: " << c.reported << "\n"
            << tampered.out.toStdString() << tampered.err.toStdString();
    }
}

// A copy of analysis 2 as a writer (INSERT only) adds it, moment and O's PKO Cq values its own.
std::vector<std::string> copy_of_analysis_2(const std::string& moment, const std::string& o_cqs) {
    // The analysis is inserted without an id and must come first; the three statements after it
    // name id 4 outright. That holds only on a clean history, where ids 1 to 3 are taken. If
    // record_clean_history ever records another analysis, these statements would attach their rows
    // to the wrong one.
    return {
        "INSERT INTO analyses (recorded_at, source_path, file_name, file_size, sha256, raw, program_name,"
        " program_version, program_revision, last_error, samples_pane, qc_pane, qc_marks, no_ntc,"
        " no_repetitions_pko, good_targets, poor_targets, result_targets, kit_lot, notices, qc_failures)"
        " SELECT " +
            moment +
            ", source_path, file_name, file_size, sha256, raw, program_name, program_version,"
            " program_revision, last_error, samples_pane, qc_pane, qc_marks, no_ntc, no_repetitions_pko,"
            " good_targets, poor_targets, result_targets, kit_lot, notices, qc_failures FROM analyses"
            " WHERE id = 2",
        "INSERT INTO analysis_samples SELECT 4, sample_name FROM analysis_samples WHERE analysis_id = 2",
        "INSERT INTO result_rows SELECT 4, position, sample_name, marks FROM result_rows WHERE analysis_id = "
        "2",
        "INSERT INTO control_values SELECT 4, target, accepted, ntc_amplified, CASE target WHEN 'O' THEN " +
            o_cqs + " ELSE pko_cqs END FROM control_values WHERE analysis_id = 2"};
}

// A file recorded against an analysis, as a writer adds one.
std::vector<std::string> file_of(const std::string& analysis, const std::string& reissue_of) {
    return {
        "INSERT INTO written_files (analysis_id, kind, path, sha256, operator_name, test_date, recorded_at,"
        " reissue_of) VALUES (" +
        analysis + ", 'summary_pdf', 'поддельный.pdf', '" + std::string(64, 'a') +
        "', 'Иванова А.А.', '2024-05-14', (SELECT MAX(recorded_at) FROM record_chain), " + reissue_of + ")"};
}

// An SQL expression worked out when the insert runs, giving the newest moment in the chain. A
// record dated so is not older than the links before it, nor later than a link appended after it,
// which leaves the row's intended fault as the one to be found. The maximum works on text because
// moments in this fixed ISO form sort in time order.
const std::string kLastLinkMoment = "(SELECT MAX(recorded_at) FROM record_chain)";

// Programs before this one took a record's moment before they waited for the write lock, so two
// of them writing at once could leave a record a little older than the link before its own. Such
// a history, taken forward, still verifies; a record linked after the step is held to the order.
TEST_P(Chain, AnEarlierProgramsRecordOlderThanTheLinkBeforeItsOwnIsNoForgery) {
    // In the clean history analysis 2 has link 3, so the first statement moves link 2, that of
    // analysis 1, to the year 2999. Analysis 2 is then older than the link before its own. The
    // second statement makes link 1 name version 3 as the one the chain began at. Both run before
    // the chain is hashed anew, so the links themselves stay sound and only the order of moments
    // is unusual.
    record_clean_history();
    // The link before analysis 2's: as if its writer had taken the lock first, an instant later;
    // and the chain begun at that program's version.
    take_history_back(*scratch, 3,
                      {"UPDATE record_chain SET recorded_at = '2999-01-01T00:00:00.000Z' WHERE position ="
                       " (SELECT position - 1 FROM record_chain WHERE kind = 'analysis' AND record_id = 2)",
                       "UPDATE record_chain SET record_id = 3 WHERE position = 1"});
    const QString location = scratch->location();
    const CliRun old = verify(location);
    EXPECT_EQ(old.code, 0) << old.out.toStdString() << old.err.toStdString();
    // Opening for writing is what takes the schema forward. The returned history is a temporary,
    // destroyed at the end of this statement, so it is closed before the next verification.
    ASSERT_TRUE(open_history()) << "taken forward";
    const CliRun forward = verify(location);
    EXPECT_EQ(forward.code, 0) << forward.out.toStdString() << forward.err.toStdString();
}

// Records a writer forges with links as sound as the program's (computed by README's encoding, as
// anyone may): verify re-derives what the stored bytes prove and holds each record to its place.
TEST_P(Chain, VerifyReportsRecordsForgedWithSoundLinks) {
    // `kind` chooses the linking function and the table whose newest id is linked. `link_moment`
    // asks for that link to be replaced by one with the given moment, and `not_shown` adds a check
    // of what `history show` prints.
    struct Forgery {
        const char* what;
        std::vector<std::string> statements;
        const char* kind; // of the record to link: the newest of its table
        const char* reported;
        const char* not_shown = nullptr;   // what `history show 1` must not print
        const char* link_moment = nullptr; // the link's own moment, where the forger chose it
    };
    // The copies become analysis 4 and their link number 6, after the clean head at 5, which is
    // why the row dated 2023 is compared with link 5. The row dated 2999 is linked at 2998: later
    // than every earlier link, yet before its own record, so that only this one order is broken.
    // In the first row the link agrees with the stored 18.5 for O, and only analysing the stored
    // bytes again shows that the export holds other values.
    const std::vector<Forgery> cases = {
        {"a copy whose stored PKO Cq of O is not its export's",
         copy_of_analysis_2(kLastLinkMoment, "'[18.5,18.5]'"), "analysis",
         "№ 4 (" TAMVERO_TEST_DATA
         "/analysis/passing_run.txt): повторный анализ расходится с записью: значения "
         "контролей (мишени O)"},
        {"a copy dated before the chain's links", copy_of_analysis_2("'2023-01-01T00:00:00.000Z'", "pko_cqs"),
         "analysis",
         "№ 4 (" TAMVERO_TEST_DATA
         "/analysis/passing_run.txt): момент записи 2023-01-01T00:00:00.000Z раньше "
         "звена перед его звеном (звено № 5"},
        {"a copy dated after its own link", copy_of_analysis_2("'2999-01-01T00:00:00.000Z'", "pko_cqs"),
         "analysis", "момент записи 2999-01-01T00:00:00.000Z позже его звена", nullptr,
         "2998-01-01T00:00:00.000Z"},
        {"a moment not written as the program writes it", copy_of_analysis_2("'2099-01-01'", "pko_cqs"),
         "analysis", "момент записи «2099-01-01» записан не так"},
        {"a file written from a failed analysis", file_of("3", "NULL"), "written_file",
         "записанный файл № 2 анализа № 3 (поддельный.pdf): анализ не прошёл (LAST_ERROR = "},
        {"a reissue of an analysis that is not there", file_of("1", "999"), "written_file",
         "записанный файл № 2 анализа № 1 (поддельный.pdf): отмечен повторной выдачей по анализу № 999, "
         "которого "
         "в истории нет",
         "повторная выдача по анализу № 999"},
        {"a reissue of another analysis", file_of("1", "2"), "written_file",
         "отмечен повторной выдачей по анализу № 2, а записан по анализу № 1",
         "повторная выдача по анализу № 2"},
    };
    for (const Forgery& c : cases) {
        SCOPED_TRACE(c.what);
        scratch = std::make_unique<ScratchHistory>(GetParam());
        record_clean_history();
        {
            QSqlDatabase db = scratch->second_connection();
            QSqlQuery q(db);
            // The record and its link go in as one transaction, so no other connection sees the
            // record without its link.
            ASSERT_TRUE(q.exec("BEGIN"));
            for (const std::string& sql : c.statements) {
                ASSERT_TRUE(q.exec(QString::fromStdString(sql))) << sql << q.lastError().text().toStdString();
            }
            const bool analysis = std::string(c.kind) == "analysis";
            // Inside the transaction the highest id is the row just inserted: 4 for a copied
            // analysis, 2 for a written file. It has to be read after the statements above and
            // before linking, which needs the id.
            ASSERT_TRUE(
                q.exec(analysis ? "SELECT MAX(id) FROM analyses" : "SELECT MAX(id) FROM written_files") &&
                q.next());
            const qint64 id = q.value(0).toLongLong();
            // Ends the SELECT, so that no read is still open on this connection while the chain
            // functions use it.
            q.finish();
            QString error;
            // Marks the point where the record is stored but not yet linked. Rolling back to it
            // later removes the link alone and keeps the record.
            ASSERT_TRUE(q.exec("SAVEPOINT link"));
            ASSERT_TRUE(analysis ? chain::link_analysis(db, SCHEMA_VERSION, id, error)
                                 : chain::link_written_file(db, SCHEMA_VERSION, id, error))
                << error.toStdString();
            if (c.link_moment != nullptr) {
                // The same link at a moment of the forger's choosing.
                ASSERT_TRUE(q.exec("SELECT field_sha256 FROM record_chain ORDER BY position DESC") &&
                            q.next());
                const QStringList digests = q.value(0).toString().split(QLatin1Char(' '));
                q.finish();
                ASSERT_TRUE(q.exec("ROLLBACK TO SAVEPOINT link"));
                ASSERT_TRUE(chain::append_link(db, QString::fromUtf8(c.kind), id,
                                               QString::fromUtf8(c.link_moment), {}, digests, error))
                    << error.toStdString();
            }
            ASSERT_TRUE(q.exec("COMMIT"));
        }
        // Run after the block has ended, once the forged record and its link are committed, since
        // another process can read only committed rows.
        const CliRun forged = verify(scratch->location());
        EXPECT_EQ(forged.code, 1) << forged.out.toStdString() << forged.err.toStdString();
        EXPECT_TRUE(forged.out.contains(QString::fromUtf8(c.reported))) << "expected: " << c.reported << "\n"
                                                                        << forged.out.toStdString();
        // For the false reissue marks, showing analysis 1 must still succeed with exit code 0, but
        // it must say that the mark does not agree instead of repeating the forged claim as a
        // fact.
        if (c.not_shown != nullptr) {
            const CliRun shown = run_cli({"history", "show", "1", "--history", scratch->location()});
            EXPECT_EQ(shown.code, 0) << shown.err.toStdString();
            EXPECT_FALSE(shown.out.contains(QString::fromUtf8(c.not_shown))) << shown.out.toStdString();
            EXPECT_TRUE(shown.out.contains(QStringLiteral("отметка о повторной выдаче не сходится")))
                << shown.out.toStdString();
        }
    }
}

// A chain proves only that it agrees with itself. The same rewritten history passes without a
// head, fails with the head kept from before, and passes with its own, which shows what keeping a
// head outside the database adds.
TEST_P(Chain, RewritingTheWholeChainIsCaughtByAHeadKeptEarlier) {
    const QString head = record_clean_history();
    // A SHA-256 in hexadecimal is 64 characters. An empty head, as after a failed recording, would
    // make the later comparison meaningless.
    ASSERT_EQ(head.size(), 64);
    // Everything dropped and recorded anew, one analysis's results otherwise: a chain as sound as
    // the first one.
    if (pg()) {
        exec_all({kDropEveryPostgres});
    } else {
        exec_all(kDropEverySqlite);
    }
    const QString rewritten = record_clean_history();
    // The old-head check below depends on this: were the two heads equal, the old one would be
    // found in the new chain and nothing would be caught.
    EXPECT_NE(rewritten, head);
    const CliRun without_head = verify(scratch->location());
    EXPECT_EQ(without_head.code, 0) << without_head.out.toStdString();
    const CliRun with_old_head = verify(scratch->location(), head);
    EXPECT_EQ(with_old_head.code, 1) << with_old_head.out.toStdString();
    EXPECT_TRUE(with_old_head.out.contains(QStringLiteral("звена с SHA-256 %1 в цепочке нет").arg(head)))
        << with_old_head.out.toStdString();
    // Given in capitals on purpose: a head copied by hand or from another tool may be in either
    // case, and must be accepted all the same.
    const CliRun with_own_head = verify(scratch->location(), rewritten.toUpper());
    EXPECT_EQ(with_own_head.code, 0) << with_own_head.out.toStdString();
}

// verify reads the analyses a page at a time on connections of its own, or on the history's own
// connection alone: both walks find the same, in the order of the analyses, over a history of
// several pages with tamperings on three of them.
TEST_P(Chain, VerifyFindsTheSameOnItsOwnConnectionAsOnOthers) {
    {
        auto h = open_history();
        ASSERT_TRUE(h);
        const AnalysisRecord record = load_record(kPassing);
        // The same file is recorded 250 times, giving analyses 1 to 250 with links 2 to 251. The
        // expected texts below rest on this offset: analysis 5 is at link 6 and analysis 150 at
        // link 151.
        for (int i = 0; i < 250; ++i) {
            ASSERT_TRUE(h->record_load(record)) << h->error().toStdString();
        }
    }
    // The same three changes on either backend, differing only in how the guards are lifted: a
    // file name in analysis 5, a mark in analysis 150, and a removed trend point of O in analysis
    // 240.
    if (pg()) {
        exec_all({"DROP TRIGGER analyses_append_only ON analyses",
                  "UPDATE analyses SET file_name = 'другой.txt' WHERE id = 5",
                  "DROP TRIGGER result_rows_append_only ON result_rows",
                  "UPDATE result_rows SET marks = '[\"M\",\"M\"]' WHERE analysis_id = 150 AND position = 0",
                  "ALTER TABLE trend_points DISABLE TRIGGER trend_points_append_only",
                  "DELETE FROM trend_points WHERE analysis_id = 240 AND target = 'O'"});
    } else {
        exec_all({"DROP TRIGGER analyses_no_update",
                  "UPDATE analyses SET file_name = 'другой.txt' WHERE id = 5",
                  "DROP TRIGGER result_rows_no_update",
                  "UPDATE result_rows SET marks = '[\"M\",\"M\"]' WHERE analysis_id = 150 AND position = 0",
                  "DROP TRIGGER trend_points_no_delete",
                  "DELETE FROM trend_points WHERE analysis_id = 240 AND target = 'O'"});
    }
    // What one walk yields: the final report, and each analysis's re-run in the order the callback
    // received it.
    struct Walk {
        std::optional<ChainReport> report;
        std::vector<Verification> verified;
    };
    Walk on_others;
    {
        auto h = open_history(Access::Read);
        ASSERT_TRUE(h);
        // The callback appends to `on_others` by reference, so that object is declared outside the
        // block and outlives the history.
        on_others.report = h->verify([&](const Verification& v) { on_others.verified.push_back(v); }, {});
        ASSERT_TRUE(on_others.report) << h->error().toStdString();
    }
    Walk on_own;
    QString error;
    // Calls the verifier directly, with a null second argument and a single connection handed in,
    // so this walk does not go through History at all.
    on_own.report = verify_history(
        scratch->second_connection(), nullptr, pg(), SCHEMA_VERSION,
        [&](const Verification& v) { on_own.verified.push_back(v); }, {}, error);
    ASSERT_TRUE(on_own.report) << error.toStdString();

    // The analyses' own findings, in their order, after the guards dropped.
    const QStringList expected = {
        QStringLiteral("№ 5 (%1): поле file_name не совпадает с записанным в цепочке (звено № 6)")
            .arg(kPassing),
        QStringLiteral("№ 150 (%1): поле result_rows не совпадает с записанным в цепочке (звено № 151)")
            .arg(kPassing),
        // The trend's rows keep the file's name.
        QStringLiteral("точка контроля качества во времени анализа № 5 (мишень EGFREX19DELX) не совпадает со "
                       "значениями контролей записи"),
        QStringLiteral(
            "точка контроля качества во времени анализа № 5 (мишень EGFREX21L858R) не совпадает со "
            "значениями контролей записи"),
        QStringLiteral("точка контроля качества во времени анализа № 5 (мишень O) не совпадает со значениями "
                       "контролей записи"),
        QStringLiteral("нет точки контроля качества во времени анализа № 240 (мишень O)"),
    };
    QStringList found;
    for (const Discrepancy& d : on_others.report->problems) {
        // Guard findings are left out of this list because the trigger names differ between
        // backends. They are still compared between the two walks below.
        if (!d.text.contains(QStringLiteral("триггер"))) {
            found.push_back(d.text);
        }
    }
    EXPECT_EQ(found, expected) << found.join(QLatin1Char('\n')).toStdString();
    // Stops the test on a difference in length, because the loop indexes both lists with one
    // counter.
    ASSERT_EQ(on_own.report->problems.size(), on_others.report->problems.size());
    for (std::size_t i = 0; i < on_own.report->problems.size(); ++i) {
        EXPECT_EQ(on_own.report->problems[i].analysis_id, on_others.report->problems[i].analysis_id);
        EXPECT_EQ(on_own.report->problems[i].text, on_others.report->problems[i].text);
    }
    EXPECT_EQ(on_own.report->analyses, 250);
    EXPECT_EQ(on_others.report->analyses, 250);
    // Every re-run handed on in the order of the analyses; those of analyses 5 and 150 differ from
    // their records.
    const std::map<qint64, QStringList> rerun_differs = {
        {5, {QStringLiteral("повторный анализ расходится с записью: имя файла")}},
        {150, {QStringLiteral("повторный анализ расходится с записью: результаты")}},
    };
    for (const Walk* walk : {&on_others, &on_own}) {
        ASSERT_EQ(walk->verified.size(), 250u);
        for (std::size_t i = 0; i < walk->verified.size(); ++i) {
            const Verification& v = walk->verified[i];
            // The index counts from 0 and the ids from 1, so entry 149 must be analysis 150. A
            // page handed on out of turn, or an analysis visited twice, fails here.
            EXPECT_EQ(v.id, static_cast<qint64>(i) + 1);
            const auto differs = rerun_differs.find(v.id);
            EXPECT_EQ(v.problems, differs == rerun_differs.end() ? QStringList{} : differs->second)
                << v.id << ": " << v.problems.join(QStringLiteral("; ")).toStdString();
        }
    }
}

// Runs every test of the suite once on each backend. GoogleTest expands the parameters when the
// program starts, so the test defined further down is included too.
INSTANTIATE_TEST_SUITE_P(Backends, Chain, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         tamvero::testing::backend_name);

} // namespace

// A record made by another revision of the program keeps that revision's words for the notices
// and the failed controls; a later revision finds more in the same bytes and says more. Where
// the results, the marks and the control values agree, verify says so and finds no discrepancy;
// the same words changed under this revision's own name are one.
TEST_P(Chain, ExplanationsWordedByAnotherRevisionAreNoDiscrepancy) {
    const QString file = QStringLiteral(TAMVERO_TEST_DATA "/notices/repeated_wells.txt");
    struct Case {
        const char* what;
        QString revision; // the record's; empty: this program's own
        QString reported;
        // Serves twice: as the expected exit code, and as the number of discrepancies in the
        // closing line, 0 or 1. A row with more than one discrepancy would need a field of its
        // own.
        int code;
    };
    const Case cases[] = {
        {"another revision", QStringLiteral("0a1b2c3"),
         QStringLiteral("не расхождение: записана версией программы 0a1b2c3, эта (%1) повторным анализом "
                        "получает те же результаты, отметки и значения контролей, но иначе описывает: "
                        "замечания к данным")
             .arg(program_revision()),
         0},
        {"this revision", QString(),
         QStringLiteral("повторный анализ расходится с записью: замечания к данным"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch = std::make_unique<ScratchHistory>(GetParam());
        auto h = open_history();
        ASSERT_TRUE(h);
        AnalysisRecord r = load_record(file);
        // Checks that the file really produces a notice to reword. Without one, the test would
        // have nothing to change and would not reach the comparison it is for.
        ASSERT_TRUE(r.notices && r.notices->contains(QStringLiteral("repeated_wells")));
        r.notices = r.notices->replace(QStringLiteral("отброшены."), QStringLiteral("не учтены."));
        // With no revision given, the record keeps the one load_record put there, which is this
        // program's own.
        if (!c.revision.isEmpty()) {
            r.program_revision = c.revision;
        }
        ASSERT_TRUE(h->record_load(r)) << h->error().toStdString();
        // Closes the history before the separate process reads it.
        h.reset();
        const CliRun run = verify(scratch->location());
        EXPECT_EQ(run.code, c.code) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(c.reported)) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("расхождений всего: %1").arg(c.code)))
            << run.out.toStdString();
    }
}
