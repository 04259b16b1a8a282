#include "history/postgres_roles.h"

#include "history/chain.h"
#include "history/chain_fields.h"
#include "history/chain_links.h"
#include "history/connection.h"
#include "history/guards.h"
#include "history/history.h"
#include "history/outbox.h"
#include "history/schema.h"

#include "core/program_info.h"

#include <QDateTime>

#include <utility>
#include <vector>

namespace tamvero::history {

namespace {

QString sql_literal(const QString& text) {
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) +
           QLatin1Char('\'');
}

// The chain's first link as an INSERT, made now.
QString first_link_sql(const QString& now) {
    const QString note = chain::chain_start_note(0, 0);
    const QStringList digests = chain::field_digests(chain::note_fields(note));
    const QString content = chain::content_hash(digests);
    return QStringLiteral(
               "INSERT INTO record_chain (position, kind, record_id, recorded_at, note, field_sha256,"
               " content_sha256, previous_sha256, sha256) VALUES (1, 'schema', %1, %2, %3, %4, %5, %6, %7)")
        .arg(SCHEMA_VERSION)
        .arg(sql_literal(now), sql_literal(note), sql_literal(digests.join(QLatin1Char(' '))),
             sql_literal(content), sql_literal(chain::GENESIS),
             sql_literal(chain::link_hash(1, QStringLiteral("schema"), SCHEMA_VERSION, now, note, content,
                                          chain::GENESIS)));
}

// The roles made when missing, each NOLOGIN or LOGIN. Roles belong to the whole server: a role
// another set-up made meanwhile is taken as made.
QString roles_sql(const std::vector<std::pair<QString, bool>>& roles) {
    QString out = QStringLiteral("DO $$ BEGIN");
    for (const auto& [role, login] : roles) {
        out += QStringLiteral(
                   " BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = %1) THEN CREATE ROLE %2 "
                   "%3; END IF;"
                   " EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END;")
                   .arg(sql_literal(role), role, login ? QStringLiteral("LOGIN") : QStringLiteral("NOLOGIN"));
    }
    return out + QStringLiteral(" END $$");
}

// The analysts add records as the writer does; the reviewers are analysts that record states too.
QStringList group_grants(const StaffGroups& groups) {
    QStringList out = writer_grants(groups.analysts);
    // A membership, like a role, belongs to the whole server: the same GRANT made by a set-up of
    // another database at the same moment collides in pg_auth_members, and is taken as made.
    out.push_back(
        QStringLiteral("DO $$ BEGIN GRANT %1 TO %2; EXCEPTION WHEN unique_violation THEN NULL; END $$")
            .arg(groups.analysts, groups.reviewers));
    out.push_back(QStringLiteral("GRANT INSERT ON %1 TO %2").arg(guards::STATE_TABLE, groups.reviewers));
    return out;
}

// A history set up before the release of results has no staff groups: run as its owner, makes them
// and grants them what a new set-up does; what it ran into *changed. Nothing when the reviewers
// may record states already.
bool bring_groups_forward(const QSqlDatabase& db, const StaffGroups& groups, QStringList* changed,
                          QString& error) {
    Statement q(db,
                QStringLiteral("SELECT CASE WHEN to_regrole(?::text) IS NULL OR to_regrole(?::text) IS NULL"
                               " THEN false ELSE has_table_privilege(?::name, ?::text, 'INSERT') END"),
                error);
    q.bind(groups.analysts).bind(groups.reviewers).bind(groups.reviewers).bind(guards::STATE_TABLE);
    if (!q.exec() || !q.query().next()) {
        return false;
    }
    const bool granted = q.query().value(0).toBool();
    q.query().finish();
    if (granted) {
        return true;
    }
    const QStringList statements =
        QStringList{roles_sql({{groups.analysts, false}, {groups.reviewers, false}})} + group_grants(groups);
    for (const QString& sql : statements) {
        if (!exec_plain(db, sql, error)) {
            return false;
        }
        changed->push_back(sql);
    }
    return true;
}

// Runs the set-up on an empty database (db, open); a history set up before is opened for writing
// instead, which takes an older one forward as its owner. Why not in why.
bool set_up_on(QSqlDatabase& db, const Location& l, const QString& owner, const QString& writer,
               QStringList* changed, QString& why) {
    if (db.tables().contains(QStringLiteral("schema_version"))) {
        // Set up before: an older history is taken forward (as its owner), then its writers'
        // grants and its staff groups brought to what the set-up gives now.
        db.close();
        if (History::open(l, &why, Access::Write) == nullptr) {
            return false;
        }
        if (!db.open()) {
            why = sql_error(db.lastError());
            return false;
        }
        const bool ok = exec_plain(db, QStringLiteral("BEGIN"), why) &&
                        bring_grants_forward(db, changed, why) &&
                        bring_groups_forward(db, StaffGroups{}, changed, why) &&
                        exec_plain(db, QStringLiteral("COMMIT"), why);
        if (!ok) {
            roll_back(db);
            changed->clear();
        }
        db.close();
        return ok;
    }
    for (const QString& sql : postgres_setup_statements(owner, writer)) {
        if (!exec_plain(db, sql, why)) {
            roll_back(db);
            db.close();
            return false;
        }
    }
    db.close();
    return true;
}

// The tables a writer adds whole rows to; into analyses and written_files it adds every column
// but the id, which the database gives (so that no writer chooses one); schema_version it only reads.
// (A kit lot's id is the next one, taken under the write lock: the chain holds it to its place.)
const QStringList WHOLE_ROW_TABLES = {QStringLiteral("analysis_samples"),
                                      QStringLiteral("result_rows"),
                                      guards::CHAIN_TABLE,
                                      guards::CONTROL_TABLE,
                                      guards::LOT_TABLE,
                                      guards::TREND_TABLE,
                                      outbox::MESSAGE_TABLE,
                                      outbox::EVENT_TABLE};

QString columns_but_id(const QString& table) {
    for (const schema::Table& t : schema::tables_of(SCHEMA_VERSION)) {
        if (t.name == table) {
            return t.columns.mid(1).join(QStringLiteral(", "));
        }
    }
    return {};
}

// The roles other than the owner that may add to the history's tables as a whole (as the set-up
// of earlier versions let its writer add to schema_version and choose ids).
bool writers_with_table_inserts(const QSqlDatabase& db, QStringList* writers, QString& error) {
    Statement q(
        db,
        QStringLiteral("SELECT DISTINCT a.grantee::regrole::text FROM pg_class c, aclexplode(c.relacl) a"
                       " WHERE c.oid IN (to_regclass('schema_version'), to_regclass('analyses'),"
                       " to_regclass('written_files')) AND a.privilege_type = 'INSERT'"
                       " AND a.grantee <> c.relowner AND a.grantee <> 0 ORDER BY 1"),
        error);
    if (!q.exec()) {
        return false;
    }
    while (q.query().next()) {
        writers->push_back(q.query().value(0).toString());
    }
    return true;
}

} // namespace

