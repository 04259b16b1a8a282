/*
 * Builds one line of JSON for an analysis outcome by appending pieces, left to right, to a byte
 * buffer the caller owns. write_analyze_json_line empties the buffer, puts a JsonWriter over it
 * and passes that one writer to the helpers for notices, QC failures, the QC table and results, so
 * the order of the calls is the order of the output. The writer keeps no record of nesting:
 * braces, commas and keys are literal text, and whoever edits them must keep them balanced and the
 * keys sorted. Strings and integer lists grow the buffer to their worst case, write through a raw
 * pointer and then cut off the unused tail.
 */
#include "cli/json_writer.h"

#include "core/catalogue.h"
#include "core/notices.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace tamvero::cli {

namespace {

// Lower-case digits, since the escapes must match QJsonDocument's byte for byte.
constexpr char HEX[] = "0123456789abcdef";

char* escape_unit(char* w, char16_t u) {
    *w++ = '\\';
    *w++ = 'u';
    *w++ = HEX[(u >> 12) & 0xF];
    *w++ = HEX[(u >> 8) & 0xF];
    *w++ = HEX[(u >> 4) & 0xF];
    *w++ = HEX[u & 0xF];
    return w;
}

bool is_high_surrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

} // namespace

// Works in one pass over the UTF-16 units, with no check of the space left inside the loop: the
// size reserved at the start is what keeps the writes in bounds. A new branch that writes more
// than six bytes for one unit would need a larger reserve.
void JsonWriter::string(QStringView text) {
    // At most six bytes for each UTF-16 unit (an escape), and the quotes.
    const qsizetype start = out_.size();
    // The buffer may move when it grows, so the write pointer is taken only after this. A
    // one-letter string reserves 8 bytes and keeps 3.
    out_.resize(start + text.size() * 6 + 2);
    char* w = out_.data() + start;
    *w++ = '"';
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p != end) {
        const char16_t u = *p++;
        if (u < 0x80) {
            // The common case, printable ASCII, is copied as one byte. DEL is kept out of it
            // although it is below 0x80, and falls to the switch below.
            if (u >= 0x20 && u != u'"' && u != u'\\' && u != 0x7F) {
                *w++ = static_cast<char>(u);
                continue;
            }
            switch (u) {
            case u'"':
                *w++ = '\\';
                *w++ = '"';
                break;
            case u'\\':
                *w++ = '\\';
                *w++ = '\\';
                break;
            case 0x08:
                *w++ = '\\';
                *w++ = 'b';
                break;
            case 0x0C:
                *w++ = '\\';
                *w++ = 'f';
                break;
            case 0x0A:
                *w++ = '\\';
                *w++ = 'n';
                break;
            case 0x0D:
                *w++ = '\\';
                *w++ = 'r';
                break;
            case 0x09:
                *w++ = '\\';
                *w++ = 't';
                break;
            default:
                w = escape_unit(w, u);
            }
        } else if (u < 0xA0) {
            w = escape_unit(w, u); // the C1 controls
        } else if (u < 0x800) {
            *w++ = static_cast<char>(0xC0 | (u >> 6));
            *w++ = static_cast<char>(0x80 | (u & 0x3F));
        } else if (is_high_surrogate(u) && p != end && is_low_surrogate(*p)) {
            // Joins the two halves and steps p past the second, so it is not read again as a lone
            // one. For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as the four
            // bytes F0 9F 98 80. The branch tests p against end before it looks at the next unit,
            // so a high half at the very end of the text is not paired.
            const char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
            *w++ = static_cast<char>(0xF0 | (c >> 18));
            *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            w = escape_unit(w, u); // a surrogate without its other half
        } else {
            *w++ = static_cast<char>(0xE0 | (u >> 12));
            *w++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    *w++ = '"';
    // Drops the reserved bytes that were not used. Until this call the buffer's size is larger
    // than its real content, so nothing may be appended before it.
    out_.resize(w - out_.constData());
}

void JsonWriter::integer(qint64 value) {
    // The longest qint64, the minimum, takes 20 characters with its sign, so the conversion can't
    // run out of room and ec needs no test. std::to_chars adds no closing zero, hence the length
    // from end.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, end - digits);
}

// Sizes the buffer once for the whole list instead of once per number. For {1,2,3} it reserves 3 *
// 21 + 2 = 65 bytes and keeps 7; an empty list gives "[]".
void JsonWriter::integer_list(const std::vector<qint64>& values) {
    // At most 20 characters and a comma for each value, and the brackets.
    constexpr qsizetype most = 21;
    const qsizetype start = out_.size();
    out_.resize(start + qsizetype(values.size()) * most + 2);
    char* w = out_.data() + start;
    *w++ = '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            *w++ = ',';
        }
        // The limit w + most stays inside the reserve even for the last value: i earlier values
        // and their commas take at most 21 * i bytes after the bracket.
        w = std::to_chars(w, w + most, values[i]).ptr;
    }
    *w++ = ']';
    out_.resize(w - out_.constData());
}

