// The summary and per-sample writers: pagination, rows, and the files read back with poppler.
#include "core/analysis/calling.h"
#include "core/load.h"
#include "core/notices.h"
#include "report/page_layout.h"
#include "report/protocols.h"
#include "report_support.h"
#include "support/damaged_example.h"
#include "support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>

#include <numeric>

#include <unistd.h>

namespace tamvero {
namespace {

using test::egfr_targets;
using test::finished_run;
using test::numbered_samples;
using test::run_tool;

using test::HEADER_ROWS;
using test::painted_sample_rows;
using test::write_per_sample;
using test::write_summary;

struct PaginationCase {
    int samples;
    bool no_ntc;
    bool no_rep;
    std::vector<int> rows;
};

TEST(SummaryReport, RowsPerPageFollowTheWarningFlags) {
    const PaginationCase cases[] = {
        {0, false, false, {0}},        {1, false, false, {1}},          {22, false, false, {22}},
        {23, false, false, {22, 1}},   {50, false, false, {22, 22, 6}}, {17, true, false, {17}},
        {18, true, false, {17, 1}},    {18, false, true, {17, 1}},      {12, true, true, {12}},
        {25, true, true, {12, 12, 1}},
    };
    // The widest header (eight targets: three-line regions) must still leave room for the rows.
    for (int n : {8, 1}) {
        for (const PaginationCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " samples=" << c.samples << " ntc=" << c.no_ntc
                                            << " rep=" << c.no_rep);
            RunState rs = finished_run(egfr_targets(n), numbered_samples(c.samples), c.no_ntc, c.no_rep);
            const auto p = build_summary_protocol(outcome_of(rs), QStringLiteral("Иванова Анна Сергеевна"),
                                                  "2018-10-10");
            ASSERT_TRUE(p);
            EXPECT_EQ(p->rows_per_page, 22 - (c.no_ntc ? 5 : 0) - (c.no_rep ? 5 : 0));
            EXPECT_EQ(p->sample_rows_per_page, c.rows);
            const RenderResult r = render_pdf(p->doc);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(painted_sample_rows(r.layout), c.rows);
            for (const PageFigures& page : r.layout.pages) {
                // Every page: the title block, one whole result table, one legend; nothing cut.
                EXPECT_EQ(page.elements.size(), 4u);
                ASSERT_EQ(page.tables.size(), 2u);
                EXPECT_EQ(page.tables[0].tag, "result");
                EXPECT_EQ(page.tables[0].first_row, 0);
                EXPECT_EQ(page.tables[0].repeated_rows, 0);
                EXPECT_EQ(page.tables[1].tag, "legend");
                EXPECT_EQ(page.tables[1].end_row, 7);
                EXPECT_FALSE(page.overflow);
            }
        }
    }
}

TEST(SummaryReport, TooTallRowsContinueUnderTheHeaderRowsAlone) {
    QStringList names;
    for (int i = 0; i < 30; ++i) {
        names << QStringLiteral("Образец с длинным именем из нескольких слов номер %1")
                     .arg(i, 2, 10, QLatin1Char('0'));
    }
    RunState rs = finished_run(egfr_targets(8), names);
    const auto p = build_summary_protocol(outcome_of(rs), QStringLiteral("Оператор"), "2018-10-10");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->sample_rows_per_page, (std::vector<int>{22, 8}));
    const RenderResult r = render_pdf(p->doc);
    ASSERT_TRUE(r.ok);
    ASSERT_GT(r.layout.page_count(), 2);
    const std::vector<int> rows = painted_sample_rows(r.layout);
    EXPECT_EQ(std::accumulate(rows.begin(), rows.end(), 0), 30); // none lost, none printed twice
    const PlacedRows& continued = r.layout.pages[1].tables.at(0);
    EXPECT_EQ(continued.tag, "result");
    EXPECT_GT(continued.first_row, HEADER_ROWS);
    EXPECT_EQ(continued.repeated_rows, HEADER_ROWS);
    for (const PageFigures& page : r.layout.pages) {
        EXPECT_FALSE(page.overflow);
    }
}

