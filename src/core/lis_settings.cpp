/*
 * Checks and parses the settings a lab enters as text: an identifier system, a character set name
 * and a network peer. Each function judges its argument alone, and text that does not fit gives
 * false or an empty optional.
 */
#include "core/lis_settings.h"

#include <QUrl>

namespace tamvero {

bool valid_identifier_system(const QString& text) {
    if (text.isEmpty() || text.size() > 1000) {
        return false;
    }
    for (const QChar c : text) {
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return false;
        }
    }
    const QUrl url(text, QUrl::StrictMode);
    // The length test refuses a bare scheme: "urn:" has 4 characters, not more than 3 + 1, while
    // "urn:x" passes.
    return url.isValid() && !url.scheme().isEmpty() && !url.isRelative() &&
           text.size() > url.scheme().size() + 1;
}

std::optional<Hl7Charset> hl7_charset_named(const QString& name) {
    const QString lower = name.toLower();
    if (lower.isEmpty() || lower == QLatin1String("utf-8")) {
        return Hl7Charset::Utf8;
    }
    if (lower == QLatin1String("windows-1251")) {
        return Hl7Charset::Windows1251;
    }
    return std::nullopt;
}

QString MllpPeer::text() const {
    // A host with colons gets brackets, so mllp_peer can tell the port's colon from the address's
    // own.
    return (host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host) + QLatin1Char(':') +
           QString::number(port);
}

std::optional<MllpPeer> mllp_peer(const QString& text) {
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) {
        return std::nullopt;
    }
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    } else if (host.contains(QLatin1Char(':'))) {
        // Without brackets, "::1:2575" leaves unclear where the address ends.
        return std::nullopt;
    }
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    for (const QChar c : host) {
        if (c.isSpace() || c.unicode() < 0x21 || c.unicode() > 0x7E) {
            return std::nullopt;
        }
    }
    // "[]:2575" is caught here, as its host is empty once the brackets are gone. The port is
    // range-checked as uint, before the cast to 16 bits could wrap 65536 to 0.
    if (host.isEmpty() || !ok || port == 0 || port > 65535) {
        return std::nullopt;
    }
    return MllpPeer{host, static_cast<quint16>(port)};
}

} // namespace tamvero
