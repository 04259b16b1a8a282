// A fresh, real history database for one test: an SQLite file in a temporary folder, or a new
// database on the PostgreSQL server that scripts/with-postgres started (TAMVERO_TEST_PG). Where
// TAMVERO_TEST_PG is not set the PostgreSQL cases are skipped, unless TAMVERO_REQUIRE_PG asks
// for them (scripts/test does), which makes them fail instead.
#pragma once

#include "history/connection.h"
#include "history/history.h"
#include "history/location.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>

namespace tamvero::testing {

enum class Backend { Sqlite, Postgres };

// Test listings name the backend, not its bytes.
inline void PrintTo(Backend backend, std::ostream* os) {
    *os << (backend == Backend::Sqlite ? "Sqlite" : "Postgres");
}

inline std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

class ScratchHistory {
  public:
    explicit ScratchHistory(Backend backend) : backend_(backend) {
        static std::atomic<int> counter{0};
        const int n = ++counter;
        if (backend == Backend::Sqlite) {
            location_ = dir_.path() + QStringLiteral("/history.sqlite");
            available_ = true;
            return;
        }
        const QString base = qEnvironmentVariable("TAMVERO_TEST_PG");
        if (base.isEmpty()) {
            why_ = QStringLiteral("no PostgreSQL server: run the tests through scripts/with-postgres");
            return;
        }
        const qsizetype slash = base.lastIndexOf(QLatin1Char('/'));
        database_ = QStringLiteral("tamvero_h_%1_%2").arg(QCoreApplication::applicationPid()).arg(n);
        location_ = base.left(slash + 1) + database_;
        admin_ = raw_connection(base, QStringLiteral("admin"));
        QSqlQuery q(admin_);
        if (!admin_.isOpen() || !q.exec(QStringLiteral("CREATE DATABASE %1").arg(database_))) {
            why_ = QStringLiteral("cannot create a test database: ") + q.lastError().text() +
                   admin_.lastError().text();
            return;
        }
        available_ = true;
    }

    ~ScratchHistory() {
        for (const QString& name : connections_) {
            { QSqlDatabase::database(name, false).close(); }
            QSqlDatabase::removeDatabase(name);
        }
        if (backend_ == Backend::Postgres && admin_.isOpen()) {
            QSqlQuery q(admin_);
            q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(database_));
        }
        admin_ = QSqlDatabase();
        if (!admin_name_.isEmpty()) {
            QSqlDatabase::removeDatabase(admin_name_);
        }
    }

    // Skips (or fails) the test when the backend is not there.
    bool ready() const {
        if (available_) {
            return true;
        }
        if (!qEnvironmentVariableIsEmpty("TAMVERO_REQUIRE_PG")) {
            ADD_FAILURE() << why_.toStdString();
        }
        return false;
    }

    const QString& location() const { return location_; }
    QString sqlite_path() const { return location_; }
    Backend backend() const { return backend_; }

    // A connection of its own to the history database, past the program: what someone with
    // the database's password could do behind its back (PostgreSQL: as the superuser).
    QSqlDatabase second_connection() {
        return raw_connection(admin_location_.isEmpty() ? location_ : admin_location_,
                              QStringLiteral("second"));
    }

    // PostgreSQL: sets the database up as a lab does (history init-postgres, run by the superuser)
    // and from then on hands out the location of the writer role, which the program logs in as.
    // SQLite has no roles: nothing changes.
    bool use_roles(QString* error) {
        if (backend_ != Backend::Postgres) {
            return true;
        }
        if (!history::set_up_postgres(location_, QStringLiteral("tamvero_owner"),
                                      QStringLiteral("tamvero_writer"), error)) {
            return false;
        }
        admin_location_ = location_;
        location_.replace(QStringLiteral("://postgres@"), QStringLiteral("://tamvero_writer@"));
        return true;
    }
    // A connection of the program's own login, past the program (PostgreSQL's writer role after
    // use_roles()).
    QSqlDatabase login_connection() { return raw_connection(location_, QStringLiteral("login")); }

  private:
    QSqlDatabase raw_connection(const QString& location, const QString& tag) {
        static std::atomic<int> counter{0};
        const QString name = QStringLiteral("test-%1-%2").arg(tag).arg(++counter);
        const auto parsed = history::parse_location(location);
        // As it lies: no busy wait, no recursive triggers, what anyone with the file would have.
        QString ignored;
        history::open_database(name, *parsed.location, history::OpenMode::Plain, ignored);
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (tag == QLatin1String("admin")) {
            admin_name_ = name;
        } else {
            connections_.push_back(name);
        }
        return db;
    }

    Backend backend_;
    QTemporaryDir dir_;
    QString location_;
    QString admin_location_;
    QString database_;
    QString why_;
    bool available_ = false;
    QSqlDatabase admin_;
    QString admin_name_;
    QStringList connections_;
};

} // namespace tamvero::testing
