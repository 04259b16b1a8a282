#include "history/schema.h"

#include "history/chain.h"
#include "history/chain_fields.h"
#include "history/chain_links.h"
#include "history/guards.h"
#include "history/outbox.h"
#include "history/postgres_roles.h"
#include "history/trend_store.h"

#include "core/program_info.h"
#include "core/text.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlError>
#include <QThread>

#include <algorithm>
#include <optional>
#include <utility>

namespace tamvero::history::schema {

std::vector<Migration> migrations() {
    return {
        {1,
         {
             QStringLiteral("CREATE TABLE analyses ("
                            " id {ID},"
                            " recorded_at TEXT NOT NULL,"
                            " source_path TEXT NOT NULL,"
                            " file_name TEXT NOT NULL,"
                            " file_size BIGINT,"
                            " sha256 TEXT,"
                            " raw {BYTES},"
                            " program_name TEXT NOT NULL,"
                            " program_version TEXT NOT NULL,"
                            " program_revision TEXT NOT NULL,"
                            " last_error INTEGER NOT NULL,"
                            " samples_pane TEXT NOT NULL,"
                            " qc_pane TEXT NOT NULL,"
                            " qc_marks TEXT NOT NULL,"
                            " no_ntc INTEGER NOT NULL,"
                            " no_repetitions_pko INTEGER NOT NULL,"
                            " good_targets TEXT,"
                            " poor_targets TEXT,"
                            " result_targets TEXT NOT NULL)"),
             QStringLiteral("CREATE INDEX analyses_recorded_at ON analyses (recorded_at)"),
             QStringLiteral("CREATE INDEX analyses_file_name ON analyses (file_name)"),
             QStringLiteral("CREATE TABLE analysis_samples ("
                            " analysis_id BIGINT NOT NULL REFERENCES analyses (id),"
                            " sample_name TEXT NOT NULL,"
                            " PRIMARY KEY (analysis_id, sample_name))"),
             QStringLiteral("CREATE INDEX analysis_samples_name ON analysis_samples (sample_name)"),
             QStringLiteral("CREATE TABLE result_rows ("
                            " analysis_id BIGINT NOT NULL REFERENCES analyses (id),"
                            " position INTEGER NOT NULL,"
                            " sample_name TEXT NOT NULL,"
                            " marks TEXT NOT NULL,"
                            " PRIMARY KEY (analysis_id, position))"),
             QStringLiteral("CREATE TABLE written_files ("
                            " id {ID},"
                            " analysis_id BIGINT NOT NULL REFERENCES analyses (id),"
                            " kind TEXT NOT NULL,"
                            " path TEXT NOT NULL,"
                            " sha256 TEXT NOT NULL,"
                            " operator_name TEXT NOT NULL,"
                            " test_date TEXT NOT NULL,"
                            " recorded_at TEXT NOT NULL)"),
             QStringLiteral("CREATE INDEX written_files_analysis ON written_files (analysis_id)"),
         }},
        {2,
         {
             QStringLiteral("CREATE TABLE record_chain ("
                            " position BIGINT PRIMARY KEY,"
                            " kind TEXT NOT NULL,"
                            " record_id BIGINT NOT NULL,"
                            " recorded_at TEXT NOT NULL,"
                            " note TEXT NOT NULL,"
                            " field_sha256 TEXT NOT NULL,"
                            " content_sha256 TEXT NOT NULL,"
                            " previous_sha256 TEXT NOT NULL,"
                            " sha256 TEXT NOT NULL)"),
             QStringLiteral("CREATE INDEX record_chain_record ON record_chain (kind, record_id)"),
         }},
        // The controls' trend: the kit lot of each analysis and PKO's values per target, read
        // through indexes (the trend query never touches the stored exports).
        {3,
         {
             QStringLiteral("ALTER TABLE analyses ADD COLUMN kit_lot TEXT"),
             QStringLiteral("CREATE INDEX analyses_trend ON analyses (recorded_at, id, file_name, kit_lot)"),
             QStringLiteral("CREATE TABLE control_values ("
                            " analysis_id BIGINT NOT NULL REFERENCES analyses (id),"
                            " target TEXT NOT NULL,"
                            " accepted INTEGER NOT NULL,"
                            " ntc_amplified INTEGER NOT NULL,"
                            " pko_cqs TEXT NOT NULL,"
                            " PRIMARY KEY (analysis_id, target))"),
         }},
        // What the reader and the load found beside the verdicts (NULL for the analyses before),
        // and which written files are a record's protocol or export made again from the history.
        {4,
         {
             QStringLiteral("ALTER TABLE analyses ADD COLUMN notices TEXT"),
             QStringLiteral("ALTER TABLE analyses ADD COLUMN qc_failures TEXT"),
             QStringLiteral("ALTER TABLE written_files ADD COLUMN reissue_of BIGINT"),
         }},
        // A kit lot given to an analysis after its load: a record of its own, appended (its id is
        // the next one, taken under the write lock).
        {5,
         {
             QStringLiteral("CREATE TABLE kit_lots ("
                            " id BIGINT PRIMARY KEY,"
                            " analysis_id BIGINT NOT NULL REFERENCES analyses (id),"
                            " kit_lot TEXT NOT NULL,"
                            " recorded_at TEXT NOT NULL)"),
             QStringLiteral("CREATE INDEX kit_lots_analysis ON kit_lots (analysis_id)"),
         }},
        // The trend's own rows (trend_store.h), read by target and moment; the index of the lots'
        // first runs, which make their baselines; the rows of an analysis (a lot given later); the
        // analyses of one export found by its hash.
        {6,
         {
             QStringLiteral("CREATE INDEX analyses_sha256 ON analyses (sha256)"),
             QStringLiteral("CREATE TABLE trend_points ("
                            " analysis_id BIGINT NOT NULL REFERENCES analyses (id),"
                            " target TEXT NOT NULL,"
                            " recorded_ms BIGINT NOT NULL,"
                            " file_name TEXT NOT NULL,"
                            " kit_lot TEXT NOT NULL,"
                            " repeat_of BIGINT,"
                            " accepted INTEGER NOT NULL,"
                            " ntc_amplified INTEGER NOT NULL,"
                            " no_cq INTEGER NOT NULL,"
                            " cqs {BYTES} NOT NULL,"
                            " o_cqs {BYTES} NOT NULL,"
                            " PRIMARY KEY (target, recorded_ms, analysis_id))"),
             QStringLiteral(
                 "CREATE INDEX trend_points_baseline ON trend_points (target, kit_lot, recorded_ms,"
                 " analysis_id) WHERE accepted = 1 AND repeat_of IS NULL"),
             QStringLiteral("CREATE INDEX trend_points_analysis ON trend_points (analysis_id)"),
         }},
        // Who made each record (the account the database vouches for), the lab's policy of review
        // and release, and each analysis's states after its recording: released, withdrawn,
        // corrected. Each is a record of its own, appended with the next id under the write lock.
        {7,
         {
             QStringLiteral("ALTER TABLE analyses ADD COLUMN author TEXT"),
             QStringLiteral("ALTER TABLE written_files ADD COLUMN author TEXT"),
             QStringLiteral("ALTER TABLE kit_lots ADD COLUMN author TEXT"),
             QStringLiteral("CREATE TABLE lab_policy ("
                            " id BIGINT PRIMARY KEY,"
                            " release_required INTEGER NOT NULL,"
                            " self_release_allowed INTEGER NOT NULL,"
                            " westgard_holds_release INTEGER NOT NULL,"
                            " author TEXT,"
                            " recorded_at TEXT NOT NULL)"),
             QStringLiteral("CREATE TABLE analysis_states ("
                            " id BIGINT PRIMARY KEY,"
                            " analysis_id BIGINT NOT NULL REFERENCES analyses (id),"
                            " state TEXT NOT NULL,"
                            " replaced_by BIGINT REFERENCES analyses (id),"
                            " reason TEXT NOT NULL,"
                            " comment TEXT NOT NULL,"
                            " acknowledgements TEXT NOT NULL,"
                            " self_release INTEGER NOT NULL,"
                            " author TEXT,"
                            " recorded_at TEXT NOT NULL)"),
             QStringLiteral("CREATE INDEX analysis_states_analysis ON analysis_states (analysis_id)"),
         }},
        // Who signed a signed protocol: the certificate's SHA-256 and subject (NULL when unsigned).
        {8,
         {
             QStringLiteral("ALTER TABLE written_files ADD COLUMN signer_sha256 TEXT"),
             QStringLiteral("ALTER TABLE written_files ADD COLUMN signer_subject TEXT"),
         }},
        // The outbox of the messages to the LIS: each message as queued, and each outcome of
        // sending it appended (their ids the next ones, taken under the write lock).
        {9,
         {
             // The message's written file and an outcome's message are held to their records by
             // verify, not by keys: a key would let TRUNCATE refuse before the guard does.
             QStringLiteral("CREATE TABLE lis_messages ("
                            " id BIGINT PRIMARY KEY,"
                            " analysis_id BIGINT NOT NULL REFERENCES analyses (id),"
                            " written_file_id BIGINT NOT NULL,"
                            " control_id TEXT NOT NULL UNIQUE,"
                            " destination TEXT NOT NULL,"
                            " message {BYTES} NOT NULL,"
                            " recorded_at TEXT NOT NULL)"),
             QStringLiteral("CREATE TABLE lis_events ("
                            " id BIGINT PRIMARY KEY,"
                            " message_id BIGINT NOT NULL,"
                            " outcome TEXT NOT NULL,"
                            " detail TEXT NOT NULL,"
                            " recorded_at TEXT NOT NULL)"),
             QStringLiteral("CREATE INDEX lis_events_message ON lis_events (message_id)"),
         }},
    };
}

QString dialect(QString sql, bool pg) {
    sql.replace(QLatin1String("{ID}"), pg ? QLatin1String("BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY")
                                          : QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT"));
    sql.replace(QLatin1String("{BYTES}"), pg ? QLatin1String("BYTEA") : QLatin1String("BLOB"));
    return sql;
}

std::vector<Table> tables_of(int version) {
    std::vector<Table> out = {
        {QStringLiteral("schema_version"),
         {QStringLiteral("version"), QStringLiteral("applied_at"), QStringLiteral("program")}},
        {QStringLiteral("analyses"),
         {QStringLiteral("id"), QStringLiteral("recorded_at"), QStringLiteral("source_path"),
          QStringLiteral("file_name"), QStringLiteral("file_size"), QStringLiteral("sha256"),
          QStringLiteral("raw"), QStringLiteral("program_name"), QStringLiteral("program_version"),
          QStringLiteral("program_revision"), QStringLiteral("last_error"), QStringLiteral("samples_pane"),
          QStringLiteral("qc_pane"), QStringLiteral("qc_marks"), QStringLiteral("no_ntc"),
          QStringLiteral("no_repetitions_pko"), QStringLiteral("good_targets"),
          QStringLiteral("poor_targets"), QStringLiteral("result_targets")}},
        {QStringLiteral("analysis_samples"), {QStringLiteral("analysis_id"), QStringLiteral("sample_name")}},
        {QStringLiteral("result_rows"),
         {QStringLiteral("analysis_id"), QStringLiteral("position"), QStringLiteral("sample_name"),
          QStringLiteral("marks")}},
        {QStringLiteral("written_files"),
         {QStringLiteral("id"), QStringLiteral("analysis_id"), QStringLiteral("kind"), QStringLiteral("path"),
          QStringLiteral("sha256"), QStringLiteral("operator_name"), QStringLiteral("test_date"),
          QStringLiteral("recorded_at")}},
    };
    if (version >= 2) {
        out.push_back({QStringLiteral("record_chain"),
                       {QStringLiteral("position"), QStringLiteral("kind"), QStringLiteral("record_id"),
                        QStringLiteral("recorded_at"), QStringLiteral("note"), QStringLiteral("field_sha256"),
                        QStringLiteral("content_sha256"), QStringLiteral("previous_sha256"),
                        QStringLiteral("sha256")}});
    }
    if (version >= 3) {
        out[1].columns.push_back(QStringLiteral("kit_lot"));
        out.push_back({QStringLiteral("control_values"),
                       {QStringLiteral("analysis_id"), QStringLiteral("target"), QStringLiteral("accepted"),
                        QStringLiteral("ntc_amplified"), QStringLiteral("pko_cqs")}});
    }
    if (version >= 4) {
        out[1].columns.push_back(QStringLiteral("notices"));
        out[1].columns.push_back(QStringLiteral("qc_failures"));
        out[4].columns.push_back(QStringLiteral("reissue_of"));
    }
    if (version >= 5) {
        out.push_back({QStringLiteral("kit_lots"),
                       {QStringLiteral("id"), QStringLiteral("analysis_id"), QStringLiteral("kit_lot"),
                        QStringLiteral("recorded_at")}});
    }
    if (version >= 6) {
        out.push_back(
            {QStringLiteral("trend_points"),
             {QStringLiteral("analysis_id"), QStringLiteral("target"), QStringLiteral("recorded_ms"),
              QStringLiteral("file_name"), QStringLiteral("kit_lot"), QStringLiteral("repeat_of"),
              QStringLiteral("accepted"), QStringLiteral("ntc_amplified"), QStringLiteral("no_cq"),
              QStringLiteral("cqs"), QStringLiteral("o_cqs")}});
    }
    if (version >= 7) {
        for (Table& t : out) {
            if (t.name == QLatin1String("analyses") || t.name == QLatin1String("written_files") ||
                t.name == QLatin1String("kit_lots")) {
                t.columns.push_back(QStringLiteral("author"));
            }
        }
        out.push_back({QStringLiteral("lab_policy"),
                       {QStringLiteral("id"), QStringLiteral("release_required"),
                        QStringLiteral("self_release_allowed"), QStringLiteral("westgard_holds_release"),
                        QStringLiteral("author"), QStringLiteral("recorded_at")}});
        out.push_back({QStringLiteral("analysis_states"),
                       {QStringLiteral("id"), QStringLiteral("analysis_id"), QStringLiteral("state"),
                        QStringLiteral("replaced_by"), QStringLiteral("reason"), QStringLiteral("comment"),
                        QStringLiteral("acknowledgements"), QStringLiteral("self_release"),
                        QStringLiteral("author"), QStringLiteral("recorded_at")}});
    }
    if (version >= 8) {
        out[4].columns.push_back(QStringLiteral("signer_sha256"));
        out[4].columns.push_back(QStringLiteral("signer_subject"));
    }
    if (version >= 9) {
        out.push_back(
            {QStringLiteral("lis_messages"),
             {QStringLiteral("id"), QStringLiteral("analysis_id"), QStringLiteral("written_file_id"),
              QStringLiteral("control_id"), QStringLiteral("destination"), QStringLiteral("message"),
              QStringLiteral("recorded_at")}});
        out.push_back({QStringLiteral("lis_events"),
                       {QStringLiteral("id"), QStringLiteral("message_id"), QStringLiteral("outcome"),
                        QStringLiteral("detail"), QStringLiteral("recorded_at")}});
    }
    return out;
}

namespace {

std::function<void()> between_looks;

// What a step of the schema adds, as the chain's link for a history taken forward says it.
QString step_text(int version) {
    switch (version) {
    case 3:
        return QStringLiteral("серия набора и значения контролей записываются с каждым анализом");
    case 4:
        return QStringLiteral("замечания к данным и мишени, не прошедшие контроль, записываются с каждым "
                              "анализом, отметка о повторной выдаче — с каждым записанным файлом");
    case 5:
        return QStringLiteral("серия набора, указанная после загрузки, записывается отдельной записью");
    case 6:
        return QStringLiteral("точки контроля качества во времени записываются отдельно и читаются по "
                              "мишени и периоду");
    case 7:
        return QStringLiteral("автор каждой записи, политика выпуска результатов и состояния анализов "
                              "(выпуск, отзыв, исправление)");
    case 8:
        return QStringLiteral("подписавший (сертификат) записывается с каждым подписанным протоколом");
    case 9:
        return QStringLiteral("сообщения для ЛИС и каждый исход их отправки записываются в очередь отправки");
    default:
        return {};
    }
}

// The version as stored, or 0 for a database without the history's tables. Read before
// anything is changed, so that a newer history is left exactly as it was.
bool stored_version(const QSqlDatabase& db, int* version, QString& error) {
    *version = 0;
    if (!db.tables().contains(QStringLiteral("schema_version"))) {
        return true;
    }
    Statement s(db, QStringLiteral("SELECT MAX(version) FROM schema_version"), error);
    if (!s.exec()) {
        return false;
    }
    if (s.query().next()) {
        *version = s.query().value(0).toInt();
    }
    return true;
}

// False, with the refusal in error, for a version newer than this program's.
bool known(int version, QString& error) {
    if (version <= SCHEMA_VERSION) {
        return true;
    }
    error = QStringLiteral("история записана более новой версией программы (версия схемы %1, эта "
                           "программа знает версии до %2); база оставлена без изменений")
                .arg(version)
                .arg(SCHEMA_VERSION);
    return false;
}

// An SQLite file without the history's version: one look at its tables, so that a history another
// program makes meanwhile is seen whole or not at all.
bool check_new_sqlite(const QSqlDatabase& db, int* version, QString& error) {
    const QStringList tables = db.tables();
    if (tables.contains(QStringLiteral("schema_version"))) {
        // Another program made the history between the two looks (a new file opened by several at
        // once): its version is read again.
        return stored_version(db, version, error) && known(*version, error);
    }
    // Another program's database is no place for the history: it is left as it is.
    QStringList others;
    for (const QString& table : tables) {
        if (!table.startsWith(QLatin1String("sqlite_"))) {
            others.push_back(table);
        }
    }
    if (!others.isEmpty()) {
        std::sort(others.begin(), others.end(), CodePointLess{});
        error = QStringLiteral("в файле нет таблиц истории, но есть другие (%1): это не файл истории, "
                               "он оставлен без изменений")
                    .arg(others.join(QStringLiteral(", ")));
        return false;
    }
    return true;
}

// SQLite's journal in WAL mode, foreign keys checked, every commit on the disk.
bool use_wal(const QSqlDatabase& db, QString& error) {
    // Turning a new file to WAL upgrades a read of its header to a write, and SQLite answers
    // such an upgrade "database is locked" at once, without its busy wait, while another
    // program does the same: several programs opening a new history together take turns here,
    // with the patience of the busy timeout.
    QSqlQuery mode(db);
    QElapsedTimer waited;
    waited.start();
    while (!mode.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !mode.next()) {
        const bool busy = (mode.lastError().nativeErrorCode().toInt() & 0xff) == 5; // SQLITE_BUSY
        if (!busy || waited.elapsed() >= write_patience_ms()) {
            error = sql_error(mode.lastError());
            return false;
        }
        mode.finish();
        QThread::msleep(20);
    }
    if (mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        error = QStringLiteral("журнал WAL недоступен (режим %1)").arg(mode.value(0).toString());
        return false;
    }
    return exec_plain(db, QStringLiteral("PRAGMA foreign_keys=ON"), error) &&
           exec_plain(db, QStringLiteral("PRAGMA synchronous=FULL"), error);
}

// One step of the schema: its statements; in a lab's PostgreSQL history the new table given to the
// owner of the others and the roles that may add to them (writers, the owner first); then the
// step in schema_version, applied at *applied_at.
bool apply_step(const QSqlDatabase& db, bool pg, const Migration& m, const QStringList& writers,
                QString* applied_at, QString& error) {
    for (const QString& sql : m.statements) {
        if (!exec_plain(db, dialect(sql, pg), error)) {
            return false;
        }
    }
    if (m.version == 3 && !writers.isEmpty() && !give_to_owner(db, guards::CONTROL_TABLE, writers, error)) {
        return false;
    }
    if (m.version == 5 && !writers.isEmpty() && !give_to_owner(db, guards::LOT_TABLE, writers, error)) {
        return false;
    }
    if (m.version == 6 && (!trend_store::fill_from_controls(db, error) ||
                           (!writers.isEmpty() && !give_to_owner(db, trend_store::TABLE, writers, error)))) {
        return false;
    }
    if (m.version == 7 && !writers.isEmpty()) {
        // The roles that may add records may read the policy and the states; who may add to
        // them is the set-up's to say (init-postgres's groups).
        for (const QString& table : {guards::POLICY_TABLE, guards::STATE_TABLE}) {
            if (!give_to_owner(db, table, writers.mid(0, 1), error)) {
                return false;
            }
            for (const QString& writer : writers.mid(1)) {
                if (!exec_plain(db, QStringLiteral("GRANT SELECT ON %1 TO %2").arg(table, writer), error)) {
                    return false;
                }
            }
        }
    }
    if (m.version == 9 && !writers.isEmpty() &&
        (!give_to_owner(db, outbox::MESSAGE_TABLE, writers, error) ||
         !give_to_owner(db, outbox::EVENT_TABLE, writers, error))) {
        return false;
    }
    *applied_at = moment_text(QDateTime::currentDateTimeUtc());
    Statement step(
        db, QStringLiteral("INSERT INTO schema_version (version, applied_at, program) VALUES (?, ?, ?)"),
        error);
    step.bind(m.version).bind(*applied_at).bind(program_identity());
    return step.exec();
}

// A chained history taken forward: the chain says each step, from which version to which, and
// from where on its records carry what the step adds.
bool link_steps(const QSqlDatabase& db, const std::vector<std::pair<int, QString>>& steps, QString& error) {
    for (const auto& [step, applied_at] : steps) {
        const QString note = QStringLiteral("Схема истории переведена с версии %1 на версию %2 (%3)")
                                 .arg(step - 1)
                                 .arg(step)
                                 .arg(step_text(step));
        if (!chain::append_link(db, QStringLiteral("schema"), step, applied_at, note,
                                chain::field_digests(chain::note_fields(note)), error)) {
            return false;
        }
    }
    return true;
}

// Creates the history or takes it forward to SCHEMA_VERSION, in one transaction under the write
// lock, so that programs opening a new history at the same moment apply each step once.
bool migrate(Connection& connection, int* version, QString& error) {
    const bool pg = connection.pg();
    if (!connection.begin_write(error)) {
        return false;
    }
    const QSqlDatabase db = connection.db();
    auto rollback = [&db] {
        roll_back(db);
        return false;
    };
    if (!db.tables().contains(QStringLiteral("schema_version")) &&
        !exec_plain(
            db,
            QStringLiteral("CREATE TABLE schema_version ("
                           " version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL, program TEXT NOT NULL)"),
            error)) {
        return rollback();
    }
    if (!stored_version(db, version, error) || !known(*version, error)) {
        return rollback();
    }
    // A history taken into the chain is chained once every step is there, so that its records
    // are hashed with every field this version keeps.
    std::optional<QString> chain_started_at;
    const int from_version = *version;
    std::vector<std::pair<int, QString>> steps_applied;
    // A lab's PostgreSQL history belongs to an owner role the program does not log in as; it is
    // taken forward by a member of that role, the new table given to it, and the roles that may
    // add to the history may add to the new table as well.
    QStringList writers;
    if (pg && *version > 0 && *version < SCHEMA_VERSION &&
        !owner_and_writers(db, *version, &writers, error)) {
        return rollback();
    }
    for (const Migration& m : migrations()) {
        if (m.version <= *version) {
            continue;
        }
        QString applied_at;
        if (!apply_step(db, pg, m, writers, &applied_at, error)) {
            return rollback();
        }
        if (m.version == 2) {
            chain_started_at = applied_at;
        }
        steps_applied.emplace_back(m.version, applied_at);
    }
    // The roles that add to it may add to what the steps made (new columns are granted one by one).
    for (const QString& writer : writers.mid(1)) {
        for (const QString& sql : writer_grants(writer)) {
            if (!exec_plain(db, sql, error)) {
                return rollback();
            }
        }
    }
    *version = SCHEMA_VERSION;
    if (chain_started_at && !chain::start_chain(db, *chain_started_at, error)) {
        return rollback();
    }
    if (!chain_started_at && from_version >= 2 && !link_steps(db, steps_applied, error)) {
        return rollback();
    }
    const auto missing = guards::broken_guards(db, pg, error);
    if (!missing || !guards::create_guards(db, pg, *missing, error)) {
        return rollback();
    }
    if (!exec_plain(db, QStringLiteral("COMMIT"), error)) {
        return rollback();
    }
    return true;
}

} // namespace

bool prepare(Connection& connection, Access access, int* version, QStringList& notices, QString& error) {
    const bool pg = connection.pg();
    const QSqlDatabase db = connection.db();
    if (!stored_version(db, version, error) || !known(*version, error)) {
        return false;
    }
    if (access == Access::Read) {
        return true;
    }
    if (!pg && *version == 0) {
        if (between_looks) {
            std::exchange(between_looks, nullptr)();
        }
        if (!check_new_sqlite(db, version, error)) {
            return false;
        }
    }
    if (!pg && !use_wal(db, error)) {
        return false;
    }
    if (*version == SCHEMA_VERSION) {
        return guards::mend_guards(connection, notices, error);
    }
    return migrate(connection, version, error);
}

void run_between_looks(std::function<void()> hook) {
    between_looks = std::move(hook);
}

} // namespace tamvero::history::schema