TEST(SummaryReport, PagesRepeatTheSameHeaderTexts) {
    RunState rs = finished_run(egfr_targets(4), numbered_samples(30), true, false);
    const auto p = build_summary_protocol(outcome_of(rs), QStringLiteral("Оператор"), "2018-10-10");
    ASSERT_TRUE(p);
    std::vector<const Table*> results;
    for (const Element& e : p->doc.elements) {
        if (const Table* t = std::get_if<Table>(&e); t && t->tag == "result") {
            results.push_back(t);
        }
    }
    ASSERT_EQ(results.size(), 2u);
    for (int r = 0; r < HEADER_ROWS; ++r) {
        for (int c = 0; c < 5; ++c) {
            EXPECT_EQ(results[0]->rows[r][c].text, results[1]->rows[r][c].text);
        }
    }
    EXPECT_EQ(rich_to_plain(results[1]->rows[HEADER_ROWS][0].text), QStringLiteral("S0018"));
}

// ---- Failed controls and data notices beside the tables -----------------------------------------

// Two targets that failed their controls (one of them on two rules) and a notice of the reader.
Outcome with_findings(Outcome o, const QStringList& targets) {
    QcFailure ntc{targets.at(0), SAMPLE_NTC, QcRule::NtcAmplified, {33.1, 34.25}};
    QcFailure ipc{targets.at(0), SAMPLE_PKO, QcRule::IpcOutOfRange, {31.5}};
    QcFailure dcq{targets.at(1), SAMPLE_PKO, QcRule::PkoDcqOutOfRange, {9.87}, 4.1, 8.2};
    o.qc_failures = {ntc, ipc, dcq};
    o.notices = {incomplete_last_line_notice(CutRow{202, QStringLiteral("E7")})};
    return o;
}

// The paragraph texts each rendered page paints.
std::vector<QString> page_paragraphs(const Document& doc, const LayoutFigures& layout) {
    std::vector<QString> out;
    for (const PageFigures& page : layout.pages) {
        QString text;
        for (int i : page.elements) {
            if (const Paragraph* p = std::get_if<Paragraph>(&doc.elements[i])) {
                text += rich_to_plain(p->text) + QLatin1Char('\n');
            }
        }
        out.push_back(text);
    }
    return out;
}

TEST(BothReports, StateFailedControlsAndNoticesOnEveryPageWithoutMovingRows) {
    struct Case {
        bool summary;
        int targets;
        int samples;
        bool no_ntc;
        bool no_rep;
    };
    const Case cases[] = {
        {true, 8, 50, false, false}, {true, 8, 25, true, true},   {true, 2, 23, false, true},
        {true, 3, 0, false, false},  {false, 8, 3, false, false}, {false, 2, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "summary=" << c.summary << " n=" << c.targets << " samples=" << c.samples);
        RunState rs = finished_run(egfr_targets(c.targets), numbered_samples(c.samples), c.no_ntc, c.no_rep);
        const Outcome plain_outcome = outcome_of(rs);
        const Outcome failed = with_findings(plain_outcome, egfr_targets(c.targets));
        const auto build = c.summary ? build_summary_protocol : build_per_sample_protocol;
        const auto before =
            build(plain_outcome, QStringLiteral("Иванова Анна Сергеевна"), "2018-10-10", nullptr);
        const auto after = build(failed, QStringLiteral("Иванова Анна Сергеевна"), "2018-10-10", nullptr);
        ASSERT_TRUE(before && after);
        const RenderResult rb = render_pdf(before->doc);
        const RenderResult ra = render_pdf(after->doc);
        ASSERT_TRUE(rb.ok && ra.ok);
        EXPECT_EQ(after->sample_rows_per_page, before->sample_rows_per_page);
        EXPECT_EQ(painted_sample_rows(ra.layout), painted_sample_rows(rb.layout));
        ASSERT_EQ(ra.layout.page_count(), rb.layout.page_count());

        const std::vector<QString> pages = page_paragraphs(after->doc, ra.layout);
        const QString first = targets_names_for_report(egfr_targets(c.targets)[0]);
        const QString second = targets_names_for_report(egfr_targets(c.targets)[1]);
        const QString cut = QStringLiteral("Последняя строка файла (строка 202) оборвана");
        std::size_t full_page = pages.size();
        for (std::size_t i = 0; i < pages.size() && full_page == pages.size(); ++i) {
            if (pages[i].contains(cut)) {
                full_page = i;
            }
        }
        ASSERT_LT(full_page, pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "page " << i + 1);
            EXPECT_FALSE(ra.layout.pages[i].overflow);
            // Each failed target once on each page, with its controls, rules and values.
            EXPECT_EQ(pages[i].count(QStringLiteral("Контроль качества ПЦР не пройден по Мишени")), 2);
            for (const QString& expected :
                 {QStringLiteral("не пройден по Мишени %1: контроль NTC: Cq NTC не больше 45 (33,10; 34,25); "
                                 "контроль PKO: Cq IPC вне пределов (больше 0 и не больше 30) (31,50).")
                      .arg(first),
                  QStringLiteral(
                      "не пройден по Мишени %1: контроль PKO: ΔCq PKO вне диапазона от 4,1 до 8,2 (9,87).")
                      .arg(second)}) {
                EXPECT_TRUE(pages[i].contains(expected)) << pages[i].toStdString();
            }
            // The notice on every page: its text, that it may change results, or where a page too
            // full for it finds its text.
            EXPECT_TRUE(pages[i].contains(cut) ||
                        pages[i].contains(QStringLiteral("Замечания к данным файла: 1, из них могут изменить "
                                                         "результаты: 1; их текст — на странице %1.")
                                              .arg(full_page + 1)))
                << pages[i].toStdString();
            if (pages[i].contains(cut)) {
                EXPECT_TRUE(pages[i].contains(QStringLiteral("1) (может изменить результаты) ") + cut));
            }
            EXPECT_FALSE(pages[i].contains(QStringLiteral("не влия")));
        }
    }
}

