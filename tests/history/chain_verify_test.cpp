// `history verify` of the real command line proves the history: every kind of tampering behind
// the program's back is named (a table of cases, on a real SQLite file and a real PostgreSQL
// database), and a chain written anew from nothing is caught by a head kept earlier.
#include "chain_support.h"

#include <gtest/gtest.h>

using namespace tamvero;
using namespace tamvero::history;
using namespace tamvero::testing;

namespace {

class Chain : public ChainHistory {};

struct Tampering {
    const char* what;
    std::vector<const char*> sqlite; // none: not on this database
    std::vector<const char*> postgres;
    const char* reported;              // part of what verify prints
    const char* reported_pg = nullptr; // where PostgreSQL's words differ
};

TEST_P(Chain, VerifyReportsEveryKindOfTampering) {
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
          " '2023-01-01', recorded_at, reissue_of FROM written_files"},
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
        const auto& statements = pg() ? c.postgres : c.sqlite;
        if (statements.empty()) {
            continue;
        }
        SCOPED_TRACE(c.what);
        scratch = std::make_unique<ScratchHistory>(GetParam());
        const QString head = record_clean_history();
        const CliRun clean = verify(scratch->location());
        ASSERT_EQ(clean.code, 0) << clean.out.toStdString() << clean.err.toStdString();
        EXPECT_TRUE(clean.out.contains(QStringLiteral("Голова цепочки: %1 (звено № 5)").arg(head)))
            << clean.out.toStdString();

        exec_all(statements);
        const CliRun tampered = verify(scratch->location());
        EXPECT_EQ(tampered.code, 1) << tampered.out.toStdString() << tampered.err.toStdString();
        const QString expected = QString::fromUtf8(pg() && c.reported_pg ? c.reported_pg : c.reported);
        EXPECT_TRUE((tampered.out + tampered.err).contains(expected))
            << "expected: " << expected.toStdString() << "\n"
            << tampered.out.toStdString() << tampered.err.toStdString();
    }
}

TEST_P(Chain, RewritingTheWholeChainIsCaughtByAHeadKeptEarlier) {
    const QString head = record_clean_history();
    ASSERT_EQ(head.size(), 64);
    // Everything dropped and recorded anew, one analysis's results otherwise: a chain as sound as
    // the first one.
    if (pg()) {
        exec_all({kDropEveryPostgres});
    } else {
        exec_all(kDropEverySqlite);
    }
    const QString rewritten = record_clean_history();
    EXPECT_NE(rewritten, head);
    const CliRun without_head = verify(scratch->location());
    EXPECT_EQ(without_head.code, 0) << without_head.out.toStdString();
    const CliRun with_old_head = verify(scratch->location(), head);
    EXPECT_EQ(with_old_head.code, 1) << with_old_head.out.toStdString();
    EXPECT_TRUE(with_old_head.out.contains(QStringLiteral("звена с SHA-256 %1 в цепочке нет").arg(head)))
        << with_old_head.out.toStdString();
    const CliRun with_own_head = verify(scratch->location(), rewritten.toUpper());
    EXPECT_EQ(with_own_head.code, 0) << with_own_head.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, Chain, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         tamvero::testing::backend_name);

} // namespace
