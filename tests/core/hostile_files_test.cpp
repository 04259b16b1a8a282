// Files that no instrument writes, loaded the way the window loads them: empty files, noise,
// other encodings, huge lines and tables, things that are not files at all. Each must end with
// the outcome the reading rules give and a clear message, and every load must leave the panes,
// the QC table and the run state in a state that holds together (load_invariants).
#include "core/catalogue.h"
#include "core/export_reader.h"
#include "core/pipeline.h"
#include "core/status.h"
#include "core/text.h"
#include "support/expected_messages.h"
#include "support/load_invariants.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace tamvero;

[[maybe_unused]] static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// ---------------------------------------------------------------------------------------------
// A small run that passes every check: PKO, NTC and two test samples on O, ex19 delX and L858R.
// S1 is called M on ex19 delX and P on L858R, S2 the other way round.

struct Row {
    const char* well;
    const char* sample;
    const char* target;
    const char* dye;
    const char* cq;
};

const std::vector<Row>& passing_rows() {
    static const std::vector<Row> rows = {
        {"A1", "PKO", "O", "FAM", "24.0"},
        {"A1", "PKO", "IPC", "VIC", "25.0"},
        {"A2", "PKO", "O", "FAM", "24.3"},
        {"A2", "PKO", "IPC", "VIC", "25.0"},
        {"A3", "PKO", "EGFR ex19 delX", "FAM", "30.0"},
        {"A3", "PKO", "IPC", "VIC", "25.0"},
        {"A4", "PKO", "EGFR ex19 delX", "FAM", "30.3"},
        {"A4", "PKO", "IPC", "VIC", "25.0"},
        {"A5", "PKO", "L858R", "FAM", "28.0"},
        {"A5", "PKO", "IPC", "VIC", "25.0"},
        {"A6", "PKO", "L858R", "FAM", "28.2"},
        {"A6", "PKO", "IPC", "VIC", "25.0"},
        {"A7", "NTC", "O", "FAM", "Undetermined"},
        {"A7", "NTC", "IPC", "VIC", "25.0"},
        {"A8", "NTC", "EGFR ex19 delX", "FAM", "Undetermined"},
        {"A8", "NTC", "IPC", "VIC", "25.0"},
        {"A9", "NTC", "L858R", "FAM", "NaN"},
        {"A9", "NTC", "IPC", "VIC", "25.0"},
        {"A10", "S1", "O", "FAM", "26.0"},
        {"A10", "S1", "IPC", "VIC", "25.0"},
        {"A11", "S1", "EGFR ex19 delX", "FAM", "29.0"},
        {"A11", "S1", "IPC", "VIC", "25.0"},
        {"A12", "S1", "L858R", "FAM", "35.0"},
        {"A12", "S1", "IPC", "VIC", "25.0"},
        {"B1", "S2", "O", "FAM", "26.1"},
        {"B1", "S2", "IPC", "VIC", "25.0"},
        {"B2", "S2", "EGFR ex19 delX", "FAM", "33.0"},
        {"B2", "S2", "IPC", "VIC", "25.0"},
        {"B3", "S2", "L858R", "FAM", "29.5"},
        {"B3", "S2", "IPC", "VIC", "25.0"},
    };
    return rows;
}

const QStringList kHeader = {QStringLiteral("Well"),        QStringLiteral("Sample Name"),
                             QStringLiteral("Target Name"), QStringLiteral("Task"),
                             QStringLiteral("Reporter"),    QStringLiteral("Cq")};

// How to write the run: the delimiter, the line end (cycled through when several are given),
// and a change to every cell.
struct Style {
    QChar delimiter = QLatin1Char('\t');
    QStringList line_ends = {QStringLiteral("\n")};
    std::function<QString(const QString&)> cell = [](const QString& c) { return c; };
    QStringList header = kHeader;
    bool leading_empty_cell = false; // as CFX96 software writes its lines
};