TEST(BothReports, RunWithoutFailuresOrNoticesGetsNoStatement) {
    RunState rs = finished_run(egfr_targets(4), numbered_samples(30));
    for (const auto build : {build_summary_protocol, build_per_sample_protocol}) {
        const auto p = build(outcome_of(rs), QStringLiteral("Оператор"), "2018-10-10", nullptr);
        ASSERT_TRUE(p);
        for (const Element& e : p->doc.elements) {
            if (const Paragraph* para = std::get_if<Paragraph>(&e)) {
                EXPECT_FALSE(rich_to_plain(para->text).contains(QStringLiteral("не пройден")));
                EXPECT_FALSE(rich_to_plain(para->text).contains(QStringLiteral("Замечания")));
            }
        }
    }
}

// Sample names in the order the result tables list them.
QStringList listed_samples(const Document& doc) {
    QStringList out;
    for (const Element& e : doc.elements) {
        if (const Table* t = std::get_if<Table>(&e); t && t->tag == "result") {
            for (std::size_t r = HEADER_ROWS; r < t->rows.size(); ++r) {
                out.push_back(rich_to_plain(t->rows[r][0].text));
            }
        }
    }
    return out;
}

TEST(BothReports, ListTestSamplesInCodePointOrderWithoutControls) {
    const QStringList names = {"б", "2", "Я", "a", "10", "B", "NTC", "PKO", "pko", "\U0001F600", "\uFFFD"};
    const QStringList expected = {"10", "2", "B", "a", "pko", "Я", "б", "\uFFFD", "\U0001F600"};
    RunState rs = finished_run(egfr_targets(2), names);
    QStringList rows;
    for (const ResultRow& row : result_rows(rs)) {
        rows.push_back(row.name);
    }
    EXPECT_EQ(rows, expected);
    const auto summary = build_summary_protocol(outcome_of(rs), "o", "2018-10-10");
    const auto per_sample = build_per_sample_protocol(outcome_of(rs), "o", "2018-10-10");
    ASSERT_TRUE(summary && per_sample);
    EXPECT_EQ(listed_samples(summary->doc), expected);
    EXPECT_EQ(listed_samples(per_sample->doc), expected);
}

