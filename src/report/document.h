// A small document layer over QPdfWriter: what the protocols and the reports need and no more.
//
// A document is a list of elements (paragraphs, spacers, tables, drawings, page breaks) that flow down A4
// pages inside the margins. Lengths are points (1/72 inch); mm() converts millimetres.
// Paragraph text is a list of runs: the program's own texts are parsed from their small markup
// ("<br />", "<b>", "<i>") with parse_markup; texts from the user or the data file enter as
// plain runs and are never parsed. The layout (line breaking with QTextLayout, page filling,
// table splitting with repeated rows) is computed while the pages are painted, and its figures
// are handed back so that the geometry can be checked without reading the PDF.
#pragma once

#include <QByteArray>
#include <QRectF>
#include <QString>
#include <QStringView>

#include <functional>
#include <variant>
#include <vector>

class QPagedPaintDevice;
class QPainter;

namespace tamvero {

constexpr double POINTS_PER_MM = 72.0 / 25.4;
constexpr double mm(double v) {
    return v * POINTS_PER_MM;
}

constexpr double A4_WIDTH = mm(210);
constexpr double A4_HEIGHT = mm(297);
// The bottom margin when a document sets none: one inch.
constexpr double DEFAULT_MARGIN = 72.0;

// ---- Text ---------------------------------------------------------------------------------

// A piece of text in one face. A line-break run carries no text and ends the current line.
struct Run {
    QString text;
    bool bold = false;
    bool italic = false;
    bool line_break = false;

    bool operator==(const Run&) const = default;
};
using RichText = std::vector<Run>;

// The program's own markup: "<br />" (also "<br/>", "<br>") ends a line, "<b>...</b>" is bold,
// "<i>...</i>" italic; they nest. Any other "<" is text. Only for texts of the program itself.
RichText parse_markup(QStringView markup);

// A text from the user or the data file: one plain run, printed exactly as it is.
RichText plain(const QString& text);

// The text as the reader sees it: runs joined, a line break as "\n", white space not collapsed.
QString rich_to_plain(const RichText& text);

enum class Align { left, centre, justify };

struct ParagraphStyle {
    QString font_name; // empty: the table's font, else the report font
    double size = 10.0;
    double leading = 12.0;
    Align align = Align::left;
    // Points a paragraph of the page stands in from the frame's left edge (in a table cell the
    // cell's padding does that instead).
    double indent = 0.0;
};

struct Paragraph {
    RichText text;
    ParagraphStyle style;
};

struct Spacer {
    double width = 0.0;
    double height = 0.0;
};

struct PageBreak {};

// A picture the caller paints (a chart) across the frame's width, `height` points high. A drawing
// that does not fit below what the page holds starts a new page. `paint` gets the page's painter,
// its font the report font at `font_size` points, and the rectangle in the painter's (device)
// coordinates; the painter's state is restored after it.
struct Drawing {
    double height = 0.0;
    std::function<void(QPainter&, const QRectF&)> paint;
    double font_size = 8.0;
};

// ---- Tables -------------------------------------------------------------------------------

// A cell address (column, row); a negative index counts from the end (-1 is the last).
struct CellRef {
    int col = 0;
    int row = 0;
};

enum class VAlign { bottom, top };

struct TableCommand {
    enum Kind { span, grid, font, left_padding, right_padding, valign };
    Kind kind = span;
    CellRef from;
    CellRef to;
    double value = 0.0; // grid line width, padding
    QString font_name;  // font
    VAlign v_align = VAlign::bottom;
};
using TableStyle = std::vector<TableCommand>;

inline TableCommand span_cmd(CellRef from, CellRef to) {
    return {TableCommand::span, from, to, 0.0, {}, {}};
}
inline TableCommand grid_cmd(CellRef from, CellRef to, double width) {
    return {TableCommand::grid, from, to, width, {}, {}};
}
inline TableCommand font_cmd(CellRef from, CellRef to, const QString& name) {
    return {TableCommand::font, from, to, 0.0, name, {}};
}
inline TableCommand left_padding_cmd(CellRef from, CellRef to, double pt) {
    return {TableCommand::left_padding, from, to, pt, {}, {}};
}
inline TableCommand right_padding_cmd(CellRef from, CellRef to, double pt) {
    return {TableCommand::right_padding, from, to, pt, {}, {}};
}
inline TableCommand valign_cmd(CellRef from, CellRef to, VAlign a) {
    return {TableCommand::valign, from, to, 0.0, {}, a};
}

// Cell padding where the style sets none.
constexpr double DEFAULT_SIDE_PADDING = 5.0;
constexpr double DEFAULT_TOP_PADDING = 2.0;
constexpr double DEFAULT_BOTTOM_PADDING = 2.0;

using TableRow = std::vector<Paragraph>;

struct Table {
    std::vector<TableRow> rows;     // every row has one paragraph per column
    std::vector<double> col_widths; // points, one per column
    TableStyle style;
    int repeat_rows = 0; // rows repeated at the top of a continuation page
    QString tag;         // names the table in the layout figures
};

using Element = std::variant<Paragraph, Spacer, Table, Drawing, PageBreak>;

struct PageSetup {
    double width = A4_WIDTH;
    double height = A4_HEIGHT;
    double left = DEFAULT_MARGIN;
    double right = DEFAULT_MARGIN;
    double top = DEFAULT_MARGIN;
    double bottom = DEFAULT_MARGIN;

