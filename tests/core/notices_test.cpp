// Data notices and control failures: what a load finds beside the verdicts, on its own channel.
#include "core/catalogue.h"
#include "core/notices.h"
#include "core/pipeline.h"
#include "core/reader_notices.h"
#include "core/status.h"
#include "support/damaged_example.h"
#include "support/expected_messages.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

using namespace tamvero;

[[maybe_unused]] static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QString kNotices = QStringLiteral(TAMVERO_TEST_DATA "/notices/");
const QString kExample = QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt");

struct Loaded {
    RunState rs;
    StringPanes panes;
    RecordingQcTable table;
    int code = 0;
};

void load_into(Loaded& l, const QString& path) {
    l.code = load(l.rs, path, l.panes, l.table);
}

// A file of these bytes under name in dir; its path (empty when it cannot be written).
QString written_file(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() ? path : QString();
}

const DataNotice* notice_of(const RunState& rs, const char* code) {
    for (const DataNotice& n : rs.data_notices) {
        if (n.code == QLatin1String(code)) {
            return &n;
        }
    }
    return nullptr;
}

// Fixtures cut from the example export (its rows of PKO, NTC, ОБР-01 and ОБР-02), each damaged
// in one way. Each load still ends as the damaged file reads; the notice says what happened.
TEST(DataNotices, DamagedFilesCutFromTheExample) {
    struct Case {
        const char* file;
        const char* code;
        std::vector<qint64> lines;
        QStringList wells;
        const char* says; // a part of the notice's text
    };
    const std::vector<Case> cases = {
        // Cut in the middle of C5's FAM row: C5 and C6 are gone, the run still passes.
        {"cut_in_row.txt",
         NOTICE_INCOMPLETE_LAST_LINE,
         {79},
         {"C5"},
         "Последняя строка файла (строка 79) оборвана"},
        // One 0xFF in a comment line: the whole file is read as Windows-1251.
        {"stray_byte.txt", NOTICE_UTF8_READ_AS_CP1251, {3}, {}, "на смещении 106 (строка 3)"},
        // B9 and B10 come again from a second plate: the later rows were used.
        {"repeated_wells.txt",
         NOTICE_REPEATED_WELLS,
         {83, 84, 85, 86},
         {"B9", "B10"},
         "B9 (FAM, строка 83), B9 (VIC, строка 84), B10 (FAM, строка 85), B10 (VIC, строка 86)"},
        // Both rows of B12 carry a cell too many and are skipped.
        {"broken_row.txt", NOTICE_SKIPPED_LINES, {69, 70}, {}, "пропущены: 69, 70."},
        // ... so ОБР-01's L858R call rests on B11 alone, while ОБР-02's rests on two wells.
        {"broken_row.txt",
         NOTICE_FEWER_REPLICATES,
         {},
         {"B11"},
         "ОБР-01, EGFR ex21 L858R — «P»: лунок 1 из 2 (B11)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Loaded l;
        load_into(l, kNotices + QString::fromUtf8(c.file));
        ASSERT_EQ(l.code, SUCCESS);
        const DataNotice* n = notice_of(l.rs, c.code);
        ASSERT_NE(n, nullptr) << c.code;
        EXPECT_EQ(n->lines, c.lines);
        EXPECT_EQ(n->wells, c.wells);
        EXPECT_TRUE(n->text.contains(QString::fromUtf8(c.says))) << n->text.toStdString();
        // Never inside the panes.
        EXPECT_FALSE(l.panes.samples.contains(n->text));
        EXPECT_FALSE(l.panes.qc.contains(n->text));
        EXPECT_TRUE(l.panes.samples.endsWith(expected::kAnalysed));
    }
}

// A sample's name is the file's text: one holding a per cent sign and a digit is named as it is,
// and the counts and wells after it stay in their places.
TEST(DataNotices, ASampleNameHoldingPlaceholderLikeTextIsNamedAsItIs) {
    QFile fixture(kNotices + QStringLiteral("broken_row.txt"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    QByteArray bytes = fixture.readAll();
    bytes.replace(QStringLiteral("ОБР-01").toUtf8(), QByteArrayLiteral("S%1"));
    QTemporaryDir dir;
    const QString path = written_file(dir, QStringLiteral("broken_row.txt"), bytes);
    ASSERT_FALSE(path.isEmpty());
    Loaded l;
    load_into(l, path);
    ASSERT_EQ(l.code, SUCCESS);
    const DataNotice* n = notice_of(l.rs, NOTICE_FEWER_REPLICATES);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->text.contains(QStringLiteral("S%1, EGFR ex21 L858R — «P»: лунок 1 из 2 (B11)")))
        << n->text.toStdString();
}

// The damage changes nothing that the file does not itself change: the calls, the marks and the
// panes of the cut file are those of the same rows without the cut line.
TEST(DataNotices, ChangeNoVerdict) {
    QTemporaryDir dir;
    QFile cut(kNotices + QStringLiteral("cut_in_row.txt"));
    ASSERT_TRUE(cut.open(QIODevice::ReadOnly));
    QByteArray bytes = cut.readAll();
    bytes.truncate(bytes.lastIndexOf('\n') + 1); // the whole rows before the cut one
    const QString whole = dir.filePath(QStringLiteral("cut_in_row.txt"));
    QFile out(whole);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();

    Loaded damaged;
    load_into(damaged, kNotices + QStringLiteral("cut_in_row.txt"));
    Loaded clean;
    load_into(clean, whole);
    EXPECT_TRUE(clean.rs.data_notices.empty());
    ASSERT_EQ(damaged.rs.data_notices.size(), 1u);
    EXPECT_EQ(damaged.rs.sample_target_result_dict, clean.rs.sample_target_result_dict);
    EXPECT_EQ(damaged.rs.qc_tagert_result_dict, clean.rs.qc_tagert_result_dict);
    EXPECT_EQ(damaged.panes.qc, clean.panes.qc);
    EXPECT_EQ(damaged.panes.samples.mid(damaged.panes.samples.indexOf(QLatin1String("\n\n"))),
              clean.panes.samples.mid(clean.panes.samples.indexOf(QLatin1String("\n\n"))));
}

// A notice says what it did to the results, as far as the program has shown it: the damaged
// copies of the example a lab could make, and what each notice must name.
TEST(DataNotices, SayWhatTheyDidToTheResults) {
    using namespace damaged;
    const QByteArray c5 = line_of(example(), 79);
    const QByteArray c5_vic = line_of(example(), 80);
    const QByteArray c6 = line_of(example(), 81);
    const QByteArray c6_vic = line_of(example(), 82);
    struct Case {
        const char* name;
        QByteArray bytes;
        int code;           // how the load ends
        const char* notice; // the notice's code
        bool may_change;
        std::vector<const char*> says; // parts of its text
        std::vector<NoticeCell> cells;
        const char* l858r_of_obr02; // ОБР-02's mark for L858R: the later row stays the one used
    };
    const QString l858r = QStringLiteral("EGFREX21L858R");
    const std::vector<Case> cases = {
        // C5 and C6 again, without a Cq: the mutation of ОБР-02 would read as none.
        {"c5_c6_undetermined",
         appended({with_cq(c5, "Undetermined"), c5_vic, with_cq(c6, "Undetermined"), c6_vic}),
         SUCCESS,
         NOTICE_REPEATED_WELLS,
         true,
         {"ОБР-02 / EGFR ex21 L858R: «P» по последней строке, «M» по прежней"},
         {{QStringLiteral("ОБР-02"), l858r}},
         "P"},
        // One copy at 35,8: the replicates disagree.
        {"c5_at_35_8",
         appended({with_cq(c5, "35.8"), c5_vic}),
         SUCCESS,
         NOTICE_REPEATED_WELLS,
         true,
         {"ОБР-02 / EGFR ex21 L858R: «Н/О» по последней строке, «M» по прежней"},
         {{QStringLiteral("ОБР-02"), l858r}},
         "Н/О"},
        // The same rows again: nothing differs, and only then may the notice say so.
        {"c5_c6_same",
         appended({c5, c5_vic, c6, c6_vic}),
         SUCCESS,
         NOTICE_REPEATED_WELLS,
         false,
         {"С прежними строками ни один результат и ни одна отметка контроля качества не меняются."},
         {},
         "M"},
        // Cut in G7's FAM row: ОБР-11 and ОБР-12 are gone.
        {"cut_in_row_179",
         cut_in_line(179),
         SUCCESS,
         NOTICE_INCOMPLETE_LAST_LINE,
         true,
         {"(строка 179) оборвана", "Лунка этой строки: G7 (образец «ОБР-11», мишень O).",
          "Образца «ОБР-11» нет в результатах.", "строки после неё, если они были, программе неизвестны"},
         {},
         "M"},
        // Cut in F4's VIC row: F4 has no VIC row and the run stops.
        {"cut_in_row_150",
         cut_in_line(150),
         NO_CHANNEL_FOUND_ERROR,
         NOTICE_INCOMPLETE_LAST_LINE,
         true,
         {"Лунка этой строки: F4 (образец «ОБР-08», мишень EGFR ex20 T790M).",
          "Анализ не завершён; причиной может быть обрыв этой строки."},
         {},
         nullptr},
        // The example in Windows-1251 with the first «ОБР-07» cell still in UTF-8.
        {"cp1251_with_utf8_obr07",
         as_cp1251_keeping_first(QStringLiteral("ОБР-07")),
         SUCCESS,
         NOTICE_UTF8_READ_AS_CP1251,
         true,
         {"«РћР‘Р\u00A0-07» (в UTF-8 — «ОБР-07»)"},
         {},
         "M"},
        // ... whose well names another sample in its VIC row.
        {"cp1251_with_utf8_obr07",
         as_cp1251_keeping_first(QStringLiteral("ОБР-07")),
         SUCCESS,
         NOTICE_SAMPLE_DIFFERS_BY_CHANNEL,
         true,
         {"«РћР‘Р\u00A0-07» в первой строке, «ОБР-07» в строке"},
         {},
         "M"},
        // A zero-width space in every cell of ОБР-03.
        {"zero_width_in_obr03",
         QString::fromUtf8(example())
             .replace(QStringLiteral("ОБР-03"), QStringLiteral("ОБР\u200B-03"))
             .toUtf8(),
         SUCCESS,
         NOTICE_INVISIBLE_CHARACTERS,
         false,
         {"«ОБР<U+200B>-03»", "ЛИС сопоставляет образцы по штрихкоду"},
         {},
         "M"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".txt"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.bytes);
        out.close();
        Loaded l;
        load_into(l, path);
        ASSERT_EQ(l.code, c.code) << l.panes.samples.toStdString();
        const DataNotice* n = notice_of(l.rs, c.notice);
        ASSERT_NE(n, nullptr) << c.notice;
        EXPECT_EQ(n->may_change_results, c.may_change);
        for (const char* part : c.says) {
            EXPECT_TRUE(n->text.contains(QString::fromUtf8(part))) << n->text.toStdString();
        }
        EXPECT_FALSE(n->text.contains(QStringLiteral("не влия")));
        if (!c.cells.empty()) {
            EXPECT_EQ(n->cells, c.cells);
        }
        if (c.l858r_of_obr02) {
            EXPECT_EQ(l.rs.sample_target_result_dict[QStringLiteral("ОБР-02")][l858r],
                      QString::fromUtf8(c.l858r_of_obr02));
        }
    }
}

// The phantom sample of a name left in UTF-8: every cell of it and of the sample it stands for is
// marked.
TEST(DataNotices, DoubleReadingMarksBothSamples) {
    QTemporaryDir dir;
    const QString path = written_file(dir, QStringLiteral("cp1251.txt"),
                                      damaged::as_cp1251_keeping_first(QStringLiteral("ОБР-07")));
    ASSERT_FALSE(path.isEmpty());
    Loaded l;
    load_into(l, path);
    ASSERT_EQ(l.code, SUCCESS);
    const DataNotice* n = notice_of(l.rs, NOTICE_UTF8_READ_AS_CP1251);
    ASSERT_NE(n, nullptr);
    const QStringList targets = {QStringLiteral("EGFREX19DELX"), QStringLiteral("EGFREX21L858R"),
                                 QStringLiteral("EGFREX20T790M"), QStringLiteral("EGFREX18G719X"),
                                 QStringLiteral("EGFREX20INS")};
    QStringList marked;
    for (const NoticeCell& c : n->cells) {
        if (!marked.contains(c.sample)) {
            marked.push_back(c.sample);
        }
    }
    EXPECT_EQ(marked, (QStringList{QStringLiteral("ОБР-07"), QStringLiteral("РћР‘Р\u00A0-07")}));
    EXPECT_EQ(n->cells.size(), 2u * std::size_t(targets.size()));
}

// The example itself is whole, UTF-8, each well once, and every call rests on two wells.
TEST(DataNotices, NoneForTheExample) {
    Loaded l;
    load_into(l, kExample);
    ASSERT_EQ(l.code, SUCCESS);
    EXPECT_TRUE(l.rs.data_notices.empty()) << l.rs.data_notices.front().text.toStdString();
    EXPECT_TRUE(l.rs.qc_failures.empty());
}

// A real Windows-1251 export is no mistaken UTF-8; a trailing line of another length after the
// data is no skipped line inside them.
TEST(DataNotices, NoneForWhatIsNoDamage) {
    QTemporaryDir dir;
    QFile example(kExample);
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(example.readAll());
    const QString path = dir.filePath(QStringLiteral("cp1251.txt"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Windows-1251 by hand: the example's only letters outside ASCII are Cyrillic capitals and т.
    QByteArray bytes;
    for (QChar ch : text + QStringLiteral("* Конец «ПКО» —\r\n\r\n")) {
        const char16_t u = ch.unicode();
        if (u < 0x80) {
            bytes += char(u);
        } else if (u >= 0x0410 && u <= 0x044F) {
            bytes += char(0xC0 + (u - 0x0410));
        } else if (u == u'«') {
            bytes += char(0xAB);
        } else if (u == u'»') {
            bytes += char(0xBB);
        } else if (u == u'—') {
            bytes += char(0x97);
        } else {
            FAIL() << "unexpected character";
        }
    }
    out.write(bytes);
    out.close();
    Loaded l;
    load_into(l, path);
    ASSERT_EQ(l.code, SUCCESS);
    EXPECT_TRUE(l.rs.data_notices.empty()) << l.rs.data_notices.front().text.toStdString();
}

// The failed control of a target, told from what the stages computed.
TEST(QcFailures, NtcOnL858rFromTheExample) {
    Loaded l;
    load_into(l, kNotices + QStringLiteral("ntc_on_l858r.txt"));
    ASSERT_EQ(l.code, SUCCESS);
    ASSERT_EQ(l.rs.qc_failures.size(), 1u);
    const QcFailure& f = l.rs.qc_failures.front();
    EXPECT_EQ(f.target, QStringLiteral("EGFREX21L858R"));
    EXPECT_EQ(f.control, SAMPLE_NTC);
    EXPECT_EQ(f.rule, QcRule::NtcAmplified);
    EXPECT_EQ(f.values, std::vector<double>{33.1});
    EXPECT_EQ(qc_failure_text(f), QStringLiteral("контроль NTC: Cq NTC не больше 45 (33,10)"));
    EXPECT_EQ(
        QJsonDocument(qc_failures_json(l.rs.qc_failures)).toJson(QJsonDocument::Compact),
        QByteArray(
            R"([{"control":"NTC","rule":"Cq NTC не больше 45","target":"EGFREX21L858R","values":[33.1]}])"));
}

// What the command line prints and the history keeps reads back as it was.
TEST(DataNotices, JsonReadsBack) {
    Loaded l;
    load_into(l, kNotices + QStringLiteral("broken_row.txt"));
    ASSERT_EQ(l.rs.data_notices.size(), 2u);
    const DataNotices back = notices_from_json(notices_json(l.rs.data_notices));
    ASSERT_EQ(back.size(), l.rs.data_notices.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].code, l.rs.data_notices[i].code);
        EXPECT_EQ(back[i].text, l.rs.data_notices[i].text);
        EXPECT_EQ(back[i].lines, l.rs.data_notices[i].lines);
        EXPECT_EQ(back[i].wells, l.rs.data_notices[i].wells);
        EXPECT_EQ(back[i].may_change_results, l.rs.data_notices[i].may_change_results);
        EXPECT_EQ(back[i].cells, l.rs.data_notices[i].cells);
    }
    // Rows that were skipped may have been wells: the program cannot show they changed nothing.
    EXPECT_TRUE(
        QJsonDocument(notices_json(l.rs.data_notices))
            .toJson(QJsonDocument::Compact)
            .startsWith(QByteArray(R"([{"code":"skipped_lines","lines":[69,70],"may_change_results":true,)"
                                   R"("result_cells":[],"text":"Строки )")));
    const DataNotice cell_notice{QString::fromLatin1(NOTICE_REPEATED_WELLS),
                                 QStringLiteral("…"),
                                 {83},
                                 {QStringLiteral("C5")},
                                 true,
                                 {{QStringLiteral("ОБР-02"), QStringLiteral("EGFREX21L858R")}}};
    EXPECT_EQ(QJsonDocument(notices_json({cell_notice})).toJson(QJsonDocument::Compact),
              QByteArray(R"([{"code":"repeated_wells","lines":[83],"may_change_results":true,"result_cells":)"
                         R"([{"sample":"ОБР-02","target":"EGFREX21L858R"}],"text":"…","wells":["C5"]}])"));
    EXPECT_EQ(notices_from_json(notices_json({cell_notice})).front().cells, cell_notice.cells);
}

// One well of a generated ABI 7500 export.
struct Well {
    const char* sample;
    const char* target;
    const char* cq;
    const char* ipc = "26.0";
};

QString write_run(const QTemporaryDir& dir, const std::vector<Well>& wells) {
    QString text =
        QStringLiteral("[Results]\nWell\tSample Name\tTarget Name\tTask\tReporter\tQuencher\tC\u0442\n");
    int i = 0;
    for (const Well& w : wells) {
        const QString id = QStringLiteral("%1%2").arg(QChar(u'A' + i / 12)).arg(i % 12 + 1);
        ++i;
        text += QStringLiteral("%1\t%2\t%3\tUNKNOWN\tFAM\tNFQ-MGB\t%4\n").arg(id, w.sample, w.target, w.cq);
        text += QStringLiteral("%1\t%2\tIPC\tUNKNOWN\tVIC\tNFQ-MGB\t%3\n").arg(id, w.sample, w.ipc);
    }
    const QString path = dir.filePath(QStringLiteral("run.txt"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
    return path;
}

TEST(QcFailures, EachRuleOfTheControls) {
    const QString del19 = QStringLiteral("EGFREX19DELX");
    const QString l858r = QStringLiteral("EGFREX21L858R");
    const QString t790m = QStringLiteral("EGFREX20T790M");
    // PKO and NTC on O, ex19 delX and L858R; S1 on all three, S2 on O and T790M, which PKO lacks.
    auto run = [](std::vector<Well> changes) {
        std::vector<Well> wells = {
            {"PKO", "O", "24.0"},
            {"PKO", "O", "24.2"},
            {"PKO", "ex19 delX", "30.0"},
            {"PKO", "ex19 delX", "30.1"},
            {"PKO", "L858R", "31.0"},
            {"PKO", "L858R", "31.2"},
            {"NTC", "O", ""},
            {"NTC", "ex19 delX", ""},
            {"NTC", "L858R", ""},
            {"S1", "O", "25.0"},
            {"S1", "O", "25.1"},
            {"S1", "ex19 delX", "28.0"},
            {"S1", "ex19 delX", "28.1"},
            {"S1", "L858R", "35.0"},
            {"S1", "L858R", "35.1"},
        };
        for (std::size_t i = 0; i < changes.size() && i < wells.size(); ++i) {
            if (changes[i].sample != nullptr) {
                wells[i] = changes[i];
            }
        }
        return wells;
    };
    const Well same{nullptr, nullptr, nullptr};
    struct Case {
        const char* what;
        std::vector<Well> wells;
        QcFailures want;
        const char* text = nullptr; // the failure's sentence, where it matters
        int code = SUCCESS;         // the load's: PKO failing on O ends it
    };
    const std::vector<Case> cases = {
        {"passing run", run({}), {}},
        {"NTC amplified",
         run({same, same, same, same, same, same, same, {"NTC", "ex19 delX", "40.5"}}),
         {{del19, SAMPLE_NTC, QcRule::NtcAmplified, {40.5}}}},
        {"IPC of NTC and of PKO",
         run({same,
              same,
              same,
              same,
              {"PKO", "L858R", "31.0", "255"},
              same,
              same,
              same,
              {"NTC", "L858R", "", "31.5"}}),
         {{l858r, SAMPLE_NTC, QcRule::IpcOutOfRange, {31.5}},
          {l858r, SAMPLE_PKO, QcRule::IpcOutOfRange, {255.0}}}},
        {"PKO spread",
         run({same, same, {"PKO", "ex19 delX", "30.0"}, {"PKO", "ex19 delX", "32.5"}}),
         {{del19, SAMPLE_PKO, QcRule::PkoSpread, {30.0, 32.5}}}},
        {"PKO dCq below its range",
         run({same, same, {"PKO", "ex19 delX", "26.0"}, {"PKO", "ex19 delX", "26.2"}}),
         {{del19, SAMPLE_PKO, QcRule::PkoDcqOutOfRange, {2.0}, 3.0, 10.0}}},
        // PKO without a Cq: its dCq (255 − 24,1) is said as none, never as a number.
        {"PKO without a Cq",
         run({same, same, {"PKO", "ex19 delX", ""}, {"PKO", "ex19 delX", ""}}),
         {{del19, SAMPLE_PKO, QcRule::PkoDcqOutOfRange, {230.9}, 3.0, 10.0, true}},
         "контроль PKO: ΔCq PKO вне диапазона от 3 до 10 (нет Cq)"},
        // On O, to which every target is compared, PKO fails the whole analysis: the failure is
        // told all the same, with the figure the limit was held against.
        {"PKO on O above its limit",
         run({{"PKO", "O", "31.0"}, {"PKO", "O", "31.4"}}),
         {{QStringLiteral("O"), SAMPLE_PKO, QcRule::PkoOMeanAboveLimit, {31.0, 31.4}}},
         "контроль PKO: средний Cq PKO больше 30 (31,00; 31,40; среднее 31,20)",
         CPCQ_O_PKO_GT_THRESHOLD_ERROR},
        {"PKO on O without a Cq",
         run({{"PKO", "O", "24.0"}, {"PKO", "O", ""}}),
         {{QStringLiteral("O"), SAMPLE_PKO, QcRule::PkoOMeanAboveLimit, {24.0, 255.0}}},
         "контроль PKO: средний Cq PKO больше 30 (24,00; нет Cq; среднее нет Cq)",
         CPCQ_O_PKO_GT_THRESHOLD_ERROR},
        {"PKO on O spread",
         run({{"PKO", "O", "24.0"}, {"PKO", "O", "25.2"}}),
         {{QStringLiteral("O"), SAMPLE_PKO, QcRule::PkoOSpread, {24.0, 25.2}}},
         "контроль PKO: разброс Cq повторов PKO больше 1 (24,00; 25,20)",
         DCQ_O_PKO_GT_1_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        Loaded l;
        load_into(l, write_run(dir, c.wells));
        ASSERT_EQ(l.code, c.code) << l.panes.samples.toStdString();
        ASSERT_EQ(l.rs.qc_failures.size(), c.want.size());
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            const QcFailure& got = l.rs.qc_failures[i];
            EXPECT_EQ(got.target, c.want[i].target);
            EXPECT_EQ(got.control, c.want[i].control);
            EXPECT_EQ(got.rule, c.want[i].rule);
            ASSERT_EQ(got.values.size(), c.want[i].values.size());
            for (std::size_t k = 0; k < got.values.size(); ++k) {
                EXPECT_NEAR(got.values[k], c.want[i].values[k], 1e-9);
            }
            EXPECT_EQ(got.range_min, c.want[i].range_min);
            EXPECT_EQ(got.range_max, c.want[i].range_max);
            EXPECT_EQ(got.without_cq, c.want[i].without_cq);
        }
        if (c.text != nullptr) {
            EXPECT_EQ(qc_failure_text(l.rs.qc_failures.front()), QString::fromUtf8(c.text));
        }
    }

    // A target that PKO lacks: S2's T790M.
    QTemporaryDir dir;
    std::vector<Well> wells = run({});
    wells.push_back({"S2", "O", "25.0"});
    wells.push_back({"S2", "T790M", "27.0"});
    Loaded l;
    load_into(l, write_run(dir, wells));
    ASSERT_EQ(l.code, SUCCESS);
    ASSERT_EQ(l.rs.qc_failures.size(), 1u);
    EXPECT_EQ(l.rs.qc_failures[0].target, t790m);
    EXPECT_EQ(l.rs.qc_failures[0].rule, QcRule::NoPkoWell);
    EXPECT_EQ(qc_failure_text(l.rs.qc_failures[0]), QStringLiteral("контроль PKO: нет лунок PKO"));
}

// What the reader says beside its refusals: small exports in the shapes of the instruments' own
// (QuantStudio's results with a Latin "CT", StepOnePlus and CFX runs of other kits) and a copy of
// a good export saved with ";". The refusal in the pane stays word for word; the notice says what
// is wrong and the way out.
const QString kReaderNotices = QStringLiteral(TAMVERO_TEST_DATA "/reader_notices/");

const QString kNoHeader =
    QStringLiteral("Неверно экспортированы данные или неверный формат файла. Отсутствуют "
                   "данные по одному или нескольким обязательным полям: \"Лунка\" (Well), "
                   "\"Флуорофор\" (Fluorophore/Reporter), \"Имя пробы\" (Sample Name), "
                   "\"Имя мишени\" (Target Name), \"Cq\"/\"Cт\" .");

TEST(ReaderNotices, RefusedExportsOfOtherInstrumentsAndKitsSayWhatIsWrong) {
    struct Case {
        const char* file;
        const char* code;
        std::vector<qint64> lines;
        QStringList says; // parts of the notice's text
        QString refusal;  // a part of the samples pane, as the reader always said it
    };
    const std::vector<Case> cases = {
        // Every column but Cq is there; the instrument wrote "CT" with a Latin T.
        {"quantstudio_results_ct.txt",
         NOTICE_HEADER_FIELDS_MISSING,
         {8},
         {QStringLiteral("Строка 8 похожа на строку заголовка, но в ней не найден столбец \"Cq\"/\"Cт\"; "
                         "вместо него в ней: «Well Position», «Omit», «Task», «Quencher», «CT», «Ct Mean», "
                         "«Ct SD».")},
         kNoHeader},
        // A StepOnePlus run of a fish eDNA assay: its header is read, its target is none of ours.
        {"stepone_other_kit.csv",
         NOTICE_OTHER_KIT_EXPORT,
         {},
         {QStringLiteral("(в файле: «S.trutta»)"),
          QStringLiteral("экспорт запуска другого набора реагентов")},
         QStringLiteral("указано \"S.trutta\"")},
        // CFX runs: SYBR (no row on this kit's channels at all) and a FAM target with its IPC.
        {"cfx_sybr_other_kit.csv",
         NOTICE_OTHER_KIT_EXPORT,
         {},
         {QStringLiteral("(в файле: «ACTB», «GAPDH»)")},
         QStringLiteral("не указано название Мишени")},
        {"cfx_duplex_other_kit.csv",
         NOTICE_OTHER_KIT_EXPORT,
         {},
         {QStringLiteral("(в файле: «IPC», «TGFb»)")},
         QStringLiteral("указано \"TGFb\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Loaded l;
        load_into(l, kReaderNotices + QString::fromUtf8(c.file));
        EXPECT_NE(l.code, SUCCESS);
        EXPECT_TRUE(l.panes.samples.contains(c.refusal)) << l.panes.samples.toStdString();
        ASSERT_EQ(l.rs.data_notices.size(), 1u);
        const DataNotice& n = l.rs.data_notices.front();
        EXPECT_EQ(n.code, QString::fromLatin1(c.code));
        EXPECT_EQ(n.lines, c.lines);
        for (const QString& part : c.says) {
            EXPECT_TRUE(n.text.contains(part)) << n.text.toStdString();
        }
        EXPECT_FALSE(l.panes.samples.contains(n.text));
    }
}

// A good export saved again by a spreadsheet with the Russian list separator.
TEST(ReaderNotices, ASemicolonSeparatedCopyIsNamedAsSuchWithTheWayOut) {
    QFile good(QStringLiteral(TAMVERO_TEST_DATA "/reader/cfx96_english.csv"));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    QByteArray bytes = good.readAll();
    ASSERT_FALSE(bytes.contains(';'));
    bytes.replace(',', ';');
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("cfx96_english.csv"));
    {
        QFile out(copy);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }
    Loaded original;
    load_into(original, good.fileName());
    EXPECT_TRUE(original.rs.data_notices.empty());

    Loaded l;
    load_into(l, copy);
    EXPECT_EQ(l.code, NO_ALL_FIELDS_OR_WRONG_FILE_ERROR);
    EXPECT_TRUE(l.panes.samples.contains(kNoHeader)) << l.panes.samples.toStdString();
    ASSERT_EQ(l.rs.data_notices.size(), 1u);
    const DataNotice& n = l.rs.data_notices.front();
    EXPECT_EQ(n.code, QString::fromLatin1(NOTICE_SEMICOLON_SEPARATED));
    EXPECT_EQ(n.lines, std::vector<qint64>{1});
    EXPECT_TRUE(n.text.contains(QStringLiteral("разделены точкой с запятой («;»")));
    EXPECT_TRUE(n.text.contains(QStringLiteral("Сохраните файл с разделителем «,» (CSV) или как текст с "
                                               "разделителями-табуляциями (.txt)")));
}

} // namespace
