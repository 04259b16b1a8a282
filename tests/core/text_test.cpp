#include "core/export_reader.h"
#include "core/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

using namespace tamvero;

[[maybe_unused]] static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Note: QString::fromUtf8 drops a leading BOM; texts that start with U+FEFF use QStringLiteral.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

struct TextCase {
    QString in;
    QString out;
};

} // namespace

TEST(Text, TrimRemovesUnicodeWhiteSpaceAndNothingElse) {
    const std::vector<TextCase> cases = {
        {" a ", "a"},
        {"\t\n\v\f\r a b \r\n", "a b"},
        {u("\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000\u0085x\u0085"), "x"},
        {"   ", ""},
        {"", ""},
        // Not White_Space: the information separators, zero width space and the BOM stay.
        {u("\u001Cx\u001F"), u("\u001Cx\u001F")},
        {u("\u200Bx\u200B"), u("\u200Bx\u200B")},
        {QStringLiteral("\uFEFFx"), QStringLiteral("\uFEFFx")},
        {u(" \u180Ex "), u("\u180Ex")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode(c.in), c.out) << c.in.toStdString();
    }
}

TEST(Text, UpperUsesFullCaseMapping) {
    const std::vector<TextCase> cases = {
        {u("straße"), "STRASSE"},
        {u("ﬁ"), "FI"},
        {u("ŉ"), u("ʼN")},
        {u("ǆ"), u("Ǆ")},
        {u("ı"), "I"},
        {u("лунка ё"), u("ЛУНКА Ё")},
        {u("\U00010428"), u("\U00010400")}, // beyond the BMP: one code point, two units
        {"a1", "A1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upper(c.in), c.out) << c.in.toStdString();
    }
}

TEST(Text, WordCharactersAreLettersNumbersAndUnderscore) {
    struct Case {
        char32_t c;
        bool word;
    };
    const std::vector<Case> cases = {
        {U'a', true},          {U'Я', true},       {U'5', true},
        {U'_', true},          {U'\u0663', true}, // Arabic-Indic digit three
        {U'\u00BD', true},                        // vulgar fraction one half, other number
        {U'\u00B2', true},                        // superscript two, other number
        {U'\u2160', true},                        // Roman numeral one, letter number
        {U'\u02BC', true},                        // modifier letter apostrophe
        {U'\U0001D7D8', true},                    // mathematical double-struck zero, beyond the BMP
        {U'\U00010428', true},                    // Deseret small letter, beyond the BMP
        {U' ', false},         {U'-', false},      {U'.', false},
        {U'/', false},         {U'\u0301', false},                     // combining acute accent
        {U'\uFEFF', false},    {U'\u200B', false}, {U'\u2122', false}, // trade mark sign
        {U'\u00A0', false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_word_char(c.c), c.word) << std::hex << static_cast<unsigned>(c.c);
    }
}

TEST(Text, NormaliseCellKeepsWordCharactersWithoutUnderscoresUpperCased) {
    const std::vector<TextCase> cases = {
        {"Sample Name", "SAMPLENAME"},
        {"Target_Name", "TARGETNAME"},
        {"  Well  ", "WELL"},
        {QStringLiteral("\uFEFFWell"), "WELL"}, // a BOM at the start of the header line
        {u("Cт"), u("CТ")},                     // Cyrillic т upper-cases to Т
        {"Cq Mean", "CQMEAN"},
        {"Cq Std. Dev", "CQSTDDEV"},
        {"(Fluorophore/Reporter)", "FLUOROPHOREREPORTER"},
        {"___", ""},
        {u("straße"), "STRASSE"},
        {u("\U00010428x"), u("\U00010400X")},
        {u("a\u0301"), "A"}, // the combining mark is not a word character
        {u("\u200BFluor\u001F"), "FLUOR"},
        {u("Лунка №"), u("ЛУНКА")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalise_cell(c.in), c.out) << c.in.toStdString();
    }
}

TEST(Text, ParseCqReadsPlainDecimalNotationOnly) {
    struct Case {
        const char* in;
        std::optional<double> out;
    };
    const std::vector<Case> cases = {
        {"23.45", 23.45},
        {"23,45", 23.45},
        {"255", 255.0},
        {"-1.5", -1.5},
        {"+2", 2.0},
        {".5", 0.5},
        {"5.", 5.0},
        {",5", 0.5},
        {"1e3", 1000.0},
        {"1E+3", 1000.0},
        {"2.5e-1", 0.25},
        {"0", 0.0},
        {"1e-999", 0.0}, // too small for a double: zero
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"1e999", std::nullopt}, // too large for a double
        {"1.8e308", std::nullopt},
        {"-1e999", std::nullopt},
        {"0.0000000000000000000000000001e400", std::nullopt}, // 1e372
        {"100000e-330", 0.0},                                 // 1e-325, below the subnormals
        {"0e999999", 0.0},
        {"23.4.5", std::nullopt},
        {"23,4,5", std::nullopt},
        {"1_000", std::nullopt},
        {"inf", std::nullopt},
        {"Infinity", std::nullopt},
        {"nan", std::nullopt},
        {"0x1A", std::nullopt},
        {"1e", std::nullopt},
        {"e5", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1 000", std::nullopt},
        {"\xD9\xA3", std::nullopt},     // Arabic-Indic digit three
        {"\xEF\xBC\x95", std::nullopt}, // fullwidth digit five
        {"--5", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<double> got = parse_cq(QString::fromUtf8(c.in));
        ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in;
        if (c.out) {
            EXPECT_DOUBLE_EQ(*got, *c.out) << c.in;
        }
    }
    const auto tiny = parse_cq(u("4e-320")); // a subnormal double still reads
    ASSERT_TRUE(tiny);
    EXPECT_GT(*tiny, 0.0);
    const auto huge_exponent = parse_cq(u("1e-99999999999999999999"));
    ASSERT_TRUE(huge_exponent);
    EXPECT_EQ(*huge_exponent, 0.0);
    EXPECT_FALSE(parse_cq(u("1e99999999999999999999")));
}

TEST(Text, DecodeTakesUtf8ElseWindows1251) {
    struct Case {
        QByteArray in;
        std::optional<QString> out;
    };
    const std::vector<Case> cases = {
        {QByteArray(), QString()},
        {"Well,Fluor", "Well,Fluor"},
        {"\xD0\x9B\xD1\x83\xD0\xBD\xD0\xBA\xD0\xB0", u("Лунка")},
        {"\xEF\xBB\xBFWell", QStringLiteral("\uFEFFWell")}, // the BOM stays a character
        {"\xF0\x9F\x98\x80", u("\U0001F600")},
        {"\xEF\xBF\xBF", u("\uFFFF")}, // a noncharacter is still UTF-8
        // Not UTF-8, so Windows-1251.
        {"\xCB\xF3\xED\xEA\xE0", u("Лунка")},
        {"\xC0\xAF", u("АЇ")},           // overlong form of '/'
        {"\xED\xA0\x80", u("н\u00A0Ђ")}, // an encoded surrogate
        {"\xF4\x90\x80\x80", u("фђЂЂ")}, // beyond U+10FFFF
        {"\xD0", u("Р")},                // truncated sequence
        {"\x80\x88\xA8\xB9\xFF\x99", u("Ђ€Ё№я™")},
        {QByteArray("a\0b", 3), QStringView(u"a\0b", 3).toString()},
        // 0x98 has no character in Windows-1251.
        {"\x98", std::nullopt},
        {"\xCB\xF3\x98", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<QString> got = decode_export(c.in);
        ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in.toHex().toStdString();
        if (c.out) {
            EXPECT_EQ(*got, *c.out) << c.in.toHex().toStdString();
        }
    }
    // Valid UTF-8 holding the character that 0x98 would be part of decodes as UTF-8.
    EXPECT_EQ(decode_export("\xD0\x98"), u("И"));
}

TEST(Text, EncodingIsChosenOverTheWholeFile) {
    struct Case {
        QByteArray in;
        std::optional<ExportEncoding> encoding;
    };
    const std::vector<Case> cases = {
        {QByteArray(), ExportEncoding::Utf8},
        {"\xD0\x98", ExportEncoding::Utf8},         // И: 0x98 inside a UTF-8 character
        {"abc\n\xCB", ExportEncoding::Windows1251}, // one stray byte at the very end
        {"\xCB\n\xD0\x98", std::nullopt},           // read as Windows-1251 the 0x98 of И is undefined
        {"\xCB\n\x98", std::nullopt},
        {"\xD0\n\xB0", ExportEncoding::Windows1251}, // a line end cuts the character: not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(export_encoding(c.in), c.encoding) << c.in.toHex().toStdString();
    }
}

TEST(Text, DecodingLineByLineReusesTheBuffer) {
    // A shorter line after a longer one must not keep the longer one's tail.
    QString buffer;
    decode_as("\xD0\x9B\xD1\x83\xD0\xBD\xD0\xBA\xD0\xB0,\xF0\x9F\x98\x80", ExportEncoding::Utf8, buffer);
    EXPECT_EQ(buffer, u("Лунка,\U0001F600"));
    decode_as("A1", ExportEncoding::Utf8, buffer);
    EXPECT_EQ(buffer, "A1");
    decode_as("\xCB\xF3\xED\xEA\xE0", ExportEncoding::Windows1251, buffer);
    EXPECT_EQ(buffer, u("Лунка"));
    decode_as("", ExportEncoding::Windows1251, buffer);
    EXPECT_EQ(buffer, "");
}

TEST(Text, Windows1251TableMatchesTheCodePage) {
    // Every byte but 0x98 decodes; letters 0xC0..0xFF are А..я in order.
    for (int b = 0x80; b <= 0xFF; ++b) {
        const QByteArray one(1, char(b));
        const auto got = decode_export(QByteArray("\xFF") + one); // 0xFF first: never UTF-8
        if (b == 0x98) {
            EXPECT_FALSE(got) << b;
            continue;
        }
        ASSERT_TRUE(got) << b;
        ASSERT_EQ(got->size(), 2) << b;
        if (b >= 0xC0) {
            EXPECT_EQ(got->at(1).unicode(), 0x0410 + (b - 0xC0)) << b;
        }
    }
    const auto specials = decode_export("\x81\x8F\x90\x9F\xA0\xA5\xAD\xB4");
    ASSERT_TRUE(specials);
    EXPECT_EQ(*specials, u("Ѓ\u040F\u0452\u045F\u00A0\u0490\u00AD\u0491"));
}

TEST(Text, CodePointOrder) {
    struct Case {
        QString a;
        QString b;
        bool less;
    };
    const std::vector<Case> cases = {
        {"a", "b", true},
        {"b", "a", false},
        {"a", "a", false},
        {"a", "ab", true},
        {"", "a", true},
        {"EGFREX20INS", "EGFREX20S768I", true},
        {"IPC", "O", true},
        {"Z", "a", true},
        // U+FFFF sorts before U+10000, though its UTF-16 unit is larger than a surrogate.
        {u("\uFFFF"), u("\U00010000"), true},
        {u("\U00010000"), u("\uFFFF"), false},
        {u("\uE000"), u("\U0001F600"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code_point_less(c.a, c.b), c.less) << c.a.toStdString() << " < " << c.b.toStdString();
    }
}

TEST(Text, DelimiterFollowsTheExtension) {
    struct Case {
        const char* path;
        char delimiter;
    };
    const std::vector<Case> cases = {
        {"run.txt", '\t'},
        {"run.TXT", '\t'},
        {"run.TxT", '\t'},
        {"/data/2024.05/run.txt", '\t'},
        {"run.csv.txt", '\t'},
        {".hidden.txt", '\t'},
        {"run.csv", ','},
        {"run.txt.csv", ','},
        {"run", ','},
        {".txt", ','}, // a dot at the start of the name does not count
        {"..txt", ','},
        {"/data/.txt", ','},
        {"/data.txt/run", ','}, // the dot is in a folder name
        {"run.txt ", ','},
        {"run.tx", ','},
        {"run.text", ','},
        {"run.", ','},
        {"", ','},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(delimiter_for_path(QString::fromUtf8(c.path)), QChar(c.delimiter)) << c.path;
    }
}