    double frame_width() const { return width - left - right; }
    double frame_height() const { return height - top - bottom; }
};

// A few lines of small plain text at the foot of every page, painted inside the bottom margin,
// below the frame the elements flow in: the footer never takes room from them, so it never moves
// a row onto another page. The first line numbers the page; a line too long for the frame's width
// is shortened in its middle with "…".
struct PageFooter {
    QString page_of_pages;             // the first line, "%1" the page's number and "%2" the count
    QString page_line_rest;            // printed after it on the same line, as it is
    std::vector<QString> lines;        // the lines below it, printed as they are (never markup)
    QString last_page_line;            // below them on the last page only (a signature's line)
    double size = 7.0;                 // points
    double leading = 8.5;              // points a line
    double distance_from_edge = mm(4); // from the last line's foot to the bottom of the paper

    bool empty() const { return page_of_pages.isEmpty() && lines.empty() && last_page_line.isEmpty(); }
    int line_count() const { return static_cast<int>(lines.size()) + 1 + (last_page_line.isEmpty() ? 0 : 1); }
    double height() const { return leading * line_count(); }
};

struct Document {
    PageSetup page;
    QString title;
    QString creator;
    QString subject;   // the document information's Subject; empty: none
    QString keywords;  // the document information's Keywords; empty: none
    PageFooter footer; // empty: no footer
    std::vector<Element> elements;
};

// ---- Layout figures -----------------------------------------------------------------------

// A run of table rows painted on one page.
struct PlacedRows {
    int element = 0;       // index into Document::elements
    QString tag;           // the table's tag
    int first_row = 0;     // first body row painted here
    int end_row = 0;       // one past the last
    int repeated_rows = 0; // rows repeated above them (0 on the table's first page)
};

struct PageFigures {
    std::vector<int> elements;   // indices of the paragraphs, spacers and drawings painted here
    std::vector<QString> footer; // the footer's lines as painted here
    std::vector<PlacedRows> tables;
    double used_height = 0.0; // points from the top margin down to the last element
    bool overflow = false;    // something taller than a page had to be cut at the margin
};

struct LayoutFigures {
    std::vector<PageFigures> pages;
    int page_count() const { return static_cast<int>(pages.size()); }
};

struct RenderResult {
    bool ok = false;
    QString error;  // in the user's language, when not ok
    QByteArray pdf; // the whole file
    LayoutFigures layout;
};

// Lays the document out on pages and paints it as a PDF/A-1b file in memory. The fonts the
// paragraphs name must be registered before (register_report_fonts).
RenderResult render_pdf(const Document& doc);

// Lays the document out and paints it on a device of pages (a printer): the same pages as
// render_pdf gives, painted at 720 dots per inch (set the device's resolution to it). No file
// bytes come back.
RenderResult render_pages(const Document& doc, QPagedPaintDevice& device);

// The figures render_pdf gives for the document, less the footer's lines (page_count() and
// everything else as painted), without painting it or making the file.
RenderResult lay_out_pages(const Document& doc);

// Height in points of a paragraph set in the given width (less its indent): its lines times its
// leading. An empty paragraph has no height.
double paragraph_height(const Paragraph& p, double width);

} // namespace tamvero
