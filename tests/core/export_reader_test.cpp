#include "core/catalogue.h"
#include "core/export_reader.h"
#include "core/panes.h"
#include "core/run_state.h"
#include "core/status.h"
#include "core/text.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <ostream>
#include <vector>

using namespace tamvero;

[[maybe_unused]] static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QString kDash = QStringLiteral("\u2014"); // —
const QString kFail = QStringLiteral("Н/О");

QString data_path(const char* name) {
    return QStringLiteral(TAMVERO_TEST_DATA "/reader/") + QString::fromUtf8(name);
}

struct Read {
    std::optional<StatusRecord> result;
    std::vector<StatusRecord> reported;
    RunState rs;

    int code() const { return result ? result->error : -1000; }
    std::vector<int> reported_codes() const {
        std::vector<int> out;
        for (const auto& r : reported) {
            out.push_back(r.error);
        }
        return out;
    }
    const WellRecord* well(const char* id) const { return rs.d_res.find(QString::fromUtf8(id)); }
    // A well's FAM or VIC entry; null when the well or the entry is missing.
    const ChannelEntry* fam(const char* id) const {
        const WellRecord* w = well(id);
        return w ? w->channel(FAM) : nullptr;
    }
    const ChannelEntry* vic(const char* id) const {
        const WellRecord* w = well(id);
        return w ? w->channel(HEX) : nullptr;
    }
    std::vector<QString> well_ids() const { return rs.d_res.keys(); }
};

Read read_path(const QString& path) {
    Read r;
    r.result = read_data_file(r.rs, path, [&r](const StatusRecord& rec) { r.reported.push_back(rec); });
    return r;
}

// Writes the bytes to a file of the given name in a fresh folder and reads it.
Read read_bytes(const QByteArray& bytes, const QString& name = QStringLiteral("run.csv")) {
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    return read_path(path);
}

// One well of a CFX96 export: its FAM row and its VIC (IPC) row.
struct Well {
    const char* id;
    const char* target;
    const char* sample;
    const char* fam_cq;
};

const char* const kCfxHeader = ",Well,Fluor,Target,Content,Sample,Cq";

QByteArray cfx_row(const char* well, const char* fluor, const char* target, const char* sample,
                   const char* cq) {
    return QByteArray(",") + well + "," + fluor + "," + target + ",Unkn," + sample + "," + cq + "\n";
}

QByteArray cfx_wells(const std::vector<Well>& wells) {
    QByteArray out;
    for (const auto& w : wells) {
        out += cfx_row(w.id, "FAM", w.target, w.sample, w.fam_cq);
        out += cfx_row(w.id, "VIC", "IPC", w.sample, "25.0");
    }
    return out;
}

// A run that passes the reader: PKO, NTC and one test sample on O and EGFR ex19 delX.
std::vector<Well> passing_wells() {
    return {
        {"A01", "O", "PKO", "22.0"}, {"A02", "EGFR ex19 delX", "PKO", "28.0"},
        {"B01", "O", "NTC", "NaN"},  {"B02", "EGFR ex19 delX", "NTC", "NaN"},
        {"C01", "O", "S1", "23.0"},  {"C02", "EGFR ex19 delX", "S1", "NaN"},
    };
}

QByteArray cfx_file(const std::vector<Well>& wells, const QByteArray& extra_rows = {}) {
    return QByteArray(kCfxHeader) + "\n" + cfx_wells(wells) + extra_rows;
}

const QString kFieldLabels =
    QStringLiteral("\"Лунка\" (Well), \"Флуорофор\" (Fluorophore/Reporter), \"Имя пробы\" (Sample Name), "
                   "\"Имя мишени\" (Target Name), \"Cq\"/\"C\u0442\"");

} // namespace

// ---------------------------------------------------------------------------------------------
// The three export kinds, as fixture files.

TEST(ExportReader, Abi7500ExportWithResultsPreamble) {
    const Read r = read_path(data_path("abi7500_results.txt"));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.code(), SUCCESS);
    EXPECT_TRUE(r.reported.empty());
    EXPECT_EQ(r.well_ids(), (std::vector<QString>{"A1", "A2", "B1", "B2", "C1", "C2"}));
    EXPECT_EQ(r.rs.all_samples_set, (NameSet{"NTC", "PKO", "Patient 17"}));
    EXPECT_EQ(r.rs.fam_targets_set, (NameSet{"EGFREX19DELX", "O"}));

    const WellRecord* a1 = r.well("A1");
    ASSERT_TRUE(a1);
    ASSERT_TRUE(a1->channel(FAM) && a1->channel(HEX));
    EXPECT_EQ(a1->SAMPLE, "PKO");
    EXPECT_EQ(a1->fam().target, "O");
    EXPECT_DOUBLE_EQ(a1->fam().cq, 22.51); // decimal comma in a tab-separated file
    EXPECT_EQ(a1->vic().target, "IPC");
    const ChannelEntry* fam_b1 = r.fam("B1");
    ASSERT_TRUE(fam_b1);
    EXPECT_DOUBLE_EQ(fam_b1->cq, 255.0); // Undetermined
    EXPECT_EQ(a1->channels.size(), 2);

    EXPECT_EQ(r.rs.qc_tagert_result_dict.at("NTC").at("O"), kFail);
    EXPECT_EQ(r.rs.qc_tagert_result_dict.at("NTC").at("EGFREX20INS"), kDash);
    EXPECT_EQ(r.rs.qc_tagert_result_dict.at("NTC").size(), 9u);
    EXPECT_EQ(r.rs.sample_target_result_dict.at("Patient 17"),
              (TargetMarks{{"EGFREX19DELX", kFail}, {"O", kFail}}));
    EXPECT_FALSE(r.rs.NO_NTC_OCCURRED);
}