QStringList writer_grants(const QString& writer) {
    return {
        QStringLiteral("GRANT SELECT ON %1 TO %2")
            .arg(guards::guarded_tables().join(QStringLiteral(", ")), writer),
        QStringLiteral("GRANT INSERT ON %1 TO %2").arg(WHOLE_ROW_TABLES.join(QStringLiteral(", ")), writer),
        QStringLiteral("GRANT INSERT (%1) ON analyses TO %2")
            .arg(columns_but_id(QStringLiteral("analyses")), writer),
        QStringLiteral("GRANT INSERT (%1) ON written_files TO %2")
            .arg(columns_but_id(QStringLiteral("written_files")), writer),
        QStringLiteral("GRANT USAGE ON SEQUENCE analyses_id_seq, written_files_id_seq TO %1").arg(writer)};
}

bool bring_grants_forward(const QSqlDatabase& db, QStringList* changed, QString& error) {
    QStringList writers;
    if (!writers_with_table_inserts(db, &writers, error)) {
        return false;
    }
    for (const QString& writer : writers) {
        QStringList statements = {
            QStringLiteral("REVOKE INSERT ON schema_version, analyses, written_files FROM %1").arg(writer)};
        statements += writer_grants(writer);
        for (const QString& sql : statements) {
            if (!exec_plain(db, sql, error)) {
                return false;
            }
            changed->push_back(sql);
        }
    }
    return true;
}