QString line_of(const QStringList& cells, const Style& style) {
    QStringList out;
    if (style.leading_empty_cell) {
        out.push_back(QString());
    }
    for (const QString& c : cells) {
        out.push_back(style.cell(c));
    }
    return out.join(style.delimiter);
}

QString row_line(const Row& r, const Style& style) {
    return line_of({QString::fromUtf8(r.well), QString::fromUtf8(r.sample), QString::fromUtf8(r.target),
                    QStringLiteral("UNKNOWN"), QString::fromUtf8(r.dye), QString::fromUtf8(r.cq)},
                   style);
}

QString passing_text(const Style& style = {}) {
    QString text;
    int line = 0;
    auto add = [&](const QString& l) { text += l + style.line_ends[line++ % style.line_ends.size()]; };
    add(line_of(style.header, style));
    for (const Row& r : passing_rows()) {
        add(row_line(r, style));
    }
    return text;
}

QByteArray utf8(const QString& s) {
    return s.toUtf8();
}

QByteArray utf16le(const QString& s) {
    QByteArray out;
    for (QChar c : s) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

QByteArray utf16be(const QString& s) {
    QByteArray out;
    for (QChar c : s) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xFF));
    }
    return out;
}

// Windows-1251 of a text of ASCII and the letters А..я.
QByteArray to_1251(const QString& s) {
    QByteArray out;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        EXPECT_TRUE(u < 0x80 || (u >= 0x410 && u <= 0x44F));
        out.append(char(u < 0x80 ? u : u - 0x410 + 0xC0));
    }
    return out;
}

// The CFX96 columns under the names the Russian software gives them.
Style russian_style() {
    Style s;
    s.header = {QStringLiteral("Лунка"),      QStringLiteral("Проба"), QStringLiteral("Мишень"),
                QStringLiteral("Содержимое"), QStringLiteral("Флуор"), QStringLiteral("Cq")};
    return s;
}