TEST(ExportReader, Cfx96EnglishExportWithLeadingEmptyColumn) {
    const Read r = read_path(data_path("cfx96_english.csv"));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.code(), SUCCESS);
    EXPECT_EQ(r.well_ids(), (std::vector<QString>{"A01", "A02", "B01", "B02", "C01", "C02"}));
    EXPECT_EQ(r.rs.fam_targets_set, (NameSet{"EGFREX20T790M", "O"}));
    EXPECT_EQ(r.rs.all_samples_set, (NameSet{"NTC", "PKO", "S-01"}));
    const ChannelEntry* fam_c02 = r.fam("C02");
    ASSERT_TRUE(fam_c02);
    EXPECT_DOUBLE_EQ(fam_c02->cq, 33.02);
    const ChannelEntry* fam_b02 = r.fam("B02");
    ASSERT_TRUE(fam_b02);
    EXPECT_DOUBLE_EQ(fam_b02->cq, 255.0);
    EXPECT_EQ(fam_c02->target, "EGFREX20T790M");
}

TEST(ExportReader, Cfx96RussianExportInWindows1251) {
    EXPECT_EQ(export_kind_of_line(QStringLiteral("\tЛунка\tФлуор\tМишень\tСодержимое\tПроба\tCq"),
                                  QLatin1Char('\t')),
              DeviceId::CFX_96_RUS);
    const Read r = read_path(data_path("cfx96_russian_cp1251.txt"));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.code(), SUCCESS);
    EXPECT_EQ(r.rs.fam_targets_set, (NameSet{"EGFREX21L858R", "O"})); // Cyrillic О names O
    EXPECT_EQ(r.rs.all_samples_set, (NameSet{"NTC", "PKO", "Иванов И.И."}));
    const WellRecord* well_c01 = r.well("C01");
    ASSERT_TRUE(well_c01);
    EXPECT_EQ(well_c01->SAMPLE, "Иванов И.И.");
    const ChannelEntry* fam_c02 = r.fam("C02");
    ASSERT_TRUE(fam_c02);
    EXPECT_DOUBLE_EQ(fam_c02->cq, 31.05);
    const ChannelEntry* fam_b01 = r.fam("B01");
    ASSERT_TRUE(fam_b01);
    EXPECT_DOUBLE_EQ(fam_b01->cq, 255.0); // N/A
}

TEST(ExportReader, ReadingDecodedTextAgreesWithReadingTheFile) {
    // read_data_file decodes line by line; egfr_csv_reader walks a text decoded whole.
    for (const char* name : {"abi7500_results.txt", "cfx96_english.csv", "cfx96_russian_cp1251.txt"}) {
        SCOPED_TRACE(name);
        const Read by_file = read_path(data_path(name));
        QFile f(data_path(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const std::optional<QString> text = decode_export(f.readAll());
        ASSERT_TRUE(text);
        RunState rs;
        const auto by_text = egfr_csv_reader(rs, *text, delimiter_for_path(data_path(name)), {});
        ASSERT_TRUE(by_file.result);
        ASSERT_TRUE(by_text);
        EXPECT_EQ(by_text->error, by_file.code());
        EXPECT_EQ(rs.d_res.keys(), by_file.well_ids());
        EXPECT_EQ(rs.all_samples_set, by_file.rs.all_samples_set);
        for (const QString& id : rs.d_res.keys()) {
            SCOPED_TRACE(id.toStdString());
            const WellRecord* from_text = rs.d_res.find(id);
            const WellRecord* from_file = by_file.rs.d_res.find(id);
            ASSERT_TRUE(from_text && from_file);
            ASSERT_TRUE(from_text->channel(FAM) && from_file->channel(FAM));
            EXPECT_EQ(from_text->fam().cq, from_file->fam().cq);
        }
    }
}

TEST(ExportReader, ExportKindOfCandidateLines) {
    struct Case {
        const char* line;
        DeviceId kind;
    };
    const std::vector<Case> cases = {
        {"Well,Sample Name,Target Name,Reporter,Cт", DeviceId::ABI_7500},
        {",Well,Fluor,Target,Sample,Cq", DeviceId::CFX_96},
        {"Лунка,Флуор,Мишень,Проба,Cq", DeviceId::CFX_96_RUS},
        {"Fluor,Reporter,Лунка,x,y", DeviceId::ABI_7500}, // Reporter wins, then Fluor
        {"Лунка,Fluor,x,y,z", DeviceId::CFX_96},
        {"Well,Sample,Target,Dye,Cq", DeviceId::None},
        {"Well,Fluor,Target,Cq", DeviceId::None}, // fewer than five cells
    };
    for (const auto& c : cases) {
        EXPECT_EQ(export_kind_of_line(QString::fromUtf8(c.line), QLatin1Char(',')), c.kind) << c.line;
    }
    EXPECT_EQ(export_kind_of_line(QStringLiteral("\uFEFFReporter,a,b,c,d"), QLatin1Char(',')),
              DeviceId::ABI_7500);
}

// ---------------------------------------------------------------------------------------------
// Decoding and line ends.

TEST(ExportReader, UnreadableFilesFailTheRead) {
    EXPECT_FALSE(read_path(data_path("cp1251_with_0x98.csv")).result);
    EXPECT_FALSE(read_path(data_path("no_such_file.csv")).result);
    EXPECT_FALSE(read_path(QStringLiteral(TAMVERO_TEST_DATA "/reader")).result); // a folder
    EXPECT_FALSE(read_bytes(cfx_file(passing_wells()) + "\x98").result);
}

TEST(ExportReader, EncodingsAndLineEndsReadTheSame) {
    const QByteArray lf = cfx_file(passing_wells());
    QByteArray cr = lf;
    cr.replace('\n', '\r');
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    QByteArray mixed = lf;
    mixed.replace("\n,B", "\r\n,B");
    mixed.replace("\n,C", "\r,C");
    QByteArray cp1251 = lf;
    cp1251.replace("S1", "\xCF\xE0\xF6\xE8\xE5\xED\xF2"); // "Пациент" in Windows-1251
    const QByteArray utf8 = QByteArray(lf).replace("S1", "Пациент");

    struct Case {
        const char* name;
        QByteArray bytes;
        const char* sample;
    };
    const std::vector<Case> cases = {
        {"LF", lf, "S1"},
        {"CR", cr, "S1"},
        {"CR LF", crlf, "S1"},
        {"mixed", mixed, "S1"},
        {"BOM", QByteArray("\xEF\xBB\xBF") + lf, "S1"}, // the BOM is dropped from the header cell
        {"no line end at the end", lf.chopped(1), "S1"},
        {"Windows-1251", cp1251, "Пациент"},
        {"UTF-8", utf8, "Пациент"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read_bytes(c.bytes);
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.code(), SUCCESS);
        EXPECT_EQ(r.rs.d_res.size(), 6u);
        const WellRecord* well_c01 = r.well("C01");
        ASSERT_TRUE(well_c01);
        EXPECT_EQ(well_c01->SAMPLE, QString::fromUtf8(c.sample));
        const ChannelEntry* vic_c02 = r.vic("C02");
        ASSERT_TRUE(vic_c02);
        EXPECT_DOUBLE_EQ(vic_c02->cq, 25.0);
    }
}

TEST(ExportReader, OnlyLfCrAndCrLfEndLines) {
    // NEL, LS, PS, VT, FF and the information separators are ordinary characters inside a line:
    // the header stays one line, so it keeps all its cells.
    for (const char* sep : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "\x0B", "\x0C", "\x1C", "\x1E"}) {
        SCOPED_TRACE(QByteArray(sep).toHex().toStdString());
        const QByteArray bytes =
            QByteArray(",Well,Fluor,Target,") + sep + "Content,Sample,Cq\n" + cfx_wells(passing_wells());
        const Read r = read_bytes(bytes);
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.code(), SUCCESS);
    }
    // A sample cell holding NEL at its end: NEL is white space, trimmed away, not a line end.
    const Read r = read_bytes(cfx_file(passing_wells(), cfx_row("D01", "FAM", "O", "S2\xC2\x85", "24") +
                                                            cfx_row("D01", "VIC", "IPC", "S2", "25")));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.code(), SUCCESS);
    const WellRecord* well_d01 = r.well("D01");
    ASSERT_TRUE(well_d01);
    EXPECT_EQ(well_d01->SAMPLE, "S2");
}

