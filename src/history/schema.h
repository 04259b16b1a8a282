// The history's schema: its steps, one per version, written once for both databases, and what
// opening a history does with them: reads the stored version (a newer one is refused untouched),
// creates a new history, takes an older one forward (saying each step in the chain) and mends the
// guards of a current one.
#pragma once

#include "history/connection.h"
#include "history/history.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tamvero::history::schema {

// Each schema step, written once with the few words in which the two databases differ.
struct Migration {
    int version;
    QStringList statements; // {ID}, {BYTES} stand for the dialect's words
};
std::vector<Migration> migrations();
// A step's statement in the words of one database.
QString dialect(QString sql, bool pg);

// One table of the history and its columns, as the steps up to a version make them.
struct Table {
    QString name;
    QStringList columns;
};
// Every table of a history of that version, schema_version first.
std::vector<Table> tables_of(int version);

// Opens the schema of the history on connection: *version is what the database holds (0 for a
// database without the history's tables) and a newer one is refused; for reading nothing more.
// For writing a new history is created, an older one taken forward to SCHEMA_VERSION, a current
// one's guards mended (notices says what was mended). False, and why in error, when the history
// cannot be used.
bool prepare(Connection& connection, Access access, int* version, QStringList& notices, QString& error);

// For the tests: run once between the two looks at a new SQLite file's tables, where another
// program may make the history at the same moment.
void run_between_looks(std::function<void()> hook);

} // namespace tamvero::history::schema
