// The document layer: markup runs, flowing-text lines, page filling and table splitting.
#include "report/document.h"
#include "report/fonts.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tamvero {
namespace {

Run text(const char* t, bool bold = false, bool italic = false) {
    return Run{QString::fromUtf8(t), bold, italic, false};
}
Run br() {
    return Run{{}, false, false, true};
}

TEST(ParseMarkup, TurnsTagsIntoRuns) {
    struct Case {
        const char* markup;
        RichText runs;
    };
    const Case cases[] = {
        {"", {}},
        {"plain", {text("plain")}},
        {"a<br />b", {text("a"), br(), text("b")}},
        {"a<br/><br>b", {text("a"), br(), br(), text("b")}},
        {"x <b>bold</b> y", {text("x "), text("bold", true), text(" y")}},
        {" <i>EGFR</i>", {text(" "), text("EGFR", false, true)}},
        {"<b><i>both</i></b>", {text("both", true, true)}},
        {"<b>a<br />b</b>", {text("a", true), br(), text("b", true)}},
        // Anything that is not one of the three tags is text.
        {"a < b & c", {text("a < b & c")}},
        {"<u>x</u> <B>y</B> &amp;", {text("<u>x</u> <B>y</B> &amp;")}},
        {"</b>unbalanced", {text("unbalanced")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_markup(QString::fromUtf8(c.markup)), c.runs) << c.markup;
    }
}

TEST(Plain, KeepsUserTextWhole) {
    const QString user = QStringLiteral("<b>Иванов</b> & <br /> Co");
    const RichText r = plain(user);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text, user);
    EXPECT_FALSE(r[0].bold || r[0].italic || r[0].line_break);
    EXPECT_TRUE(plain(QString()).empty());
}

// Lines a paragraph takes, read from its height.
int lines_of(const RichText& t, double width = 400) {
    const Paragraph p{t, ParagraphStyle{PDFFONTNAME, 10, 12, Align::left}};
    return static_cast<int>(std::lround(paragraph_height(p, width) / 12.0));
}

TEST(ParagraphLines, BreaksAndFlowingWhiteSpace) {
    struct Case {
        const char* markup;
        int lines;
    };
    const Case cases[] = {
        {"", 0},
        {"    ", 0},
        {"one line", 1},
        {"a<br />b", 2},
        {"a<br /><br />b", 3}, // two breaks leave an empty line
        {" <br />caption", 2}, // a break at the start adds an empty line
        {"caption<br /> ", 1}, // a break at the end adds none
        {" <br />caption:<br /><br />", 3},
        {"<b>w</b><br /><br /><b>v</b><br /><br />", 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lines_of(parse_markup(QString::fromUtf8(c.markup))), c.lines) << c.markup;
    }
}

TEST(ParagraphLines, RunsOfSpacesDoNotWidenText) {
    const QString words = QStringLiteral("слово ").repeated(20);
    QString spaced = words;
    spaced.replace(QStringLiteral(" "), QStringLiteral("      \t "));
    EXPECT_EQ(lines_of(plain(spaced), 200), lines_of(plain(words), 200));
    EXPECT_GT(lines_of(plain(words), 200), 1);
    // A word longer than the line is broken rather than left to run past the cell.
    EXPECT_GT(lines_of(plain(QStringLiteral("X").repeated(200)), 100), 1);
}

Table numbered_table(int rows, int repeat, double row_text_size = 10) {
    Table t;
    t.col_widths = {100, 100};
    t.repeat_rows = repeat;
    t.tag = QStringLiteral("t");
    for (int r = 0; r < rows; ++r) {
        const ParagraphStyle s{PDFFONTNAME, row_text_size, row_text_size + 2, Align::left};
        t.rows.push_back({Paragraph{plain(QString::number(r)), s}, Paragraph{plain(QStringLiteral("x")), s}});
    }
    t.style = {grid_cmd({0, 0}, {-1, -1}, 0.5)};
    return t;
}

TEST(TableSplitting, ContinuationPagesRepeatTheHeadRowsAndLoseNone) {
    Document doc;
    doc.page.height = 400; // a short page: the table must split
    doc.elements.emplace_back(numbered_table(100, 3));
    const RenderResult r = render_pdf(doc);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    ASSERT_GT(r.layout.page_count(), 2);
    int next = 0;
    for (int i = 0; i < r.layout.page_count(); ++i) {
        const PageFigures& page = r.layout.pages[i];
        ASSERT_EQ(page.tables.size(), 1u);
        const PlacedRows& placed = page.tables[0];
        EXPECT_EQ(placed.first_row, next);
        EXPECT_EQ(placed.repeated_rows, i == 0 ? 0 : 3);
        EXPECT_GT(placed.end_row, placed.first_row);
        EXPECT_FALSE(page.overflow);
        EXPECT_LE(page.used_height, doc.page.frame_height() + 1e-6);
        next = placed.end_row;
    }
    EXPECT_EQ(next, 100);
}

TEST(TableSplitting, RowsJoinedByASpanStayOnOnePage) {
    Document doc;
    doc.page.height = 400;
    Table t = numbered_table(60, 0);
    for (int r = 0; r + 5 < 60; r += 6) {
        t.style.push_back(span_cmd({0, r}, {0, r + 5})); // groups of six rows
    }
    doc.elements.emplace_back(t);
    const RenderResult r = render_pdf(doc);
    ASSERT_TRUE(r.ok);
    ASSERT_GT(r.layout.page_count(), 1);
    for (const PageFigures& page : r.layout.pages) {
        EXPECT_EQ(page.tables.at(0).first_row % 6, 0);
        EXPECT_EQ(page.tables.at(0).end_row % 6, 0);
    }
}

TEST(TableSplitting, ARowTallerThanAPageIsCutButLayoutEnds) {
    Document doc;
    doc.page.height = 200;
    Table t = numbered_table(3, 1);
    t.rows[1][0] =
        Paragraph{plain(QStringLiteral("слово ").repeated(400)), ParagraphStyle{PDFFONTNAME, 10, 12}};
    doc.elements.emplace_back(t);
    const RenderResult r = render_pdf(doc);
    ASSERT_TRUE(r.ok);
    bool overflow = false;
    int rows = 0;
    for (const PageFigures& page : r.layout.pages) {
        overflow = overflow || page.overflow;
        for (const PlacedRows& p : page.tables) {
            rows += p.end_row - p.first_row;
        }
    }
    EXPECT_TRUE(overflow);
    EXPECT_EQ(rows, 3);
}

// A cell spanning rows takes the height its text needs: rows too low for it are stretched, rows
// tall enough keep their height.
TEST(TableRows, ASpanningCellStretchesRowsTooLowForItsText) {
    const ParagraphStyle s{PDFFONTNAME, 10, 12, Align::left};
    const double pads = DEFAULT_TOP_PADDING + DEFAULT_BOTTOM_PADDING;
    const double one_line_row = 12 + pads;
    struct Case {
        const char* name;
        int first_row; // the span covers rows first_row .. first_row + 2 of column 0
        int lines;     // lines of the spanning cell's text
    };
    const Case cases[] = {
        {"ten lines over three rows at the top", 0, 10},
        {"ten lines over three rows in the middle", 1, 10},
        {"two lines over three rows", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Table t = numbered_table(5, 0);
        QString text = QStringLiteral("строка");
        for (int i = 1; i < c.lines; ++i) {
            text += QStringLiteral("<br />строка");
        }
        const Paragraph tall{parse_markup(text), s};
        t.rows[c.first_row][0] = tall;
        t.style.push_back(span_cmd({0, c.first_row}, {0, c.first_row + 2}));
        ASSERT_NEAR(paragraph_height(tall, 100 - 2 * DEFAULT_SIDE_PADDING), 12.0 * c.lines, 1e-6);

        Document doc;
        doc.elements.emplace_back(t);
        const RenderResult r = render_pdf(doc);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.layout.page_count(), 1);
        const double spanned = std::max(3 * one_line_row, 12.0 * c.lines + pads);
        EXPECT_NEAR(r.layout.pages[0].used_height, 2 * one_line_row + spanned, 1e-6);
    }
}

TEST(PageFlow, BreaksOpenPagesOnlyBeforeContent) {
    const ParagraphStyle s{PDFFONTNAME, 11, 12, Align::centre};
    Document doc;
    doc.elements = {Paragraph{plain(QStringLiteral("один")), s}, PageBreak{}, PageBreak{},
                    Paragraph{plain(QStringLiteral("два")), s}, PageBreak{}};
    const RenderResult r = render_pdf(doc);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.layout.page_count(), 2);

