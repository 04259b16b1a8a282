// The JSON line written straight into its buffer against Qt's own writer: QJsonDocument's compact
// text with json_line's escapes of DEL and the C1 controls is the reference for every byte.
#include "cli/cli.h"
#include "cli/json_writer.h"

#include "core/catalogue.h"
#include "core/status.h"

#include <QDirIterator>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tamvero;

namespace {

// The slow path of each comparison: the outcome is first built up as a JSON value, and json_line
// then turns that into text, closing newline included.
QByteArray reference_line(const Outcome& o) {
    return cli::json_line(cli::analyze_json(o));
}

// The buffer starts out empty, so everything found in it afterwards comes from the writer, and the
// newline at its end is compared as well.
QByteArray written_line(const Outcome& o) {
    QByteArray buffer;
    cli::write_analyze_json_line(o, buffer);
    return buffer;
}

// Every character class the writer treats on its own: ASCII, the escaped ones, C0, DEL, C1,
// two- and three-byte UTF-8, a surrogate pair, surrogates without their other half.
QStringList tricky_strings() {
    // A null and an empty QString are listed separately, so both must come out as Qt has them. The
    // DEL literal is split in two because \x would otherwise read the e of "end" as another hex
    // digit. The last entry sits on the edges of the UTF-8 lengths: 0x7FF is the last two-byte
    // unit, 0x800 the first three-byte one, and 0xD7FF and 0xE000 enclose the surrogates.
    QStringList strings = {
        QString(),
        QStringLiteral(""),
        QStringLiteral("plain ASCII / slash 'quote'"),
        QStringLiteral("\"quoted\" and \\backslash\\"),
        QStringLiteral("tab\tnew\nline\rcr\bback\fform"),
        QStringLiteral("Образец № 1 — ΔCq ≥ −1 ±"),
        QString::fromUtf8("DEL\x7f"
                          "end"),
        QStringLiteral("\U0001F9EC gene \U00010000 \U0010FFFF"),
        QString(QChar(0xFEFF)) + QStringLiteral("BOM and U+FFFF ") + QChar(0xFFFF),
        QString(QChar(0xA0)) + QChar(0xFF) + QChar(0x7FF) + QChar(0x800) + QChar(0xD7FF) + QChar(0xE000),
    };
    // One string holds all these characters, starting with U+0000, so a writer that stopped at a
    // zero would lose the rest.
    QString controls;
    for (char16_t u = 0; u < 0x20; ++u) {
        controls += QChar(u);
    }
    // The loop runs one past the C1 range: 0xA0 is the first character after it.
    for (char16_t u = 0x7F; u <= 0xA0; ++u) {
        controls += QChar(u);
    }
    strings.push_back(controls);
    // Surrogates without their other half, alone, at the end, before another high one, reversed.
    strings.push_back(QString(QChar(0xD800)));
    // Here the text ends right after a high surrogate, so there is no next unit to look at.
    strings.push_back(QStringLiteral("end ") + QChar(0xDBFF));
    strings.push_back(QString(QChar(0xDC00)) + QStringLiteral(" start"));
    // The first 0xD83D stands alone, while the second pairs with 0xDE00 to give U+1F600. Treating
    // the first two units as one broken pair would lose that character.
    strings.push_back(QString(QChar(0xD83D)) + QChar(0xD83D) + QChar(0xDE00));
    strings.push_back(QString(QChar(0xDE00)) + QChar(0xD83D));
    return strings;
}

} // namespace

TEST(JsonWriter, EveryFixtureAsQtWritesIt) {
    int files = 0;
    for (const QString& top :
         {QStringLiteral(TAMVERO_TEST_DATA), QStringLiteral(TAMVERO_SOURCE_DIR "/examples")}) {
        QDirIterator it(top, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The outcome is compared whether or not the analysis passed, so files that are
            // refused test the line of a failure.
            const Outcome o = cli::analyze_file(path).outcome;
            EXPECT_EQ(written_line(o), reference_line(o)) << path.toStdString();
            ++files;
        }
    }
    // Without this check a wrong path would leave the loops with nothing to compare and the test
    // would still pass.
    EXPECT_GT(files, 0);
}

TEST(JsonWriter, StringsAsQtWritesThem) {
    for (const QString& s : tricky_strings()) {
        QByteArray written;
        cli::JsonWriter(written).string(s);
        const QByteArray reference = cli::json_line(QJsonObject{{QStringLiteral("s"), s}});
        // The writer gives only the quoted value, so the object around it is added by hand: an
        // empty string written as "" becomes {"s":""} and a newline.
        EXPECT_EQ("{\"s\":" + written + "}\n", reference) << s.toStdString();
    }
}

