// The connection to the history's database: the one place that opens a Qt SQL connection for a
// location (the program, the set-up of a lab's server, the tests and the benchmarks all open theirs
// here), the history's own connection with its write transactions, and the statements every part
// of the history runs on it.
#pragma once

#include "history/location.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace tamvero::history {

// How long a program waits for another's write: to the SQLite file (SQLite's busy wait polls,
// and a waiter can miss the lock many times while other programs keep taking it one write after
// another), or for PostgreSQL's write lock. The wait is long enough for a burst of writes to end,
// and it runs off the window's thread; then the record is named as not recorded.
inline constexpr int SQLITE_PATIENCE_MS = 30000;
int write_patience_ms();
// The tests wait less.
void set_write_patience_ms(int ms);

// How a connection is opened beyond what its location says.
enum class OpenMode {
    // The program writing: SQLite waits for another program's write rather than fail on it, and
    // runs its triggers recursively (a REPLACE that removes a row runs the DELETE guard too).
    Write,
    // Reading only: SQLite's file read-only (a copy where its -shm file cannot be made is read as
    // it lies, immutable); PostgreSQL's transactions read-only.
    Read,
    // Nothing beyond the location: for setting a database up, and for the tests and tools that
    // work on it past the program.
    Plain,
};

// Opens the connection called name to location: added with the location's driver when there is
// none by that name yet, closed and opened again when it was open (a connection that was lost).
// False, and why in error (the database's words), when it does not open. The connection stays
// registered either way; QSqlDatabase::removeDatabase(name) removes it.
bool open_database(const QString& name, const Location& location, OpenMode mode, QString& error);

// A connection name no other connection of this program has: prefix, "-" and a number.
QString unique_connection_name(const QString& prefix);

// What keeps location from being opened in mode before any connection is tried: the driver is
// missing, or a file to read is not there. Opening an SQLite file for writing makes its folders
// (each its owner's alone) and the file itself (0600) first. Why not, in the user's language;
// empty when nothing keeps it.
QString prepare_location(const Location& location, OpenMode mode);

// The history's own connection: opened for its location in one mode, opened again after a lost
// connection, removed with it.
class Connection {
  public:
    Connection(const Location& location, OpenMode mode);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const Location& location() const { return location_; }
    bool pg() const { return location_.kind == Location::Kind::Postgres; }
    QSqlDatabase db() const { return QSqlDatabase::database(name_, false); }

    // Opens the connection, or opens it again.
    bool open(QString& error);
    // Begins a transaction that may extend the chain. Writers take turns: SQLite's write lock is
    // taken at once (BEGIN IMMEDIATE), PostgreSQL's is an advisory lock until the commit. A
    // PostgreSQL server that went away is given one new connection.
    bool begin_write(QString& error);

  private:
    Location location_;
    OpenMode mode_;
    QString name_;
};

// The database's own words for an error, on one line.
QString sql_error(const QSqlError& e);

// A statement prepared on a connection; exec() reports failure into the error text.
class Statement {
  public:
    Statement(const QSqlDatabase& db, const QString& sql, QString& error);
    Statement& bind(const QVariant& value) {
        query_.addBindValue(value);
        return *this;
    }
    bool exec();
    QSqlQuery& query() { return query_; }

  private:
    QSqlQuery query_;
    QString& error_;
    bool prepared_ = false;
};

// Runs one statement without bound values; its failure into error.
bool exec_plain(const QSqlDatabase& db, const QString& sql, QString& error);
// Ends the open transaction without its changes (what went wrong has been said already).
void roll_back(const QSqlDatabase& db);

} // namespace tamvero::history
