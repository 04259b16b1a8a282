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

} // namespace tamvero
