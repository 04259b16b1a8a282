// The append-only guards: found missing or switched off when the program opens the history, they
// are made again and the repair is chained; a REPLACE over a stored row of any table, by any of
// its keys, is refused even from the sqlite3 shell, where recursive triggers are off.
#include "chain_support.h"

#include <QProcess>
#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace tamvero;
using namespace tamvero::history;
using namespace tamvero::testing;

namespace {

class ChainGuards : public ChainHistory {};

TEST_P(ChainGuards, GuardsMissingOnOpenAreRecreatedAndTheRepairIsChained) {
    record_clean_history();
    if (pg()) {
        exec_all({"DROP TRIGGER analyses_append_only ON analyses",
                  "ALTER TABLE written_files DISABLE TRIGGER written_files_append_only"});
    } else {
        exec_all({"DROP TRIGGER analyses_no_update", "DROP TRIGGER written_files_no_replace"});
    }
    {
        auto h = open_history();
        ASSERT_TRUE(h);
        ASSERT_EQ(h->notices().size(), 1);
        const QString notice = h->notices().front();
        for (const char* name : pg() ? std::vector<const char*>{"нет триггера analyses_append_only",
                                                                "триггер written_files_append_only отключён"}
                                     : std::vector<const char*>{"нет триггера analyses_no_update",
                                                                "нет триггера written_files_no_replace"}) {
            EXPECT_TRUE(notice.contains(QString::fromUtf8(name))) << notice.toStdString();
        }
    }
    // Mended: the guard refuses again, and verify tells what happened in the chain's own words.
    QSqlDatabase db = scratch->second_connection();
    QSqlQuery q(db);
    EXPECT_FALSE(q.exec(QStringLiteral("UPDATE analyses SET file_name = 'x'")));
    const CliRun checked = verify(scratch->location());
    EXPECT_EQ(checked.code, 0) << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains(QStringLiteral("звено № 6"))) << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains(QStringLiteral("Восстановлены защитные триггеры")))
        << checked.out.toStdString();
    auto again = open_history();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->notices().isEmpty()) << "nothing left to mend";
}

// A guard altered so that it lets changes through is named by verify, found on opening and made
// again as created.
TEST_P(ChainGuards, GuardsAlteredToLetChangesThroughAreMadeAgain) {
    if (!pg()) {
        GTEST_SKIP() << "SQLite keeps a trigger's text, compared whole";
    }
    const std::vector<std::vector<const char*>> alterations = {
        {"DROP TRIGGER analyses_append_only ON analyses",
         "CREATE TRIGGER analyses_append_only BEFORE UPDATE OR DELETE ON analyses FOR EACH ROW WHEN (false)"
         " EXECUTE FUNCTION tamvero_history_append_only()"},
        {"CREATE SCHEMA decoy",
         "CREATE FUNCTION decoy.tamvero_history_append_only() RETURNS trigger LANGUAGE plpgsql AS"
         " $$ BEGIN RETURN NEW; END $$",
         "DROP TRIGGER analyses_append_only ON analyses",
         "CREATE TRIGGER analyses_append_only BEFORE UPDATE OR DELETE ON analyses FOR EACH ROW"
         " EXECUTE FUNCTION decoy.tamvero_history_append_only()"},
        {"DROP TRIGGER analyses_append_only ON analyses",
         "CREATE TRIGGER analyses_append_only BEFORE UPDATE OF kit_lot OR DELETE ON analyses"
         " FOR EACH ROW EXECUTE FUNCTION tamvero_history_append_only()"},
    };
    for (const auto& statements : alterations) {
        SCOPED_TRACE(statements.back());
        scratch = std::make_unique<ScratchHistory>(GetParam());
        record_clean_history();
        exec_all(statements);
        const CliRun found = verify(scratch->location());
        EXPECT_EQ(found.code, 1) << found.out.toStdString();
        EXPECT_TRUE(found.out.contains(QStringLiteral("триггер analyses_append_only изменён")))
            << found.out.toStdString();
        {
            auto h = open_history();
            ASSERT_TRUE(h);
            ASSERT_EQ(h->notices().size(), 1);
            EXPECT_TRUE(h->notices().front().contains(QStringLiteral("триггер analyses_append_only изменён")))
                << h->notices().front().toStdString();
        }
        QSqlDatabase db = scratch->second_connection();
        QSqlQuery q(db);
        EXPECT_FALSE(q.exec(QStringLiteral("UPDATE analyses SET file_name = 'x'")))
            << "the guard refuses again";
        const CliRun checked = verify(scratch->location());
        EXPECT_EQ(checked.code, 0) << checked.out.toStdString();
    }
}

