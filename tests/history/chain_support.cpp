/*
 * Fills a scratch history with records, runs the command line program on it, and changes or reads
 * its tables by plain SQL behind the history's back. The fixture's methods share one scratch
 * database, which they reach either through open_history or through a second connection.
 * record_clean_history comes before queue_sent_message, which files its message under analysis 1.
 * take_history_back turns a current history into one of an older version and hashes its chain
 * anew, so that the links still agree with one another.
 */
#include "chain_support.h"

#include "history/chain.h"

#include "core/load.h"

#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>

namespace tamvero::testing {

using namespace tamvero::history;

AnalysisRecord load_record(const QString& path) {
    return record_of_load(load(LoadRequest{path, {}, true}));
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The text is nine bytes long, eight characters and the line end, so a short write counts as
// failure too. The content is only a placeholder: queue_sent_message uses it for an .hl7 file as
// well.
bool write_protocol_stub(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("%PDF-1.4\n") == 9;
}

CliRun run_cli(const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TAMVERO_CLI_PROGRAM), args);
    CliRun r;
    // False both when two minutes run out and when the program could not be started; the result
    // then keeps the default values of CliRun.
    if (!p.waitForFinished(120000)) {
        p.kill();
        // Waits for the killed process to end, so that the QProcess is not destroyed while it
        // still runs.
        p.waitForFinished();
        return r;
    }
    // After a crash exitCode() means nothing, so -1 stands for it.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

CliRun verify(const QString& location, const QString& head) {
    QStringList args = {QStringLiteral("history"), QStringLiteral("verify"), QStringLiteral("--history"),
                        location};
    // An empty head leaves the option out altogether, so the empty string that
    // record_clean_history returns on failure means a check without a head.
    if (!head.isEmpty()) {
        args += {QStringLiteral("--head"), head};
    }
    return run_cli(args);
}

// One table to a statement, as SQLite requires. Tables that refer to an analysis go before
// analyses, so that an enforced foreign key does not stand in the way.
const std::vector<const char*> kDropEverySqlite = {
    "DROP TABLE lis_events",    "DROP TABLE lis_messages",     "DROP TABLE analysis_states",
    "DROP TABLE lab_policy",    "DROP TABLE trend_points",     "DROP TABLE kit_lots",
    "DROP TABLE record_chain",  "DROP TABLE written_files",    "DROP TABLE control_values",
    "DROP TABLE result_rows",   "DROP TABLE analysis_samples", "DROP TABLE analyses",
    "DROP TABLE schema_version"};
// PostgreSQL takes all the tables in one statement and settles the dependencies among them itself,
// so the order does not matter. A table added to one list has to be added to the other.
const char* const kDropEveryPostgres =
    "DROP TABLE lis_events, lis_messages, analysis_states, lab_policy, trend_points, kit_lots, "
    "record_chain, written_files, control_values, result_rows,"
    " analysis_samples, analyses, schema_version";

// A skip in SetUp keeps the test body from running, so the tests may rely on a working database.
void ChainHistory::SetUp() {
    if (!scratch->ready()) {
        GTEST_SKIP() << "PostgreSQL is not running here";
    }
}

// Reports a failure but still returns, since ASSERT cannot be used in a function with a result;
// the caller has to check for null.
std::unique_ptr<History> ChainHistory::open_history(Access access) {
    QString error;
    auto h = History::open(scratch->location(), &error, access);
    EXPECT_TRUE(h) << error.toStdString();
    return h;
}

// Records three analyses, the first two from the same file, and one written file for analysis 1,
// so it expects an empty history. Returns the hash of the chain's head, or an empty string on
// failure.
QString ChainHistory::record_clean_history() {
    auto h = open_history();
    if (!h) {
        return {};
    }
    for (const QString& path : {kPassing, kPassing, kFailing}) {
        AnalysisRecord r = load_record(path);
        // True only before the first record is stored, so the lot is set on that one alone.
        if (h->analysis_ids() && h->analysis_ids()->empty()) {
            r.kit_lot = QStringLiteral("A-17");
        }
        EXPECT_TRUE(h->record_load(r)) << h->error().toStdString();
    }
    const QString protocol = dir.filePath(QStringLiteral("протокол.pdf"));
    EXPECT_TRUE(write_protocol_stub(protocol));
    const auto file = written_file_of(1, QStringLiteral("summary_pdf"), protocol,
                                      QStringLiteral("Иванова А.А."), QStringLiteral("2024-05-14"));
    EXPECT_TRUE(file && h->record_written_file(*file)) << h->error().toStdString();
    const auto head = h->head();
    EXPECT_TRUE(head);
    return head ? head->second : QString();
}

// Files a message under analysis 1, queues it and records the outcomes in the order given. The
// first outcome that is refused ends the call with no id, so a returned id means that all of them
// were recorded.
std::optional<qint64> ChainHistory::queue_sent_message(History& h, const std::vector<const char*>& outcomes) {
    const QString message = dir.filePath(QStringLiteral("run.hl7"));
    EXPECT_TRUE(write_protocol_stub(message));
    const auto file = h.record_written_file(*written_file_of(1, "hl7", message, "Иванова", "2024-05-14"));
    EXPECT_TRUE(file) << h.error().toStdString();
    bool queued = false;
    const auto id = file ? h.queue_message(1, *file, QStringLiteral("0A1B2C3D4E5F60718293"),
                                           QStringLiteral("127.0.0.1:2575"), "MSH|^~\\&|", &queued)
                         : std::nullopt;
    // An id alone is not enough: queued must have been set as well.
    EXPECT_TRUE(id && queued) << h.error().toStdString();
    for (const char* outcome : outcomes) {
        if (!id || !h.record_sending(*id, QString::fromUtf8(outcome), QStringLiteral("AA"))) {
            ADD_FAILURE() << outcome << ": " << h.error().toStdString();
            return std::nullopt;
        }
    }
    return id;
}

// The first statement that fails ends the loop, but the ASSERT leaves only this function; the
// calling test goes on.
void ChainHistory::exec_all(const std::vector<const char*>& statements) {
    QSqlDatabase db = scratch->second_connection();
    for (const char* sql : statements) {
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QString::fromUtf8(sql))) << sql << ": " << q.lastError().text().toStdString();
    }
}