TEST(ExportReader, DelimiterFollowsTheFileName) {
    QByteArray tabbed = cfx_file(passing_wells());
    tabbed.replace(',', '\t');
    EXPECT_EQ(read_bytes(tabbed, "run.TXT").code(), SUCCESS);
    EXPECT_EQ(read_bytes(tabbed, "run.csv").code(), NO_ALL_FIELDS_OR_WRONG_FILE_ERROR);
    EXPECT_EQ(read_bytes(cfx_file(passing_wells()), "run.txt").code(), NO_ALL_FIELDS_OR_WRONG_FILE_ERROR);
    EXPECT_EQ(read_bytes(cfx_file(passing_wells()), "run.dat").code(), SUCCESS);
    EXPECT_EQ(read_bytes(cfx_file(passing_wells()), ".txt").code(), SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// Header detection.

TEST(ExportReader, NoHeaderLineEndsWith52AndTheFieldLabels) {
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"empty file", QByteArray()},
        {"Latin CT is not a Cq column",
         "Well,Sample Name,Target Name,Reporter,CT,Ct Mean\nA1,S1,O,FAM,20,20\n"},
        {"no kind column", "Well,Sample,Target,Dye,Cq\nA1,S1,O,FAM,20\n"},
        {"fewer than five cells", "Well,Fluor,Target,Sample\nA1,FAM,O,S1\n"},
        {"Cq Mean only", ",Well,Fluor,Target,Sample,Cq Mean\n,A01,FAM,O,S1,20\n"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const Read r = read_bytes(bytes);
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.code(), NO_ALL_FIELDS_OR_WRONG_FILE_ERROR);
        EXPECT_EQ(r.result->value, kFieldLabels);
        EXPECT_TRUE(r.reported.empty());
        EXPECT_TRUE(r.rs.d_res.empty());
    }
}

TEST(ExportReader, QuotationMarksAreOrdinaryCharacters) {
    // The quoted pair splits into two header cells; a quoted sample name with a comma makes a
    // row one cell too wide, so it is skipped.
    const QByteArray header = "\"Well,Fluor\",Target,Sample,Cq\n";
    QByteArray rows;
    for (const auto& w : passing_wells()) {
        rows += QByteArray(w.id) + ",FAM," + w.target + "," + w.sample + "," + w.fam_cq + "\n";
        rows += QByteArray(w.id) + ",VIC,IPC," + w.sample + ",25\n";
    }
    rows += "D1,FAM,O,\"Smith, J\",20\nD1,VIC,IPC,\"Smith, J\",25\n";
    const Read r = read_bytes(header + rows);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.code(), SUCCESS);
    EXPECT_FALSE(r.well("D1"));
    EXPECT_EQ(r.rs.d_res.size(), 6u);
}

TEST(ExportReader, HeaderAfterRunInformationLines) {
    const QByteArray preamble = "File Name,run.pcrd\nCreated By User,admin\nNotes,\nID,,,\n";
    const Read r = read_bytes(preamble + cfx_file(passing_wells()));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.code(), SUCCESS);
    EXPECT_EQ(r.rs.d_res.size(), 6u);
}