TEST_P(ChainGuards, ReplaceCannotRemoveAStoredRow) {
    if (pg()) {
        GTEST_SKIP() << "PostgreSQL has no REPLACE; its ON CONFLICT DO UPDATE is an UPDATE";
    }
    record_clean_history();
    {
        // A record of each kind appended after the load: a lot given later, the policy, a message
        // to the LIS and an outcome of sending it.
        auto h = open_history();
        ASSERT_TRUE(h);
        ASSERT_TRUE(h->record_kit_lot(2, QStringLiteral("B-02"))) << h->error().toStdString();
        ASSERT_TRUE(h->record_policy(Policy{})) << h->error().toStdString();
        ASSERT_TRUE(queue_sent_message(*h, {"sent"}));
    }
    // The sqlite3 shell, as anyone with the file would use it (recursive triggers off).
    const QStringList statements = {
        "INSERT OR REPLACE INTO written_files SELECT id, analysis_id, kind, path, sha256, 'Петров', "
        "'2023-01-01',"
        " recorded_at, reissue_of, author, signer_sha256, signer_subject FROM written_files",
        "REPLACE INTO analyses SELECT * FROM analyses WHERE id = 1",
        "REPLACE INTO result_rows SELECT analysis_id, position, sample_name, '[]' FROM result_rows",
        "REPLACE INTO analysis_samples SELECT * FROM analysis_samples",
        "INSERT OR REPLACE INTO record_chain SELECT * FROM record_chain",
        "INSERT OR REPLACE INTO schema_version VALUES (2, 'x', 'y')",
        "REPLACE INTO control_values SELECT analysis_id, target, 1 - accepted, ntc_amplified, pko_cqs"
        " FROM control_values",
        "REPLACE INTO kit_lots SELECT id, analysis_id, 'B-99', recorded_at, author FROM kit_lots",
        "REPLACE INTO trend_points SELECT analysis_id, target, recorded_ms, file_name, 'B-99', repeat_of,"
        " accepted, ntc_amplified, no_cq, cqs, o_cqs FROM trend_points",
        "REPLACE INTO lab_policy SELECT id, 0, 1, 0, author, recorded_at FROM lab_policy",
        "REPLACE INTO lis_messages SELECT id, analysis_id, written_file_id, control_id, destination,"
        " 'MSH|forged', recorded_at FROM lis_messages",
        // The control ID is a key of its own: a new id with a stored control ID would replace the
        // stored message as well.
        "REPLACE INTO lis_messages SELECT id + 1, analysis_id, written_file_id, control_id, destination,"
        " 'MSH|forged', recorded_at FROM lis_messages",
        "REPLACE INTO lis_events SELECT id, message_id, 'acknowledged', detail, recorded_at FROM lis_events",
    };
    for (const QString& sql : statements) {
        SCOPED_TRACE(sql.toStdString());
        QProcess shell;
        shell.start(QStringLiteral("sqlite3"), {scratch->sqlite_path(), sql});
        ASSERT_TRUE(shell.waitForFinished(30000));
        EXPECT_NE(shell.exitCode(), 0);
        EXPECT_TRUE(shell.readAllStandardError().contains("история только дополняется"));
    }
    const CliRun checked = verify(scratch->location());
    EXPECT_EQ(checked.code, 0) << checked.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, ChainGuards, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         tamvero::testing::backend_name);

} // namespace
