// A record and its link are one: an empty export is kept as zero bytes and verifies, and a record
// that fails part-way leaves nothing behind, neither its rows nor a link.
#include "chain_support.h"

#include <gtest/gtest.h>

using namespace tamvero;
using namespace tamvero::history;
using namespace tamvero::testing;

namespace {

class ChainRecords : public ChainHistory {};

TEST_P(ChainRecords, AnEmptyFileIsKeptAsZeroBytes) {
    const QString empty = dir.filePath(QStringLiteral("e.txt"));
    QFile(empty).open(QIODevice::WriteOnly);
    auto h = open_history();
    ASSERT_TRUE(h);
    const auto id = h->record_load(load_record(empty));
    ASSERT_TRUE(id) << h->error().toStdString();
    const auto stored = h->analysis(*id);
    ASSERT_TRUE(stored && stored->raw);
    EXPECT_TRUE(stored->raw->isEmpty());
    EXPECT_EQ(
        count(QStringLiteral("SELECT COUNT(*) FROM analyses WHERE raw IS NOT NULL AND length(raw) = 0")), 1);
    EXPECT_TRUE(verify_record(*stored).problems.isEmpty())
        << verify_record(*stored).problems.join("; ").toStdString();
    const CliRun checked = verify(scratch->location());
    EXPECT_EQ(checked.code, 0) << checked.out.toStdString();
}

TEST_P(ChainRecords, ARecordThatFailsPartWayLeavesNothingAndTheHeadWhereItWas) {
    record_clean_history();
    auto h = open_history();
    ASSERT_TRUE(h);
    const auto head_before = h->head();
    ASSERT_TRUE(head_before);
    const qint64 analyses = count(QStringLiteral("SELECT COUNT(*) FROM analyses"));
    const qint64 samples = count(QStringLiteral("SELECT COUNT(*) FROM analysis_samples"));
    const qint64 rows = count(QStringLiteral("SELECT COUNT(*) FROM result_rows"));
    // A fault on the third result row: the analysis and its samples are in by then.
    if (pg()) {
        exec_all(
            {"CREATE FUNCTION fail_part_way() RETURNS trigger LANGUAGE plpgsql AS"
             " $$ BEGIN RAISE EXCEPTION 'сбой посреди записи'; END $$",
             "CREATE TRIGGER fail_part_way BEFORE INSERT ON result_rows FOR EACH ROW WHEN (NEW.position = 2)"
             " EXECUTE FUNCTION fail_part_way()"});
    } else {
        exec_all({"CREATE TRIGGER fail_part_way BEFORE INSERT ON result_rows WHEN NEW.position = 2 BEGIN"
                  " SELECT RAISE(ABORT, 'сбой посреди записи'); END"});
    }
    const AnalysisRecord made = load_record(kPassing);
    ASSERT_GT(made.result_rows.size(), 2u);
    EXPECT_FALSE(h->record_load(made));
    EXPECT_TRUE(h->error().contains(QStringLiteral("сбой посреди записи"))) << h->error().toStdString();
    EXPECT_TRUE(h->error().contains(kPassing)) << "the file that was not recorded is named";

    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM analyses")), analyses);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM analysis_samples")), samples);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM result_rows")), rows);
    EXPECT_EQ(h->head(), head_before);
    // PostgreSQL has spent an id on it; the chain has no gap all the same.
    exec_all({pg() ? "DROP TRIGGER fail_part_way ON result_rows" : "DROP TRIGGER fail_part_way"});
    ASSERT_TRUE(h->record_load(made)) << h->error().toStdString();
    const CliRun checked = verify(scratch->location());
    EXPECT_EQ(checked.code, 0) << checked.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, ChainRecords, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         tamvero::testing::backend_name);

} // namespace