TEST(ExportReader, HeaderNamesMatchThroughNormalisation) {
    // Spaces, underscores, punctuation and letter case do not matter; the later of two cells
    // naming one field wins.
    const QByteArray header = "well_,FLUOR,Target Name,Target,sample-name,c.q.\n";
    QByteArray rows;
    for (const auto& w : passing_wells()) {
        rows += QByteArray(w.id) + ",FAM,ignored," + w.target + "," + w.sample + "," + w.fam_cq + "\n";
        rows += QByteArray(w.id) + ",VIC,ignored,IPC," + w.sample + ",25\n";
    }
    const Read r = read_bytes(header + rows);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.code(), SUCCESS);
    const ChannelEntry* fam_a02 = r.fam("A02");
    ASSERT_TRUE(fam_a02);
    EXPECT_EQ(fam_a02->target, "EGFREX19DELX");
}

TEST(ExportReader, FieldPositionsCarryOverBetweenCandidateLines) {
    // The first candidate line names the well column but has no Cq; the second has no well
    // column. The second becomes the header line with the well position of the first.
    const QByteArray lines = "Well,Fluor,Sample,Target,Note\n"
                             "Pos,Reporter,Sample,Target,Cq\n";
    QByteArray rows;
    for (const auto& w : passing_wells()) {
        rows += QByteArray(w.id) + ",FAM," + w.sample + "," + w.target + "," + w.fam_cq + "\n";
        rows += QByteArray(w.id) + ",VIC," + w.sample + ",IPC,25\n";
    }
    const Read r = read_bytes(lines + rows);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.code(), SUCCESS);
    EXPECT_EQ(r.well_ids().front(), "A01");

    // A line without a kind column sets no positions.
    EXPECT_EQ(read_bytes("Well,Sample,Target,Dye,Note\nPos,Reporter,Sample,Target,Cq\n" + rows).code(),
              NO_ALL_FIELDS_OR_WRONG_FILE_ERROR);
}

TEST(ExportReader, CarriedOverPositionBeyondTheRowBreaksTheReadOff) {
    // The well position 6 comes from a seven-cell line; the header line and its rows have six.
    const QByteArray lines = "a,b,c,d,e,Fluor,Well\n"
                             "Fluor,Sample,Target,Cq,x,y\n";
    EXPECT_FALSE(read_bytes(lines + "FAM,S1,O,20,x,y\n").result);
    // Without a row of the header's width nothing is read beyond the cells.
    const Read r = read_bytes(lines + "FAM,S1,O,20,x\n");
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.code(), QC_COMMON_ERROR);
}

TEST(ExportReader, LongLinesAndWideHeadersStayLinear) {
    // A header of 200000 columns (the fields at the far end) and a 10 MB line without a line end.
    QByteArray header;
    for (int i = 0; i < 200000; ++i) {
        header += "Col,";
    }
    header += "Well,Fluor,Target,Sample,Cq\n";
    QByteArray prefix;
    for (int i = 0; i < 200000; ++i) {
        prefix += ",";
    }
    QByteArray rows;
    for (const auto& w : passing_wells()) {
        rows += prefix + w.id + ",FAM," + w.target + "," + w.sample + "," + w.fam_cq + "\n";
        rows += prefix + w.id + ",VIC,IPC," + w.sample + ",25\n";
    }
    const Read wide = read_bytes(header + rows + QByteArray(10 * 1024 * 1024, 'x'));
    ASSERT_TRUE(wide.result);
    EXPECT_EQ(wide.code(), SUCCESS);
    EXPECT_EQ(wide.rs.d_res.size(), 6u);
}

// ---------------------------------------------------------------------------------------------
// Data rows.

TEST(ExportReader, WellIdsFollowTheRowLetterAndColumnRule) {
    struct Case {
        const char* id;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"A1", true},
        {"A01", true},
        {"H12", true},
        {"a1", true},
        {"h09", true},
        {"B10", true},
        {" C3 ", true},
        {"I1", false},
        {"A13", false},
        {"A0", false},
        {"A001", false},
        {"", false},
        {"A", false},
        {"1A", false},
        {"A1x", false},
        {"A00", false},
        {"AA1", false},
        {"A\xEF\xBC\x91", false}, // fullwidth digit one
        {"A\xD9\xA1", false},     // Arabic-Indic digit one
        {"\u04101", false},       // Cyrillic А
        {"\u00A0A1\u3000", true}, // no-break and ideographic spaces are trimmed
        {"\u200BA1", false},      // a zero width space is not
        {"\037A1", false},        // nor an information separator
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // On a ROX row: the well id is tested before the channel filter.
        const Read r = read_bytes(cfx_file(passing_wells(), cfx_row(c.id, "ROX", "", "S1", "NaN")));
        ASSERT_TRUE(r.result);
        if (c.valid) {
            EXPECT_EQ(r.code(), SUCCESS);
        } else {
            EXPECT_EQ(r.code(), WRONG_WELL_ID_READ_ERROR);
            EXPECT_EQ(r.result->value, QString::fromUtf8(c.id).trimmed()); // as read
        }
    }
}

