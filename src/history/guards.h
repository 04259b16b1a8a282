// The append-only guards: the triggers by which the database itself refuses to change or remove a
// stored row (UPDATE, DELETE; in SQLite also a REPLACE over a stored row; in PostgreSQL also
// TRUNCATE), how they are found missing, altered or switched off, and how they are made again.
#pragma once

#include "history/connection.h"
#include "history/history.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tamvero::history::guards {

inline const QString CHAIN_TABLE = QStringLiteral("record_chain");
inline const QString CONTROL_TABLE = QStringLiteral("control_values");
inline const QString LOT_TABLE = QStringLiteral("kit_lots");
inline const QString TREND_TABLE = QStringLiteral("trend_points");
inline const QString POLICY_TABLE = QStringLiteral("lab_policy");
inline const QString STATE_TABLE = QStringLiteral("analysis_states");

// The tables the guards watch: every table of the history of that schema version.
QStringList guarded_tables(int version = SCHEMA_VERSION);

// PostgreSQL's guards all call this one function, which refuses.
inline const QString PG_FUNCTION = QStringLiteral("tamvero_history_append_only");
QString pg_function_sql();
// PostgreSQL's rules of identity and release (schema version 6): every new record's author is the
// account logged in (session_user), whatever the client sent; a release of a failed analysis, a
// release by its author the lab's policy does not allow, and a state out of order are refused.
inline const QString PG_AUTHOR_FUNCTION = QStringLiteral("tamvero_history_author");
inline const QString PG_RELEASE_FUNCTION = QStringLiteral("tamvero_history_release_rules");
// Every function the guards of a history of that version call, each as created.
QStringList pg_functions_sql(int version = SCHEMA_VERSION);

// One guard of the database: a trigger that refuses to change or remove a stored row.
struct Guard {
    QString name;
    QString table;
    QString sql; // as created (SQLite keeps this text; it is compared as it is)
    int pg_type =
        0; // PostgreSQL: pg_trigger.tgtype (row 1, before 2, insert 4, delete 8, update 16, truncate 32)
    QString function = PG_FUNCTION; // PostgreSQL: the function it calls
};

// Every guard of a history of that schema version, in either database.
std::vector<Guard> all_guards(bool pg, int version = SCHEMA_VERSION);

struct BrokenGuard {
    Guard guard;
    QString why;
    bool present; // there, but altered or switched off
};

// Each guard of the database that is missing, altered or switched off, with what is wrong with it.
std::optional<std::vector<BrokenGuard>> broken_guards(const QSqlDatabase& db, bool pg, QString& error,
                                                      int version = SCHEMA_VERSION);
// Makes those guards again (an altered one dropped first).
bool create_guards(const QSqlDatabase& db, bool pg, const std::vector<BrokenGuard>& broken, QString& error);

// What opening a current history for writing does about its guards: the broken ones made again
// and the repair chained, said in notices. A writer that may not alter the tables (PostgreSQL's
// writer role) says in notices that it could not, and goes on. False only when the guards cannot
// be read.
bool mend_guards(Connection& connection, QStringList& notices, QString& error);

} // namespace tamvero::history::guards