TEST(BothReports, RowsPrintTheMarksOfTheRunState) {
    RunState rs = finished_run({"EGFREX19DELX", "EGFREX21L858R"}, {"A<b>1</b>&amp;", "removed", "orphan"});
    rs.sample_target_result_dict["A<b>1</b>&amp;"] = {
        {TARGET_O, QC_FAILURE}, {"EGFREX19DELX", QC_MUT}, {"EGFREX21L858R", QC_REF}};
    rs.sample_target_result_dict["removed"] = {
        {TARGET_O, QC_NOT_LOADED}, {"EGFREX19DELX", QC_FAILURE}, {"EGFREX21L858R", QC_NOT_LOADED}};
    rs.sample_target_result_dict.erase("orphan"); // every well was on a blank-sample target
    std::map<QString, ResultRow> rows;
    for (const ResultRow& row : result_rows(rs)) {
        rows.emplace(row.name, row);
    }
    auto row_texts = [&](const QString& s) {
        QStringList out;
        for (const Paragraph& p : sample_row(rows.at(s), summary_row_style())) {
            out.push_back(rich_to_plain(p.text));
            EXPECT_LE(p.text.size(), 1u); // one plain run: never parsed
        }
        return out;
    };
    EXPECT_EQ(row_texts("A<b>1</b>&amp;"), (QStringList{"A<b>1</b>&amp;", "M", "P"}));
    EXPECT_EQ(row_texts("removed"), (QStringList{"removed", "Н/О", "—"}));
    EXPECT_EQ(row_texts("orphan"), (QStringList{"orphan", "—", "—"}));
}

TEST(PerSampleReport, OnePagePerTestSample) {
    for (const bool flags : {false, true}) {
        RunState rs = finished_run(egfr_targets(8), {"S1", "S2", "S3", "PKO", "NTC"}, flags, flags);
        const auto p = build_per_sample_protocol(outcome_of(rs), QStringLiteral("Оператор"), "2018-10-10");
        ASSERT_TRUE(p);
        EXPECT_EQ(p->doc.page.bottom, 72.0);
        const RenderResult r = render_pdf(p->doc);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.layout.page_count(), 3);
        EXPECT_EQ(painted_sample_rows(r.layout), (std::vector<int>{1, 1, 1}));
        for (const PageFigures& page : r.layout.pages) {
            EXPECT_EQ(page.tables.size(), 2u);
            EXPECT_FALSE(page.overflow);
        }
    }
}

TEST(PerSampleReport, RunWithoutTestSamplesGivesOnePage) {
    RunState rs = finished_run(egfr_targets(3), {"PKO", "NTC"});
    const auto p = build_per_sample_protocol(outcome_of(rs), "o", "2018-10-10");
    ASSERT_TRUE(p);
    const RenderResult r = render_pdf(p->doc);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.layout.page_count(), 1);
    ASSERT_EQ(r.layout.pages[0].tables.size(), 2u);
    EXPECT_EQ(r.layout.pages[0].tables[0].end_row, HEADER_ROWS);
    EXPECT_EQ(r.layout.pages[0].elements.size(), 4u);
}

TEST(BothReports, RefuseARunWithoutEgfrTargets) {
    RunState rs = finished_run({}, {"S1"});
    QTemporaryDir tmp;
    const QString f = tmp.filePath("x.pdf");
    for (const WriteOutcome& w : {write_summary(outcome_of(rs), f, "o", "2018-10-10"),
                                  write_per_sample(outcome_of(rs), f, "o", "2018-10-10")}) {
        EXPECT_FALSE(w.ok);
        EXPECT_TRUE(w.error.contains(QStringLiteral("мишени")));
    }
    EXPECT_FALSE(QFileInfo::exists(f));
}

// ---- Written files, read back with poppler ----------------------------------------------------