TEST(ExportReader, CqTextsOfDataRows) {
    struct Case {
        const char* cq;
        std::optional<double> value; // nothing: the read ends with 42
    };
    const std::vector<Case> cases = {
        {"NaN", 255.0},
        {"nan", 255.0},
        {"Undetermined", 255.0},
        {"UNDETERMINED", 255.0},
        {"n/a", 255.0},
        {"N/A", 255.0},
        {"", 255.0},
        {"  ", 255.0},
        {"23.45", 23.45},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e-999", 0.0},
        {"23.4.5", std::nullopt},
        {"inf", std::nullopt},
        {"-inf", std::nullopt},
        {"0x1A", std::nullopt},
        {"1_000", std::nullopt},
        {"1e999", std::nullopt},
        {"\u00A023.5\u3000", 23.5},   // trimmed of Unicode white space
        {"\u200B23.5", std::nullopt}, // a zero width space is not white space
        {"\03423.5", std::nullopt},
        {"N / A", std::nullopt},
        {"n.a.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cq);
        const Read r = read_bytes(cfx_file(passing_wells(), cfx_row("d1", "FAM", "O", "S2", c.cq) +
                                                                cfx_row("d1", "VIC", "IPC", "S2", "25")));
        ASSERT_TRUE(r.result);
        if (c.value) {
            EXPECT_EQ(r.code(), SUCCESS);
            const ChannelEntry* fam_d1 = r.fam("d1");
            ASSERT_TRUE(fam_d1);
            EXPECT_DOUBLE_EQ(fam_d1->cq, *c.value);
        } else {
            EXPECT_EQ(r.code(), WRONG_CQ_READED_ERROR);
            EXPECT_EQ(r.result->value, "d1"); // the well id as read
        }
    }
    // In a tab-separated file the decimal comma reads.
    QByteArray tabbed = cfx_file(passing_wells(), cfx_row("D1", "FAM", "O", "S2", "23,45") +
                                                      cfx_row("D1", "VIC", "IPC", "S2", "25"));
    tabbed.replace(',', '\t');
    tabbed.replace("23\t45", "23,45");
    const Read r = read_bytes(tabbed, "run.txt");
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.code(), SUCCESS);
    const ChannelEntry* fam_tabbed = r.fam("D1");
    ASSERT_TRUE(fam_tabbed);
    EXPECT_DOUBLE_EQ(fam_tabbed->cq, 23.45);
}

TEST(ExportReader, RowsOfOtherWidthsOrChannelsAreSkipped) {
    const QByteArray extra = cfx_row("D01", "ROX", "", "S2", "NaN") +     // ROX, even with no target
                             cfx_row("D02", "SYBR", "bogus", "S2", "x") + // Cq is not even read
                             ",D03,FAM,O,Unkn,S2\n" +                     // one cell short
                             ",D04,FAM,O,Unkn,S2,20,extra\n" +            // one cell too many
                             ",,,,,,\n" +                                 // right width, empty well
                             "";
    const Read skipped = read_bytes(cfx_file(passing_wells(), extra.left(extra.indexOf(",,,,,,"))));
    ASSERT_TRUE(skipped.result);
    EXPECT_EQ(skipped.code(), SUCCESS);
    EXPECT_EQ(skipped.rs.d_res.size(), 6u);
    EXPECT_EQ(skipped.rs.all_samples_set.count("S2"), 0u);

    const Read empty_well = read_bytes(cfx_file(passing_wells(), extra));
    ASSERT_TRUE(empty_well.result);
    EXPECT_EQ(empty_well.code(), WRONG_WELL_ID_READ_ERROR);
    EXPECT_EQ(empty_well.result->value, "");
}

TEST(ExportReader, EmptyTargetOnFamOrVicEndsWith54) {
    for (const char* channel : {"FAM", "VIC", "vic"}) {
        SCOPED_TRACE(channel);
        const Read r = read_bytes(cfx_file(passing_wells(), cfx_row("d5", channel, "  ", "S2", "20")));
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.code(), TARGET_NAME_EMPTY_ERROR);
        EXPECT_EQ(r.result->value, "D5"); // upper-cased
    }
    // The Cq is read before the target: a bad Cq wins.
    EXPECT_EQ(read_bytes(cfx_file(passing_wells(), cfx_row("D5", "FAM", "", "S2", "abc"))).code(),
              WRONG_CQ_READED_ERROR);
}

TEST(ExportReader, ControlSampleNames) {
    struct Case {
        const char* written;
        const char* stored;
    };
    const std::vector<Case> cases = {
        {"ntc", "NTC"},
        {"Ntc", "NTC"},
        {"  NTC  ", "NTC"},
        {"nTc", "NTC"},
        {"pko", "PKO"},
        {"PkO", "PKO"},
        {"NTC1", "NTC1"},
        {"N TC", "N TC"},
        {"\xD0\xA0\xD0\x9A\xD0\x9E", "\xD0\xA0\xD0\x9A\xD0\x9E"}, // PKO in Cyrillic letters
        {"\xD0\x9ETC", "\xD0\x9ETC"},
        {"\u00A0NTC\u202F", "NTC"}, // white space around it
        {"\u200BNTC", "\u200BNTC"}, // a zero width space stays
        {"NTC\x1F", "NTC\x1F"},     // so does a unit separator
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const Read r =
            read_bytes(cfx_file(passing_wells(), cfx_row("D1", "FAM", "O", c.written, "20") +
                                                     cfx_row("D1", "VIC", "IPC", c.written, "25")));
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.code(), SUCCESS);
        const WellRecord* well_d1 = r.well("D1");
        ASSERT_TRUE(well_d1);
        EXPECT_EQ(well_d1->SAMPLE, QString::fromUtf8(c.stored));
        EXPECT_EQ(r.rs.all_samples_set.count(QString::fromUtf8(c.stored)), 1u);
    }
}

TEST(ExportReader, RepeatedRowsOfAWellAndChannel) {
    // The later FAM row replaces target and Cq; both targets were stored on FAM.
    const Read r = read_bytes(cfx_file(passing_wells(), cfx_row("D1", "FAM", "O", "S2", "20") +
                                                            cfx_row("D1", "VIC", "IPC", "S3", "25") +
                                                            cfx_row("D1", "FAM", "T790M", "S4", "31")));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.code(), SUCCESS);
    const WellRecord* d1 = r.well("D1");
    EXPECT_EQ(d1->SAMPLE, "S2"); // the first stored row names the well
    EXPECT_EQ(d1->fam().target, "EGFREX20T790M");
    EXPECT_DOUBLE_EQ(d1->fam().cq, 31.0);
    EXPECT_EQ(r.rs.fam_targets_set, (NameSet{"EGFREX19DELX", "EGFREX20T790M", "O"}));
    EXPECT_EQ(r.rs.all_samples_set, (NameSet{"NTC", "PKO", "S1", "S2", "S3", "S4"}));
}

