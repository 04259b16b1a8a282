#include "core/export_reader.h"
#include "core/pipeline.h"
#include "core/rdml_reader.h"
#include "core/row_intake.h"
#include "core/status.h"
#include "support/load_invariants.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <vector>

using namespace tamvero;

[[maybe_unused]] static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QString kRdmlData = QStringLiteral(TAMVERO_TEST_DATA "/rdml/");

QByteArray file_bytes(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// ---------------------------------------------------------------------------------------------
// Small RDML documents built in the test.

struct Datum {
    QString tar;
    std::optional<QString> cq;
    std::optional<QString> excl = std::nullopt;
};

struct ReactCase {
    QString id;
    std::optional<QString> sample;
    std::vector<Datum> data;
};

struct Doc {
    QString version = QStringLiteral("1.1");
    QString format = QStringLiteral("<pcrFormat><rows>8</rows><columns>12</columns><rowLabel>ABC</rowLabel>"
                                    "<columnLabel>123</columnLabel></pcrFormat>");
    std::vector<std::vector<ReactCase>> runs;
    std::vector<QString> run_formats; // when set, one format per run instead of `format`
};

QString escaped(const QString& s) {
    return s.toHtmlEscaped();
}

QByteArray build(const Doc& doc) {
    const bool v10 = doc.version == QLatin1String("1.0");
    QString x =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rdml xmlns=\"http://www.rdml.org\" "
                       "version=\"%1\">")
            .arg(doc.version);
    const std::vector<std::pair<QString, QString>> targets = {
        {QStringLiteral("O"), QStringLiteral("FAM")},
        {QStringLiteral("EGFR ex19 delX"), QStringLiteral("FAM")},
        {QStringLiteral("IPC"), QStringLiteral("VIC")},
    };
    for (const auto& [id, dye] : targets) {
        x += QStringLiteral("<target id=\"%1\"><type>toi</type>").arg(escaped(id));
        x += v10 ? QStringLiteral("<dyeId>%1</dyeId>").arg(dye)
                 : QStringLiteral("<dyeId id=\"%1\"/>").arg(dye);
        x += QStringLiteral("</target>");
    }
    x += QStringLiteral("<experiment id=\"e\">");
    for (std::size_t r = 0; r < doc.runs.size(); ++r) {
        x += QStringLiteral("<run id=\"r%1\">").arg(r);
        x += r < doc.run_formats.size() ? doc.run_formats[r] : doc.format;
        for (const ReactCase& react : doc.runs[r]) {
            x += QStringLiteral("<react id=\"%1\">").arg(escaped(react.id));
            if (react.sample) {
                x += QStringLiteral("<sample id=\"%1\"/>").arg(escaped(*react.sample));
            }
            for (const Datum& d : react.data) {
                x += QStringLiteral("<data>");
                if (!d.tar.isEmpty()) {
                    x += QStringLiteral("<tar id=\"%1\"/>").arg(escaped(d.tar));
                }
                if (d.cq) {
                    x += QStringLiteral("<cq>%1</cq>").arg(*d.cq);
                }
                if (d.excl) {
                    x += QStringLiteral("<excl>%1</excl>").arg(*d.excl);
                }
                x += QStringLiteral(
                    "<adp><cyc>1</cyc><fluor>0.5</fluor></adp><adp><cyc>2</cyc><fluor>1.5</fluor></adp>");
                x += QStringLiteral("</data>");
            }
            x += QStringLiteral("</react>");
        }
        x += QStringLiteral("</run>");
    }
    x += QStringLiteral("</experiment></rdml>\n");
    return x.toUtf8();
}

// A react with its FAM target and its IPC, both with a Cq.
ReactCase react(const QString& id, const QString& sample, const QString& target, const QString& cq) {
    return ReactCase{id, sample, {Datum{target, cq}, Datum{QStringLiteral("IPC"), QStringLiteral("26.0")}}};
}

// A run that passes the reader: PKO, NTC and S1 on O and ex19 delX; react ids counted along rows.
std::vector<ReactCase> passing_reacts() {
    return {
        react("1", "PKO", "O", "24.0"), react("2", "PKO", "EGFR ex19 delX", "30.0"),
        react("3", "NTC", "O", "-1"),   react("4", "NTC", "EGFR ex19 delX", "-1"),
        react("5", "S1", "O", "25.0"),  react("6", "S1", "EGFR ex19 delX", "28.0"),
    };
}

using test::zip_of;

struct Read {
    std::optional<StatusRecord> result;
    std::vector<StatusRecord> reported;
    RunState rs;
    AmplificationCurves curves;

    int code() const { return result ? result->error : DATAFILE_LOAD_ERROR; }
};

Read read_as(const QByteArray& bytes, const QString& path = QStringLiteral("/tmp/run.rdml")) {
    Read r;
    r.result = read_data_bytes(
        r.rs, path, bytes, [&r](const StatusRecord& rec) { r.reported.push_back(rec); }, &r.curves);
    return r;
}

// The whole load, with the outcome's pieces.
struct Loaded {
    RunState rs;
    StringPanes panes;
    RecordingQcTable table;
    LoadSide side;
    int code = 0;
};

void load_path(Loaded& o, const QString& path) {
    o.code = load(o.rs, path, o.panes, o.table, &o.side);
}

// Everything the run state holds after a load, as comparable text.
std::string run_state_picture(const RunState& rs) {
    QString out = QString::fromStdString(reader_state_fingerprint(rs));
    for (const auto& e : rs.sample_target_cqs_dict) {
        out += e.key + u':';
        for (const auto& t : e.value) {
            out += t.key + u'=';
            for (double cq : t.value) {
                out += QString::number(cq, 'g', 17) + u',';
            }
        }
    }
    out += u'\x1e';
    for (const auto& e : rs.pko_dict) {
        out += e.key + u'=' + QString::number(e.value.size());
    }
    for (const auto* dict : {&rs.sample_o_cpcq_dict, &rs.pko_target_cpcq_dict, &rs.pko_target_dmo_dict}) {
        out += u'\x1e';
        for (const auto& e : *dict) {
            out += e.key + u'=' + QString::number(e.value, 'g', 17) + u',';
        }
    }
    out += u'\x1e';
    for (const QString& s : rs.good_samples_list) {
        out += s + u',';
    }
    out += u'\x1e';
    for (const QString& s : rs.good_targets_list) {
        out += s + u',';
    }
    out += u'\x1e' + QString::number(rs.LAST_ERROR);
    return out.toStdString();
}