    // A gap taller than a page leaves no empty page behind.
    Document gap;
    gap.elements = {Spacer{1, 2 * A4_HEIGHT}, Paragraph{plain(QStringLiteral("три")), s}};
    const RenderResult g = render_pdf(gap);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.layout.page_count(), 1);

    const RenderResult empty = render_pdf(Document{});
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.layout.page_count(), 1);
    EXPECT_TRUE(empty.pdf.startsWith("%PDF-"));
}

TEST(PageFlow, AParagraphThatDoesNotFitMovesToTheNextPage) {
    const ParagraphStyle s{PDFFONTNAME, 11, 12, Align::justify};
    Document doc;
    doc.page.height = 300;
    doc.elements.emplace_back(Spacer{1, doc.page.frame_height() - 30});
    doc.elements.emplace_back(Paragraph{parse_markup(u"a<br />b<br />c"), s}); // 36 pt
    const RenderResult r = render_pdf(doc);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.layout.page_count(), 2);
    EXPECT_EQ(r.layout.pages[1].elements, std::vector<int>{1});
}

// Paragraphs set once are reused within a document; a text that holds control characters must
// never be taken for another list of runs. "a\x01\x02b" in one run is one line ("a b"), the runs
// "a", a break and "b" are two.
TEST(PageFlow, EveryParagraphIsSetFromItsOwnRuns) {
    const ParagraphStyle s{PDFFONTNAME, 10, 12, Align::left};
    const RichText one_run = plain(QString::fromUtf8("a\x01\x02"
                                                     "b"));
    const RichText broken = {text("a"), br(), text("b")};
    for (const auto& [first, second] : {std::pair{one_run, broken}, std::pair{broken, one_run}}) {
        Document doc;
        doc.elements = {Paragraph{first, s}, Paragraph{second, s}};
        const RenderResult r = render_pdf(doc);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.layout.page_count(), 1);
        EXPECT_NEAR(r.layout.pages[0].used_height, 12.0 + 24.0, 1e-6);
    }
}