// ---------------------------------------------------------------------------------------------
// Target recognition.

TEST(ExportReader, SearchTarget) {
    struct Case {
        const char* text;
        std::optional<QString> key;
    };
    const std::vector<Case> cases = {
        {"EGFR ex19 delX", "EGFREX19DELX"},
        {"T790M", "EGFREX20T790M"},
        {"\u0415GFR_\u0435\u044518", "EGFREX18G719X"}, // ЕGFR_ех18 with Cyrillic Е, е, х
        {"ins", "EGFREX20INS"},
        {"ipc", "IPC"},
        {"I.P.C.", "IPC"},
        {"\xD0\xBE", "O"}, // a lone Cyrillic о
        {"\xD0\x9E", "O"},
        {"0", "O"},
        {"o", "O"},
        {" O ", "O"},
        {"EGFR O", "O"},
        {"EGFR-0", "O"},
        {"L858R", "EGFREX21L858R"},
        {"egfr ex21 l861q", "EGFREX21L861Q"},
        {"S768I", "EGFREX20S768I"},
        {"c797x", "EGFREX20C797X"},
        {"G719X", "EGFREX18G719X"},
        {"ex20", std::nullopt},       // four keys contain it
        {"ex21", std::nullopt},       // two keys
        {"EGFR", std::nullopt},       // nothing left
        {"L8", std::nullopt},         // too short
        {"GFR", std::nullopt},        // in all eight EGFR keys
        {"\u0422790M", std::nullopt}, // Cyrillic Т is no look-alike
        {"OO", std::nullopt},
        {"00", std::nullopt},
        {"", std::nullopt},
        {"EGEGFRFR19DELX", std::nullopt}, // one pass: the inner EGFR goes, the outer stays
        {"EGFREGFREX19DELX", "EGFREX19DELX"},
        {"IPC2", std::nullopt},
        {"PC", std::nullopt},
        {"\xD0\xA0\xD0\xA1", std::nullopt},       // Cyrillic РС -> PC, too short
        {"\xD1\x81\xD1\x80i", std::nullopt},      // срi -> CPI: no key contains it
        {"i\xD1\x80\xD1\x81", "IPC"},             // iрс -> IPC
        {"ex\xC2\xB9\xE2\x81\xB9", std::nullopt}, // ex¹⁹: superscripts are numbers, not digits 1 and 9
    };
    for (const auto& c : cases) {
        EXPECT_EQ(search_target(QString::fromUtf8(c.text)), c.key) << c.text;
    }
}

// ---------------------------------------------------------------------------------------------
// Checks after the last line.

TEST(ExportReader, UnrecognisedTargetsEndWith41AfterTheLastLine) {
    const QByteArray extra =
        cfx_row("D1", "FAM", "ex20", "S2", "20") + cfx_row("D1", "VIC", "IPC", "S2", "25") +
        cfx_row("D2", "FAM", "\u0422790M", "S2", "20") + // Cyrillic Т
        cfx_row("D3", "FAM", "ex20", "S2", "20") + cfx_row("D4", "FAM", "  Alpha  ", "S2", "20") +
        cfx_row("D5", "VIC", "IPC", "", "25") +  // stored
        cfx_row("D6", "FAM", "IPC", "S2", "20"); // wrong channel too
    const Read r = read_bytes(cfx_file(passing_wells(), extra));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.code(), WRONG_TARGET_FOUND_ERROR);
    // Each distinct text once, as read (trimmed), quoted, in code-point order, joined by ",".
    EXPECT_EQ(r.result->targets, QStringLiteral("\"Alpha\",\"ex20\",\"\u0422790M\""));
    EXPECT_TRUE(r.reported.empty());
    // The rows before were stored, the unrecognised rows were not.
    const WellRecord* well_d1 = r.well("D1");
    ASSERT_TRUE(well_d1);
    EXPECT_TRUE(well_d1->channel(HEX));
    EXPECT_FALSE(well_d1->channel(FAM));
    EXPECT_FALSE(r.well("D2"));
}

TEST(ExportReader, TargetsOnTheWrongChannelEndWith114) {
    struct Case {
        QByteArray rows;
        const char* targets;
    };
    const std::vector<Case> cases = {
        {cfx_row("D1", "FAM", "IPC", "S2", "20") + cfx_row("D1", "VIC", "O", "S2", "25"), "\"IPC\", \"O\""},
        {cfx_row("D1", "VIC", "ins", "S2", "25") + cfx_row("D2", "VIC", "L858R", "S2", "25") +
             cfx_row("D3", "VIC", "ins", "S2", "25"),
         "\"EGFR EX20 INS\", \"EGFR EX21 L858R\""},
        {cfx_row("D1", "VIC", "delX", "S2", "25") + cfx_row("D2", "VIC", "G719X", "S2", "25") +
             cfx_row("D3", "VIC", "T790M", "S2", "25") + cfx_row("D4", "VIC", "C797X", "S2", "25"),
         "\"EGFR EX18 G719X\", \"EGFR EX19 DELX\", \"EGFR EX20 C797X\", \"EGFR EX20 T790M\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.targets);
        const Read r = read_bytes(cfx_file(passing_wells(), c.rows));
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.code(), WRONG_CHANNEL_FOR_TARGET_FOUND_ERROR);
        EXPECT_EQ(r.result->targets, QString::fromUtf8(c.targets));
        EXPECT_TRUE(r.reported.empty());
    }
    // An IPC read on FAM still counts as a FAM target, and the row is stored.
    const Read r = read_bytes(cfx_file(passing_wells(), cases[0].rows));
    EXPECT_EQ(r.rs.fam_targets_set.count("IPC"), 1u);
    const ChannelEntry* fam_d1 = r.fam("D1");
    ASSERT_TRUE(fam_d1);
    EXPECT_EQ(fam_d1->target, "IPC");
    // Unrecognised texts in the same file end it with 41 instead.
    EXPECT_EQ(
        read_bytes(cfx_file(passing_wells(), cases[0].rows + cfx_row("D9", "FAM", "ex21", "S", "1"))).code(),
        WRONG_TARGET_FOUND_ERROR);
}

