// Where the history lives: an SQLite file (the default, in the user's data folder) or a
// PostgreSQL database named by a connection URI. The password of a PostgreSQL user is never part
// of the location: libpq takes it from ~/.pgpass or PGPASSWORD, as PostgreSQL's own tools do.
#pragma once

#include <QString>

#include <optional>

namespace tamvero::history {

struct Location {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    QString sqlite_path; // Sqlite: the database file

    // Postgres: the parts of postgresql://user@host:port/dbname. An empty host leaves libpq to its
    // defaults (PGHOST, then the local socket); a host starting with "/" is a socket folder.
    QString user;
    QString host;
    int port = -1;
    QString database;
    QString options; // the URI's query as libpq connection options ("k=v;k=v"), connect_timeout added

    // A password typed at a prompt for a fresh login (a release): set by the program, never read
    // from the text of a location, never shown.
    QString password;

    // How the location is shown to the user: the path, or the URI as given (it holds no password).
    QString display;
};

struct ParsedLocation {
    std::optional<Location> location;
    QString error; // why the text is not a location, in the user's language
};

// "postgresql://..." or "postgres://..." names a PostgreSQL database; anything else is the path
// of an SQLite file. A URI with a password in it is refused.
ParsedLocation parse_location(const QString& text);

// history.sqlite in QStandardPaths::AppDataLocation.
QString default_sqlite_path();

} // namespace tamvero::history