qint64 ChainHistory::count(const QString& sql) {
    QSqlDatabase db = scratch->second_connection();
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec(sql) && q.next()) << sql.toStdString() << q.lastError().text().toStdString();
    return q.value(0).toLongLong();
}

// Drops what later versions added, runs the statements in meanwhile, then shortens and hashes the
// chain anew. The first list of drops is used whatever the version; only versions below 3 also
// lose the control values and the kit lot.
void take_history_back(ScratchHistory& s, int version, const QStringList& meanwhile) {
    const bool pg = s.backend() == Backend::Postgres;
    QSqlDatabase db = s.second_connection();
    QSqlQuery q(db);
    QStringList guards_again = {"ALTER TABLE record_chain ENABLE TRIGGER USER"};
    if (!pg) {
        // SQLite cannot switch a trigger off, so the two guards are dropped and made again later.
        // Their text has to be read now, because it leaves sqlite_master with the trigger.
        ASSERT_TRUE(q.exec("SELECT sql FROM sqlite_master WHERE name IN ('record_chain_no_update',"
                           " 'schema_version_no_delete')"));
        guards_again.clear();
        while (q.next()) {
            guards_again.push_back(q.value(0).toString());
        }
        ASSERT_EQ(guards_again.size(), 2);
    }
    QStringList back = {"DROP TABLE lis_events",
                        "DROP TABLE lis_messages",
                        "ALTER TABLE written_files DROP COLUMN signer_sha256",
                        "ALTER TABLE written_files DROP COLUMN signer_subject",
                        "DROP TABLE analysis_states",
                        "DROP TABLE lab_policy"};
    if (pg) {
        back += QStringList{"DROP TRIGGER analyses_author ON analyses",
                            "DROP TRIGGER written_files_author ON written_files"};
    }
    back += QStringList{"ALTER TABLE analyses DROP COLUMN author",
                        "ALTER TABLE written_files DROP COLUMN author",
                        "DROP TABLE trend_points",
                        "DROP INDEX analyses_sha256",
                        "DROP TABLE kit_lots",
                        "ALTER TABLE analyses DROP COLUMN notices",
                        "ALTER TABLE analyses DROP COLUMN qc_failures",
                        "ALTER TABLE written_files DROP COLUMN reissue_of"};
    if (version < 3) {
        // SQLite refuses to drop a column that an index uses, so the index goes first there;
        // PostgreSQL drops such an index along with the column.
        back += pg ? QStringList{"DROP TABLE control_values", "ALTER TABLE analyses DROP COLUMN kit_lot"}
                   : QStringList{"DROP TABLE control_values", "DROP INDEX analyses_trend",
                                 "ALTER TABLE analyses DROP COLUMN kit_lot"};
    }
    const QString forget = QStringLiteral("DELETE FROM schema_version WHERE version > %1").arg(version);
    // The guard of schema_version would refuse the DELETE, and the one of record_chain the UPDATE
    // further down, so both are out of the way first.
    back += pg ? QStringList{"ALTER TABLE schema_version DISABLE TRIGGER USER", forget,
                             "ALTER TABLE schema_version ENABLE TRIGGER USER",
                             "ALTER TABLE record_chain DISABLE TRIGGER USER"}
               : QStringList{"DROP TRIGGER schema_version_no_delete", forget,
                             "DROP TRIGGER record_chain_no_update"};
    // The extra statements run before the links are read, so whatever they change in record_chain
    // enters the new hashes.
    for (const QString& sql : back + meanwhile) {
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    }
    struct Link {
        qint64 position;
        QString kind;
        qint64 record_id;
        QString recorded_at;
        QString note;
        QStringList digests;
    };
    // All links are read into memory first, because the same query object then runs the updates,
    // which ends the SELECT.
    std::vector<Link> links;
    ASSERT_TRUE(q.exec("SELECT position, kind, record_id, recorded_at, note, field_sha256 FROM record_chain"
                       " ORDER BY position"));
    while (q.next()) {
        links.push_back({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toLongLong(),
                         q.value(3).toString(), q.value(4).toString(), q.value(5).toString().split(' ')});
    }
    // Each hash takes in the one before, so a change in one link alters all that follow. They are
    // therefore worked through by position, starting from GENESIS.
    QString previous = chain::GENESIS;
    for (Link& l : links) {
        if (l.kind == QLatin1String("analysis")) {
            ASSERT_EQ(l.digests.size(), 26);
            // Later versions added their fields at the end, so cutting the tail gives the older
            // list. Of 26 digests, 23 remain without notices, qc_failures and author, and 21
            // without control values and kit lot as well.
            l.digests = l.digests.mid(0, version < 3 ? 21 : 23);
        }
        if (l.kind == QLatin1String("written_file")) {
            ASSERT_EQ(l.digests.size(), 12);
            // Keeps the digests from id to recorded_at; reissue_of, author and the two signer
            // fields go.
            l.digests = l.digests.mid(0, 8);
        }
        const QString content = chain::content_hash(l.digests);
        const QString hash =
            chain::link_hash(l.position, l.kind, l.record_id, l.recorded_at, l.note, content, previous);
        ASSERT_TRUE(
            q.prepare("UPDATE record_chain SET field_sha256 = ?, content_sha256 = ?, previous_sha256 = ?,"
                      " sha256 = ? WHERE position = ?"));
        q.addBindValue(l.digests.join(' '));
        q.addBindValue(content);
        q.addBindValue(previous);
        q.addBindValue(hash);
        q.addBindValue(l.position);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        previous = hash;
    }
    // The guards return last, once no link is left to update.
    for (const QString& sql : guards_again) {
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    }
}

} // namespace tamvero::testing