TEST(ExportReader, AWellWithoutItsFamOrVicRowEndsWith57) {
    struct Case {
        const char* name;
        QByteArray rows;
        const char* well;
    };
    const std::vector<Case> cases = {
        {"no VIC", cfx_row("D1", "FAM", "O", "S2", "20"), "D1"},
        {"no FAM", cfx_row("D2", "VIC", "IPC", "S2", "25"), "D2"},
        {"lower-case channel",
         cfx_row("d3", "fam", "O", "S2", "20") + cfx_row("d3", "Vic", "IPC", "S2", "25"), "d3"},
        {"first of two", cfx_row("D4", "VIC", "IPC", "S2", "25") + cfx_row("D5", "FAM", "O", "S2", "20"),
         "D4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read_bytes(cfx_file(passing_wells(), c.rows));
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.code(), NO_CHANNEL_FOUND_ERROR);
        EXPECT_EQ(r.result->value, c.well);
        EXPECT_TRUE(r.reported.empty());
        EXPECT_TRUE(r.rs.qc_tagert_result_dict.empty()); // returned before the control marks
    }
    const Read lower = read_bytes(cfx_file(passing_wells(), cases[2].rows));
    const WellRecord* well_d3 = lower.well("d3");
    ASSERT_TRUE(well_d3);
    EXPECT_TRUE(well_d3->channel("fam"));
}

TEST(ExportReader, BlankSampleWellsTakeTheirTargetOut) {
    // A third target keeps the run alive once EGFR ex19 delX is taken out.
    std::vector<Well> wells = passing_wells();
    wells.push_back({"A03", "T790M", "PKO", "27"});
    wells.push_back({"B03", "T790M", "NTC", "NaN"});
    wells.push_back({"C03", "T790M", "S1", "NaN"});

    struct Case {
        const char* name;
        QByteArray rows;
        const char* blank_sample_named; // a sample named by the blank well's other row
    };
    // The mended rule: a well read in lower case is recognised exactly as one in upper case.
    const std::vector<Case> cases = {
        {"both rows blank", cfx_row("D01", "FAM", "delX", "", "20") + cfx_row("D01", "VIC", "IPC", "", "25"),
         nullptr},
        {"both rows blank, lower-case id",
         cfx_row("d01", "FAM", "delX", "", "20") + cfx_row("d01", "VIC", "IPC", "", "25"), nullptr},
        {"lower-case id without zero",
         cfx_row("d1", "FAM", "delX", "", "20") + cfx_row("d1", "VIC", "IPC", " ", "25"), nullptr},
        {"VIC row blank", cfx_row("D01", "FAM", "delX", "S7", "20") + cfx_row("D01", "VIC", "IPC", "", "25"),
         "S7"},
        {"first row blank",
         cfx_row("d01", "FAM", "delX", "", "20") + cfx_row("d01", "VIC", "IPC", "S7", "25"), "S7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read_bytes(cfx_file(wells, c.rows));
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.code(), SUCCESS);
        ASSERT_EQ(r.reported_codes(), std::vector<int>{SAMPLE_NAME_EMPTY_ERROR});
        EXPECT_EQ(r.reported[0].targets, "\"EGFR ex19 delX\"");
        EXPECT_EQ(r.rs.target_with_epmty_sample_set, NameSet{"EGFREX19DELX"});
        EXPECT_EQ(r.rs.poor_targets_set, NameSet{"EGFREX19DELX"});
        EXPECT_EQ(r.rs.fam_targets_set, (NameSet{"EGFREX19DELX", "EGFREX20T790M", "O"}));
        // Every well of the target is gone, the blank one included.
        EXPECT_EQ(r.well_ids(), (std::vector<QString>{"A01", "B01", "C01", "A03", "B03", "C03"}));
        EXPECT_EQ(r.rs.sample_target_result_dict.at("S1"),
                  (TargetMarks{{"EGFREX19DELX", kDash}, {"EGFREX20T790M", kFail}, {"O", kFail}}));
        EXPECT_EQ(r.rs.qc_tagert_result_dict.at("PKO").at("EGFREX19DELX"), kDash);
        EXPECT_EQ(r.rs.qc_tagert_result_dict.at("PKO").at("EGFREX20T790M"), kFail);
        if (c.blank_sample_named) {
            EXPECT_EQ(r.rs.all_samples_set.count(c.blank_sample_named), 1u);
            EXPECT_EQ(r.rs.sample_target_result_dict.count(c.blank_sample_named), 0u);
        }
        EXPECT_EQ(r.rs.all_samples_set.count(""), 0u);
    }
}

TEST(ExportReader, BlankSampleTargetsNamedInCatalogueOrder) {
    const QByteArray rows = cfx_row("D1", "FAM", "ins", "", "20") + cfx_row("D1", "VIC", "IPC", "", "25") +
                            cfx_row("D2", "FAM", "G719X", "", "20") + cfx_row("D2", "VIC", "IPC", "", "25") +
                            cfx_row("D3", "FAM", "T790M", "", "20") + cfx_row("D3", "VIC", "IPC", "", "25");
    const Read r = read_bytes(cfx_file(passing_wells(), rows));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.code(), SUCCESS);
    ASSERT_EQ(r.reported.size(), 1u);
    EXPECT_EQ(r.reported[0].targets, "\"EGFR ex18 G719X\", \"EGFR ex20 T790M\", \"EGFR ex20 ins\"");
}

