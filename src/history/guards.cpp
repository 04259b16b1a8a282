/*
 * Writes the SQL of the triggers and functions that keep the history's tables append-only, finds
 * where a database differs from it, and puts the difference right. The list of guards for a schema
 * version is the one source: broken_guards compares the database with it, and create_guards runs
 * the SQL it carries. A change to any of these texts, even to a space, therefore makes the guards
 * of existing databases count as altered. Mending takes the write lock, looks again, and then
 * remakes the guards and chains a repair note in one transaction.
 */
#include "history/guards.h"

#include "history/chain.h"
#include "history/chain_fields.h"
#include "history/chain_links.h"
#include "history/outbox.h"

#include <QDateTime>

#include <map>

namespace tamvero::history::guards {

namespace {

// Guarded whatever the schema version; guarded_tables adds the others, some of them by version.
const QStringList APPEND_ONLY_TABLES = {QStringLiteral("schema_version"), QStringLiteral("analyses"),
                                        QStringLiteral("analysis_samples"), QStringLiteral("result_rows"),
                                        QStringLiteral("written_files")};

// The keys of each table (every column set a REPLACE would make room on), as the REPLACE guard of
// SQLite compares them.
QString key_condition(const QString& table) {
    // The text becomes the WHERE of the _no_replace trigger's EXISTS, with NEW as the row coming
    // in. A table without a branch here is compared by id, so a new table with another key needs
    // its own branch, or a REPLACE on that key would get past the guard.
    if (table == QLatin1String("analysis_samples")) {
        return QStringLiteral("analysis_id = NEW.analysis_id AND sample_name = NEW.sample_name");
    }
    if (table == QLatin1String("result_rows")) {
        return QStringLiteral("analysis_id = NEW.analysis_id AND position = NEW.position");
    }
    if (table == QLatin1String("schema_version")) {
        return QStringLiteral("version = NEW.version");
    }
    if (table == CHAIN_TABLE) {
        return QStringLiteral("position = NEW.position");
    }
    if (table == CONTROL_TABLE) {
        return QStringLiteral("analysis_id = NEW.analysis_id AND target = NEW.target");
    }
    if (table == TREND_TABLE) {
        return QStringLiteral("target = NEW.target AND recorded_ms = NEW.recorded_ms AND"
                              " analysis_id = NEW.analysis_id");
    }
    if (table == outbox::MESSAGE_TABLE) {
        // The control ID is unique as well: a REPLACE by it deletes the stored message too.
        return QStringLiteral("id = NEW.id OR control_id = NEW.control_id");
    }
    // Reached by analyses, written_files, kit_lots, lab_policy, analysis_states and the outbox's
    // event table.
    return QStringLiteral("id = NEW.id");
}

// Uses only TG_OP and TG_TABLE_NAME, never OLD or NEW, so the same function serves the row
// triggers and the TRUNCATE trigger, which has no row. It needs no RETURN, since the exception
// ends it.
const QString PG_GUARD_BODY = QStringLiteral(
    " BEGIN RAISE EXCEPTION 'история только дополняется: % в % запрещено', TG_OP, TG_TABLE_NAME;"
    " END ");

// Two triggers for each table, because TRUNCATE fires no row triggers and can only be caught by
// one for the statement. The last number is what pg_trigger.tgtype must hold: 1 + 2 + 8 + 16 = 27
// for the first, and 2 + 32 = 34 for the second, which lacks the row bit.
void add_postgres_guards(std::vector<Guard>& out, const QString& table) {
    out.push_back({table + QStringLiteral("_append_only"), table,
                   QStringLiteral("CREATE TRIGGER %1_append_only BEFORE UPDATE OR DELETE ON %1"
                                  " FOR EACH ROW EXECUTE FUNCTION %2()")
                       .arg(table, PG_FUNCTION),
                   1 | 2 | 8 | 16});
    out.push_back({table + QStringLiteral("_no_truncate"), table,
                   QStringLiteral("CREATE TRIGGER %1_no_truncate BEFORE TRUNCATE ON %1"
                                  " FOR EACH STATEMENT EXECUTE FUNCTION %2()")
                       .arg(table, PG_FUNCTION),
                   2 | 32});
}

// The identity and release rules of PostgreSQL: each record's author, and what a state may be.
const QString PG_AUTHOR_BODY = QStringLiteral(" BEGIN NEW.author := session_user; RETURN NEW; END ");
// The latest state is the one with the highest id. A release needs that there is no state yet; a
// withdrawal or correction needs the latest to be released. With no state current_state is NULL,
// and IS DISTINCT FROM still refuses, where a plain <> would give NULL and let the row through. An
// empty lab_policy counts as self-release not allowed (COALESCE to 0). self_release is set here
// whatever the client sent.
const QString PG_RELEASE_BODY = QStringLiteral(
    " DECLARE done analyses%ROWTYPE; allowed INTEGER; current_state TEXT;"
    " BEGIN"
    " SELECT * INTO done FROM analyses WHERE id = NEW.analysis_id;"
    " SELECT state INTO current_state FROM analysis_states WHERE analysis_id = NEW.analysis_id"
    " ORDER BY id DESC LIMIT 1;"
    " NEW.self_release := 0;"
    " IF NEW.state = 'released' THEN"
    " IF current_state IS NOT NULL THEN"
    " RAISE EXCEPTION 'анализ № % уже %: выпустить его ещё раз нельзя', NEW.analysis_id, current_state; END "
    "IF;"
    " IF done.last_error <> 0 THEN"
    " RAISE EXCEPTION 'анализ № % завершился ошибкой (LAST_ERROR = %): его результаты не выпускаются',"
    " NEW.analysis_id, done.last_error; END IF;"
    " IF done.author = session_user THEN"
    " SELECT self_release_allowed INTO allowed FROM lab_policy ORDER BY id DESC LIMIT 1;"
    " IF COALESCE(allowed, 0) = 0 THEN"
    " RAISE EXCEPTION 'анализ № % записан ролью %: выпустить его может только другой сотрудник',"
    " NEW.analysis_id, session_user; END IF;"
    " NEW.self_release := 1; END IF;"
    " ELSIF NEW.state IN ('withdrawn', 'corrected') THEN"
    " IF current_state IS DISTINCT FROM 'released' THEN"
    " RAISE EXCEPTION 'анализ № % не выпущен: отозвать или исправить можно только выпущенный', "
    "NEW.analysis_id;"
    " END IF;"
    " ELSE RAISE EXCEPTION 'неизвестное состояние анализа: %', NEW.state; END IF;"
    " RETURN NEW; END ");

// Each of these needs an author column, since the shared function assigns NEW.author.
const QStringList AUTHORED_TABLES = {QStringLiteral("analyses"), QStringLiteral("written_files"), LOT_TABLE,
                                     POLICY_TABLE, STATE_TABLE};

// These triggers must be BEFORE and for each row: only then does the NEW that the function
// returns, with its changed fields, become the stored row. Their type is 1 + 2 + 4 = 7. The last
// member replaces the guard's default function, so that the comparison expects the right one.
void add_postgres_rules(std::vector<Guard>& out) {
    for (const QString& table : AUTHORED_TABLES) {
        out.push_back({table + QStringLiteral("_author"), table,
                       QStringLiteral("CREATE TRIGGER %1_author BEFORE INSERT ON %1"
                                      " FOR EACH ROW EXECUTE FUNCTION %2()")
                           .arg(table, PG_AUTHOR_FUNCTION),
                       1 | 2 | 4, PG_AUTHOR_FUNCTION});
    }
    // Fired after the author's trigger (PostgreSQL fires them in the order of their names).
    out.push_back({STATE_TABLE + QStringLiteral("_rules"), STATE_TABLE,
                   QStringLiteral("CREATE TRIGGER %1_rules BEFORE INSERT ON %1"
                                  " FOR EACH ROW EXECUTE FUNCTION %2()")
                       .arg(STATE_TABLE, PG_RELEASE_FUNCTION),
                   1 | 2 | 4, PG_RELEASE_FUNCTION});
}

// Used both to create the functions and to check them. Any other name gets the refusing body, so a
// further function needs its own branch here.
QString function_body(const QString& function) {
    if (function == PG_AUTHOR_FUNCTION) {
        return PG_AUTHOR_BODY;
    }
    return function == PG_RELEASE_FUNCTION ? PG_RELEASE_BODY : PG_GUARD_BODY;
}

// A trigger of SQLite watches one kind of statement, hence one each for UPDATE and DELETE and a
// third for replacing: analyses gets analyses_no_update, analyses_no_delete and
// analyses_no_replace. RAISE(ABORT) undoes the refused statement but leaves the transaction open,
// so the caller still has to end it.
void add_sqlite_guards(std::vector<Guard>& out, const QString& table) {
    for (const char* op : {"UPDATE", "DELETE"}) {
        const QString lower = QString::fromLatin1(op).toLower();
        out.push_back({QStringLiteral("%1_no_%2").arg(table, lower), table,
                       QStringLiteral("CREATE TRIGGER %1_no_%2 BEFORE %3 ON %1 BEGIN"
                                      " SELECT RAISE(ABORT, 'история только дополняется: %3 в %1 запрещено');"
                                      " END")
                           .arg(table, lower, QString::fromLatin1(op))});
    }
    // INSERT OR REPLACE would delete the stored row first, past the DELETE guard.
    out.push_back({table + QStringLiteral("_no_replace"), table,
                   QStringLiteral("CREATE TRIGGER %1_no_replace BEFORE INSERT ON %1"
                                  " WHEN EXISTS (SELECT 1 FROM %1 WHERE %2) BEGIN"
                                  " SELECT RAISE(ABORT, 'история только дополняется: замена записи в %1 "
                                  "запрещена'); END")
                       .arg(table, key_condition(table))});
}

// Compares the whole text SQLite keeps for a trigger with the text it was to be created from.
// Triggers under names that are not in the list are passed over. The last member of each entry
// tells create_guards whether there is an old trigger to drop first.
std::optional<std::vector<BrokenGuard>> broken_sqlite_guards(const QSqlDatabase& db, QString& error,
                                                             int version) {
    Statement q(db, QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'"), error);
    if (!q.exec()) {
        return std::nullopt;
    }
    std::map<QString, QString> present;
    while (q.query().next()) {
        present[q.query().value(0).toString()] = q.query().value(1).toString();
    }
    std::vector<BrokenGuard> out;
    for (const Guard& g : all_guards(false, version)) {
        const auto it = present.find(g.name);
        if (it == present.end()) {
            out.push_back({g, QStringLiteral("нет триггера %1").arg(g.name), false});
        } else if (it->second != g.sql) {
            out.push_back({g, QStringLiteral("триггер %1 изменён").arg(g.name), true});
        }
    }
    return out;
}

// Works in two passes: first each trigger found is judged by itself, whatever guard it may be,
// then each expected guard is looked up by name and compared in table, type and function.
std::optional<std::vector<BrokenGuard>> broken_postgres_guards(const QSqlDatabase& db, QString& error,
                                                               int version) {
    // Every trigger of the history's schema with all that makes it what it is: when and on what it
    // fires (timing, events, row or statement), on which columns only, under which condition, and
    // the function it calls (its schema, language and body).
    Statement q(
        db,
        QStringLiteral("SELECT t.tgname, c.relname, t.tgtype, t.tgenabled, p.proname,"
                       " p.pronamespace = to_regnamespace(current_schema()), t.tgattr::text,"
                       " t.tgqual IS NOT NULL, t.tgnargs, t.tgconstraint <> 0, l.lanname, p.prosrc,"
                       " p.prorettype = 'trigger'::regtype AND p.pronargs = 0 AND NOT p.prosecdef"
                       " FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid"
                       " JOIN pg_proc p ON p.oid = t.tgfoid JOIN pg_language l ON l.oid = p.prolang"
                       " WHERE NOT t.tgisinternal AND c.relnamespace = to_regnamespace(current_schema())"),
        error);
    if (!q.exec()) {
        return std::nullopt;
    }
    // One reason is given for each guard, the first that holds in this order: Altered, Disabled,
    // FunctionAltered.
    enum class State { Sound, Altered, Disabled, FunctionAltered };
    struct Present {
        QString table;
        int type = 0;
        State state = State::Sound;
        QString function;
    };
    std::map<QString, Present> present;
    while (q.query().next()) {
        const QSqlQuery& r = q.query();
        // Calls this schema's function, on every column, under no condition, with no arguments,
        // and is no constraint trigger.
        const QString function = r.value(4).toString();
        // The prefix only tells that some function of the history is called; whether it is the
        // right one for this guard is compared in the second pass. An empty tgattr means the
        // trigger was not limited to certain columns.
        const bool as_created = function.startsWith(QLatin1String("tamvero_history_")) &&
                                r.value(5).toBool() && r.value(6).toString().trimmed().isEmpty() &&
                                !r.value(7).toBool() && r.value(8).toInt() == 0 && !r.value(9).toBool();
        // The body must equal what function_body gives for that name, character for character. The
        // last value covers the rest of the declaration: it returns trigger, takes no arguments
        // and is not SECURITY DEFINER.
        const bool function_sound = r.value(10).toString() == QLatin1String("plpgsql") &&
                                    r.value(11).toString() == function_body(function) && r.value(12).toBool();
        // O fires in ordinary sessions and A in every replication mode. D is switched off and R
        // fires only in replica mode; either would let an ordinary write pass, so both count as
        // disabled.
        const QString enabled = r.value(3).toString();
        Present p{r.value(1).toString(), r.value(2).toInt(), State::Sound, function};
        if (!as_created) {
            p.state = State::Altered;
        } else if (enabled != QLatin1String("O") && enabled != QLatin1String("A")) {
            p.state = State::Disabled;
        } else if (!function_sound) {
            p.state = State::FunctionAltered;
        }
        present[r.value(0).toString()] = p;
    }
    std::vector<BrokenGuard> out;
    for (const Guard& g : all_guards(true, version)) {
        const auto it = present.find(g.name);
        if (it == present.end()) {
            out.push_back({g, QStringLiteral("нет триггера %1").arg(g.name), false});
            continue;
        }
        // A mismatch with the expected guard outranks what the first pass found. For example, an
        // analyses_append_only made again for UPDATE alone has type 1 + 2 + 16 = 19 where 27 is
        // expected, and is reported as altered though it is enabled and calls the right function.
        const State state =
            it->second.table != g.table || it->second.type != g.pg_type || it->second.function != g.function
                ? State::Altered
                : it->second.state;
        switch (state) {
        case State::Sound:
            break;
        case State::Altered:
            out.push_back({g, QStringLiteral("триггер %1 изменён").arg(g.name), true});
            break;
        case State::Disabled:
            out.push_back({g, QStringLiteral("триггер %1 отключён").arg(g.name), true});
            break;
        case State::FunctionAltered:
            // The trigger is as created, but it is marked present all the same, so create_guards
            // replaces the function and then makes the trigger anew.
            out.push_back(
                {g, QStringLiteral("функция %1 триггера %2 изменена или удалена").arg(g.function, g.name),
                 true});
            break;
        }
    }
    return out;
}

} // namespace

// The thresholds add up: version 5 gives the five basic tables, record_chain, control_values and
// kit_lots, eight in all, and version 9 gives thirteen. They keep an older history from being
// called broken for want of a table that came later, so a new table belongs behind the version
// that brings it.
QStringList guarded_tables(int version) {
    QStringList out = APPEND_ONLY_TABLES + QStringList{CHAIN_TABLE};
    if (version >= 3) {
        out.push_back(CONTROL_TABLE);
    }
    if (version >= 5) {
        out.push_back(LOT_TABLE);
    }
    if (version >= 6) {
        out.push_back(TREND_TABLE);
    }
    if (version >= 7) {
        out.push_back(POLICY_TABLE);
        out.push_back(STATE_TABLE);
    }
    if (version >= 9) {
        out.push_back(outbox::MESSAGE_TABLE);
        out.push_back(outbox::EVENT_TABLE);
    }
    return out;
}

// One statement below version 7, three from it on. Name and body go in by a single arg() call,
// which does not look for place markers inside the inserted text, so the % signs of the RAISE
// messages stay. A body must not contain $$, which ends the quoting.
QStringList pg_functions_sql(int version) {
    QStringList out{pg_function_sql()};
    if (version >= 7) {
        for (const QString& function : {PG_AUTHOR_FUNCTION, PG_RELEASE_FUNCTION}) {
            out.push_back(
                QStringLiteral("CREATE OR REPLACE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql AS $$%2$$")
                    .arg(function, function_body(function)));
        }
    }
    return out;
}

QString pg_function_sql() {
    return QStringLiteral("CREATE OR REPLACE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql AS $$%2$$")
        .arg(PG_FUNCTION, PG_GUARD_BODY);
}

// The rules of author and release exist for PostgreSQL only, as they rest on session_user, and
// SQLite has no accounts to log in to.
std::vector<Guard> all_guards(bool pg, int version) {
    std::vector<Guard> out;
    for (const QString& table : guarded_tables(version)) {
        if (pg) {
            add_postgres_guards(out, table);
        } else {
            add_sqlite_guards(out, table);
        }
    }
    if (pg && version >= 7) {
        add_postgres_rules(out);
    }
    return out;
}

// No value means the triggers could not be read; an empty list means each guard is in place.
std::optional<std::vector<BrokenGuard>> broken_guards(const QSqlDatabase& db, bool pg, QString& error,
                                                      int version) {
    return pg ? broken_postgres_guards(db, error, version) : broken_sqlite_guards(db, error, version);
}

// Neither begins nor commits a transaction. The caller should hold one, since between the DROP and
// the CREATE of a trigger its table stands without that guard, and a failure halfway leaves the
// work partly done until it is rolled back.
bool create_guards(const QSqlDatabase& db, bool pg, const std::vector<BrokenGuard>& broken, QString& error) {
    if (broken.empty()) {
        return true;
    }
    if (pg) {
        // Functions come first: PostgreSQL refuses a trigger whose function does not exist. CREATE
        // OR REPLACE also puts an altered body right.
        for (const QString& sql : pg_functions_sql()) {
            if (!exec_plain(db, sql, error)) {
                return false;
            }
        }
    }
    for (const BrokenGuard& b : broken) {
        // In PostgreSQL a trigger's name belongs to its table, so the table has to be named; in
        // SQLite the name is enough.
        const QString drop = pg ? QStringLiteral("DROP TRIGGER %1 ON %2").arg(b.guard.name, b.guard.table)
                                : QStringLiteral("DROP TRIGGER %1").arg(b.guard.name);
        if ((b.present && !exec_plain(db, drop, error)) || !exec_plain(db, b.guard.sql, error)) {
            return false;
        }
    }
    return true;
}

// The first look takes no lock, so opening a history whose guards are sound never waits for
// another writer. False comes back when the guards cannot be read or the write transaction cannot
// begin; a repair that fails later gives true and a notice.
bool mend_guards(Connection& connection, QStringList& notices, QString& error) {
    const bool pg = connection.pg();
    QSqlDatabase db = connection.db();
    const auto found = broken_guards(db, pg, error);
    if (!found) {
        return false;
    }
    if (found->empty()) {
        return true;
    }
    if (!connection.begin_write(error)) {
        return false;
    }
    // Looked at again under the lock: another program may have mended them meanwhile.
    const auto broken = broken_guards(db, pg, error);
    if (!broken) {
        // Ends the transaction, and with it the write lock other programs would wait for.
        roll_back(db);
        return false;
    }
    QStringList what;
    for (const BrokenGuard& b : *broken) {
        what.push_back(b.why);
    }
    // The same words go into the chain as the repair's note and into the notice for the user.
    const QString note =
        QStringLiteral("Восстановлены защитные триггеры истории: %1").arg(what.join(QStringLiteral("; ")));
    // Triggers, link and COMMIT stand or fall together: no repair is kept without its link in the
    // chain, and no link tells of a repair that was rolled back.
    if (!create_guards(db, pg, *broken, error) ||
        !chain::append_link(db, QStringLiteral("repair"), 0, moment_text(QDateTime::currentDateTimeUtc()),
                            note, chain::field_digests(chain::note_fields(note)), error) ||
        !exec_plain(db, QStringLiteral("COMMIT"), error)) {
        // A writer that may not alter the tables (the PostgreSQL writer role) cannot mend them:
        // it says so and records on; `history verify` names the damage.
        roll_back(db);
        notices.push_back(QStringLiteral("Защита истории %1 нарушена (%2), восстановить её не удалось: %3")
                              .arg(connection.location().display, what.join(QStringLiteral("; ")), error));
        // The notice above has taken the text over. True must not come with a failure left in
        // error.
        error.clear();
        return true;
    }
    notices.push_back(QStringLiteral("История %1: %2").arg(connection.location().display, note));
    return true;
}

} // namespace tamvero::history::guards
