#include "history/location.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

namespace tamvero::history {

namespace {

QString decoded(const QString& part) {
    return QUrl::fromPercentEncoding(part.toUtf8());
}

ParsedLocation refuse(const QString& why) {
    return ParsedLocation{std::nullopt, why};
}

// "password" followed by "=" in any letter case, with or without spaces: how libpq would be given
// one, in a key of its own or hidden in another option's value.
const QRegularExpression& password_pattern() {
    static const QRegularExpression re(QStringLiteral("(password\\s*=\\s*)([^&;\\s]*)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// One pass of masking: every "password=" value, and the user info when it may hold a password
// (a ":" in it, as written or percent-decoded): everything between "://" and the last "@", so a
// password holding "/", "?" or "@" is hidden whole.
QString masked_once(QString text) {
    text.replace(password_pattern(), QStringLiteral("\\1***"));
    const qsizetype scheme_end = text.indexOf(QLatin1String("://"));
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (scheme_end >= 0 && at > scheme_end + 3) {
        const qsizetype start = scheme_end + 3;
        const QString userinfo = text.mid(start, at - start);
        if (userinfo.contains(QLatin1Char(':')) || decoded(userinfo).contains(QLatin1Char(':'))) {
            text.replace(start, at - start, QStringLiteral("***"));
        }
    }
    return text;
}

// The URI as it may be shown: every password in it replaced by "***", as written and, when
// percent-decoding shows one more, in the decoded text (which is then what is shown).
QString masked(const QString& uri) {
    const QString out = masked_once(uri);
    const QString plain = decoded(out);
    const QString plain_masked = masked_once(plain);
    return plain_masked != plain ? plain_masked : out;
}

// The query's pairs as libpq options; a password among them is refused by the caller.
QStringList query_options(const QString& query) {
    QStringList out;
    for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        out.push_back(decoded(pair));
    }
    return out;
}

// The database, user, host and port of "user@host:port/dbname" (the URI after its scheme, without
// its query) into pg. Why not, or nothing.
std::optional<QString> read_authority(const QString& rest, Location& pg, const QString& no_password) {
    QString authority = rest;
    if (const qsizetype slash = rest.indexOf(QLatin1Char('/')); slash >= 0) {
        authority = rest.left(slash);
        pg.database = decoded(rest.mid(slash + 1));
    }
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0) {
        pg.user = decoded(authority.left(at));
        authority = authority.mid(at + 1);
        if (pg.user.contains(QLatin1Char(':'))) { // "user:secret", written so or percent-encoded
            return no_password;
        }
    }
    QString host = authority;
    QString port;
    if (host.startsWith(QLatin1Char('['))) { // [IPv6]:port
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return QStringLiteral("не закрыта квадратная скобка адреса");
        }
        port = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (!port.isEmpty() && !port.startsWith(QLatin1Char(':'))) {
            return QStringLiteral("после адреса узла ожидается порт");
        }
        port = port.mid(1);
    } else if (const qsizetype colon = host.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        port = host.mid(colon + 1);
        host = decoded(host.left(colon));
    } else {
        host = decoded(host);
    }
    pg.host = host;
    if (!port.isEmpty()) {
        bool ok = false;
        const int number = port.toInt(&ok);
        if (!ok || number < 1 || number > 65535) {
            return QStringLiteral("порт «%1» не число от 1 до 65535").arg(port);
        }
        pg.port = number;
    }
    return std::nullopt;
}

// The query's options into pg: host, port, user and dbname stand for the URI's own parts, the rest
// go to libpq as they are (connect_timeout added when not given). Why not, or nothing.
std::optional<QString> read_options(const QString& query, Location& pg, const QString& no_password) {
    QStringList options;
    bool timeout_given = false;
    for (const QString& option : query_options(query)) {
        const QString key = option.section(QLatin1Char('='), 0, 0).trimmed();
        const QString value = option.section(QLatin1Char('='), 1);
        if (key.compare(QLatin1String("password"), Qt::CaseInsensitive) == 0) {
            return no_password;
        }
        static const QRegularExpression plain_key(QStringLiteral("^[A-Za-z_]+$"));
        static const QRegularExpression unsafe_value(QStringLiteral("[\\s;'\\\\]"));
        if (!plain_key.match(key).hasMatch() || unsafe_value.match(value).hasMatch()) {
            return QStringLiteral("в параметре «%1» пробел, «;», кавычка или обратная косая черта: "
                                  "так в адрес можно спрятать другой параметр")
                .arg(key);
        }
        if (key == QLatin1String("host")) {
            pg.host = value;
        } else if (key == QLatin1String("port")) {
            pg.port = value.toInt();
        } else if (key == QLatin1String("user")) {
            pg.user = value;
        } else if (key == QLatin1String("dbname")) {
            pg.database = value;
        } else {
            options.push_back(key + QLatin1Char('=') + value);
            timeout_given = timeout_given || key == QLatin1String("connect_timeout");
        }
    }
    if (!timeout_given) {
        // A server that does not answer must not hold the window for long.
        options.push_back(QStringLiteral("connect_timeout=5"));
    }
    pg.options = options.join(QLatin1Char(';'));
    return std::nullopt;
}

} // namespace

ParsedLocation parse_location(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return refuse(QStringLiteral("не указано, где хранить историю"));
    }
    QString rest;
    for (const QLatin1String scheme : {QLatin1String("postgresql://"), QLatin1String("postgres://")}) {
        if (trimmed.startsWith(scheme, Qt::CaseInsensitive)) {
            rest = trimmed.mid(scheme.size());
            break;
        }
    }
    // "postgresql:lab@db/egfr" and the like meant a database: taken as a file name, it would make a
    // local folder named with whatever stands after the scheme (a password, too). Not shown.
    static const QRegularExpression not_a_uri(QStringLiteral("^(postgres[a-z]*):(?!//)"),
                                              QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch m = not_a_uri.match(trimmed); rest.isNull() && m.hasMatch()) {
        return refuse(QStringLiteral("адрес базы PostgreSQL не читается: после «%1:» ожидается «//» "
                                     "(postgresql://пользователь@узел/база)")
                          .arg(m.captured(1)));
    }
    if (rest.isNull()) {
        Location sqlite;
        sqlite.kind = Location::Kind::Sqlite;
        sqlite.sqlite_path = text; // a file name may well begin or end with spaces
        sqlite.display = text;
        return ParsedLocation{sqlite, {}};
    }

    const QString shown = masked(trimmed);
    const QString bad = QStringLiteral("адрес базы PostgreSQL «%1» не читается: ").arg(shown);
    const QString no_password = QStringLiteral("пароль в адресе не хранится — укажите его в файле ~/.pgpass "
                                               "или в переменной окружения PGPASSWORD");
    Location pg;
    pg.kind = Location::Kind::Postgres;
    pg.display = shown;
    // A password in any form: in the user info, its own option, or hidden in another's value
    // (libpq reads a space or a ";" in a value as the start of another option); whatever the
    // mask hides is one.
    if (shown != trimmed) {
        return refuse(bad + no_password);
    }
    QString query;
    if (const qsizetype q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        query = rest.mid(q + 1);
        rest.truncate(q);
    }
    if (const std::optional<QString> why = read_authority(rest, pg, no_password)) {
        return refuse(bad + *why);
    }
    if (const std::optional<QString> why = read_options(query, pg, no_password)) {
        return refuse(bad + *why);
    }
    return ParsedLocation{pg, {}};
}

QString default_sqlite_path() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/history.sqlite");
}

} // namespace tamvero::history