TEST(ExportReader, BlankSampleOnOOrTooFewTargetsEndsWith500) {
    struct Case {
        const char* name;
        QByteArray rows;
        const char* targets;
    };
    const std::vector<Case> cases = {
        {"O blank", cfx_row("D1", "FAM", "O", "", "20") + cfx_row("D1", "VIC", "IPC", "", "25"), "\"O\""},
        {"only O left", cfx_row("D1", "FAM", "delX", "S2", "20") + cfx_row("D1", "VIC", "IPC", "", "25"),
         "\"EGFR ex19 delX\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read_bytes(cfx_file(passing_wells(), c.rows));
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.code(), QC_COMMON_ERROR);
        EXPECT_EQ(r.result->values, "");
        ASSERT_EQ(r.reported_codes(), std::vector<int>{SAMPLE_NAME_EMPTY_ERROR}); // no 115 after it
        EXPECT_EQ(r.reported[0].targets, c.targets);
        EXPECT_TRUE(r.rs.poor_targets_set.empty());
    }
}

TEST(ExportReader, TooFewTargetsNoNtcAndNoPko) {
    struct Case {
        const char* name;
        std::vector<Well> wells;
        std::vector<int> reported;
        const char* values; // of 115
        int code;
        bool no_ntc;
    };
    const char* const only_region = "по анализируемому участку ДНК";
    const char* const both = "O и/или по анализируемому участку ДНК";
    const std::vector<Case> cases = {
        {"only O, with PKO and NTC",
         {{"A1", "O", "PKO", "20"}, {"B1", "O", "NTC", "NaN"}, {"C1", "O", "S1", "21"}},
         {TOO_FEW_TARGETS_LOADED_ERROR},
         only_region,
         QC_COMMON_ERROR,
         false},
        {"only O, no NTC, no PKO",
         {{"C1", "O", "S1", "21"}},
         {TOO_FEW_TARGETS_LOADED_ERROR, NO_NTC_FOUND_ERROR, NO_NTC_PKO_FOUND_ERROR},
         only_region,
         QC_COMMON_ERROR,
         true},
        {"two EGFR targets, no O",
         {{"A1", "delX", "PKO", "20"},
          {"A2", "T790M", "PKO", "20"},
          {"B1", "delX", "NTC", "NaN"},
          {"B2", "T790M", "NTC", "NaN"}},
         {TOO_FEW_TARGETS_LOADED_ERROR},
         "O",
         QC_COMMON_ERROR,
         false},
        {"no FAM target at all",
         {},
         {TOO_FEW_TARGETS_LOADED_ERROR, NO_NTC_PKO_FOUND_ERROR},
         both,
         QC_COMMON_ERROR,
         false},
        {"one EGFR target only",
         {{"A1", "delX", "PKO", "20"}, {"B1", "delX", "NTC", "NaN"}},
         {TOO_FEW_TARGETS_LOADED_ERROR},
         both,
         QC_COMMON_ERROR,
         false},
        {"no NTC for one target",
         {{"A1", "O", "PKO", "20"}, {"A2", "delX", "PKO", "20"}, {"B1", "O", "NTC", "NaN"}},
         {NO_NTC_FOUND_ERROR},
         nullptr,
         SUCCESS,
         true},
        {"no NTC at all, reported once",
         {{"A1", "O", "PKO", "20"}, {"A2", "delX", "PKO", "20"}, {"A3", "ins", "PKO", "20"}},
         {NO_NTC_FOUND_ERROR},
         nullptr,
         SUCCESS,
         true},
        {"no PKO",
         {{"A1", "O", "S1", "20"},
          {"A2", "delX", "S1", "20"},
          {"B1", "O", "NTC", "NaN"},
          {"B2", "delX", "NTC", "NaN"}},
         {NO_NTC_PKO_FOUND_ERROR},
         nullptr,
         QC_COMMON_ERROR,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read_bytes(cfx_file(c.wells, cfx_row("H12", "ROX", "", "", "")));
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.code(), c.code);
        EXPECT_EQ(r.reported_codes(), c.reported);
        EXPECT_EQ(r.rs.NO_NTC_OCCURRED, c.no_ntc);
        for (const auto& rec : r.reported) {
            if (rec.error == TOO_FEW_TARGETS_LOADED_ERROR) {
                EXPECT_EQ(rec.values, QString::fromUtf8(c.values));
            }
            if (rec.error == NO_NTC_PKO_FOUND_ERROR) {
                EXPECT_EQ(rec.samples, "\"PKO\"");
                EXPECT_EQ(rec.value, "");
            }
        }
        EXPECT_EQ(r.result->values, "");
    }
}

TEST(ExportReader, ReportedRecordsReachThePanesInOrder) {
    const Read probe = read_bytes(cfx_file({{"C1", "O", "S1", "21"}}));
    StringPanes panes;
    RunState rs;
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(cfx_file({{"C1", "O", "S1", "21"}}));
    f.close();
    const auto result = read_data_file(rs, path, pane_sink(panes));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, QC_COMMON_ERROR);
    // 115 and 4344 go to the samples pane, 43 to the QC pane, each as it is met.
    const qsizetype too_few =
        panes.samples.indexOf("не указано название Мишени по анализируемому участку ДНК.");
    const qsizetype no_pko =
        panes.samples.indexOf("Данные о контрольном образце \"PKO\" внесены некорректно");
    EXPECT_GE(too_few, 0);
    EXPECT_GT(no_pko, too_few);
    EXPECT_TRUE(panes.qc.startsWith("Внимание! В постановку ПЦР не были включены образцы NTC."));
    EXPECT_TRUE(panes.samples_read_only);
    EXPECT_TRUE(panes.qc_read_only);
    EXPECT_EQ(probe.reported_codes(),
              (std::vector<int>{TOO_FEW_TARGETS_LOADED_ERROR, NO_NTC_FOUND_ERROR, NO_NTC_PKO_FOUND_ERROR}));
}
