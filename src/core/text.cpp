#include "core/text.h"

#include <QChar>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace tamvero {

bool code_point_less(QStringView a, QStringView b) {
    // Comparing UTF-16 units gives code-point order once surrogates are moved above U+FFFF.
    auto key = [](char16_t u) -> char32_t {
        if (u >= 0xE000) {
            return u - 0x800;
        }
        if (u >= 0xD800) {
            return u + 0x2000;
        }
        return u;
    };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a.at(i).unicode();
        const char16_t y = b.at(i).unicode();
        if (x != y) {
            return key(x) < key(y);
        }
    }
    return a.size() < b.size();
}

namespace {

// The characters with the Unicode White_Space property; all of them lie in the BMP.
bool is_white_space(char16_t c) {
    if (c > 0x20 && c < 0x85) {
        return false;
    }
    switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Walks a UTF-16 text code point by code point; a lone surrogate stands for itself.
template <typename F> void for_each_code_point(QStringView s, F&& f) {
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = s[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode())) {
            f(QChar::surrogateToUcs4(u, s[i + 1].unicode()), s.sliced(i, 2));
            ++i;
        } else {
            f(char32_t(u), s.sliced(i, 1));
        }
    }
}

} // namespace

QStringView trim_unicode_view(QStringView s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && is_white_space(s[begin].unicode())) {
        ++begin;
    }
    while (end > begin && is_white_space(s[end - 1].unicode())) {
        --end;
    }
    return s.sliced(begin, end - begin);
}

QString trim_unicode(QStringView s) {
    return trim_unicode_view(s).toString();
}

// QString::toUpper applies the full, locale-independent mappings of SpecialCasing ("ß" -> "SS",
// "ﬁ" -> "FI") and walks surrogate pairs as one code point.
QString upper(QStringView s) {
    // An ASCII text maps letter by letter; the full mapping gives the same for it.
    QString out(s.size(), Qt::Uninitialized);
    char16_t* w = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        if (u >= 0x80) {
            return s.toString().toUpper();
        }
        w[i] = u >= u'a' && u <= u'z' ? char16_t(u - (u'a' - u'A')) : u;
    }
    return out;
}

bool is_word_char(char32_t c) {
    if (c == U'_') {
        return true;
    }
    if (c > 0x10FFFF) {
        return false;
    }
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

QString normalise_cell(QStringView s) {
    QString kept;
    kept.reserve(s.size());
    for_each_code_point(s, [&kept](char32_t c, QStringView units) {
        if (c != U'_' && is_word_char(c)) {
            kept.append(units);
        }
    });
    return kept.toUpper();
}

int utf8_sequence_length(const unsigned char* p, qsizetype i, qsizetype n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
        return 1;
    }
    int len;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) {
            lo = 0xA0;
        } else if (b == 0xED) {
            hi = 0x9F;
        }
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) {
            lo = 0x90;
        } else if (b == 0xF4) {
            hi = 0x8F;
        }
    } else {
        return 0;
    }
    if (n - i < len) {
        return 0;
    }
    if (p[i + 1] < lo || p[i + 1] > hi) {
        return 0;
    }
    for (int k = 2; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return len;
}