// The panes with the file-name line's path replaced, so that two files can be compared.
StringPanes without_path(StringPanes panes, const QString& path) {
    panes.samples.replace(path, QStringLiteral("<file>"));
    panes.qc.replace(path, QStringLiteral("<file>"));
    return panes;
}

std::int64_t peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// AddressSanitizer keeps freed blocks in a quarantine (256 MiB by default) and adds shadow
// memory, so the peak resident size says nothing about what the reader holds there; the reads
// themselves still run, and the figures are checked in the normal build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool peak_memory_is_the_readers = false;
#else
constexpr bool peak_memory_is_the_readers = true;
#endif

// The growth of the peak resident size since `before`, in KiB; 0 where it cannot be told.
std::int64_t peak_growth_kib(std::int64_t before) {
    return peak_memory_is_the_readers ? peak_rss_kib() - before : 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The same kit run as an ABI 7500 table and in three RDML shapes.

class KitRunAsRdml : public ::testing::TestWithParam<const char*> {};

TEST_P(KitRunAsRdml, GivesWhatTheTableGives) {
    const QString table_path = kRdmlData + QStringLiteral("kit_run.txt");
    const QString rdml_path = kRdmlData + QString::fromUtf8(GetParam());
    Loaded table;
    load_path(table, table_path);
    Loaded rdml;
    load_path(rdml, rdml_path);

    // The table run is a full analysis with both verdicts, so agreement means something.
    ASSERT_EQ(table.code, SUCCESS) << table.panes.samples.toStdString();
    const auto& results = table.rs.sample_target_result_dict;
    EXPECT_EQ(results.at(QStringLiteral("Образец 1")).at(QStringLiteral("EGFREX19DELX")),
              QStringLiteral("M"));
    EXPECT_EQ(results.at(QStringLiteral("Образец 2")).at(QStringLiteral("EGFREX19DELX")),
              QStringLiteral("P"));

    EXPECT_EQ(rdml.code, table.code);
    const StringPanes table_panes = without_path(table.panes, table_path);
    const StringPanes rdml_panes = without_path(rdml.panes, rdml_path);
    EXPECT_EQ(rdml_panes.samples, table_panes.samples);
    EXPECT_EQ(rdml_panes.qc, table_panes.qc);
    EXPECT_EQ(load_outcome_fingerprint(rdml.rs, rdml_panes, rdml.table),
              load_outcome_fingerprint(table.rs, table_panes, table.table));
    EXPECT_EQ(run_state_picture(rdml.rs), run_state_picture(table.rs));
    EXPECT_TRUE(load_invariant_violations(rdml.rs, rdml.panes, rdml.table).empty());

    // The table has no curves; the RDML file has one per well and channel, 40 cycles each.
    EXPECT_FALSE(table.side.curves.from_rdml);
    EXPECT_TRUE(table.side.curves.curves.empty());
    EXPECT_TRUE(rdml.side.curves.from_rdml);
    EXPECT_EQ(rdml.side.curves.curves.size(), 2 * 27u); // 27 wells
    for (const AmplificationCurve& c : rdml.side.curves.curves) {
        EXPECT_EQ(c.points.size(), 40u) << c.well.toStdString();
        EXPECT_EQ(c.points.front().cycle, 1.0);
        EXPECT_EQ(c.points.back().cycle, 40.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, KitRunAsRdml,
                         ::testing::Values("kit_cfx_per_dye.rdml", "kit_single_run.rdml", "kit_v10.xml"),
                         [](const auto& info) {
                             QString name = QString::fromUtf8(info.param);
                             return name.section(u'.', 0, 0).toStdString();
                         });

// The history re-runs a stored export from its bytes: the name still picks the reader.
TEST(RdmlLoad, BytesInMemoryAreReadAsTheFileIs) {
    const QString path = kRdmlData + QStringLiteral("kit_cfx_per_dye.rdml");
    Loaded from_file;
    load_path(from_file, path);
    Loaded from_bytes;
    from_bytes.code = load_bytes(from_bytes.rs, path, file_bytes(path), from_bytes.panes, from_bytes.table,
                                 &from_bytes.side);
    EXPECT_EQ(from_file.code, SUCCESS);
    EXPECT_EQ(load_outcome_fingerprint(from_bytes.rs, from_bytes.panes, from_bytes.table),
              load_outcome_fingerprint(from_file.rs, from_file.panes, from_file.table));
    EXPECT_EQ(from_bytes.side.curves.curves.size(), from_file.side.curves.curves.size());
    EXPECT_EQ(from_bytes.side.source.sha256, from_file.side.source.sha256);
}

TEST(RdmlLoad, CurvesCarryWhatTheRowStored) {
    const Read r = read_as(file_bytes(kRdmlData + QStringLiteral("kit_cfx_per_dye.rdml")));
    ASSERT_EQ(r.code(), SUCCESS);
    auto find = [&r](const char* well, const char* channel) -> const AmplificationCurve* {
        for (const auto& c : r.curves.curves) {
            if (c.well == QLatin1String(well) && c.channel == QLatin1String(channel)) {
                return &c;
            }
        }
        return nullptr;
    };
    const AmplificationCurve* a1 = find("A1", "FAM");
    ASSERT_TRUE(a1);
    EXPECT_EQ(a1->sample, "PKO");
    EXPECT_EQ(a1->target, "O");
    EXPECT_DOUBLE_EQ(a1->cq, 24.10);
    const AmplificationCurve* ipc = find("A1", "VIC");
    ASSERT_TRUE(ipc);
    EXPECT_EQ(ipc->target, "IPC");
    // The NTC's left-out Cq is the 255 of a row without a Cq; the curve is there all the same.
    const AmplificationCurve* ntc = find("A7", "FAM");
    ASSERT_TRUE(ntc);
    EXPECT_EQ(ntc->sample, "NTC");
    EXPECT_DOUBLE_EQ(ntc->cq, 255.0);
    EXPECT_EQ(ntc->points.size(), 40u);
}

// ---------------------------------------------------------------------------------------------
// Which files are RDML.

TEST(RdmlRouting, NameAndRootDecide) {
    Doc doc;
    doc.runs = {passing_reacts()};
    const QByteArray xml = build(doc);
    const QByteArray zipped = zip_of({{QStringLiteral("rdml_data.xml"), xml}});
    struct Case {
        const char* name;
        QByteArray bytes;
        bool rdml;
    };
    const std::vector<Case> cases = {
        {"run.rdml", zipped, true},
        {"RUN.RDML", zipped, true},
        {"run.Rdm", zipped, true},
        {"run.rdm", xml, true}, // plain XML under an RDML name
        {"run.xml", xml, true},
        {"run.XML", xml, true},
        {"run.xml", QByteArray("<?xml version=\"1.0\"?><other/>"), false},
        {"run.xml", zipped, false}, // an .xml name is RDML only as plain XML
        {"run.txt", xml, false},
        {"run.rdml.txt", xml, false},
        {"run.csv", zipped, false},
        {"rdml", xml, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_rdml_export(QStringLiteral("/data/") + QString::fromUtf8(c.name), c.bytes), c.rdml)
            << c.name;
    }
    // Read under a table's name, the same document is a file without a header line.
    EXPECT_EQ(read_as(xml, QStringLiteral("/tmp/run.txt")).code(), NO_ALL_FIELDS_OR_WRONG_FILE_ERROR);
    EXPECT_EQ(read_as(xml, QStringLiteral("/tmp/run.xml")).code(), SUCCESS);
    EXPECT_EQ(read_as(zipped, QStringLiteral("/tmp/run.rdml")).code(), SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// How RDML becomes rows.

TEST(RdmlWellId, ReactIdsOnThePlate) {
    const PlateFormat plate96{8, 12, QStringLiteral("ABC"), QStringLiteral("123")};
    const PlateFormat plate384{16, 24, QStringLiteral("ABC"), QStringLiteral("123")};
    const PlateFormat swapped{8, 12, QStringLiteral("123"), QStringLiteral("ABC")};
    const PlateFormat no_format{};
    struct Case {
        const char* id;
        const PlateFormat* format;
        bool labels;
        const char* well;
    };
    const std::vector<Case> cases = {
        {"1", &plate96, false, "A1"},
        {"12", &plate96, false, "A12"},
        {"13", &plate96, false, "B1"},
        {"96", &plate96, false, "H12"},
        {"97", &plate96, false, "I1"},
        {" 5 ", &plate96, false, "A5"},
        {"13", &plate384, false, "A13"},
        {"25", &plate384, false, "B1"},
        {"384", &plate384, false, "P24"},
        {"2", &swapped, false, "1B"},
        {"0", &plate96, false, "0"},
        {"-3", &plate96, false, "-3"},
        {"A1", &plate96, false, "A1"},
        {"1.5", &plate96, false, "1.5"},
        {"7", &no_format, false, "7"},
        {"A1", &no_format, true, "A1"},
        {"b07", &plate96, true, "b07"},
        {"5", &plate96, true, "5"},
        {"99999999999999999999", &plate96, false, "99999999999999999999"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rdml_well_id(QString::fromUtf8(c.id), *c.format, c.labels), QString::fromUtf8(c.well))
            << c.id << " labels=" << c.labels;
    }
}

// A position off the 96-well plate gives the well text it names and so the well-id error.
TEST(RdmlWellId, PositionsOfA384WellPlateEndTheRead) {
    struct Case {
        const char* react;
        const char* well;
    };
    for (const Case& c : {Case{"13", "A13"}, Case{"200", "I8"}, Case{"384", "P24"}}) {
        Doc doc;
        doc.format = QStringLiteral("<pcrFormat><rows>16</rows><columns>24</columns><rowLabel>ABC</rowLabel>"
                                    "<columnLabel>123</columnLabel></pcrFormat>");
        std::vector<ReactCase> reacts = passing_reacts();
        reacts.push_back(react(QString::fromUtf8(c.react), QStringLiteral("S2"), QStringLiteral("O"),
                               QStringLiteral("25.0")));
        doc.runs = {reacts};
        const Read r = read_as(build(doc));
        EXPECT_EQ(r.code(), WRONG_WELL_ID_READ_ERROR) << c.react;
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.result->value, QString::fromUtf8(c.well));
    }
}

// The ways of writing "no Cq", and the Cq values that stand as written.
TEST(RdmlCq, NoCqAndExclusions) {
    struct Case {
        const char* version;
        std::optional<QString> cq;
        std::optional<QString> excl;
        double read;
    };
    const std::optional<QString> none;
    const std::vector<Case> cases = {
        {"1.1", none, none, 255.0},                 // left out (CFX)
        {"1.1", QStringLiteral("-1"), none, 255.0}, // the format's own mark
        {"1.1", QStringLiteral(" -1.0 "), none, 255.0},
        {"1.1", QStringLiteral("31.5"), QStringLiteral("Cq out of range"), 255.0}, // excluded, with reasons
        {"1.1", QStringLiteral("31.5"), QStringLiteral(""), 255.0},     // excluded, no reason given
        {"1.0", QStringLiteral("31.5"), QStringLiteral("TRUE"), 255.0}, // RDML 1.0's boolean
        {"1.0", QStringLiteral("31.5"), QStringLiteral("FALSE"), 31.5},
        {"1.0", QStringLiteral("31.5"), QStringLiteral(" false "), 31.5},
        {"1.1", QStringLiteral("31.5"), QStringLiteral("0"), 31.5},
        {"1.1", QStringLiteral("40"), none, 40.0},   // StepOne's 40 stands
        {"1.1", QStringLiteral("100"), none, 100.0}, // LightCycler's 100 stands
        {"1.1", QStringLiteral("31,5"), none, 31.5}, // the table's comma rule
        {"1.1", QStringLiteral("NaN"), none, 255.0}, // the table's texts for none
        {"1.1", QStringLiteral(""), none, 255.0},
    };
    for (const Case& c : cases) {
        Doc doc;
        doc.version = QString::fromUtf8(c.version);
        std::vector<ReactCase> reacts = passing_reacts();
        if (doc.version == QLatin1String("1.0")) {
            for (std::size_t i = 0; i < reacts.size(); ++i) {
                reacts[i].id = QStringLiteral("A%1").arg(i + 1);
            }
        }
        reacts[5].data[0].cq = c.cq;
        reacts[5].data[0].excl = c.excl;
        doc.runs = {reacts};
        const Read r = read_as(build(doc));
        ASSERT_EQ(r.code(), SUCCESS) << c.version << " " << (c.cq ? c.cq->toStdString() : "(none)");
        const WellRecord* well = r.rs.d_res.find(QStringLiteral("A6"));
        ASSERT_TRUE(well);
        EXPECT_DOUBLE_EQ(well->fam().cq, c.read)
            << c.version << " cq=" << (c.cq ? c.cq->toStdString() : "(none)")
            << " excl=" << (c.excl ? c.excl->toStdString() : "(none)");
    }
    // A Cq that does not read ends the read as in a table.
    Doc doc;
    std::vector<ReactCase> reacts = passing_reacts();
    reacts[5].data[0].cq = QStringLiteral("23.4.5");
    doc.runs = {reacts};
    EXPECT_EQ(read_as(build(doc)).code(), WRONG_CQ_READED_ERROR);
}

// Rows the instrument excluded are read without a Cq, and a react given twice keeps its later
// data: both are told as data notices, with the wells they concern.
TEST(RdmlNotices, ExcludedAndRepeatedWells) {
    Doc doc;
    std::vector<ReactCase> reacts = passing_reacts();
    reacts[5].data[0].excl = QStringLiteral("Cq out of range");
    reacts[1].data[1].excl = QStringLiteral("TRUE");
    reacts.push_back(react("5", "S1", "O", "25.2"));
    doc.runs = {reacts};
    const Read r = read_as(build(doc));
    ASSERT_EQ(r.code(), SUCCESS);
    ASSERT_EQ(r.rs.data_notices.size(), 2u);
    const DataNotice& repeated = r.rs.data_notices[0];
    EXPECT_EQ(repeated.code, QLatin1String(NOTICE_REPEATED_WELLS));
    EXPECT_EQ(repeated.wells, QStringList{"A5"});
    EXPECT_TRUE(repeated.lines.empty());
    EXPECT_TRUE(repeated.text.contains(QStringLiteral("A5 (FAM), A5 (VIC)"))) << repeated.text.toStdString();
    const DataNotice& excluded = r.rs.data_notices[1];
    EXPECT_EQ(excluded.code, QLatin1String(NOTICE_EXCLUDED_WELLS));
    EXPECT_EQ(excluded.wells, (QStringList{"A2", "A6"}));
    EXPECT_EQ(
        excluded.text,
        QStringLiteral("Лунки, исключённые прибором, прочитаны без Cq: A2 (VIC), A6 (FAM). Результат по "
                       "лунке без Cq может отличаться от результата по её данным."));
    EXPECT_TRUE(excluded.may_change_results);

    doc.runs = {passing_reacts()};
    EXPECT_TRUE(read_as(build(doc)).rs.data_notices.empty());
}

// CFX writes one run per dye; the react id links the two channels of a well.
// The passing run as an instrument writes one run per dye: its FAM data, then its VIC data.
std::pair<std::vector<ReactCase>, std::vector<ReactCase>> runs_per_dye() {
    std::vector<ReactCase> fam;
    std::vector<ReactCase> vic;
    for (const ReactCase& r : passing_reacts()) {
        fam.push_back(ReactCase{r.id, r.sample, {r.data[0]}});
        vic.push_back(ReactCase{r.id, r.sample, {r.data[1]}});
    }
    return {fam, vic};
}

TEST(RdmlRuns, OneRunPerDyeMakesOneWell) {
    const auto [fam, vic] = runs_per_dye();
    Doc doc;
    doc.runs = {fam, vic};
    const Read r = read_as(build(doc));
    ASSERT_EQ(r.code(), SUCCESS);
    EXPECT_EQ(r.rs.d_res.keys(), (std::vector<QString>{"A1", "A2", "A3", "A4", "A5", "A6"}));
    EXPECT_DOUBLE_EQ(r.rs.d_res.find(QStringLiteral("A2"))->vic().cq, 26.0);

    // Without its VIC run, no well can be judged.
    doc.runs = {fam};
    EXPECT_EQ(read_as(build(doc)).code(), NO_CHANNEL_FOUND_ERROR);
}

// The run's date, where the window's calendar opens, is the first run's runDate; it is no part
// of a run's format, so runs of other days still make one plate.
TEST(RdmlRuns, TheFirstRunsDateIsTheRunsDate) {
    const auto [fam, vic] = runs_per_dye();
    struct Case {
        const char* what;
        const char* first; // runDate of each run; nullptr: none written
        const char* second;
        QDate want;
    };
    const Case cases[] = {
        {"both dated", "2024-05-14T16:42:18", "2024-05-15T09:00:00", QDate(2024, 5, 14)},
        {"the first dated", " 2024-05-14 ", nullptr, QDate(2024, 5, 14)},
        {"none dated", nullptr, nullptr, {}},
        {"no date in it", "14 May 2024", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Doc doc;
        doc.runs = {fam, vic};
        for (const char* date : {c.first, c.second}) {
            doc.run_formats.push_back(
                date == nullptr
                    ? doc.format
                    : doc.format + QStringLiteral("<runDate>%1</runDate>").arg(QString::fromUtf8(date)));
        }
        const Read r = read_as(build(doc));
        ASSERT_EQ(r.code(), SUCCESS);
        EXPECT_EQ(r.rs.run_date.value_or(QDate()), c.want);
    }
}

// What cannot make rows ends as a file without the needed fields.
TEST(RdmlStructure, MissingElementsEndWithNoFields) {
    struct Case {
        const char* name;
        std::vector<ReactCase> reacts;
    };
    std::vector<ReactCase> no_tar = passing_reacts();
    no_tar[2].data[1].tar.clear();
    std::vector<ReactCase> no_sample = passing_reacts();
    no_sample[4].sample.reset();
    std::vector<ReactCase> no_data = passing_reacts();
    for (ReactCase& r : no_data) {
        r.data.clear();
    }
    const std::vector<Case> cases = {
        {"data without tar", no_tar},
        {"react without sample", no_sample},
        {"no data element", no_data},
        {"no react at all", {}},
    };
    for (const Case& c : cases) {
        Doc doc;
        doc.runs = {c.reacts};
        const Read r = read_as(build(doc));
        EXPECT_EQ(r.code(), NO_ALL_FIELDS_OR_WRONG_FILE_ERROR) << c.name;
        ASSERT_TRUE(r.result) << c.name;
        EXPECT_EQ(r.result->value, data_fields_for_report()) << c.name;
        EXPECT_TRUE(r.reported.empty()) << c.name;
    }
}

// What cannot be read at all ends as a file that could not be read.
TEST(RdmlStructure, UnreadableFilesEndWithLoadError) {
    Doc doc;
    doc.runs = {passing_reacts()};
    const QByteArray xml = build(doc);
    const QByteArray zipped = zip_of({{QStringLiteral("rdml_data.xml"), xml}});

    Doc differing;
    differing.runs = {passing_reacts(), passing_reacts()};
    differing.run_formats = {
        differing.format,
        QStringLiteral("<pcrFormat><rows>16</rows><columns>24</columns><rowLabel>ABC</rowLabel>"
                       "<columnLabel>123</columnLabel></pcrFormat>"),
    };
    Doc differing_columns = differing;
    differing_columns.run_formats[1] =
        QStringLiteral("<pcrFormat><rows>8</rows><columns>24</columns><rowLabel>ABC</"
                       "rowLabel><columnLabel>123</columnLabel></pcrFormat>");
    Doc differing_v10;
    differing_v10.version = QStringLiteral("1.0");
    differing_v10.runs = {{react("A1", "PKO", "O", "24.0")}, {react("A2", "PKO", "O", "24.0")}};
    differing_v10.run_formats = {QStringLiteral("<pcrFormat>96-well plate; A1-H12</pcrFormat>"),
                                 QStringLiteral("<pcrFormat>free format</pcrFormat>")};

    QByteArray wrong_namespace = xml;
    wrong_namespace.replace("http://www.rdml.org", "http://www.example.org/rdml");
    QByteArray wrong_root = xml;
    wrong_root.replace("<rdml ", "<rdmlx ").replace("</rdml>", "</rdmlx>");
    QByteArray cut_zip = zipped.left(zipped.size() / 2);
    QByteArray bad_crc = zip_of({{QStringLiteral("rdml_data.xml"), xml}});
    // A byte inside the deflated data, after the local header, the member's name and extra field.
    // (Read byte by byte: the optimiser of the sanitizer build cannot rule out the empty array's
    // storage behind constData() and warns about a pointer read.)
    ASSERT_GT(bad_crc.size(), 30);
    auto u16_at = [&bad_crc](qsizetype at) {
        return qsizetype(uchar(bad_crc.at(at))) | (qsizetype(uchar(bad_crc.at(at + 1))) << 8);
    };
    const qsizetype data_at = 30 + u16_at(26) + u16_at(28);
    ASSERT_GT(bad_crc.size(), data_at + 40);
    bad_crc[data_at + 40] = char(bad_crc[data_at + 40] ^ 0x55);

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"empty file", QByteArray()},
        {"zip cut in half", cut_zip},
        {"zip with a damaged member", bad_crc},
        {"PK and nothing of a zip", QByteArray("PK\x03\x04 not really a zip")},
        {"zip without an XML member", zip_of({{QStringLiteral("readme.txt"), QByteArray("hello")}})},
        {"zip whose XML member is not RDML", zip_of({{QStringLiteral("run.xml"), QByteArray("<other/>")}})},
        {"zip with two RDML members",
         zip_of({{QStringLiteral("a.xml"), xml}, {QStringLiteral("b.xml"), xml}})},
        {"XML not well-formed", xml.left(xml.size() - 10)},
        {"not XML", QByteArray("Well\tSample\tTarget\tReporter\tCq\n")},
        {"root not rdml", wrong_root},
        {"rdml root in another namespace", wrong_namespace},
        {"rdml root without a namespace", QByteArray("<rdml version=\"1.1\"><experiment/></rdml>")},
        {"plate formats differ", build(differing)},
        {"plate formats differ only in columns", build(differing_columns)},
        {"plate formats differ (1.0)", build(differing_v10)},
        {"a document type", QByteArray("<!DOCTYPE rdml><rdml xmlns=\"http://www.rdml.org\"/>")},
        {"an external entity",
         QByteArray("<!DOCTYPE rdml [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                    "<rdml xmlns=\"http://www.rdml.org\" version=\"1.1\"><sample id=\"&x;\"/></rdml>")},
        {"an undeclared entity",
         QByteArray("<rdml xmlns=\"http://www.rdml.org\" version=\"1.1\">&x;</rdml>")},
    };
    for (const Case& c : cases) {
        const Read r = read_as(c.bytes);
        EXPECT_FALSE(r.result) << c.name << ": " << r.code();
        EXPECT_TRUE(r.reported.empty()) << c.name;
    }

    // Through the load: the file-name message, then the message of 100.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("broken.rdml"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(cut_zip);
    f.close();
    Loaded o;
    load_path(o, path);
    EXPECT_EQ(o.code, NOT_YET_ANALYZED);
    StringPanes expected;
    expected.samples.clear();
    StatusRecord name;
    name.error = DATA_FILE_NAME_LOADED_INFO;
    name.value = path;
    output_error_message(name, expected);
    StatusRecord failure;
    failure.error = DATAFILE_LOAD_ERROR;
    output_error_message(failure, expected);
    EXPECT_EQ(o.panes.samples, expected.samples);
    EXPECT_EQ(o.panes.qc, expected.qc);
    EXPECT_EQ(o.table.state, RecordingQcTable::State::Clean);
    EXPECT_TRUE(o.side.curves.curves.empty());
}

// The zip's own layout: members stored or deflated, with their sizes before or after the data, in
// zip64 form or not, and an archive behind other bytes or before a comment are read; an archive cut short, a
// member whose bytes disagree with its entry, and offsets that point outside the archive are refused as
// unreadable, with nothing reported on the way.
TEST(RdmlZip, MembersAreReadOrRefusedAsTheirBytesSay) {
    Doc doc;
    doc.runs = {passing_reacts()};
    const QByteArray xml = build(doc);
    const QString member = QStringLiteral("rdml_data.xml");
    const QByteArray deflated = zip_of({{member, xml}});
    const QByteArray stored = zip_of({{member, xml}}, {.deflated = false});
    // One member: its local header at 0, its central entry and the end record after the data.
    const auto central = [](const QByteArray& zip) { return zip.lastIndexOf("PK\x01\x02"); };
    const auto end_record = [](const QByteArray& zip) { return zip.lastIndexOf("PK\x05\x06"); };
    // The zip with a field set (its width the value's), in the central entry and, at local_at, in
    // the local header alike.
    const auto patched = [&central]<typename Field>(QByteArray zip, int central_at, int local_at,
                                                    Field value) {
        qToLittleEndian<Field>(value, zip.data() + central(zip) + central_at);
        if (local_at >= 0) {
            qToLittleEndian<Field>(value, zip.data() + local_at);
        }
        return zip;
    };
    const quint32 size = quint32(xml.size());
    const quint32 crc = qFromLittleEndian<quint32>(deflated.constData() + central(deflated) + 16);
    // A split-archive mark before the archive, its offsets left as they were.
    QByteArray prefixed = QByteArray("PK\x07\x08") + deflated;
    QByteArray commented = deflated + "made by hand";
    qToLittleEndian<quint16>(12, commented.data() + end_record(commented) + 20);
    QByteArray local_elsewhere = patched(deflated, 42, -1, quint32(deflated.size()));
    QByteArray directory_elsewhere = deflated;
    qToLittleEndian<quint32>(7, directory_elsewhere.data() + end_record(deflated) + 16);
    QByteArray more_entries = deflated;
    qToLittleEndian<quint16>(2, more_entries.data() + end_record(deflated) + 8);
    qToLittleEndian<quint16>(2, more_entries.data() + end_record(deflated) + 10);
    const QByteArray zip64 = zip_of({{member, xml}}, {.zip64 = true});
    // The locator names where the zip64 record stands: a byte off, and the record is not there.
    QByteArray zip64_elsewhere = zip64;
    const qsizetype locator = zip64.lastIndexOf("PK\x06\x07");
    ASSERT_GT(locator, 0);
    qToLittleEndian<quint64>(qFromLittleEndian<quint64>(zip64.constData() + locator + 8) + 1,
                             zip64_elsewhere.data() + locator + 8);
    QByteArray other_method_locally = deflated;
    qToLittleEndian<quint16>(0, other_method_locally.data() + 8);

    struct Case {
        const char* name;
        QByteArray bytes;
        bool read;
    };
    const std::vector<Case> cases = {
        {"deflated", deflated, true},
        {"stored", stored, true},
        {"deflated, sizes after the data", zip_of({{member, xml}}, {.descriptor = true}), true},
        {"stored, sizes after the data", zip_of({{member, xml}}, {.deflated = false, .descriptor = true}),
         true},
        {"zip64, deflated", zip64, true},
        {"zip64, stored", zip_of({{member, xml}}, {.deflated = false, .zip64 = true}), true},
        {"zip64, sizes after the data", zip_of({{member, xml}}, {.descriptor = true, .zip64 = true}), true},
        {"behind a split-archive mark", prefixed, true},
        {"before a comment", commented, true},
        {"cut in the data", deflated.left(60), false},
        {"cut in the directory", deflated.left(central(deflated) + 20), false},
        {"cut by its last byte", deflated.chopped(1), false},
        {"a checksum that does not hold", patched(deflated, 16, 14, crc ^ 1u), false},
        {"a stored checksum that does not hold", patched(stored, 16, 14, crc ^ 1u), false},
        {"inflating to a byte more than declared", patched(deflated, 24, 22, size - 1), false},
        {"inflating to a byte fewer than declared", patched(deflated, 24, 22, size + 1), false},
        {"stored with a byte fewer than declared",
         patched(patched(stored, 24, 22, size + 1), 20, 18, size + 1), false},
        {"declaring more than the member limit",
         patched(deflated, 24, 22, quint32(RDML_MAX_MEMBER_BYTES + 1)), false},
        {"an unknown method", patched(stored, 10, 8, quint16(12)), false},
        {"encrypted", patched(deflated, 8, 6, quint16(0x0801)), false},
        {"a local header of another method", other_method_locally, false},
        {"a local header beyond the archive", local_elsewhere, false},
        {"a directory offset that misses it", directory_elsewhere, false},
        {"more entries than the directory holds", more_entries, false},
        {"a zip64 locator that misses its record", zip64_elsewhere, false},
    };
    for (const Case& c : cases) {
        const Read r = read_as(c.bytes);
        EXPECT_EQ(r.code(), c.read ? SUCCESS : DATAFILE_LOAD_ERROR) << c.name;
        EXPECT_TRUE(r.reported.empty()) << c.name;
        EXPECT_TRUE(r.rs.data_notices.empty()) << c.name;
    }
}

// A run's zip holds a document or two. Up to 1 000 members the RDML member is found among them
// (every other XML member looked at once); a zip of more is refused by its count, unread, with a
// notice that says why.
TEST(RdmlLimits, ZipMembersBeyondTheCapAreRefusedByTheirCount) {
    Doc doc;
    doc.runs = {passing_reacts()};
    const QByteArray xml = build(doc);
    const auto zip_with_others = [&xml](int others) {
        std::vector<std::pair<QString, QByteArray>> members;
        for (int i = 0; i < others; ++i) {
            members.emplace_back(QStringLiteral("part%1.xml").arg(i), QByteArray("<other/>"));
        }
        members.emplace_back(QStringLiteral("run.xml"), xml);
        return zip_of(members);
    };
    const Read within = read_as(zip_with_others(999));
    EXPECT_EQ(within.code(), SUCCESS);
    EXPECT_TRUE(within.rs.data_notices.empty());

    const Read beyond = read_as(zip_with_others(1000));
    EXPECT_FALSE(beyond.result);
    EXPECT_TRUE(beyond.reported.empty());
    ASSERT_EQ(beyond.rs.data_notices.size(), 1u);
    EXPECT_EQ(beyond.rs.data_notices[0].code, QLatin1String("too_many_zip_members"));
    EXPECT_EQ(beyond.rs.data_notices[0].text,
              QStringLiteral("В архиве RDML 1001 файлов, а в архиве прогона их бывает не больше 1000: файл "
                             "не прочитан."));
}

// A member that inflates far beyond its size on disk is refused before it is inflated, and so is
// a member whose declared size is beyond the limit. Neither costs memory.
TEST(RdmlLimits, ZipBombsAreRefusedUnread) {
    // 64 MiB of spaces compress about a thousandfold.
    QByteArray bomb;
    {
        QBuffer buffer(&bomb);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        test::ZipWriter zip(buffer);
        zip.begin(QStringLiteral("rdml_data.xml"));
        const QByteArray chunk(1 << 20, ' ');
        for (int i = 0; i < 64; ++i) {
            zip.write(chunk);
        }
        zip.end();
        zip.finish();
    }
    ASSERT_LT(bomb.size(), 1 << 20);

    // A small member of an honest ratio whose sizes say 300 MiB (central directory and local
    // header alike).
    Doc doc;
    doc.runs = {passing_reacts()};
    QByteArray big_claim = zip_of({{QStringLiteral("rdml_data.xml"), build(doc)}});
    const quint32 claimed = 300u << 20;
    auto patch_sizes = [&](const char* signature, int offset) {
        qsizetype at = 0;
        while ((at = big_claim.indexOf(signature, at)) >= 0) {
            qToLittleEndian<quint32>(claimed, big_claim.data() + at + offset);
            at += 4;
        }
    };
    patch_sizes("PK\x03\x04", 22);
    patch_sizes("PK\x01\x02", 24);

    const std::int64_t before = peak_rss_kib();
    for (const QByteArray* bytes : {&bomb, &big_claim}) {
        const Read r = read_as(*bytes);
        EXPECT_FALSE(r.result);
    }
    // The peak memory of the process grew by far less than one inflated member.
    EXPECT_LT(peak_growth_kib(before), 32 * 1024);
}

// A raw deflate stream of the bytes: qCompress writes a 4-byte size and a 2-byte zlib header
// before it and an Adler-32 after it.
QByteArray raw_deflate(const QByteArray& bytes) {
    const QByteArray z = qCompress(bytes);
    return z.mid(6, z.size() - 10);
}

// A zip of one member, rdml_data.xml, holding the document deflated into exactly `compressed`
// bytes: empty stored blocks make up the size, then the document's first bytes in a stored block
// (as few as make the sizes meet), then the rest of it deflated.
QByteArray zip_with_compressed_size(const QByteArray& document, qsizetype compressed) {
    for (qsizetype stored = 0; stored < 50; ++stored) {
        const QByteArray rest = raw_deflate(document.mid(stored));
        const qsizetype headers = compressed - stored - rest.size(); // five bytes each
        if (headers < 5 || headers % 5 != 0) {
            continue;
        }
        QByteArray stream = QByteArray::fromHex("000000ffff").repeated(headers / 5 - 1);
        stream += QByteArray::fromHex("00") + char(stored) + char(0) + char(~stored) + char(0xff);
        stream += document.left(stored) + rest;
        QByteArray out;
        QBuffer buffer(&out);
        EXPECT_TRUE(buffer.open(QIODevice::WriteOnly));
        test::ZipWriter zip(buffer);
        zip.add_raw(QStringLiteral("rdml_data.xml"), stream, 8, test::zip_crc(document),
                    quint64(document.size()));
        zip.finish();
        return out;
    }
    ADD_FAILURE() << "no stream of " << compressed << " bytes";
    return {};
}

// The ratio limit is exact: a member one byte more than 200-fold is refused although its
// whole-number ratio is 200, and one of exactly 200-fold is read.
TEST(RdmlLimits, TheRatioLimitHoldsToTheByte) {
    Doc doc;
    doc.runs = {passing_reacts()};
    const QByteArray xml = build(doc);
    const qsizetype root_end = xml.indexOf('>', xml.indexOf("<rdml ")) + 1;
    // The document padded to `size` bytes with white space in runs of 512 KiB.
    auto padded = [&](qsizetype size) {
        QByteArray padding;
        while (padding.size() < size - xml.size()) {
            padding +=
                "<!---->" +
                QByteArray(std::min<qsizetype>(512 * 1024, size - xml.size() - padding.size() - 7), ' ');
        }
        return QByteArray(xml).insert(root_end, padding);
    };
    struct Case {
        qsizetype size;
        qsizetype compressed;
        int code;
    };
    for (const Case& c : {Case{3'404'401, 17'021, DATAFILE_LOAD_ERROR}, Case{3'404'200, 17'021, SUCCESS}}) {
        SCOPED_TRACE(c.size);
        const QByteArray document = padded(c.size);
        ASSERT_EQ(document.size(), c.size);
        const QByteArray zip = zip_with_compressed_size(document, c.compressed);
        // The sizes as the zip declares them (in the central entry), and the member's stream
        // inflates to the document.
        const qsizetype entry = zip.lastIndexOf("PK\x01\x02");
        ASSERT_GE(entry, 0);
        EXPECT_EQ(qFromLittleEndian<quint32>(zip.constData() + entry + 24), quint32(c.size));
        EXPECT_EQ(qFromLittleEndian<quint32>(zip.constData() + entry + 20), quint32(c.compressed));
        const qsizetype data_at = 30 + QByteArrayView("rdml_data.xml").size();
        // qUncompress takes a zlib stream after the size: a header, the raw stream, an Adler-32.
        QByteArray zlib_stream = QByteArray(4, 0) + QByteArray::fromHex("7801") +
                                 zip.mid(data_at, c.compressed) + QByteArray(4, 0);
        qToBigEndian<quint32>(quint32(c.size), zlib_stream.data());
        const auto adler =
            quint32(adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(document.constData()),
                            uInt(document.size())));
        qToBigEndian<quint32>(adler, zlib_stream.data() + zlib_stream.size() - 4);
        EXPECT_EQ(qUncompress(zlib_stream), document);

        EXPECT_EQ(read_as(zip).code(), c.code);
    }
}

// Entities are never expanded: a billion-laughs document is refused at its document type.
TEST(RdmlLimits, EntityBombIsRefusedUnexpanded) {
    QByteArray xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE rdml [\n<!ENTITY a0 \"laugh laugh laugh laugh\">\n";
    for (int i = 1; i < 12; ++i) {
        xml += "<!ENTITY a" + QByteArray::number(i) + " \"";
        for (int k = 0; k < 10; ++k) {
            xml += "&a" + QByteArray::number(i - 1) + ";";
        }
        xml += "\">\n";
    }
    xml += "]>\n<rdml xmlns=\"http://www.rdml.org\" version=\"1.1\"><sample id=\"&a11;\"/>"
           "<experiment id=\"e\"><run id=\"r\"><react id=\"1\"><sample id=\"&a11;\"/><data><tar id=\"O\"/>"
           "</data></react></run></experiment></rdml>\n";
    const std::int64_t before = peak_rss_kib();
    for (const char* name : {"/tmp/laughs.rdml", "/tmp/laughs.xml"}) {
        const Read r = read_as(xml, QString::fromUtf8(name));
        EXPECT_FALSE(r.result) << name;
    }
    const Read zipped = read_as(zip_of({{QStringLiteral("rdml_data.xml"), xml}}));
    EXPECT_FALSE(zipped.result);
    EXPECT_LT(peak_growth_kib(before), 64 * 1024);
}

// The document is read as a stream: the XML reader holds one piece of it at a time, so a piece
// longer than the limit is refused, and so are a value text put together beyond it and elements
// nested beyond the depth limit. What stays within them is read.
TEST(RdmlLimits, PiecesTooLongOrTooDeepAreRefused) {
    Doc doc;
    doc.runs = {passing_reacts()};
    const QByteArray xml = build(doc);
    const qsizetype max = qsizetype(RDML_MAX_PIECE_BYTES);
    // Inserted right after the root's start tag.
    auto with = [&xml](const QByteArray& inside) {
        QByteArray out = xml;
        const qsizetype at = out.indexOf('>', out.indexOf("<rdml ")) + 1;
        return out.insert(at, inside);
    };
    auto nested = [](int depth) {
        return QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
    };
    // A Cq of 24.0 put together from a text and CDATA sections cut by comments, then padding.
    auto cq_in_pieces = [&xml, max](qsizetype padding) {
        QByteArray out = xml;
        QByteArray cq = "<cq>2<![CDATA[4]]><!---->.0";
        for (qsizetype left = padding; left > 0; left -= max / 2) {
            cq += "<![CDATA[" + QByteArray(std::min(left, max / 2), ' ') + "]]><!---->";
        }
        return out.replace("<cq>24.0</cq>", cq + "</cq>");
    };

    struct Case {
        const char* name;
        QByteArray bytes;
        bool read;
    };
    const std::vector<Case> cases = {
        {"white space of the limit", with("<!---->" + QByteArray(max, ' ') + "<!---->"), true},
        {"white space beyond the limit", with("<!---->" + QByteArray(max + 1, ' ') + "<!---->"), false},
        {"a comment of the limit", with("<!--" + QByteArray(max - 7, 'c') + "-->"), true},
        {"a comment beyond the limit", with("<!--" + QByteArray(max - 6, 'c') + "-->"), false},
        {"an attribute beyond the limit", with("<x a=\"" + QByteArray(max, '>') + "\"/>"), false},
        {"a Cq in pieces within the limit", cq_in_pieces(max - 100), true},
        {"a Cq in pieces beyond the limit", cq_in_pieces(max), false},
        {"elements as deep as the limit", with(nested(RDML_MAX_DEPTH - 1)), true},
        {"elements deeper than the limit", with(nested(RDML_MAX_DEPTH)), false},
    };
    // Plain XML takes the same road as a zip member (whose ratio would refuse most of these).
    for (const Case& c : cases) {
        EXPECT_EQ(read_as(c.bytes).code(), c.read ? SUCCESS : DATAFILE_LOAD_ERROR) << c.name;
    }
}

// A large member within the limits is inflated into the XML reader as it is read: the peak
// memory of the process grows by far less than the member.
TEST(RdmlLimits, ALargeMemberIsReadAsAStream) {
    Doc doc;
    doc.runs = {passing_reacts()};
    const QByteArray xml = build(doc);
    const qsizetype root_end = xml.indexOf('>', xml.indexOf("<rdml ")) + 1;
    QByteArray zip;
    {
        QBuffer buffer(&zip);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        test::ZipWriter f(buffer);
        f.begin(QStringLiteral("rdml_data.xml"));
        f.write(xml.left(root_end));
        // 64 MiB of white space in runs of 512 KiB, each closed by a comment of 8 KiB of random
        // letters, so that the ratio stays well within the limit.
        QRandomGenerator random(19);
        QByteArray comment(8 * 1024, ' ');
        for (int i = 0; i < 128; ++i) {
            for (char& c : comment) {
                c = char('a' + random.bounded(26));
            }
            f.write(QByteArray(512 * 1024, ' '));
            f.write("<!--" + comment + "-->");
        }
        f.write(xml.mid(root_end));
        f.end();
        f.finish();
    }
    const std::int64_t before = peak_rss_kib();
    const Read r = read_as(zip);
    EXPECT_EQ(r.code(), SUCCESS);
    EXPECT_LT(peak_growth_kib(before), 24 * 1024);
}

// What the whole document says counts wherever it says it: a react's sample written after its
// data (the last sample of the react wins), the targets written after the experiment.
TEST(RdmlStructure, SamplesAndTargetsCountWhereverTheDocumentWritesThem) {
    Doc doc;
    doc.runs = {passing_reacts()};
    Doc renamed = doc;
    renamed.runs[0][5].sample = QStringLiteral("S2");
    const QByteArray xml = build(doc);

    QByteArray samples_after = xml;
    static const QRegularExpression sample_first(QStringLiteral("(<sample id=\"[^\"]*\"/>)(.*?)(</react>)"));
    samples_after =
        QString::fromUtf8(samples_after).replace(sample_first, QStringLiteral("\\2\\1\\3")).toUtf8();
    ASSERT_NE(samples_after, xml);
    QByteArray second_sample = xml;
    const qsizetype sixth = second_sample.indexOf("<react id=\"6\">");
    second_sample.insert(second_sample.indexOf("</react>", sixth), "<sample id=\"S2\"/>");
    QByteArray targets_after = xml;
    const qsizetype first_target = targets_after.indexOf("<target ");
    const qsizetype targets_end = targets_after.indexOf("<experiment ");
    const QByteArray targets = targets_after.mid(first_target, targets_end - first_target);
    targets_after.remove(first_target, targets.size()).replace("</rdml>", targets + "</rdml>");

    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray same_as;
    };
    const std::vector<Case> cases = {
        {"samples after the data", samples_after, xml},
        {"a second sample after the data", second_sample, build(renamed)},
        {"targets after the experiment", targets_after, xml},
    };
    for (const Case& c : cases) {
        const Read r = read_as(zip_of({{QStringLiteral("rdml_data.xml"), c.bytes}}));
        const Read expected = read_as(c.same_as);
        EXPECT_EQ(r.code(), SUCCESS) << c.name;
        EXPECT_EQ(run_state_picture(r.rs), run_state_picture(expected.rs)) << c.name;
    }
}
