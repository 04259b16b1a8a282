#include "history/connection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QUrl>

#include <atomic>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamvero::history {

namespace {

std::atomic<int> connection_counter{0};
std::atomic<int> patience_ms{SQLITE_PATIENCE_MS};

// QPSQL warns on stderr when it cannot free a statement of a connection that was lost; the
// history names what it could not record itself, so those words are not let through.
QtMessageHandler previous_handler = nullptr;

void quiet_driver_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("Unable to free statement"))) {
        return;
    }
    if (previous_handler != nullptr) {
        previous_handler(type, context, message);
    }
}

void install_quiet_driver_messages() {
    static std::once_flag once;
    std::call_once(once, [] { previous_handler = qInstallMessageHandler(quiet_driver_messages); });
}

// libpq prints what the server says besides its answers (a WARNING as it shuts down, a NOTICE) on
// stderr as it comes; the history names what it could not record in its own words, so those are
// not let through. The libpq taken is the one the Qt driver loaded: looked up, not linked, so that
// the program needs it only where the driver is installed.
void quiet_server_notices(const QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    // The driver's handle is libpq's PGconn, a pg_conn under its own name.
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0)) {
        return;
    }
    void* const pg_connection = *static_cast<void* const*>(handle.constData());
    using NoticeProcessor = void (*)(void*, const char*);
    using SetNoticeProcessor = NoticeProcessor (*)(void*, NoticeProcessor, void*);
    static const SetNoticeProcessor set_notice_processor = []() -> SetNoticeProcessor {
        void* const libpq = ::dlopen("libpq.so.5", RTLD_LAZY | RTLD_NOLOAD);
        return libpq == nullptr
                   ? nullptr
                   : reinterpret_cast<SetNoticeProcessor>(::dlsym(libpq, "PQsetNoticeProcessor"));
    }();
    if (set_notice_processor != nullptr && pg_connection != nullptr) {
        set_notice_processor(
            pg_connection, [](void*, const char*) {}, nullptr);
    }
}

// What a statement on a connection that is not open (a new one could not be made) fails with,
// instead of running it and having Qt warn on stderr.
const QString NOT_OPEN = QStringLiteral("соединения с базой нет");

QString driver_of(const Location& location) {
    return location.kind == Location::Kind::Postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
}

// Creates the folders that do not exist yet, each readable by its owner only.
bool make_private_folders(const QString& folder) {
    const QString absolute = QDir(folder).absolutePath();
    if (QFileInfo(absolute).isDir()) {
        return true;
    }
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute && !make_private_folders(parent)) {
        return false;
    }
    return ::mkdir(QFile::encodeName(absolute).constData(), 0700) == 0 || QFileInfo(absolute).isDir();
}

// The SQLite file name as a URI, for the read-only modes.
QString sqlite_uri(const QString& path, const char* mode) {
    return QStringLiteral("file:%1?%2")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(path).absoluteFilePath(), "/")),
             QString::fromLatin1(mode));
}

bool open_postgres(QSqlDatabase& db, const Location& l, OpenMode mode, QString& error) {
    if (!l.host.isEmpty()) {
        db.setHostName(l.host);
    }
    if (l.port > 0) {
        db.setPort(l.port);
    }
    if (!l.user.isEmpty()) {
        db.setUserName(l.user);
    }
    if (!l.password.isEmpty()) {
        db.setPassword(l.password);
    }
    db.setDatabaseName(l.database);
    db.setConnectOptions(l.options);
    if (!db.open()) {
        error = sql_error(db.lastError());
        return false;
    }
    quiet_server_notices(db);
    return mode != OpenMode::Read ||
           exec_plain(db, QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"), error);
}

// Read-only: a copy in a folder nobody may write into cannot get the -shm file a WAL database
// is read with; such a copy is read as it lies (immutable).
bool open_sqlite_read_only(QSqlDatabase& db, const QString& path, QString& error) {
    for (const char* mode : {"mode=ro", "immutable=1"}) {
        db.setDatabaseName(sqlite_uri(path, mode));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1")
                                 .arg(write_patience_ms()));
        if (!db.open()) {
            error = sql_error(db.lastError());
            continue;
        }
        QSqlQuery probe(db);
        if (probe.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) && probe.next()) {
            probe.finish();
            return exec_plain(db, QStringLiteral("PRAGMA query_only=ON"), error);
        }
        error = sql_error(probe.lastError());
        probe = QSqlQuery();
        db.close();
    }
    return false;
}

bool open_sqlite(QSqlDatabase& db, const QString& path, OpenMode mode, QString& error) {
    if (mode == OpenMode::Read) {
        return open_sqlite_read_only(db, path, error);
    }
    db.setDatabaseName(path);
    if (mode == OpenMode::Write) {
        // Another program writing at the same moment is waited for, not failed on.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(write_patience_ms()));
    }
    if (!db.open()) {
        error = sql_error(db.lastError());
        return false;
    }
    // A REPLACE that removes a row for its own insert runs the DELETE guard too.
    return mode != OpenMode::Write || exec_plain(db, QStringLiteral("PRAGMA recursive_triggers=ON"), error);
}

} // namespace

int write_patience_ms() {
    return patience_ms;
}

void set_write_patience_ms(int ms) {
    patience_ms = ms;
}

bool open_database(const QString& name, const Location& location, OpenMode mode, QString& error) {
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(driver_of(location), name);
    if (db.isOpen()) {
        db.close();
    }
    if (location.kind == Location::Kind::Postgres) {
        install_quiet_driver_messages();
        return open_postgres(db, location, mode, error);
    }
    return open_sqlite(db, location.sqlite_path, mode, error);
}

