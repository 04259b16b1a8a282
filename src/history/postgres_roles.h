// A lab's PostgreSQL history under two roles: an owner that owns the tables and never logs in, and
// a writer (the one the program logs in as) that may only read and add. The set-up an
// administrator runs once (postgres_setup_statements, set_up_postgres in history.h) is made here,
// and so is what taking such a history forward needs: acting as the owner, and handing a new table
// to it and to the roles that may add to the others.
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace tamvero::history {

// The owner of the history's tables (first) and the roles that may add to them, into *writers,
// when the user logged in may act as the owner; otherwise false, and in error who may take the
// history of that schema version forward. A database without the tables: true, nobody.
bool owner_and_writers(const QSqlDatabase& db, int version, QStringList* writers, QString& error);
// What the writer role may do: read every table, add whole rows to most, add to analyses and
// written_files every column but the id, use their id sequences; never add to schema_version.
QStringList writer_grants(const QString& writer);
// A history set up by an earlier version gave its writers INSERT on schema_version and on every
// column: run as its owner, takes those back and grants writer_grants instead; what it ran into
// *changed.
bool bring_grants_forward(const QSqlDatabase& db, QStringList* changed, QString& error);
// Gives table to the owner (writers' first name); the others may read and add to it.
bool give_to_owner(const QSqlDatabase& db, const QString& table, const QStringList& writers, QString& error);

} // namespace tamvero::history
