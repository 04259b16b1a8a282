#include "core/file_name.h"

#include "core/text.h"

#include <QDir>

#include <unistd.h>

#include <climits>

namespace tamvero {

namespace {

constexpr char16_t ESCAPED_BYTE_FIRST = 0xDC80;
constexpr char16_t ESCAPED_BYTE_LAST = 0xDCFF;

bool is_escaped_byte(char16_t u) {
    return u >= ESCAPED_BYTE_FIRST && u <= ESCAPED_BYTE_LAST;
}

QString hex_escape(unsigned value, int digits) {
    return (digits == 2 ? QStringLiteral("\\x") : QStringLiteral("\\u")) +
           QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

} // namespace

QString decode_file_name(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const int n =
            utf8_sequence_length(reinterpret_cast<const unsigned char*>(bytes.constData()), i, bytes.size());
        if (n == 0) {
            out.append(QChar(char16_t(ESCAPED_BYTE_FIRST + (static_cast<unsigned char>(bytes[i]) - 0x80))));
            ++i;
            continue;
        }
        out.append(QString::fromUtf8(bytes.constData() + i, n));
        i += n;
    }
    return out;
}

QString absolute_file_name(const QString& name) {
    if (name.isEmpty() || QDir::isAbsolutePath(name)) {
        return QDir::cleanPath(name);
    }
    char folder[PATH_MAX];
    const QString current = ::getcwd(folder, sizeof folder) != nullptr ? decode_file_name(QByteArray(folder))
                                                                       : QDir::currentPath();
    return QDir::cleanPath(current + QLatin1Char('/') + name);
}

QByteArray encode_file_name(const QString& name) {
    if (!has_undecodable_bytes(name)) {
        return name.toUtf8();
    }
    QByteArray out;
    QString run;
    for (QChar c : name) {
        if (is_escaped_byte(c.unicode())) {
            out += run.toUtf8();
            run.clear();
            out.append(char(0x80 + (c.unicode() - ESCAPED_BYTE_FIRST)));
        } else {
            run.append(c);
        }
    }
    return out + run.toUtf8();
}

bool has_undecodable_bytes(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        if (!is_escaped_byte(u)) {
            continue;
        }
        // A low surrogate after a high one is half of a pair, not a byte.
        if (i == 0 || !name[i - 1].isHighSurrogate()) {
            return true;
        }
    }
    return false;
}

QString recorded_file_name(const QString& name) {
    if (!has_undecodable_bytes(name)) {
        return name;
    }
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (is_escaped_byte(c.unicode()) && (i == 0 || !name[i - 1].isHighSurrogate())) {
            out += hex_escape(0x80 + (c.unicode() - ESCAPED_BYTE_FIRST), 2);
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// Characters that change how the text around them is shown without being seen: the
// bidirectional marks, embeddings, overrides and isolates (a name could read backwards) and the
// line and paragraph separators (a listing's line could break in two).
bool is_format_control(char16_t u) {
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x2028 && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

// Whether UTF-8 text at i starts one of those, or a C1 control (U+0080-U+009F).
bool starts_hidden_control(const QByteArray& text, qsizetype i) {
    const auto at = [&text](qsizetype k) {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
    };
    switch (at(i)) {
    case 0xC2: // U+0080-U+009F
        return at(i + 1) >= 0x80 && at(i + 1) <= 0x9F;
    case 0xD8: // U+061C
        return at(i + 1) == 0x9C;
    case 0xE2: // U+200E, U+200F, U+2028-U+202E; U+2066-U+2069
        return (at(i + 1) == 0x80 &&
                (at(i + 2) == 0x8E || at(i + 2) == 0x8F || (at(i + 2) >= 0xA8 && at(i + 2) <= 0xAE))) ||
               (at(i + 1) == 0x81 && at(i + 2) >= 0xA6 && at(i + 2) <= 0xA9);
    default:
        return false;
    }
}

} // namespace

QString visible_controls(const QString& text, Controls keep) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        const bool kept_line = keep == Controls::KeepLines && (u == u'\n' || u == u'\t');
        if ((u < 0x20 || (u >= 0x7F && u <= 0x9F)) && !kept_line) {
            out += hex_escape(u, 2);
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += text[i];
            out += text[++i];
        } else if (is_escaped_byte(u)) {
            out += hex_escape(0x80 + (u - ESCAPED_BYTE_FIRST), 2);
        } else if (QChar::isSurrogate(u) || is_format_control(u)) {
            out += hex_escape(u, 4);
        } else {
            out += text[i];
        }
    }
    return out;
}

QByteArray visible_controls_utf8(const QByteArray& text, Controls keep) {
    // Most of what goes to a terminal holds no control character at all.
    bool clean = true;
    for (qsizetype i = 0; i < text.size() && clean; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        clean = !((b < 0x20 && !(keep == Controls::KeepLines && (b == '\n' || b == '\t'))) || b == 0x7F ||
                  starts_hidden_control(text, i));
    }
    return clean ? text : visible_controls(QString::fromUtf8(text), keep).toUtf8();
}

} // namespace tamvero