QString unique_connection_name(const QString& prefix) {
    return QStringLiteral("%1-%2").arg(prefix).arg(++connection_counter);
}

QString prepare_location(const Location& location, OpenMode mode) {
    const bool pg = location.kind == Location::Kind::Postgres;
    const QString driver = driver_of(location);
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        return QStringLiteral("в системе нет драйвера Qt SQL %1 (пакет %2)")
            .arg(driver, pg ? QStringLiteral("libqt6sql6-psql") : QStringLiteral("libqt6sql6-sqlite"));
    }
    if (pg) {
        install_quiet_driver_messages();
    } else if (mode == OpenMode::Read) {
        if (!QFileInfo(location.sqlite_path).isFile()) {
            return QStringLiteral("такого файла нет");
        }
    } else {
        // The history holds health data: its folder and its files are its owner's alone. SQLite
        // gives the -wal and -shm files the database file's permissions.
        const QFileInfo file(location.sqlite_path);
        if (!make_private_folders(file.absolutePath())) {
            return QStringLiteral("не удаётся создать папку %1")
                .arg(QDir::toNativeSeparators(file.absolutePath()));
        }
        if (!file.exists()) {
            // A history shared by a group: its folder belongs to the group and is setgid, so the
            // file (and SQLite's -wal and -shm, made with the file's permissions) is the group's
            // to read and write; otherwise it is its owner's alone.
            struct stat folder {};
            const bool shared = ::stat(QFile::encodeName(file.absolutePath()).constData(), &folder) == 0 &&
                                (folder.st_mode & S_ISGID) != 0 && (folder.st_mode & S_IRWXG) == S_IRWXG;
            const mode_t mode = shared ? 0660 : 0600;
            const int fd = ::open(QFile::encodeName(file.absoluteFilePath()).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd >= 0) {
                // The umask may have taken the group's bits away.
                if (shared) {
                    ::fchmod(fd, mode);
                }
                ::close(fd);
            }
        }
    }
    return {};
}

Connection::Connection(const Location& location, OpenMode mode)
    : location_(location), mode_(mode), name_(unique_connection_name(QStringLiteral("tamvero-history"))) {}

Connection::~Connection() {
    {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        if (db.isOpen()) {
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name_);
}

bool Connection::open(QString& error) {
    return open_database(name_, location_, mode_, error);
}

bool Connection::begin_write(QString& error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QSqlDatabase connection = db();
        // A connection that could not be made again after it was lost is made anew first.
        const bool was_open = connection.isOpen() || !pg();
        if (was_open &&
            exec_plain(connection, pg() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"),
                       error)) {
            // The chain grows one link at a time: writers take turns (SQLite's write lock is
            // taken by BEGIN IMMEDIATE; PostgreSQL's is an advisory lock until the commit).
            // Another writer that holds the lock for longer (a program hung, or a session that took
            // it by hand) is not waited for without end.
            if (!pg()) {
                return true;
            }
            QSqlQuery lock(connection);
            if (exec_plain(connection, QStringLiteral("SET LOCAL lock_timeout = %1").arg(write_patience_ms()),
                           error) &&
                lock.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7368261012)"))) {
                return true;
            }
            const bool timed_out = lock.lastError().nativeErrorCode() == QLatin1String("55P03");
            if (lock.lastError().isValid()) {
                error = sql_error(lock.lastError());
            }
            lock = QSqlQuery();
            roll_back(connection);
            if (timed_out) {
                error = QStringLiteral("другая программа держит запись в историю дольше %1 с")
                            .arg(write_patience_ms() / 1000.0, 0, 'g', 3);
                return false;
            }
        }
        if (!pg() || attempt > 0) {
            return false;
        }
        // The server may have gone away and come back: one new connection, within the connect
        // timeout of the location.
        const QString lost = error;
        if (!open(error)) {
            error = was_open ? QStringLiteral("соединение с базой потеряно (%1), новое не установлено: %2")
                                   .arg(lost, error)
                             : QStringLiteral("%1, новое соединение не установлено: %2").arg(NOT_OPEN, error);
            return false;
        }
    }
    return false;
}

QString sql_error(const QSqlError& e) {
    QString text = e.databaseText().trimmed();
    if (text.isEmpty()) {
        text = e.driverText().trimmed();
    }
    // libpq's texts run over several lines: one line per message on stderr.
    return text.isEmpty() ? QStringLiteral("причина неизвестна") : text.simplified();
}

Statement::Statement(const QSqlDatabase& db, const QString& sql, QString& error) : query_(db), error_(error) {
    if (!db.isOpen()) {
        error_ = NOT_OPEN;
        return;
    }
    prepared_ = query_.prepare(sql);
    if (!prepared_) {
        error_ = sql_error(query_.lastError());
    }
}

bool Statement::exec() {
    if (!prepared_) {
        return false;
    }
    if (!query_.exec()) {
        error_ = sql_error(query_.lastError());
        return false;
    }
    return true;
}

bool exec_plain(const QSqlDatabase& db, const QString& sql, QString& error) {
    if (!db.isOpen()) {
        error = NOT_OPEN;
        return false;
    }
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        error = sql_error(q.lastError());
        return false;
    }
    return true;
}

void roll_back(const QSqlDatabase& db) {
    QString ignored;
    exec_plain(db, QStringLiteral("ROLLBACK"), ignored);
}

} // namespace tamvero::history