// Laying the document out without painting it (to see the room a page has left) must give the
// pages the painted file has: a page's text set for another device would break its lines
// elsewhere and move rows.
TEST(PageFlow, LayingOutWithoutPaintingGivesThePaintedPages) {
    const ParagraphStyle s{PDFFONTNAME, 11, 13, Align::justify};
    Document doc;
    doc.page.height = 420;
    doc.footer.page_of_pages = QStringLiteral("Страница %1 из %2");
    doc.footer.lines = {QStringLiteral("Исходный файл: a.txt")};
    doc.elements = {
        Paragraph{parse_markup(u"Анализ <b>данных</b> ПЦР: <i>EGFR</i> ex19 delX, ex20 T790M, ex21 L858R и "
                               u"другие мишени набора, одна длинная строка за другой."),
                  s},
        Spacer{1, 20}, numbered_table(60, 2), PageBreak{},
        Paragraph{parse_markup(u"Итог<br />по всем образцам"),
                  ParagraphStyle{PDFFONTNAME, 8, 10, Align::centre}}};
    const RenderResult painted = render_pdf(doc);
    const RenderResult laid = lay_out_pages(doc);
    ASSERT_TRUE(painted.ok && laid.ok) << painted.error.toStdString() << laid.error.toStdString();
    EXPECT_TRUE(laid.pdf.isEmpty());
    ASSERT_GT(painted.layout.page_count(), 2);
    ASSERT_EQ(laid.layout.page_count(), painted.layout.page_count());
    for (int i = 0; i < painted.layout.page_count(); ++i) {
        const PageFigures& a = painted.layout.pages[i];
        const PageFigures& b = laid.layout.pages[i];
        EXPECT_EQ(b.elements, a.elements) << "page " << i;
        EXPECT_DOUBLE_EQ(b.used_height, a.used_height) << "page " << i;
        EXPECT_EQ(b.overflow, a.overflow) << "page " << i;
        ASSERT_EQ(b.tables.size(), a.tables.size()) << "page " << i;
        for (std::size_t t = 0; t < a.tables.size(); ++t) {
            EXPECT_EQ(b.tables[t].first_row, a.tables[t].first_row) << "page " << i;
            EXPECT_EQ(b.tables[t].end_row, a.tables[t].end_row) << "page " << i;
            EXPECT_EQ(b.tables[t].repeated_rows, a.tables[t].repeated_rows) << "page " << i;
        }
        EXPECT_FALSE(a.footer.empty());
        EXPECT_TRUE(b.footer.empty());
    }
}

} // namespace
} // namespace tamvero