void JsonWriter::number(double value) {
    // QJsonValue keeps an integral double within the range a double holds every integer of as an
    // integer, and writes a double that is not finite as null.
    constexpr double exact_limit = 9007199254740992.0; // 2^53
    // Tested before the cast to qint64 further down, which is undefined for NaN and the
    // infinities.
    if (!std::isfinite(value)) {
        null();
    } else if (value >= -exact_limit && value <= exact_limit && std::trunc(value) == value) {
        // 3.0 comes out as 3, and -0.0 as 0 because the integer has no negative zero. The range
        // test before it also keeps the cast within what qint64 can hold.
        integer(static_cast<qint64>(value));
    } else {
        // Fractions and doubles beyond the limit: 0.1 stays 0.1 rather than a long run of digits.
        out_ += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    }
}

void JsonWriter::string_list(const QStringList& list) {
    text("[");
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0) {
            text(",");
        }
        string(list[i]);
    }
    text("]");
}

namespace {

// A JSON object's members come out sorted by key, as QJsonObject keeps them: the QC table's
// rows and columns in that order.
template <std::size_t N> std::array<int, N> sorted_order(const QStringList& keys) {
    // Returns positions in keys, not the keys themselves, so that data laid out in the original
    // order can still be indexed. Keys "b", "a", "c" give 1, 0, 2. keys must hold at least N
    // entries; later ones would be left out.
    std::array<int, N> order{};
    for (std::size_t i = 0; i < N; ++i) {
        order[i] = static_cast<int>(i);
    }
    // QString's < compares UTF-16 units and not by the user's locale, so the order is the same on
    // every machine.
    std::sort(order.begin(), order.end(), [&keys](int a, int b) { return keys[a] < keys[b]; });
    return order;
}

// A JSON array of the items, each written by write_one.
template <typename Items, typename F> void write_array(JsonWriter& j, const Items& items, F&& write_one) {
    j.text("[");
    // A comma goes before an item unless it is the first, so an empty list gives "[]" and there is
    // no trailing comma.
    bool first = true;
    for (const auto& item : items) {
        if (!first) {
            j.text(",");
        }
        first = false;
        write_one(item);
    }
    j.text("]");
}

// The keys are written by hand in alphabetical order, in the nested cells too; a new key has to go
// in at its sorted place.
void write_notices(JsonWriter& j, const DataNotices& notices) {
    write_array(j, notices, [&j](const DataNotice& n) {
        j.text("{\"code\":");
        j.string(n.code);
        j.text(",\"lines\":");
        j.integer_list(n.lines);
        j.text(",\"may_change_results\":");
        j.boolean(n.may_change_results);
        j.text(",\"result_cells\":");
        write_array(j, n.cells, [&j](const NoticeCell& c) {
            j.text("{\"sample\":");
            j.string(c.sample);
            j.text(",\"target\":");
            j.string(c.target);
            j.text("}");
        });
        j.text(",\"text\":");
        j.string(n.text);
        j.text(",\"wells\":");
        j.string_list(n.wells);
        j.text("}");
    });
}

void write_qc_failures(JsonWriter& j, const QcFailures& failures) {
    write_array(j, failures, [&j](const QcFailure& f) {
        j.text("{\"control\":");
        j.string(f.control);
        j.text(",\"rule\":");
        j.string(qc_rule_text(f));
        j.text(",\"target\":");
        j.string(f.target);
        j.text(",\"values\":");
        // Goes through number, so a value that is not finite becomes null and keeps its place in
        // the list.
        write_array(j, f.values, [&j](double value) { j.number(value); });
        j.text("}");
    });
}

void write_qc_table(JsonWriter& j, const QcMarks& marks) {
    // Sorted on the first call and kept for the life of the program, so a later change to either
    // list would not be seen. The sizes 2 and 9 are part of the output: a row or column added to
    // the lists needs them raised.
    static const std::array<int, 2> rows = sorted_order<2>(QC_LIST);
    static const std::array<int, 9> columns = sorted_order<9>(qc_table_columns_ordered_list);
    j.text("{");
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) {
            j.text(",");
        }
        j.string(QC_LIST[rows[r]]);
        j.text(":{");
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c > 0) {
                j.text(",");
            }
            j.string(qc_table_columns_ordered_list[columns[c]]);
            j.text(":");
            // marks is laid out in the lists' own order, so it is indexed by the stored position
            // and not by r and c; the key and its mark thus stay together.
            j.string(marks[static_cast<std::size_t>(rows[r])][static_cast<std::size_t>(columns[c])]);
        }
        j.text("}");
    }
    j.text("}");
}