TEST(JsonWriter, NumbersAsQtWritesThem) {
    const double inf = std::numeric_limits<double>::infinity();
    // 0.2 + 0.1 needs 17 digits, 0.30000000000000004, to read back as the same double.
    // 9.2233720368547758e18 is 2^63, one more than a qint64 can hold, while its negative still
    // fits. Infinities and NaN have no JSON number, and Qt writes null for them.
    const std::vector<double> numbers = {
        0.0, -0.0, 1.0, -1.0, 24.0, 24.1, 35.8, 37.25, -3.5, 0.1, 0.2 + 0.1, 1.0 / 3.0, 1e-7, 1.5e-7, 2e-5,
        0.0001, 123456.789, 1e15, 1e16, 1e17, 1e20, 1e21, 1e300, -1e300, 5e-324, 2.2250738585072014e-308,
        std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
        // The integers a double holds exactly end at 2^53.
        9007199254740991.0, 9007199254740992.0, 9007199254740994.0, -9007199254740992.0, -9007199254740994.0,
        4503599627370495.5, 9.2233720368547758e18, -9.2233720368547758e18, inf, -inf,
        std::numeric_limits<double>::quiet_NaN()};
    for (const double d : numbers) {
        QByteArray written;
        cli::JsonWriter(written).number(d);
        const QByteArray reference = cli::json_line(QJsonObject{{QStringLiteral("n"), d}});
        EXPECT_EQ("{\"n\":" + written + "}\n", reference) << d;
    }
    // Integers are checked apart from doubles, since the largest qint64, 9223372036854775807,
    // would round to 9223372036854775808 on its way through a double.
    for (const qint64 n : {qint64(0), qint64(-1), qint64(17091), std::numeric_limits<qint64>::max(),
                           std::numeric_limits<qint64>::min()}) {
        QByteArray written;
        cli::JsonWriter(written).integer(n);
        EXPECT_EQ("{\"n\":" + written + "}\n", cli::json_line(QJsonObject{{QStringLiteral("n"), n}})) << n;
    }
}

// An outcome with the tricky strings and numbers in every field the line holds, passed and not.
TEST(JsonWriter, EveryFieldAsQtWritesIt) {
    const QStringList strings = tricky_strings();
    const Outcome example =
        cli::analyze_file(QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt")).outcome;
    // The passing half of the loop leaves the example's status as it is, so it tests a passed line
    // only if the example itself passed.
    ASSERT_TRUE(example.passed());
    for (const bool passed : {true, false}) {
        for (qsizetype i = 0; i < strings.size(); ++i) {
            const QString& s = strings[i];
            // The next string in the list, wrapping round at the end, so each string takes both
            // roles once.
            const QString& t = strings[(i + 1) % strings.size()];
            Outcome o = example;
            if (!passed) {
                o.LAST_ERROR = -1;
            }
            o.samples_pane = s;
            o.qc_pane = t;
            o.qc_marks[1][3] = s;
            o.no_ntc = passed;
            o.no_repetitions_pko = !passed;
            o.good_targets = {s, t};
            o.poor_targets = {t};
            o.source.path = s;
            o.source.sha256 = i % 2 == 0 ? std::optional<QString>(t) : std::nullopt;
            // Together with the checksum above, the first four rounds cover every pairing: i = 0
            // has a checksum and -1 bytes, 1 no checksum and 1000003, 2 a checksum and 2000006, 3
            // no checksum and -1.
            o.source.bytes = i % 3 == 0 ? -1 : i * 1000003;
            o.program = ProgramStamp{s, t, s + t};
            o.result_targets.push_back(s);
            o.result_rows.push_back(ResultRow{t, {s, t, QString()}});
            // A row with no cells follows one with three, so the writer has to take the length
            // from the row itself.
            o.result_rows.push_back(ResultRow{QString(), {}});
            // 4294967296 is 2^32, which a 32-bit integer would cut to 0. The second notice leaves
            // its lists empty.
            o.notices = {
                DataNotice{s, t, {1, 17, 4294967296}, {s, t}, true, {NoticeCell{s, t}, NoticeCell{t, s}}},
                DataNotice{t, s, {}, {}, false, {}}};
            o.qc_failures = {
                QcFailure{s, t, QcRule::NoPkoWell, {24.1, 35.8, 1e-7, 40.0, -0.0}, 1.5, 2.5, false},
                QcFailure{t, s, QcRule::PkoDcqOutOfRange, {}, -1.0, 8.25, true}};
            EXPECT_EQ(written_line(o), reference_line(o))
                << "string " << i << (passed ? " passed" : " failed");
        }
    }
}