// Bytes from a fixed linear congruential sequence, the same on every run.
QByteArray noise(qsizetype size, bool allow_0x98) {
    QByteArray out(size, Qt::Uninitialized);
    std::uint32_t x = 20240531u;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        auto b = static_cast<unsigned char>(x >> 24);
        if (!allow_0x98 && b == 0x98) {
            b = 0x99;
        }
        out[i] = char(b);
    }
    if (allow_0x98) {
        out[size / 2] = char(0x98);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Expected outcomes.

// The panes after the file-name piece, as the user reads them.
struct PaneTexts {
    QString samples;
    QString qc;
};

PaneTexts no_header() {
    return {expected::kNoFields, expected::kNoFieldsQc};
}

PaneTexts read_failed() {
    return {expected::kReadFailed, expected::kCheckFile};
}

// A bad well id or a bad Cq: both read the same.
PaneTexts bad_export() {
    return {expected::kBadExport, expected::kCheckFile};
}

PaneTexts passed() {
    return {expected::kAnalysed,
            expected::passed(QStringLiteral("\"O\", \"EGFR ex19 delX\", \"EGFR ex21 L858R\""))};
}

PaneTexts nothing_read() {
    return {
        QStringLiteral("Данные об анализируемых образцах внесены некорректно: в поле «Имя мишени» (Target "
                       "Name) не указано название Мишени O и/или по анализируемому участку ДНК.\n\n"
                       "Данные о контрольном образце \"PKO\" внесены некорректно: внесите названия "
                       "контрольных образцов в ПЦР-файле в поле «Имя пробы» (Sample Name) согласно "
                       "инструкции по применению.\n\n") +
            expected::kAnalysed,
        expected::kQcFailedSpace};
}

struct Loaded {
    RunState rs;
    StringPanes panes;
    RecordingQcTable table;
};

// Loads the path as the window does, after a previous load left text and a drawing behind.
void load_path(Loaded& o, const QString& path) {
    o.panes.samples = QStringLiteral("left over\n\n");
    o.panes.qc = QStringLiteral("left over\n\n");
    load(o.rs, path, o.panes, o.table);
}

// The panes hold the file-name message, then these texts; the run state and the drawing hold
// together.
void expect_outcome(const Loaded& o, const QString& path, int last_error, const PaneTexts& texts) {
    EXPECT_EQ(o.rs.LAST_ERROR, last_error);
    EXPECT_EQ(o.panes.samples, expected::file_loaded(path) + texts.samples);
    EXPECT_EQ(o.panes.qc, texts.qc);
    for (const std::string& v : load_invariant_violations(o.rs, o.panes, o.table)) {
        ADD_FAILURE() << v;
    }
}

// The calls of the passing run, under the name that S1 was given.
void expect_passing_calls(const Loaded& o, const QString& s1 = QStringLiteral("S1")) {
    const auto marks = [&](const QString& sample) {
        const auto it = o.rs.sample_target_result_dict.find(sample);
        return it == o.rs.sample_target_result_dict.end() ? TargetMarks{} : it->second;
    };
    const TargetMarks first = marks(s1);
    const TargetMarks second = marks(QStringLiteral("S2"));
    EXPECT_EQ(first, (TargetMarks{{QStringLiteral("O"), QC_FAILURE},
                                  {QStringLiteral("EGFREX19DELX"), QC_MUT},
                                  {QStringLiteral("EGFREX21L858R"), QC_REF}}));
    EXPECT_EQ(second, (TargetMarks{{QStringLiteral("O"), QC_FAILURE},
                                   {QStringLiteral("EGFREX19DELX"), QC_REF},
                                   {QStringLiteral("EGFREX21L858R"), QC_MUT}}));
}

// ---------------------------------------------------------------------------------------------
// The table of hostile files.

struct HostileCase {
    const char* name;      // test name
    const char* file_name; // decides the delimiter: TAB for .txt, comma otherwise
    std::function<QByteArray()> bytes;
    int last_error;
    std::function<PaneTexts()> messages; // after the file-name message
    bool calls_passing_run = false;
};

// Shown as its name, not as the bytes of the struct.
[[maybe_unused]] void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

const QString kMega10 = QString(10 * 1024 * 1024, QLatin1Char('A'));

Style comma_style(bool leading_empty_cell = false) {
    Style s;
    s.delimiter = QLatin1Char(',');
    s.leading_empty_cell = leading_empty_cell;
    return s;
}

// The passing run with one text replaced.
QString passing_with(const QString& from, const QString& to) {
    QString text = passing_text();
    text.replace(from, to);
    return text;
}

QString header_repeated() {
    Style style;
    return passing_text() + line_of(kHeader, style) + QLatin1Char('\n') +
           passing_text().section(QLatin1Char('\n'), 1);
}

QString million_columns() {
    QString header = kHeader.join(QLatin1Char('\t'));
    header.reserve(header.size() + 2'000'000);
    for (int i = 0; i < 1'000'000; ++i) {
        header += QStringLiteral("\tx");
    }
    return header + QLatin1Char('\n') + passing_text().section(QLatin1Char('\n'), 1);
}

// The passing run, then a million rows of the passive reference dye of the same wells: each is a
// data row (its well id is checked), and each is skipped for its channel.
QByteArray million_rows() {
    QByteArray out = utf8(passing_text());
    const QByteArray rox = "A1\tPKO\tO\tUNKNOWN\tROX\t12.5\n";
    out.reserve(out.size() + rox.size() * 1'000'000);
    for (int i = 0; i < 1'000'000; ++i) {
        out += rox;
    }
    return out;
}

// The passing run's rows over and over, 100 020 rows: every later row of a well and channel
// replaces the earlier one with the same values.
QByteArray repeated_wells() {
    const QByteArray body = utf8(passing_text().section(QLatin1Char('\n'), 1));
    const qsizetype copies = 100'000 / qsizetype(passing_rows().size()) + 1;
    QByteArray out = utf8(kHeader.join(QLatin1Char('\t')) + QLatin1Char('\n'));
    out.reserve(out.size() + body.size() * copies);
    for (qsizetype i = 0; i < copies; ++i) {
        out += body;
    }
    return out;
}

const std::vector<HostileCase>& hostile_cases() {
    static const std::vector<HostileCase> cases = {
        // An empty file decodes as UTF-8 and has no header line.
        {"Empty", "run.txt", [] { return QByteArray(); }, NO_ALL_FIELDS_OR_WRONG_FILE_ERROR, no_header},
        {"OneAsciiByte", "run.txt", [] { return QByteArray("x"); }, NO_ALL_FIELDS_OR_WRONG_FILE_ERROR,
         no_header},
        // 0xFF is no UTF-8 but is the letter я in Windows-1251.
        {"OneByteFF", "run.csv", [] { return QByteArray(1, char(0xFF)); }, NO_ALL_FIELDS_OR_WRONG_FILE_ERROR,
         no_header},
        // 0x98 is neither UTF-8 on its own nor a Windows-1251 character.
        {"OneByte98", "run.txt", [] { return QByteArray(1, char(0x98)); }, NOT_YET_ANALYZED, read_failed},
        {"OnlyLineEnds", "run.txt", [] { return QByteArray("\r\n\n\r\r\n\n\n\r").repeated(1000); },
         NO_ALL_FIELDS_OR_WRONG_FILE_ERROR, no_header},
        {"NoiseDecodedAs1251", "run.txt", [] { return noise(64 * 1024, false); },
         NO_ALL_FIELDS_OR_WRONG_FILE_ERROR, no_header},
        {"NoiseWith98", "run.csv", [] { return noise(64 * 1024, true); }, NOT_YET_ANALYZED, read_failed},
        // UTF-16 of an ASCII export: the NUL halves are no word characters, so the header cells
        // still normalise to their names, but the first data row's well id carries NULs.
        // Without a BOM the text is valid UTF-8. A BOM (FF FE or FE FF) is no UTF-8 and decodes
        // as Windows-1251 "яю" or "юя": harmless in the empty first cell of a CFX96 line, fatal
        // to the header line when it sticks to "Well".
        {"Utf16LeWithoutBom", "run.txt", [] { return utf16le(passing_text()); }, WRONG_WELL_ID_READ_ERROR,
         bad_export},
        {"Utf16LeWithBomCfx", "run.csv",
         [] { return QByteArray("\xFF\xFE") + utf16le(passing_text(comma_style(true))); },
         WRONG_WELL_ID_READ_ERROR, bad_export},
        {"Utf16BeWithBomAbi", "run.txt", [] { return QByteArray("\xFE\xFF") + utf16be(passing_text()); },
         NO_ALL_FIELDS_OR_WRONG_FILE_ERROR, no_header},
        // The Cyrillic т of "Cт" becomes the bytes 42 04 ("B" and a control character): no Cq
        // column, no header line.
        {"Utf16LeCyrillicHeader", "run.txt",
         [] {
             Style s;
             s.header[5] = QStringLiteral("C\u0442");
             return QByteArray("\xFF\xFE") + utf16le(passing_text(s));
         },
         NO_ALL_FIELDS_OR_WRONG_FILE_ERROR, no_header},
        // Russian CFX96 column names in Windows-1251 read as such; the same file in UTF-8 cut in
        // the middle of a character is no UTF-8 any more, decodes as Windows-1251 mojibake, and
        // none of its column names survives.
        {"Windows1251Russian", "run.txt", [] { return to_1251(passing_text(russian_style())); }, SUCCESS,
         passed, true},
        {"Utf8RussianCutInACharacter", "run.txt",
         [] { return utf8(passing_text(russian_style())) + utf8(QStringLiteral("Л")).left(1); },
         NO_ALL_FIELDS_OR_WRONG_FILE_ERROR, no_header},
        // A NUL is an ordinary character of a cell: in a sample name it is part of the name, in
        // a Cq it makes the number unreadable, in a header cell normalisation drops it.
        {"NulInSampleName", "run.txt",
         [] { return utf8(passing_with("\tS1\t", QStringLiteral("\tS\u00001\t"))); }, SUCCESS, passed, true},
        {"NulInCq", "run.txt",
         [] { return utf8(passing_with("\t24.0\n", QStringLiteral("\t24.\u00000\n"))); },
         WRONG_CQ_READED_ERROR, bad_export},
        {"NulInHeaderName", "run.txt",
         [] { return utf8(passing_with("Reporter", QStringLiteral("Rep\u0000orter"))); }, SUCCESS, passed,
         true},
        // A character beyond the BMP: no word character, so "EGFR 😀" leaves nothing to name a
        // target; the text is quoted back whole.
        {"EmojiTargetName", "run.txt",
         [] {
             return utf8(passing_with(
                 // Only the FAM row of S2 on L858R; its VIC row keeps IPC.
                 "B3\tS2\tL858R", QStringLiteral("B3\tS2\tEGFR \U0001F600")));
         },
         WRONG_TARGET_FOUND_ERROR,
         [] {
             return PaneTexts{
                 QStringLiteral("Данные об анализируемых образцах внесены некорректно: в поле «Имя мишени» "
                                "(Target Name) указано \"EGFR \U0001F600\" по одному из каналов. Внесите "
                                "названия Мишеней в ПЦР-файле в поле «Имя мишени» (Target Name) согласно "
                                "инструкции по применению.\n\n"),
                 expected::kQcFailed};
         }},
        {"LongLineAlone", "run.txt", [] { return utf8(kMega10); }, NO_ALL_FIELDS_OR_WRONG_FILE_ERROR,
         no_header},
        // A last line of one cell is no data row: skipped.
        {"LongLineAfterRun", "run.txt", [] { return utf8(passing_text() + kMega10); }, SUCCESS, passed, true},
        // The header line names every field; the data rows have six cells, not a million and
        // six, so none is read.
        {"MillionColumnsInHeader", "run.txt", [] { return utf8(million_columns()); }, QC_COMMON_ERROR,
         nothing_read},
        {"MillionRows", "run.txt", million_rows, SUCCESS, passed, true},
        {"RepeatedWells", "run.txt", repeated_wells, SUCCESS, passed, true},
        // A header line later in the file has the header's cell count, so it is a data row
        // whose well id is "Well".
        {"HeaderRepeated", "run.txt", [] { return utf8(header_repeated()); }, WRONG_WELL_ID_READ_ERROR,
         bad_export},
        // Quotation marks are ordinary characters: the header cells normalise to their names,
        // the well id "A1" with its quotes is no well id.
        {"EveryCellQuoted", "run.csv",
         [] {
             Style s = comma_style();
             s.cell = [](const QString& c) { return QLatin1Char('"') + c + QLatin1Char('"'); };
             return utf8(passing_text(s));
         },
         WRONG_WELL_ID_READ_ERROR, bad_export},
        // The BOM decodes as U+FEFF at the start of the first cell; normalisation drops it.
        {"BomBeforeHeader", "run.txt", [] { return QByteArray("\xEF\xBB\xBF") + utf8(passing_text()); },
         SUCCESS, passed, true},
        {"BomBeforeHeaderCsv", "run.csv",
         [] { return QByteArray("\xEF\xBB\xBF") + utf8(passing_text(comma_style())); }, SUCCESS, passed,
         true},
        // LF, CR LF, CR and LF CR (which leaves an empty line) in turn.
        {"MixedLineEnds", "run.txt",
         [] {
             Style s;
             s.line_ends = {QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\r"),
                            QStringLiteral("\n\r")};
             return utf8(passing_text(s));
         },
         SUCCESS, passed, true},
    };
    return cases;
}

class HostileFile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, EndsWithItsOutcomeAndMessage) {
    const HostileCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QString::fromUtf8(c.file_name));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray bytes = c.bytes();
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    Loaded o;
    load_path(o, path);
    expect_outcome(o, path, c.last_error, c.messages());
    if (c.calls_passing_run) {
        expect_passing_calls(o, QString::fromUtf8(c.name) == QLatin1String("NulInSampleName")
                                    ? QStringLiteral("S\u00001")
                                    : QStringLiteral("S1"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFile, ::testing::ValuesIn(hostile_cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Small files in the shapes that instrument software and spreadsheets really write
// (tests/data/hostile/), with the outcome the reading rules give each.

TEST(HostileRealShapes, EndWithTheirOutcome) {
    struct Case {
        const char* file;
        int last_error;
        PaneTexts messages;
    };
    const std::vector<Case> cases = {
        // CFX Maestro duplex export: a leading empty column, FAM and VIC rows, the Target column
        // left empty: the first FAM row ends the read.
        {"cfx_duplex_empty_target.csv",
         TARGET_NAME_EMPTY_ERROR,
         {"Данные об анализируемых образцах внесены некорректно: внесите названия Мишеней в ПЦР-файле в поле "
          "«Имя мишени» (Target Name) согласно инструкции по применению.\n\n",
          expected::kQcFailed}},
        // QuantStudio "Results" export: the Ct column is headed CT in Latin letters, which names
        // no field; Target Name and Task stand twice.
        {"quantstudio_ct_column.txt", NO_ALL_FIELDS_OR_WRONG_FILE_ERROR, no_header()},
        // StepOnePlus results saved by a spreadsheet as CSV UTF-8: BOM, key,value lines, a padded
        // empty row, CR LF, the Cyrillic т of "Cт".
        {"steponeplus_bom_preamble_crlf.csv", SUCCESS, passed()},
        // Windows-1251 (0x99 is ™), and a blank row after the wells padded to the header's width:
        // a data row with an empty well id.
        {"padded_blank_row_after_wells_1251.csv", WRONG_WELL_ID_READ_ERROR, bad_export()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = QStringLiteral(TAMVERO_TEST_DATA "/hostile/") + QString::fromUtf8(c.file);
        ASSERT_TRUE(QFileInfo::exists(path));
        Loaded o;
        load_path(o, path);
        expect_outcome(o, path, c.last_error, c.messages);
        if (c.last_error == SUCCESS) {
            expect_passing_calls(o);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Paths that are no readable file by the time the read starts.

TEST(HostilePath, VanishedFileFailsTheRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("gone.txt"));
    Loaded o;
    load_path(o, path);
    expect_outcome(o, path, NOT_YET_ANALYZED, read_failed());
    EXPECT_EQ(o.rs.load_dir, dir.path()); // remembered even though the read failed
}

TEST(HostilePath, FolderFailsTheRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("folder.txt"));
    ASSERT_TRUE(QDir().mkdir(path));
    Loaded o;
    load_path(o, path);
    expect_outcome(o, path, NOT_YET_ANALYZED, read_failed());
}

TEST(HostilePath, UnreadableFileFailsTheRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("locked.txt"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(utf8(passing_text()));
    }
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
    if (QFile probe(path); probe.open(QIODevice::ReadOnly)) {
        GTEST_SKIP() << "this user reads files without read permission";
    }
    Loaded o;
    load_path(o, path);
    expect_outcome(o, path, NOT_YET_ANALYZED, read_failed());
}

// A device is no export either; /dev/null would read as an empty file, /dev/zero would never end.
TEST(HostilePath, DeviceFailsTheRead) {
    if (!QFileInfo::exists(QStringLiteral("/dev/null"))) {
        GTEST_SKIP() << "no /dev/null here";
    }
    const QString path = QStringLiteral("/dev/null");
    Loaded o;
    load_path(o, path);
    expect_outcome(o, path, NOT_YET_ANALYZED, read_failed());
}

// A named pipe with a .txt name: opening it would wait for a writer. A writer thread stands by
// with a passing export, so that a reader that opens the pipe gets that export and an end of
// file instead of hanging; the read must refuse the pipe all the same. Once the load is done the
// test opens the pipe itself, which lets the writer go.
TEST(HostilePath, NamedPipeFailsTheRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pipe.txt"));
    const QByteArray native = QFile::encodeName(path);
    ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
    const QByteArray content = utf8(passing_text());
    // The load opens the pipe without waiting and closes it again at once: the writer, let in by
    // that open, may then write to a pipe nobody reads, which must fail its write, not end the
    // test's process by SIGPIPE.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
    std::thread writer([&] {
        const int fd = ::open(native.constData(), O_WRONLY);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t written =
                ::write(fd, content.constData(), std::size_t(content.size()));
            ::close(fd);
        }
    });
    Loaded o;
    load_path(o, path);
    const int release = ::open(native.constData(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (release >= 0) {
        ::close(release);
    }
    ::sigaction(SIGPIPE, &before, nullptr);
    expect_outcome(o, path, NOT_YET_ANALYZED, read_failed());
}

// A failed read after a successful one leaves nothing of the first behind.
TEST(HostilePath, FailedReadAfterPassingRunClearsTheResults) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("run.txt"));
    {
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(utf8(passing_text()));
    }
    Loaded o;
    load_path(o, good);
    ASSERT_EQ(o.rs.LAST_ERROR, SUCCESS);
    const QString gone = dir.filePath(QStringLiteral("gone.txt"));
    load(o.rs, gone, o.panes, o.table);
    expect_outcome(o, gone, NOT_YET_ANALYZED, read_failed());
    EXPECT_TRUE(o.rs.d_res.empty());
    EXPECT_TRUE(o.rs.sample_target_result_dict.empty());
    EXPECT_TRUE(o.rs.good_targets_list.empty());
}

// ---------------------------------------------------------------------------------------------
// The invariants themselves: each broken outcome of a passing load is caught, so a fuzzer run
// that finds nothing means something.

TEST(LoadInvariants, CatchBrokenOutcomes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("run.txt"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(utf8(passing_text()));
    }
    Loaded good;
    load_path(good, path);
    ASSERT_EQ(good.rs.LAST_ERROR, SUCCESS);
    ASSERT_TRUE(load_invariant_violations(good.rs, good.panes, good.table).empty());

    struct Breakage {
        const char* what;
        std::function<void(Loaded&)> apply;
        const char* caught_as; // part of the violation text
    };
    const std::vector<Breakage> breakages = {
        {"final verdict lost", [](Loaded& o) { o.panes.qc.clear(); }, "final verdict"},
        {"verdict names a target that failed", [](Loaded& o) { o.rs.good_targets_list.pop_back(); },
         "final verdict"},
        {"a warning left as the outcome", [](Loaded& o) { o.rs.LAST_ERROR = PURE_SAMPLE_TARGET_PAIR_BY_IPC; },
         "not a load outcome"},
        {"failure code without its message",
         [](Loaded& o) {
             o.rs.LAST_ERROR = WRONG_WELL_ID_READ_ERROR;
             o.table.draw_clean();
         },
         "message of LAST_ERROR"},
        {"failure with the result table", [](Loaded& o) { o.rs.LAST_ERROR = QC_COMMON_ERROR; }, "not clean"},
        {"Cyrillic Р as a call",
         [](Loaded& o) {
             o.rs.sample_target_result_dict[QStringLiteral("S1")][QStringLiteral("EGFREX19DELX")] =
                 QStringLiteral("\u0420");
         },
         "not one of the four marks"},
        {"call on a target the sample never had",
         [](Loaded& o) {
             o.rs.sample_target_result_dict[QStringLiteral("S1")][QStringLiteral("EGFREX20T790M")] = QC_MUT;
         },
         "could not be called"},
        {"call on a control sample",
         [](Loaded& o) {
             o.rs.sample_target_result_dict[SAMPLE_PKO][QStringLiteral("EGFREX19DELX")] = QC_REF;
         },
         "could not be called"},
        {"flag without its warning", [](Loaded& o) { o.rs.NO_NTC_OCCURRED = true; }, "NO_NTC_OCCURRED"},
        {"target twice in the passed list", [](Loaded& o) { o.rs.good_targets_list.push_back(TARGET_O); },
         "catalogue order"},
        {"O among the failed targets", [](Loaded& o) { o.rs.poor_targets_set.insert(TARGET_O); }, "holds O"},
        {"QC table out of step with the marks",
         [](Loaded& o) { o.rs.qc_tagert_result_dict[SAMPLE_NTC][TARGET_O] = QC_FAILURE; }, "QC table"},
        {"half a piece in a pane", [](Loaded& o) { o.panes.samples.chop(1); }, "two line breaks"},
        {"pane left writable", [](Loaded& o) { o.panes.qc_read_only = false; }, "writable"},
        {"a well id the reader refuses",
         [](Loaded& o) {
             const WellRecord copy = o.rs.d_res.begin()->value;
             o.rs.d_res[QStringLiteral("I1")] = copy;
         },
         "well-id rule"},
    };
    for (const Breakage& b : breakages) {
        SCOPED_TRACE(b.what);
        Loaded o;
        load_path(o, path);
        b.apply(o);
        const std::vector<std::string> found = load_invariant_violations(o.rs, o.panes, o.table);
        const bool caught = std::any_of(found.begin(), found.end(), [&](const std::string& v) {
            return v.find(b.caught_as) != std::string::npos;
        });
        EXPECT_TRUE(caught) << "violations found: " << found.size();
    }
}

// ---------------------------------------------------------------------------------------------
// The fuzzer's seeds, the files above and every input the fuzzers ever broke the program with:
// under either delimiter, loaded twice, each load keeps the invariants and both loads agree.

std::vector<QString> regression_inputs() {
    std::vector<QString> files;
    for (const char* folder : {TAMVERO_TEST_DATA "/hostile", TAMVERO_SOURCE_DIR "/fuzz/corpus"}) {
        QDirIterator it(QString::fromUtf8(folder), QDir::Files);
        while (it.hasNext()) {
            files.push_back(it.next());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(HostileRegression, SeedsAndFindingsKeepTheInvariants) {
    const std::vector<QString> files = regression_inputs();
    ASSERT_FALSE(files.empty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString& source : files) {
        QFile in(source);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << source.toStdString();
        const QByteArray bytes = in.readAll();
        for (const char* name : {"export.txt", "export.csv"}) {
            SCOPED_TRACE(QFileInfo(source).fileName().toStdString() + " as " + name);
            const QString path = dir.filePath(QString::fromUtf8(name));
            {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(bytes);
            }
            // The reader's two roads: the file's bytes line by line, the whole decoded text.
            {
                RunState by_file;
                RunState by_text;
                std::string file_reports;
                std::string text_reports;
                const auto file_record = read_data_file(by_file, path, [&](const StatusRecord& r) {
                    file_reports += status_record_fingerprint(r) + '\n';
                });
                const std::optional<QString> text = decode_export(bytes);
                if (text) {
                    const auto text_record =
                        egfr_csv_reader(by_text, *text, delimiter_for_path(path), [&](const StatusRecord& r) {
                            text_reports += status_record_fingerprint(r) + '\n';
                        });
                    ASSERT_EQ(file_record.has_value(), text_record.has_value());
                    if (file_record) {
                        EXPECT_EQ(status_record_fingerprint(*file_record),
                                  status_record_fingerprint(*text_record));
                    }
                    EXPECT_EQ(file_reports, text_reports);
                    EXPECT_EQ(reader_state_fingerprint(by_file), reader_state_fingerprint(by_text));
                } else {
                    EXPECT_FALSE(file_record.has_value());
                }
            }
            std::string first;
            for (int round = 0; round < 2; ++round) {
                Loaded o;
                load_path(o, path);
                for (const std::string& v : load_invariant_violations(o.rs, o.panes, o.table)) {
                    ADD_FAILURE() << v;
                }
                const std::string print = load_outcome_fingerprint(o.rs, o.panes, o.table);
                if (round == 0) {
                    first = print;
                } else {
                    EXPECT_EQ(print, first) << "loading the same bytes twice gave different outcomes";
                }
            }
        }
    }
}

} // namespace
