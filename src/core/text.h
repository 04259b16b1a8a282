// The Unicode rules of the program in one place: word characters, trimming, upper-casing,
// code-point order, decoding of export files and line splitting.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>
#include <set>

namespace tamvero {

// Ascending code-point order (QString's own operator< compares UTF-16 units, which differs
// for characters beyond the Basic Multilingual Plane).
bool code_point_less(QStringView a, QStringView b);
// Equal texts, the lengths compared first where the call is made: a text of another length costs
// no call. For the lookups of a few texts on every data row.
inline bool same_text(QStringView a, QStringView b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Well ids, channels and most sample names are a few units long: compared here, unit by unit.
    if (a.size() <= 16) {
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (a[i] != b[i]) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}
struct CodePointLess {
    bool operator()(const QString& a, const QString& b) const { return code_point_less(a, b); }
};
// The ordered sets of the run state list their members in code-point order.
using NameSet = std::set<QString, CodePointLess>;

// Removes characters with the Unicode White_Space property at both ends, and nothing else.
QString trim_unicode(QStringView s);

// The moment's offset from UTC as "+03:00" / "-05:30" / "+00:00".
QString utc_offset_text(const QDateTime& moment);
// The same, as a view into s.
QStringView trim_unicode_view(QStringView s);
// trim_unicode_view for the cells of data rows, which mostly start and end with a printable ASCII
// character and then need no call at all.
inline QStringView trim_cell(QStringView s) {
    const auto plain = [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; };
    if (!s.isEmpty() && plain(s.front()) && plain(s.back())) {
        return s;
    }
    return trim_unicode_view(s);
}

// Full Unicode upper-case mapping ("ß" -> "SS").
QString upper(QStringView s);

// A word character: a Unicode letter, a Unicode digit or other number, or the underscore.
bool is_word_char(char32_t c);

// Cell normalisation of header cells and target names: drop every non-word character, then the
// underscores, then upper-case the rest.
QString normalise_cell(QStringView s);

// Decodes a whole export file: UTF-8 when it is valid UTF-8, else Windows-1251 (where 0x98 is
// undefined); nothing when neither decodes it. A byte-order mark stays as U+FEFF.
std::optional<QString> decode_export(const QByteArray& bytes);

enum class ExportEncoding { Utf8, Windows1251 };
// The encoding in which decode_export would decode the bytes, found without decoding them.
std::optional<ExportEncoding> export_encoding(QByteArrayView bytes);
// What the bytes hold as UTF-8: the offset of the first byte that starts no valid sequence (-1
// when there is none), how many bytes start none, and how many valid sequences of two or more
// bytes there are.
struct Utf8Survey {
    qsizetype first_invalid = -1;
    qsizetype invalid_bytes = 0;
    qsizetype multibyte_sequences = 0;
};
Utf8Survey survey_utf8(QByteArrayView bytes);
// Decodes bytes in a known encoding into out (a whole file, or whole lines of it: a line end
// never falls inside a character in either encoding). out keeps its capacity between calls.
void decode_as(QByteArrayView bytes, ExportEncoding encoding, QString& out);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated
// sequence. The length of the valid sequence that starts at p[i] of the n bytes at p (1 for an
// ASCII byte), or 0 when the byte there starts none.
int utf8_sequence_length(const unsigned char* p, qsizetype i, qsizetype n);

// Reads a Cq text in plain decimal notation (optional sign, digits, optional decimal point,
// optional exponent) after commas became full stops; nothing when it does not read or is too
// large for a double. A value too small for a double reads as 0.
std::optional<double> parse_cq(QStringView s);

} // namespace tamvero