class WrittenProtocol : public testing::Test {
  protected:
    void SetUp() override {
        if (!test::have_tool("pdftotext") || !test::have_tool("pdffonts") || !test::have_tool("pdfinfo")) {
            GTEST_SKIP() << "poppler-utils (pdftotext, pdffonts, pdfinfo) not installed";
        }
        ASSERT_TRUE(dir_.isValid());
    }
    QString path(const char* name) const {
        // Kept for a look when TAMVERO_KEEP_PDF names a folder.
        const QString keep = qEnvironmentVariable("TAMVERO_KEEP_PDF");
        return (keep.isEmpty() ? dir_.path() : keep) + QLatin1Char('/') + QLatin1String(name);
    }
    static QString text_of(const QString& f) {
        return run_tool("pdftotext", {"-enc", "UTF-8", f, "-"}).value_or("");
    }
    static QString info_of(const QString& f) { return run_tool("pdfinfo", {f}).value_or(""); }
    static QString fonts_of(const QString& f) { return run_tool("pdffonts", {f}).value_or(""); }
    static int pages_of(const QString& f) {
        const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info_of(f));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    // Fonts listed as embedded.
    static QStringList embedded_fonts(const QString& f) {
        QStringList out;
        for (const QString& line : fonts_of(f).split(u'\n').mid(2)) {
            const QStringList cols = line.simplified().split(u' ');
            if (cols.size() >= 5 && line.contains(QStringLiteral(" yes "))) {
                out.push_back(cols[0].section(u'+', -1));
            }
        }
        return out;
    }
    QTemporaryDir dir_;
};

TEST_F(WrittenProtocol, SummaryReadsBackWithItsTextsAndFonts) {
    const QString op = QStringLiteral("Иванова <b>А.</b> & Ко");
    const QString date = QStringLiteral("2018-1-5");
    QStringList samples = numbered_samples(30);
    samples << "Проба <i>№7</i>";
    RunState rs = finished_run(egfr_targets(5), samples, true, true);
    const QString f = path("summary.pdf");
    const WriteOutcome w = write_summary(outcome_of(rs), f, op, date);
    ASSERT_TRUE(w.ok) << w.error.toStdString();

    const QString text = text_of(f);
    for (const QString& expected :
         {QStringLiteral("Протокол"),
          QStringLiteral("«горячих точках»"),
          QStringLiteral("экзонов 18, 19, 20"),
          QStringLiteral("Оператор:"),
          op,
          QStringLiteral("Дата исследования:"),
          date,
          QStringLiteral("Контроль качества ПЦР пройден по Мишени: EGFR ex18 G719X"),
          QStringLiteral("Результаты исследования:"),
          QStringLiteral("Внимание! В постановку ПЦР не были включены"),
          QStringLiteral("Внимание! В постановке ПЦР образцы PKO"),
          QStringLiteral("chr7:55174010-55174018"),
          QStringLiteral("S0001"),
          QStringLiteral("S0030"),
          QStringLiteral("Проба <i>№7</i>"),
          QStringLiteral("Н/О"),
          QStringLiteral("—"),
          QStringLiteral("Расшифровка обозначений в таблице результатов"),
          QStringLiteral("\"\u0420\""),
          QStringLiteral("Образец не исследовался.")}) {
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString();
    }
    EXPECT_EQ(text.count(QStringLiteral("Оператор:")), 3); // 31 rows at 12 a page
    EXPECT_EQ(pages_of(f), 3);

    const QString info = info_of(f);
    EXPECT_TRUE(info.contains(QStringLiteral("ПО Тамверо EGFR")));
    EXPECT_TRUE(info.contains(SUMMARY_PROTOCOL_TITLE));
    QFile pdf(f);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    EXPECT_TRUE(bytes.contains("pdfaid:part=\"1\"") || bytes.contains("<pdfaid:part>1</pdfaid:part>"));

    QStringList fonts = embedded_fonts(f);
    fonts.sort();
    EXPECT_EQ(fonts, (QStringList{"Carlito", "Carlito-Bold", "Carlito-Italic"}));
}

TEST_F(WrittenProtocol, PerSampleHasAPagePerSample) {
    RunState rs = finished_run(egfr_targets(8), {"S1", "S2", "S3", "PKO", "NTC"});
    const QString f = path("per_sample.pdf");
    ASSERT_TRUE(write_per_sample(outcome_of(rs), f, QStringLiteral("Петров"), "2018-10-10").ok);
    EXPECT_EQ(pages_of(f), 3);
    const QStringList pages = text_of(f).split(u'\f');
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(pages[i].contains(QStringLiteral("S%1").arg(i + 1))) << i;
        EXPECT_TRUE(pages[i].contains(QStringLiteral("Петров")));
        EXPECT_FALSE(pages[i].contains(QStringLiteral("NTC")));
    }
    EXPECT_TRUE(info_of(f).contains(PER_SAMPLE_PROTOCOL_TITLE));

    RunState empty = finished_run(egfr_targets(2), {"PKO", "NTC"});
    const QString g = path("per_sample_empty.pdf");
    ASSERT_TRUE(write_per_sample(outcome_of(empty), g, QStringLiteral("Петров"), "2018-10-10").ok);
    EXPECT_EQ(pages_of(g), 1);
    EXPECT_TRUE(text_of(g).contains(QStringLiteral("Расшифровка обозначений")));
}