void write_results(JsonWriter& j, const Outcome& o) {
    j.text("{\"samples\":");
    write_array(j, o.result_rows, [&j](const ResultRow& row) {
        j.text("{\"marks\":");
        j.string_list(row.marks);
        j.text(",\"name\":");
        j.string(row.name);
        j.text("}");
    });
    j.text(",\"target_names\":");
    // Follows the order of result_targets, so a name here and the key at the same index in
    // "targets" belong together.
    write_array(j, o.result_targets, [&j](const QString& key) { j.string(targets_names_for_report(key)); });
    j.text(",\"targets\":");
    j.string_list(o.result_targets);
    j.text("}");
}

} // namespace

void write_analyze_json_line(const Outcome& o, QByteArray& buffer) {
    // Resizing to zero keeps the allocated storage, which clear() would release.
    buffer.resize(0);
    JsonWriter j(buffer);
    const bool passed = o.passed();
    // When the analysis has not passed, the target lists are null rather than "[]", so a reader
    // can tell "no result" from "no such targets".
    const auto list_or_null = [&j, passed](const QStringList& list) {
        if (passed) {
            j.string_list(list);
        } else {
            j.null();
        }
    };
    j.text("{\"good_targets\":");
    list_or_null(o.good_targets);
    j.text(",\"last_error\":");
    j.integer(o.LAST_ERROR);
    j.text(",\"no_ntc\":");
    j.boolean(o.no_ntc);
    j.text(",\"no_repetitions_pko\":");
    j.boolean(o.no_repetitions_pko);
    j.text(",\"notices\":");
    write_notices(j, o.notices);
    j.text(",\"poor_targets\":");
    list_or_null(o.poor_targets);
    j.text(",\"program\":{\"name\":");
    j.string(o.program.name);
    j.text(",\"revision\":");
    j.string(o.program.revision);
    j.text(",\"version\":");
    j.string(o.program.version);
    j.text("},\"qc_failures\":");
    write_qc_failures(j, o.qc_failures);
    j.text(",\"qc_pane\":");
    j.string(o.qc_pane);
    j.text(",\"qc_table\":");
    write_qc_table(j, o.qc_marks);
    j.text(",\"results\":");
    // The key is written either way and only its value changes, so the line has the same top-level
    // keys for passed and failed files.
    if (passed) {
        write_results(j, o);
    } else {
        j.null();
    }
    j.text(",\"samples_pane\":");
    j.string(o.samples_pane);
    j.text(",\"source\":{\"bytes\":");
    // A negative size is written as null; an empty file still gives 0.
    if (o.source.bytes >= 0) {
        j.integer(o.source.bytes);
    } else {
        j.null();
    }
    j.text(",\"path\":");
    j.string(o.source.path);
    j.text(",\"sha256\":");
    if (o.source.sha256) {
        j.string(*o.source.sha256);
    } else {
        j.null();
    }
    // Closes "source" and the outer object. Line breaks inside strings are escaped, so this is the
    // only raw one and a reader can split the output by lines.
    j.text("}}\n");
}

} // namespace tamvero::cli