namespace {

// Returns the number of UTF-16 units the text needs, or -1 when it is not strict UTF-8.
// The number of ASCII bytes from p[i] on, counted eight at a time while they last.
qsizetype ascii_run(const unsigned char* p, qsizetype i, qsizetype n) {
    const qsizetype from = i;
    while (n - i >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if ((word & 0x8080808080808080ULL) != 0) {
            break;
        }
        i += 8;
    }
    while (i < n && p[i] < 0x80) {
        ++i;
    }
    return i - from;
}

qsizetype utf8_length_in_utf16(const unsigned char* p, qsizetype n) {
    qsizetype units = 0;
    qsizetype i = 0;
    while (i < n) {
        const qsizetype ascii = ascii_run(p, i, n);
        units += ascii;
        i += ascii;
        if (i == n) {
            break;
        }
        const int len = utf8_sequence_length(p, i, n);
        if (len == 0) {
            return -1;
        }
        units += (len == 4) ? 2 : 1;
        i += len;
    }
    return units;
}

// Decodes a text already checked by utf8_length_in_utf16; returns the number of units written.
qsizetype decode_utf8(const unsigned char* p, qsizetype n, char16_t* out) {
    char16_t* const first = out;
    qsizetype i = 0;
    while (i < n) {
        const qsizetype ascii = ascii_run(p, i, n);
        for (qsizetype k = 0; k < ascii; ++k) {
            out[k] = p[i + k];
        }
        out += ascii;
        i += ascii;
        if (i == n) {
            break;
        }
        const unsigned char b = p[i];
        if (b < 0x80) {
            *out++ = b;
            ++i;
        } else if (b < 0xE0) {
            *out++ = char16_t(((b & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else if (b < 0xF0) {
            *out++ = char16_t(((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
            i += 3;
        } else {
            const char32_t c = (char32_t(b & 0x07) << 18) | (char32_t(p[i + 1] & 0x3F) << 12) |
                               (char32_t(p[i + 2] & 0x3F) << 6) | char32_t(p[i + 3] & 0x3F);
            *out++ = QChar::highSurrogate(c);
            *out++ = QChar::lowSurrogate(c);
            i += 4;
        }
    }
    return out - first;
}

// Windows-1251, bytes 0x80..0xFF. 0x98 has no character (0 marks it).
constexpr char16_t cp1251_high[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, // F8
};

} // namespace

std::optional<ExportEncoding> export_encoding(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (utf8_length_in_utf16(p, bytes.size()) >= 0) {
        return ExportEncoding::Utf8;
    }
    if (bytes.indexOf('\x98') >= 0) {
        return std::nullopt; // the one byte Windows-1251 leaves undefined
    }
    return ExportEncoding::Windows1251;
}

Utf8Survey survey_utf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    Utf8Survey survey;
    qsizetype i = 0;
    while (i < n) {
        i += ascii_run(p, i, n);
        if (i == n) {
            break;
        }
        const int len = utf8_sequence_length(p, i, n);
        if (len == 0) {
            if (survey.first_invalid < 0) {
                survey.first_invalid = i;
            }
            ++survey.invalid_bytes;
            ++i;
            continue;
        }
        if (len > 1) {
            ++survey.multibyte_sequences;
        }
        i += len;
    }
    return survey;
}

void decode_as(QByteArrayView bytes, ExportEncoding encoding, QString& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    // Either encoding gives at most one UTF-16 unit per byte.
    out.resize(n);
    auto* dst = reinterpret_cast<char16_t*>(out.data());
    if (encoding == ExportEncoding::Utf8) {
        out.truncate(decode_utf8(p, n, dst));
        return;
    }
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char b = p[i];
        dst[i] = b < 0x80 ? char16_t(b) : cp1251_high[b - 0x80];
    }
}

std::optional<QString> decode_export(const QByteArray& bytes) {
    const std::optional<ExportEncoding> encoding = export_encoding(bytes);
    if (!encoding) {
        return std::nullopt;
    }
    QString text;
    decode_as(bytes, *encoding, text);
    return text;
}

namespace {

// The form a Cq mostly takes, [sign] digits [. digits] with at most 15 digits in all, read as one
// division: the digits as an integer and the power of ten are both exact doubles, and the
// correctly rounded quotient is the value from_chars gives. Nothing for any other text.
std::optional<double> short_decimal(QStringView s) {
    constexpr int most_digits = 15;
    static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const qsizetype n = s.size();
    qsizetype i = 0;
    bool negative = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    std::int64_t digits = 0;
    int count = 0;
    int decimals = 0;
    bool point = false;
    for (; i < n; ++i) {
        const char16_t u = s[i].unicode();
        if (u >= u'0' && u <= u'9') {
            if (++count > most_digits) {
                return std::nullopt;
            }
            digits = digits * 10 + (u - u'0');
            decimals += point ? 1 : 0;
        } else if ((u == u'.' || u == u',') && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (count == 0) {
        return std::nullopt;
    }
    const double value = double(digits) / powers[decimals];
    return negative ? -value : value;
}

} // namespace

std::optional<double> parse_cq(QStringView s) {
    if (const std::optional<double> value = short_decimal(s)) {
        return value;
    }
    // Plain decimal notation only: [sign] digits [. digits] [e|E [sign] digits], with at least
    // one digit in the mantissa. A comma counts as the decimal point.
    std::string ascii;
    ascii.reserve(static_cast<std::size_t>(s.size()));
    qsizetype i = 0;
    const qsizetype n = s.size();
    auto at = [&](qsizetype k) -> char16_t { return k < n ? s[k].unicode() : u'\0'; };
    auto is_digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };

    bool negative = false;
    if (at(i) == u'+' || at(i) == u'-') {
        negative = at(i) == u'-';
        ++i;
    }
    // The position of the first non-zero digit decides, on a range error, whether the value
    // was too large or too small for a double.
    long long int_digits = 0;     // digits before the point
    long long first_nonzero = -1; // index among all mantissa digits
    long long mantissa_digits = 0;
    while (is_digit(at(i))) {
        if (first_nonzero < 0 && at(i) != u'0') {
            first_nonzero = mantissa_digits;
        }
        ascii.push_back(char(at(i)));
        ++int_digits;
        ++mantissa_digits;
        ++i;
    }
    if (at(i) == u'.' || at(i) == u',') {
        ascii.push_back('.');
        ++i;
        while (is_digit(at(i))) {
            if (first_nonzero < 0 && at(i) != u'0') {
                first_nonzero = mantissa_digits;
            }
            ascii.push_back(char(at(i)));
            ++mantissa_digits;
            ++i;
        }
    }
    if (mantissa_digits == 0) {
        return std::nullopt;
    }
    long long exponent = 0;
    if (at(i) == u'e' || at(i) == u'E') {
        ascii.push_back('e');
        ++i;
        bool exp_negative = false;
        if (at(i) == u'+' || at(i) == u'-') {
            exp_negative = at(i) == u'-';
            ascii.push_back(char(at(i)));
            ++i;
        }
        if (!is_digit(at(i))) {
            return std::nullopt;
        }
        while (is_digit(at(i))) {
            if (exponent < 1'000'000'000LL) {
                exponent = exponent * 10 + (at(i) - u'0');
            }
            ascii.push_back(char(at(i)));
            ++i;
        }
        if (exp_negative) {
            exponent = -exponent;
        }
    }
    if (i != n) {
        return std::nullopt;
    }
    if (first_nonzero < 0) {
        return negative ? -0.0 : 0.0;
    }

    double value = 0.0;
    const char* first = ascii.data();
    const char* last = ascii.data() + ascii.size();
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // The decimal order of the value: 10^order <= |value| < 10^(order + 1).
        const long long order = exponent + (int_digits - 1 - first_nonzero);
        if (order > 0) {
            return std::nullopt; // too large for a double
        }
        return negative ? -0.0 : 0.0; // too small: reads as zero
    }
    if (ec != std::errc() || ptr != last) {
        return std::nullopt;
    }
    if (value > std::numeric_limits<double>::max() || value < -std::numeric_limits<double>::max()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

QString utc_offset_text(const QDateTime& moment) {
    const int offset = moment.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace tamvero