// The example with the NTC amplifying on L858R (Cq 33.10) and the file cut after it: both
// protocols, read back page by page, say on every page that L858R failed its control and why.
TEST_F(WrittenProtocol, EveryPageStatesTheFailedControlAndTheNotices) {
    const Outcome loaded = load(LoadRequest{QStringLiteral(TAMVERO_TEST_DATA "/notices/ntc_on_l858r.txt")});
    ASSERT_EQ(loaded.LAST_ERROR, SUCCESS) << loaded.samples_pane.toStdString();
    ASSERT_EQ(loaded.qc_failures.size(), 1u);
    Outcome outcome = loaded;
    outcome.notices = {skipped_lines_notice({17, 40})};
    const QString statement = QStringLiteral("Контроль качества ПЦР не пройден по Мишени EGFR ex21 L858R: "
                                             "контроль NTC: Cq NTC не больше 45 (33,10).");
    const QString notice = QStringLiteral("Замечания к данным файла");

    const QString per_sample = path("failed_per_sample.pdf");
    ASSERT_TRUE(write_per_sample(outcome, per_sample, QStringLiteral("Петров"), "2024-05-14").ok);
    // Thirty copies of the samples in a summary at 12 rows a page: three pages.
    outcome.no_ntc = outcome.no_repetitions_pko = true;
    const std::vector<ResultRow> rows = outcome.result_rows;
    for (int i = 0; i < 14; ++i) {
        for (ResultRow row : rows) {
            row.name += QStringLiteral("-%1").arg(i, 2, 10, QLatin1Char('0'));
            outcome.result_rows.push_back(row);
        }
    }
    const QString summary = path("failed_summary.pdf");
    ASSERT_TRUE(write_summary(outcome, summary, QStringLiteral("Петров"), "2024-05-14").ok);

    for (const auto& [f, count] : {std::pair{per_sample, 2}, std::pair{summary, 3}}) {
        SCOPED_TRACE(f.toStdString());
        ASSERT_EQ(pages_of(f), count);
        const QStringList pages = text_of(f).split(u'\f');
        for (int i = 0; i < count; ++i) {
            // pdftotext breaks the paragraph's lines where the page does.
            const QString page = pages[i].simplified();
            EXPECT_TRUE(page.contains(statement)) << i << page.toStdString();
            EXPECT_TRUE(page.contains(QStringLiteral("Результаты по этой мишени — «Н/О»"))) << i;
            EXPECT_TRUE(page.contains(notice)) << i;
            EXPECT_TRUE(page.contains(QStringLiteral("17, 40"))) << page.toStdString();
        }
    }
}

// Where the words of a page stand, as pdftotext -bbox gives them: the text and its left and top
// edges in points.
struct PlacedWord {
    QString text;
    double x = 0.0;
    double y = 0.0;
};
std::vector<std::vector<PlacedWord>> words_of_pages(const QString& f) {
    std::vector<std::vector<PlacedWord>> pages;
    static const QRegularExpression word(
        QStringLiteral("<page |<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>([^<]*)</word>"));
    const QString xml = run_tool("pdftotext", {"-bbox", "-enc", "UTF-8", f, "-"}).value_or("");
    for (auto it = word.globalMatch(xml); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(0).startsWith(QStringLiteral("<page"))) {
            pages.emplace_back();
        } else if (!pages.empty()) {
            pages.back().push_back({m.captured(3), m.captured(1).toDouble(), m.captured(2).toDouble()});
        }
    }
    return pages;
}