QStringList postgres_setup_statements(const QString& owner, const QString& writer,
                                      const StaffGroups& groups) {
    QStringList out;
    out.push_back(
        roles_sql({{owner, false}, {writer, true}, {groups.analysts, false}, {groups.reviewers, false}}));
    out.push_back(QStringLiteral("BEGIN"));
    out.push_back(QStringLiteral("CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at TEXT "
                                 "NOT NULL, program TEXT NOT NULL)"));
    for (const schema::Migration& m : schema::migrations()) {
        for (const QString& sql : m.statements) {
            out.push_back(schema::dialect(sql, true));
        }
    }
    out += guards::pg_functions_sql();
    for (const guards::Guard& g : guards::all_guards(true)) {
        out.push_back(g.sql);
    }
    const QString now = moment_text(QDateTime::currentDateTimeUtc());
    for (const schema::Migration& m : schema::migrations()) {
        out.push_back(
            QStringLiteral("INSERT INTO schema_version (version, applied_at, program) VALUES (%1, %2, %3)")
                .arg(m.version)
                .arg(sql_literal(now), sql_literal(program_identity())));
    }
    out.push_back(first_link_sql(now));
    const QString tables = guards::guarded_tables().join(QStringLiteral(", "));
    for (const QString& table : guards::guarded_tables()) {
        out.push_back(QStringLiteral("ALTER TABLE %1 OWNER TO %2").arg(table, owner));
    }
    for (const QString& function :
         {guards::PG_FUNCTION, guards::PG_AUTHOR_FUNCTION, guards::PG_RELEASE_FUNCTION}) {
        out.push_back(QStringLiteral("ALTER FUNCTION %1() OWNER TO %2").arg(function, owner));
    }
    out.push_back(QStringLiteral("REVOKE ALL ON %1 FROM PUBLIC").arg(tables));
    // The writer and the analysts add records; only the owner sets the policy, only reviewers
    // record states.
    out += writer_grants(writer);
    out += group_grants(groups);
    out.push_back(QStringLiteral("COMMIT"));
    return out;
}

bool set_up_postgres(const QString& text, const QString& owner, const QString& writer, QString* error,
                     QStringList* changed_grants) {
    QStringList changed;
    const ParsedLocation parsed = parse_location(text);
    if (!parsed.location || parsed.location->kind != Location::Kind::Postgres) {
        *error = parsed.location ? QStringLiteral("укажите базу PostgreSQL: --history postgresql://...")
                                 : parsed.error;
        return false;
    }
    const Location& l = *parsed.location;
    const QString name = unique_connection_name(QStringLiteral("tamvero-setup"));
    bool ok = false;
    {
        QString why;
        if (open_database(name, l, OpenMode::Plain, why)) {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            ok = set_up_on(db, l, owner, writer, &changed, why);
        }
        if (!ok) {
            *error = QStringLiteral("Не удалось подготовить базу %1: %2").arg(l.display, why);
        }
    }
    QSqlDatabase::removeDatabase(name);
    if (changed_grants != nullptr) {
        *changed_grants = changed;
    }
    return ok;
}

QStringList postgres_grant_statements(const StaffGroups& groups, const QStringList& analysts,
                                      const QStringList& reviewers) {
    QStringList out;
    for (const QString& role : analysts) {
        out.push_back(QStringLiteral("GRANT %1 TO %2").arg(groups.analysts, role));
    }
    for (const QString& role : reviewers) {
        out.push_back(QStringLiteral("GRANT %1 TO %2").arg(groups.reviewers, role));
    }
    return out;
}

