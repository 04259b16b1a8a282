#include "core/text.h"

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

// TODO(reader): the rest of the Unicode rules.
QString trim_unicode(QStringView s) { return s.toString().trimmed(); }
QString upper(QStringView s) { return s.toString().toUpper(); }
bool is_word_char(char32_t) { return false; }
QString normalise_cell(QStringView s) { return s.toString(); }
std::optional<QString> decode_export(const QByteArray&) { return std::nullopt; }
std::optional<double> parse_cq(QStringView) { return std::nullopt; }

} // namespace tamvero