// The statements below the legend (the failed control, the notices) start where the legend's
// texts start, on every page of both protocols, and no row moves for them.
TEST_F(WrittenProtocol, StatementsBelowTheLegendStartWhereItsTextsDo) {
    Outcome outcome = load(LoadRequest{QStringLiteral(TAMVERO_TEST_DATA "/notices/ntc_on_l858r.txt")});
    ASSERT_EQ(outcome.qc_failures.size(), 1u);
    outcome.notices = {skipped_lines_notice({17, 40})};
    const QString per_sample = path("aligned_per_sample.pdf");
    const QString summary = path("aligned_summary.pdf");
    ASSERT_TRUE(write_per_sample(outcome, per_sample, QStringLiteral("Петров"), "2024-05-14").ok);
    ASSERT_TRUE(write_summary(outcome, summary, QStringLiteral("Петров"), "2024-05-14").ok);
    // One page per test sample and the summary on one page, as without the statements.
    for (const auto& [f, count] :
         {std::pair{per_sample, static_cast<int>(outcome.result_rows.size())}, std::pair{summary, 1}}) {
        SCOPED_TRACE(f.toStdString());
        const auto pages = words_of_pages(f);
        ASSERT_EQ(static_cast<int>(pages.size()), count);
        for (const auto& page : pages) {
            const auto heading = std::find_if(page.begin(), page.end(), [](const PlacedWord& w) {
                return w.text == QStringLiteral("Расшифровка");
            });
            ASSERT_NE(heading, page.end());
            int statements = 0;
            for (auto w = heading; w != page.end(); ++w) {
                if (w->text == QStringLiteral("Контроль") || w->text == QStringLiteral("Замечания")) {
                    EXPECT_NEAR(w->x, heading->x, 0.5) << w->text.toStdString() << " at " << w->y;
                    ++statements;
                }
            }
            EXPECT_EQ(statements, 2);
        }
    }
}

// The example with C5 and C6 given again without a Cq: ОБР-02's L858R mutation reads as none by
// the later rows. Every page of both protocols names that call by both readings and marks it.
TEST_F(WrittenProtocol, EveryPageNamesTheCallARepeatedWellChanged) {
    using namespace damaged;
    const QByteArray ex = example();
    const QString file = path("repeated_c5_c6.txt");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(appended({with_cq(line_of(ex, 79), "Undetermined"), line_of(ex, 80),
                        with_cq(line_of(ex, 81), "Undetermined"), line_of(ex, 82)}));
    out.close();
    const Outcome outcome = load(LoadRequest{file});
    ASSERT_EQ(outcome.LAST_ERROR, SUCCESS);
    const QString changed =
        QStringLiteral("ОБР-02 / EGFR ex21 L858R: «P» по последней строке, «M» по прежней");
    const QString per_sample = path("repeated_per_sample.pdf");
    const QString summary = path("repeated_summary.pdf");
    ASSERT_TRUE(write_per_sample(outcome, per_sample, QStringLiteral("Петров"), "2024-05-14").ok);
    ASSERT_TRUE(write_summary(outcome, summary, QStringLiteral("Петров"), "2024-05-14").ok);
    for (const auto& [f, count] : {std::pair{per_sample, 12}, std::pair{summary, 1}}) {
        SCOPED_TRACE(f.toStdString());
        ASSERT_EQ(pages_of(f), count);
        const QStringList pages = text_of(f).split(u'\f');
        for (int i = 0; i < count; ++i) {
            const QString page = pages[i].simplified();
            EXPECT_TRUE(page.contains(QStringLiteral("(может изменить результаты) Лунки заданы в файле")))
                << i;
            EXPECT_TRUE(page.contains(changed)) << i << page.toStdString();
            EXPECT_FALSE(page.contains(QStringLiteral("не влия"))) << i;
        }
        // ОБР-02's page of the per-sample protocol, and the summary, mark the cell and say what
        // the mark means.
        const QString marked = pages[f == per_sample ? 1 : 0].simplified();
        EXPECT_TRUE(marked.contains(QStringLiteral("P*")));
        EXPECT_TRUE(marked.contains(QStringLiteral("Знаком «*» в таблице отмечены результаты")))
            << marked.toStdString();
    }
}