bool run_postgres_statements(const QString& text, const QStringList& statements, QString* error) {
    const ParsedLocation parsed = parse_location(text);
    if (!parsed.location || parsed.location->kind != Location::Kind::Postgres) {
        *error = parsed.location ? QStringLiteral("укажите базу PostgreSQL: --history postgresql://...")
                                 : parsed.error;
        return false;
    }
    const QString name = unique_connection_name(QStringLiteral("tamvero-grant"));
    bool ok = false;
    {
        QString why;
        if (open_database(name, *parsed.location, OpenMode::Plain, why)) {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            ok = exec_plain(db, QStringLiteral("BEGIN"), why);
            for (const QString& sql : statements) {
                ok = ok && exec_plain(db, sql, why);
            }
            ok = ok && exec_plain(db, QStringLiteral("COMMIT"), why);
            if (!ok) {
                roll_back(db);
            }
            db.close();
        }
        if (!ok) {
            *error =
                QStringLiteral("Не удалось выдать роли в базе %1: %2").arg(parsed.location->display, why);
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

bool owner_and_writers(const QSqlDatabase& db, int version, QStringList* writers, QString& error) {
    Statement q(db,
                QStringLiteral("SELECT c.relowner::regrole::text, current_user::text FROM pg_class c"
                               " WHERE c.oid = to_regclass('analyses')"),
                error);
    if (!q.exec()) {
        return false;
    }
    if (!q.query().next()) {
        return true;
    }
    const QString owner = q.query().value(0).toString();
    const QString user = q.query().value(1).toString();
    q.query().finish();
    Statement member(db, QStringLiteral("SELECT pg_has_role(current_user, ?::regrole, 'MEMBER')"), error);
    member.bind(owner);
    if (!member.exec()) {
        return false;
    }
    if (owner != user && !(member.query().next() && member.query().value(0).toBool())) {
        error =
            QStringLiteral("история версии схемы %1 переводится на версию %2 от имени владельца её таблиц, "
                           "роли %3, а %4 не входит в неё; это делает администратор: "
                           "tamvero-egfr-cli history init-postgres --run --history "
                           "postgresql://АДМИНИСТРАТОР@…")
                .arg(version)
                .arg(SCHEMA_VERSION)
                .arg(owner, user);
        return false;
    }
    writers->push_back(owner);
    // Granted on the table, or on its columns but the id.
    Statement grants(
        db,
        QStringLiteral("SELECT DISTINCT a.grantee::regrole::text FROM pg_class c,"
                       " aclexplode(c.relacl) a WHERE c.oid = to_regclass('analyses')"
                       " AND a.privilege_type = 'INSERT' AND a.grantee <> c.relowner"
                       " AND a.grantee <> 0 UNION SELECT a.grantee::regrole::text FROM"
                       " pg_attribute t, aclexplode(t.attacl) a WHERE t.attrelid ="
                       " to_regclass('analyses') AND a.privilege_type = 'INSERT' AND a.grantee <> 0"
                       " ORDER BY 1"),
        error);
    if (!grants.exec()) {
        return false;
    }
    while (grants.query().next()) {
        writers->push_back(grants.query().value(0).toString());
    }
    return true;
}

bool give_to_owner(const QSqlDatabase& db, const QString& table, const QStringList& writers, QString& error) {
    if (!exec_plain(db, QStringLiteral("ALTER TABLE %1 OWNER TO %2").arg(table, writers.front()), error)) {
        return false;
    }
    for (const QString& writer : writers.mid(1)) {
        if (!exec_plain(db, QStringLiteral("GRANT SELECT, INSERT ON %1 TO %2").arg(table, writer), error)) {
            return false;
        }
    }
    return true;
}

} // namespace tamvero::history