TEST_F(WrittenProtocol, BoldItalicUsesTheItalicFace) {
    Document doc;
    doc.elements.emplace_back(Paragraph{parse_markup(u"<b><i>жирный курсив</i></b>"), data_style_t()});
    const QString f = path("bold_italic.pdf");
    ASSERT_TRUE(write_document(doc, f).ok);
    EXPECT_EQ(embedded_fonts(f), QStringList{"Carlito-Italic"});
    EXPECT_TRUE(text_of(f).contains(QStringLiteral("жирный курсив")));
}

TEST_F(WrittenProtocol, ReplacesAnExistingFile) {
    const QString f = path("replace.pdf");
    {
        QFile old(f);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("not a pdf, and longer than nothing");
    }
    RunState rs = finished_run(egfr_targets(2), numbered_samples(2));
    ASSERT_TRUE(write_summary(outcome_of(rs), f, "o", "2018-10-10").ok);
    QFile now(f);
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    EXPECT_TRUE(now.readAll().startsWith("%PDF-"));
}

TEST(FailedWrite, LeavesNoFileAndSaysWhy) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QTemporaryFile plain_file(tmp.filePath("file_XXXXXX"));
    ASSERT_TRUE(plain_file.open());
    QStringList targets = {tmp.filePath("missing/folder/out.pdf"), plain_file.fileName() + "/out.pdf",
                           tmp.path(), QString()};
    const QString locked = tmp.filePath("locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    if (::geteuid() != 0) { // root writes into read-only folders
        ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        targets.push_back(locked + "/out.pdf");
    }
    RunState rs = finished_run(egfr_targets(2), numbered_samples(3));
    for (const QString& f : targets) {
        SCOPED_TRACE(f.toStdString());
        for (const WriteOutcome& w : {write_summary(outcome_of(rs), f, "o", "2018-10-10"),
                                      write_per_sample(outcome_of(rs), f, "o", "2018-10-10")}) {
            EXPECT_FALSE(w.ok);
            EXPECT_TRUE(w.error.startsWith(QStringLiteral("Не "))) << w.error.toStdString();
        }
        EXPECT_FALSE(QFileInfo(f).isFile());
    }
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Nothing half-written is left behind: only what the test made itself.
    const QStringList left =
        QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_EQ(left.size(), 2) << left.join(", ").toStdString();
    EXPECT_TRUE(QDir(locked).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

QByteArray bytes_of(const QString& f) {
    QFile in(f);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// A write that fails part-way, as on a full disk: the protocol already at the path stays as it
// was, byte for byte, and nothing else is left in the folder.
TEST(FailedWrite, PartWayKeepsTheOldProtocolWholeAndLeavesNothingBeside) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString f = tmp.filePath(QStringLiteral("protocol.pdf"));
    RunState rs = finished_run(egfr_targets(8), numbered_samples(30));
    ASSERT_TRUE(write_summary(outcome_of(rs), f, QStringLiteral("Иванов"), "2018-10-10").ok);
    const QByteArray before = bytes_of(f);
    ASSERT_GT(before.size(), 16 * 1024);

    struct Writer {
        const char* name;
        std::function<bool()> write;
    };
    const Writer writers[] = {
        {"summary",
         [&] { return write_summary(outcome_of(rs), f, QStringLiteral("Петров"), "2019-01-01").ok; }},
        {"per sample",
         [&] { return write_per_sample(outcome_of(rs), f, QStringLiteral("Петров"), "2019-01-01").ok; }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(test::run_with_file_size_limit(std::uint64_t(before.size()) / 2, w.write),
                  test::LimitedWrite::failed);
        EXPECT_EQ(bytes_of(f), before);
        EXPECT_EQ(
            QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            QStringList{QStringLiteral("protocol.pdf")});
    }
    // Under a limit the new protocol fits in, the same write replaces the old one: the limit,
    // nothing else, made the writes above fail.
    EXPECT_EQ(test::run_with_file_size_limit(std::uint64_t(before.size()) * 4, writers[0].write),
              test::LimitedWrite::succeeded);
    const QByteArray after = bytes_of(f);
    EXPECT_TRUE(after.startsWith("%PDF-"));
    EXPECT_NE(after, before);
}

} // namespace
} // namespace tamvero
