#include "report/document.h"

#include "core/file_name.h"
#include "core/pdf_syntax.h"

#include "report/fonts.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QHash>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace tamvero {

// ---- Markup ---------------------------------------------------------------------------------

namespace {

// Matches one markup tag at the start of s; returns its length, or 0.
qsizetype match_tag(QStringView s, QStringView tag) {
    return s.startsWith(tag) ? tag.size() : 0;
}

qsizetype match_break(QStringView s) {
    // "<br", optional spaces, optional "/", ">"
    if (!s.startsWith(u"<br")) {
        return 0;
    }
    qsizetype i = 3;
    while (i < s.size() && s.at(i) == u' ') {
        ++i;
    }
    if (i < s.size() && s.at(i) == u'/') {
        ++i;
    }
    return i < s.size() && s.at(i) == u'>' ? i + 1 : 0;
}

} // namespace

RichText parse_markup(QStringView markup) {
    RichText out;
    int bold = 0;
    int italic = 0;
    QString text;
    auto flush = [&] {
        if (!text.isEmpty()) {
            out.push_back(Run{text, bold > 0, italic > 0, false});
            text.clear();
        }
    };
    qsizetype i = 0;
    while (i < markup.size()) {
        const QStringView rest = markup.sliced(i);
        if (rest.front() == u'<') {
            if (const qsizetype n = match_break(rest)) {
                flush();
                out.push_back(Run{{}, false, false, true});
                i += n;
                continue;
            }
            struct Tag {
                QStringView text;
                int* depth;
                int delta;
            };
            const Tag tags[] = {
                {u"<b>", &bold, 1}, {u"</b>", &bold, -1}, {u"<i>", &italic, 1}, {u"</i>", &italic, -1}};
            bool matched = false;
            for (const Tag& t : tags) {
                if (const qsizetype n = match_tag(rest, t.text)) {
                    flush();
                    *t.depth = std::max(0, *t.depth + t.delta);
                    i += n;
                    matched = true;
                    break;
                }
            }
            if (matched) {
                continue;
            }
        }
        text.append(rest.front());
        ++i;
    }
    flush();
    return out;
}

RichText plain(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    return {Run{text, false, false, false}};
}

QString rich_to_plain(const RichText& text) {
    QString out;
    for (const Run& r : text) {
        out += r.line_break ? QStringLiteral("\n") : r.text;
    }
    return out;
}

// ---- Paragraph layout -----------------------------------------------------------------------

namespace {

// Device resolution of the layout: 10 device units per point.
constexpr int RESOLUTION = 720;
constexpr double K = RESOLUTION / 72.0;

double dev(double pt) {
    return pt * K;
}

// White space of flowing text. Control characters count as white space too, and so do the
// Unicode line and paragraph separators, which would otherwise break lines on their own.
bool is_flow_space(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || u < 0x20 || u == 0x7F || u == 0x2028 || u == 0x2029;
}

// One line of a paragraph between two line breaks, white space collapsed, with its faces.
struct Segment {
    QString text;
    struct Span {
        int start;
        int length;
        bool bold;
        bool italic;
    };
    std::vector<Span> spans;
};

std::vector<Segment> segments_of(const RichText& text) {
    std::vector<Segment> out(1);
    bool pending_space = false;
    auto put = [&](QChar c, bool bold, bool italic) {
        Segment& s = out.back();
        if (!s.spans.empty() && s.spans.back().bold == bold && s.spans.back().italic == italic) {
            ++s.spans.back().length;
        } else {
            s.spans.push_back({static_cast<int>(s.text.size()), 1, bold, italic});
        }
        s.text.append(c);
    };
    for (const Run& r : text) {
        if (r.line_break) {
            out.emplace_back();
            pending_space = false;
            continue;
        }
        for (QChar c : r.text) {
            if (is_flow_space(c)) {
                pending_space = !out.back().text.isEmpty();
                continue;
            }
            if (pending_space) {
                put(u' ', r.bold, r.italic);
                pending_space = false;
            }
            put(c, r.bold, r.italic);
        }
    }
    // A break at the very end adds no empty line.
    if (out.size() > 1 && out.back().text.isEmpty()) {
        out.pop_back();
    }
    if (out.size() == 1 && out.front().text.isEmpty()) {
        out.clear();
    }
    return out;
}

// A paragraph broken into lines for one width, ready to paint.
struct LaidParagraph {
    std::vector<std::unique_ptr<QTextLayout>> layouts; // one per non-empty segment
    int lines = 0;
    double height = 0.0; // points
};

class TextSetter {
  public:
    explicit TextSetter(QPaintDevice* device) : device_(device) {}

    std::shared_ptr<const LaidParagraph> lay_out(const Paragraph& p, double width,
                                                 const QString& table_font) {
        ParagraphStyle style = p.style;
        if (style.font_name.isEmpty()) {
            style.font_name = table_font.isEmpty() ? PDFFONTNAME : table_font;
        }
        const QString key = cache_key(p.text, style, width);
        if (auto it = cache_.constFind(key); it != cache_.cend()) {
            return *it;
        }
        auto laid = std::make_shared<LaidParagraph>();
        const std::vector<Segment> segments = segments_of(p.text);
        const QFont base = report_font(style.font_name, style.size, false, false);
        const QFontMetricsF fm(base, device_);
        const double leading = dev(style.leading);
        // Each line box is one leading high, with the font's ascent and descent centred in it.
        const double baseline = (leading - (fm.ascent() + fm.descent())) / 2.0 + fm.ascent();
        const double line_width = std::max(dev(width), 1.0);
        for (const Segment& seg : segments) {
            if (seg.text.isEmpty()) {
                ++laid->lines;
                continue;
            }
            auto layout = std::make_unique<QTextLayout>(seg.text, base, device_);
            QList<QTextLayout::FormatRange> formats;
            for (const Segment::Span& s : seg.spans) {
                if (!s.bold && !s.italic) {
                    continue;
                }
                QTextLayout::FormatRange f;
                f.start = s.start;
                f.length = s.length;
                f.format.setFont(report_font(style.font_name, style.size, s.bold, s.italic));
                formats.push_back(f);
            }
            layout->setFormats(formats);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            option.setUseDesignMetrics(true);
            option.setAlignment(style.align == Align::justify ? Qt::AlignJustify : Qt::AlignLeft);
            layout->setTextOption(option);
            layout->setCacheEnabled(true);
            layout->beginLayout();
            for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
                line.setLineWidth(line_width);
                double x = 0.0;
                if (style.align == Align::centre) {
                    x = std::max(0.0, (line_width - line.naturalTextWidth()) / 2.0);
                }
                line.setPosition(QPointF(x, laid->lines * leading + baseline - line.ascent()));
                ++laid->lines;
            }
            layout->endLayout();
            laid->layouts.push_back(std::move(layout));
        }
        laid->height = laid->lines * style.leading;
        cache_.insert(key, laid);
        return laid;
    }

    void paint(QPainter& painter, const LaidParagraph& p, double x_pt, double y_pt) const {
        for (const auto& layout : p.layouts) {
            layout->draw(&painter, QPointF(dev(x_pt), dev(y_pt)));
        }
    }

  private:
    // The key holds every input of the layout: the style's numbers as their raw bits (no
    // formatting; the table cells of a long protocol ask for thousands of keys), then the runs,
    // each behind a marker of its faces and its length. The font name ends at a NUL, which no
    // font name contains.
    static QString cache_key(const RichText& text, const ParagraphStyle& s, double width) {
        qsizetype length = s.font_name.size() + 1 + 3 * 4 + 1;
        for (const Run& r : text) {
            length += 3 + r.text.size();
        }
        QString key;
        key.reserve(length);
        key += s.font_name;
        key += QChar(u'\0');
        for (const double d : {s.size, s.leading, width}) {
            char16_t bits[4];
            static_assert(sizeof bits == sizeof d);
            std::memcpy(bits, &d, sizeof d);
            key.append(reinterpret_cast<const QChar*>(bits), 4);
        }
        key += QChar(char16_t(u'0' + int(s.align)));
        for (const Run& r : text) {
            if (r.line_break) {
                key += QChar(u'\x01');
            } else {
                // The run's length too: a text that holds the markers themselves cannot make
                // two different lists of runs read as one key.
                const quint32 n = quint32(r.text.size());
                key += QChar(char16_t(u'\x02' + (r.bold ? 1 : 0) + (r.italic ? 2 : 0)));
                key += QChar(char16_t(n & 0xFFFF));
                key += QChar(char16_t(n >> 16));
                key += r.text;
            }
        }
        return key;
    }

    QPaintDevice* device_;
    QHash<QString, std::shared_ptr<const LaidParagraph>> cache_;
};

// ---- Tables -----------------------------------------------------------------------------------

struct CellInfo {
    int col_span = 1;
    int row_span = 1;
    bool covered = false; // inside a span, not its first cell
    double left_padding = DEFAULT_SIDE_PADDING;
    double right_padding = DEFAULT_SIDE_PADDING;
    VAlign v_align = VAlign::bottom;
    QString font;
    std::shared_ptr<const LaidParagraph> text;
};

struct GridRange {
    int c0, r0, c1, r1;
    double width;
};

// A table with every cell set, its row heights and where it may be split.
struct LaidTable {
    int cols = 0;
    int rows = 0;
    std::vector<double> col_x; // left edge of each column, and the right edge at the end
    std::vector<double> row_h;
    std::vector<std::vector<CellInfo>> cells; // [row][col]
    std::vector<bool> break_before;           // the table may be split before this row
    std::vector<GridRange> grids;
    int repeat_rows = 0; // rounded down to a place where the table may be split

    double height(int from, int to) const {
        double h = 0.0;
        for (int r = from; r < to; ++r) {
            h += row_h[r];
        }
        return h;
    }
};

int resolve(int index, int count) {
    return index < 0 ? count + index : index;
}

LaidTable lay_out_table(const Table& t, TextSetter& setter) {
    LaidTable lt;
    lt.rows = static_cast<int>(t.rows.size());
    lt.cols = static_cast<int>(t.col_widths.size());
    for (const TableRow& row : t.rows) {
        lt.cols = std::max(lt.cols, static_cast<int>(row.size()));
    }
    lt.col_x.assign(lt.cols + 1, 0.0);
    for (int c = 0; c < lt.cols; ++c) {
        const double w = c < static_cast<int>(t.col_widths.size()) ? t.col_widths[c] : 0.0;
        lt.col_x[c + 1] = lt.col_x[c] + std::max(w, 0.0);
    }
    lt.cells.assign(lt.rows, std::vector<CellInfo>(lt.cols));
    lt.row_h.assign(lt.rows, 0.0);
    lt.break_before.assign(lt.rows + 1, true);

    auto for_range = [&](const TableCommand& cmd, auto&& fn) {
        const int c0 = std::max(0, resolve(cmd.from.col, lt.cols));
        const int r0 = std::max(0, resolve(cmd.from.row, lt.rows));
        const int c1 = std::min(lt.cols - 1, resolve(cmd.to.col, lt.cols));
        const int r1 = std::min(lt.rows - 1, resolve(cmd.to.row, lt.rows));
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) {
                fn(lt.cells[r][c]);
            }
        }
    };
    for (const TableCommand& cmd : t.style) {
        switch (cmd.kind) {
        case TableCommand::span: {
            const int c0 = std::max(0, resolve(cmd.from.col, lt.cols));
            const int r0 = std::max(0, resolve(cmd.from.row, lt.rows));
            const int c1 = std::min(lt.cols - 1, resolve(cmd.to.col, lt.cols));
            const int r1 = std::min(lt.rows - 1, resolve(cmd.to.row, lt.rows));
            if (c1 < c0 || r1 < r0 || (c0 == c1 && r0 == r1)) {
                break;
            }
            for (int r = r0; r <= r1; ++r) {
                for (int c = c0; c <= c1; ++c) {
                    lt.cells[r][c].covered = !(r == r0 && c == c0);
                }
            }
            lt.cells[r0][c0].col_span = c1 - c0 + 1;
            lt.cells[r0][c0].row_span = r1 - r0 + 1;
            for (int r = r0 + 1; r <= r1; ++r) {
                lt.break_before[r] = false;
            }
            break;
        }
        case TableCommand::grid:
            lt.grids.push_back({std::max(0, resolve(cmd.from.col, lt.cols)),
                                std::max(0, resolve(cmd.from.row, lt.rows)),
                                std::min(lt.cols - 1, resolve(cmd.to.col, lt.cols)),
                                std::min(lt.rows - 1, resolve(cmd.to.row, lt.rows)), cmd.value});
            break;
        case TableCommand::font:
            for_range(cmd, [&](CellInfo& c) { c.font = cmd.font_name; });
            break;
        case TableCommand::left_padding:
            for_range(cmd, [&](CellInfo& c) { c.left_padding = cmd.value; });
            break;
        case TableCommand::right_padding:
            for_range(cmd, [&](CellInfo& c) { c.right_padding = cmd.value; });
            break;
        case TableCommand::valign:
            for_range(cmd, [&](CellInfo& c) { c.v_align = cmd.v_align; });
            break;
        }
    }

    const double pads = DEFAULT_TOP_PADDING + DEFAULT_BOTTOM_PADDING;
    struct Tall {
        int row;
        int span;
        double need;
    };
    std::vector<Tall> tall;
    for (int r = 0; r < lt.rows; ++r) {
        lt.row_h[r] = pads;
        for (int c = 0; c < lt.cols; ++c) {
            CellInfo& cell = lt.cells[r][c];
            if (cell.covered) {
                continue;
            }
            const double width =
                lt.col_x[c + cell.col_span] - lt.col_x[c] - cell.left_padding - cell.right_padding;
            static const Paragraph empty;
            const Paragraph& p = c < static_cast<int>(t.rows[r].size()) ? t.rows[r][c] : empty;
            cell.text = setter.lay_out(p, width, cell.font);
            const double need = cell.text->height + pads;
            if (cell.row_span == 1) {
                lt.row_h[r] = std::max(lt.row_h[r], need);
            } else {
                tall.push_back({r, cell.row_span, need});
            }
        }
    }
    // A cell spanning rows that are too low for it stretches the last of them.
    for (const Tall& t2 : tall) {
        const double have = lt.height(t2.row, t2.row + t2.span);
        if (t2.need > have) {
            lt.row_h[t2.row + t2.span - 1] += t2.need - have;
        }
    }
    lt.repeat_rows = std::clamp(t.repeat_rows, 0, lt.rows);
    while (lt.repeat_rows > 0 && !lt.break_before[lt.repeat_rows]) {
        --lt.repeat_rows;
    }
    return lt;
}

// ---- Pages ------------------------------------------------------------------------------------

// Lays the elements out on pages. Given no writer and no painter it only counts (the pages a
// footer numbers are known before the first is painted); otherwise it paints as it goes, the
// footer last on each page.
class PageWriter {
  public:
    PageWriter(QPagedPaintDevice* writer, QPainter* painter, const PageSetup& page, TextSetter& setter,
               const PageFooter* footer = nullptr, int page_count = 0)
        : writer_(writer), painter_(painter), page_(page), setter_(setter), footer_(footer),
          page_count_(page_count) {
        figures_.pages.emplace_back();
        y_ = page_.top;
    }

    void page_break() {
        if (!empty_) {
            break_pending_ = true;
        }
    }

    void paragraph(int index, const Paragraph& p) {
        const auto laid = setter_.lay_out(p, page_.frame_width() - p.style.indent, {});
        place(laid->height);
        if (painter_) {
            setter_.paint(*painter_, *laid, page_.left + p.style.indent, y_);
        }
        current().elements.push_back(index);
        advance(laid->height);
    }

    void spacer(int index, const Spacer& s) {
        open_page();
        if (y_ + s.height > bottom() + 1e-6) {
            // A gap is pointless at the foot of a page: the next element starts a new one. A gap
            // taller than a whole page is dropped rather than left as an empty page.
            break_pending_ = !empty_;
            return;
        }
        current().elements.push_back(index);
        advance(s.height);
    }

    void drawing(int index, const Drawing& d) {
        place(d.height);
        if (painter_ && d.paint) {
            painter_->save();
            painter_->setFont(report_font(PDFFONTNAME, d.font_size, false, false));
            d.paint(*painter_, QRectF(dev(page_.left), dev(y_), dev(page_.frame_width()), dev(d.height)));
            painter_->restore();
        }
        current().elements.push_back(index);
        advance(d.height);
    }

    void table(int index, const Table& t) {
        const LaidTable lt = lay_out_table(t, setter_);
        int r = 0;
        bool started = false;
        while (r < lt.rows) {
            open_page();
            int repeated = started ? repeated_for(lt, r) : 0;
            int end = fit(lt, r, lt.height(0, repeated), bottom() - y_);
            if (end == r && !empty_) {
                new_page();
                continue;
            }
            if (end == r && repeated > 0) {
                // The repeated rows leave no room on a whole page: continue without them.
                repeated = 0;
                end = fit(lt, r, 0.0, bottom() - y_);
            }
            if (end == r) {
                // One indivisible group of rows is taller than a page: it is cut at the margin.
                end = r + 1;
                while (end < lt.rows && !lt.break_before[end]) {
                    ++end;
                }
                current().overflow = true;
            }
            double y = y_;
            if (repeated > 0) {
                paint_rows(lt, 0, repeated, y);
                y += lt.height(0, repeated);
            }
            paint_rows(lt, r, end, y);
            current().tables.push_back({index, t.tag, r, end, repeated});
            advance(lt.height(0, repeated) + lt.height(r, end));
            r = end;
            started = true;
            if (r < lt.rows) {
                new_page();
            }
        }
        if (lt.rows == 0) {
            open_page();
            current().tables.push_back({index, t.tag, 0, 0, 0});
        }
    }

    LayoutFigures finish() {
        paint_footer();
        return std::move(figures_);
    }

  private:
    double bottom() const { return page_.height - page_.bottom; }
    PageFigures& current() { return figures_.pages.back(); }

    void open_page() {
        if (break_pending_) {
            new_page();
        }
    }

    void new_page() {
        paint_footer();
        if (writer_) {
            writer_->newPage();
        }
        figures_.pages.emplace_back();
        y_ = page_.top;
        empty_ = true;
        break_pending_ = false;
    }

    // Opens a new page first when the block does not fit below what the page already holds.
    void place(double height) {
        open_page();
        if (!empty_ && y_ + height > bottom() + 1e-6) {
            new_page();
        }
        if (y_ + height > bottom() + 1e-6) {
            current().overflow = true;
        }
    }

    void advance(double height) {
        y_ += height;
        empty_ = false;
        current().used_height = y_ - page_.top;
    }

    static int repeated_for(const LaidTable& lt, int r) {
        int k = std::min(lt.repeat_rows, r);
        while (k > 0 && !lt.break_before[k]) {
            --k;
        }
        return k;
    }

    // The end of the longest run of whole row groups from r that fits under `above` in `room`.
    static int fit(const LaidTable& lt, int r, double above, double room) {
        double h = above;
        int end = r;
        int candidate = r;
        for (int i = r; i < lt.rows; ++i) {
            h += lt.row_h[i];
            if (h > room + 1e-6) {
                break;
            }
            if (lt.break_before[i + 1]) {
                candidate = i + 1;
            }
        }
        end = candidate;
        return end;
    }

    // The footer of the current page, inside the bottom margin: each line shortened in its
    // middle to the frame's width, so that it stays one line high.
    void paint_footer() {
        if (!painter_ || !footer_ || footer_->empty()) {
            return;
        }
        const int page_number = static_cast<int>(figures_.pages.size());
        std::vector<QString> lines;
        if (!footer_->page_of_pages.isEmpty()) {
            lines.push_back(footer_->page_of_pages.arg(page_number).arg(page_count_) +
                            footer_->page_line_rest);
        }
        lines.insert(lines.end(), footer_->lines.begin(), footer_->lines.end());
        if (page_number == page_count_ && !footer_->last_page_line.isEmpty()) {
            lines.push_back(footer_->last_page_line);
        }
        // Without shaping: no ligature may join two letters of a hash ("ff" must stay two
        // letters when the text is copied out of the PDF).
        QFont font = report_font(PDFFONTNAME, footer_->size, false, false);
        font.setStyleStrategy(QFont::PreferNoShaping);
        const QFontMetricsF fm(font, writer_);
        // Each line box is one leading high, the font's ascent and descent centred in it.
        const double baseline = (dev(footer_->leading) - (fm.ascent() + fm.descent())) / 2.0 + fm.ascent();
        painter_->setFont(font);
        painter_->setPen(Qt::black);
        double y = page_.height - footer_->distance_from_edge - footer_->height();
        for (const QString& line : lines) {
            const QString shown = fm.elidedText(line, Qt::ElideMiddle, dev(page_.frame_width()));
            painter_->drawText(QPointF(dev(page_.left), dev(y) + baseline), shown);
            y += footer_->leading;
            current().footer.push_back(shown);
        }
    }

    void paint_rows(const LaidTable& lt, int from, int to, double top) {
        if (!painter_) {
            return;
        }
        const double x0 = page_.left;
        std::vector<double> row_y(lt.rows + 1, 0.0);
        double y = top;
        for (int r = from; r < to; ++r) {
            row_y[r] = y;
            y += lt.row_h[r];
        }
        row_y[to] = y;
        auto cell_rect = [&](int r, int c) {
            const CellInfo& cell = lt.cells[r][c];
            const int r_end = std::min(r + cell.row_span, to);
            return QRectF(x0 + lt.col_x[c], row_y[r], lt.col_x[c + cell.col_span] - lt.col_x[c],
                          row_y[r_end] - row_y[r]);
        };
        for (int r = from; r < to; ++r) {
            for (int c = 0; c < lt.cols; ++c) {
                const CellInfo& cell = lt.cells[r][c];
                if (cell.covered || !cell.text || cell.text->lines == 0) {
                    continue;
                }
                const QRectF rect = cell_rect(r, c);
                const double ty = cell.v_align == VAlign::top
                                      ? rect.top() + DEFAULT_TOP_PADDING
                                      : rect.bottom() - DEFAULT_BOTTOM_PADDING - cell.text->height;
                setter_.paint(*painter_, *cell.text, rect.left() + cell.left_padding, ty);
            }
        }
        // Each grid's cells go out as one path: one stroke for all its rectangles.
        std::vector<QRectF> rects;
        for (const GridRange& g : lt.grids) {
            rects.clear();
            for (int r = std::max(from, g.r0); r < std::min(to, g.r1 + 1); ++r) {
                for (int c = g.c0; c <= g.c1; ++c) {
                    if (lt.cells[r][c].covered) {
                        continue;
                    }
                    const QRectF rect = cell_rect(r, c);
                    rects.emplace_back(dev(rect.left()), dev(rect.top()), dev(rect.width()),
                                       dev(rect.height()));
                }
            }
            if (rects.empty()) {
                continue;
            }
            painter_->setPen(QPen(Qt::black, dev(g.width), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
            painter_->setBrush(Qt::NoBrush);
            painter_->drawRects(rects.data(), static_cast<int>(rects.size()));
        }
    }

    QPagedPaintDevice* writer_;
    QPainter* painter_;
    PageSetup page_;
    TextSetter& setter_;
    const PageFooter* footer_;
    int page_count_;
    LayoutFigures figures_;
    double y_ = 0.0;
    bool empty_ = true;
    bool break_pending_ = false;
};

// ---- Document information -------------------------------------------------------------------

// QPdfWriter (Qt 6.4) sets only the title and the creator of the document information. The
// subject and the keywords are added by an incremental update, the PDF's own way of changing a
// finished file: the information dictionary and the XMP metadata stream are written again under
// their object numbers after the end of the file, with a cross-reference section for just those
// two objects and a trailer that points back to the first one. Both carry the same texts
// (Subject and dc:description, Keywords and pdf:Keywords), as PDF/A asks.

QByteArray xml_escaped(const QString& text) {
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&apos;")).toUtf8();
}

bool add_subject_and_keywords(QByteArray& pdf, const QString& given_subject, const QString& given_keywords) {
    // XML cannot hold most control characters even as references: the XMP would not parse. Both
    // places get the same visible form, so that they still agree.
    const QString subject = visible_controls(given_subject);
    const QString keywords = visible_controls(given_keywords);
    const qsizetype trailer_at = pdf.lastIndexOf("trailer");
    const qsizetype startxref_at = pdf.lastIndexOf("startxref");
    if (trailer_at < 0 || startxref_at < trailer_at) {
        return false;
    }
    const QByteArray trailer = pdf.mid(trailer_at, startxref_at - trailer_at);
    const qint64 size = pdf_number_after(trailer, "/Size");
    const qint64 info = pdf_number_after(trailer, "/Info");
    const qint64 root = pdf_number_after(trailer, "/Root");
    const qint64 prev = pdf_number_after(pdf.mid(startxref_at), "startxref\n");
    const qsizetype id_at = trailer.indexOf("/ID");
    const qsizetype id_end = trailer.indexOf(']', id_at);
    const QByteArray catalog = pdf_object_body(pdf, root);
    const qint64 metadata = pdf_number_after(catalog, "/Metadata");
    if (size < 0 || info < 0 || root < 0 || prev < 0 || id_at < 0 || id_end < 0 || metadata < 0) {
        return false;
    }

    // The information dictionary with the two entries added before its end.
    QByteArray info_body = pdf_object_body(pdf, info);
    const qsizetype info_end = info_body.lastIndexOf(">>");
    if (info_end < 0) {
        return false;
    }
    QByteArray entries;
    if (!subject.isEmpty()) {
        entries += "/Subject " + pdf_text_string(subject) + '\n';
    }
    if (!keywords.isEmpty()) {
        entries += "/Keywords " + pdf_text_string(keywords) + '\n';
    }
    info_body.insert(info_end, entries);

    // The XMP packet with the same two texts added to its descriptions.
    const QByteArray meta_body = pdf_object_body(pdf, metadata);
    const qsizetype stream_at = meta_body.indexOf("stream\n");
    const qsizetype stream_end = meta_body.lastIndexOf("endstream");
    if (stream_at < 0 || stream_end < stream_at) {
        return false;
    }
    QByteArray xmp = meta_body.mid(stream_at + 7, stream_end - stream_at - 7);
    while (xmp.endsWith('\n') || xmp.endsWith('\r')) {
        xmp.chop(1); // the line end before "endstream" is not part of the stream
    }
    const qsizetype rdf_end = xmp.lastIndexOf("</rdf:RDF>");
    if (rdf_end < 0) {
        return false;
    }
    QByteArray described;
    if (!subject.isEmpty()) {
        described += "    <rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" rdf:about=\"\">\n"
                     "      <dc:description>\n        <rdf:Alt>\n"
                     "          <rdf:li xml:lang=\"x-default\">" +
                     xml_escaped(subject) +
                     "</rdf:li>\n        </rdf:Alt>\n      </dc:description>\n    </rdf:Description>\n";
    }
    if (!keywords.isEmpty()) {
        described += "    <rdf:Description xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" rdf:about=\"\" "
                     "pdf:Keywords=\"" +
                     xml_escaped(keywords) + "\"/>\n";
    }
    xmp.insert(rdf_end - 2, described); // before the indentation of </rdf:RDF>

    QByteArray update = pdf.endsWith('\n') ? QByteArray() : QByteArray("\n");
    const qint64 meta_offset = pdf.size() + update.size();
    update += QByteArray::number(metadata) + " 0 obj\n<<\n/Type /Metadata /Subtype /XML\n/Length " +
              QByteArray::number(xmp.size()) + "\n>>\nstream\n" + xmp + "\nendstream\nendobj\n";
    const qint64 info_offset = pdf.size() + update.size();
    update += QByteArray::number(info) + " 0 obj\n" + info_body + "endobj\n";
    const qint64 xref_offset = pdf.size() + update.size();
    auto entry = [](qint64 number, qint64 offset) {
        return QByteArray::number(number) + " 1\n" + QByteArray::number(offset).rightJustified(10, '0') +
               " 00000 n \n";
    };
    update += "xref\n0 1\n0000000000 65535 f \n" + entry(metadata, meta_offset) + entry(info, info_offset);
    update += "trailer\n<<\n/Size " + QByteArray::number(size) + "\n/Info " + QByteArray::number(info) +
              " 0 R\n/Root " + QByteArray::number(root) + " 0 R\n" + trailer.mid(id_at, id_end - id_at + 1) +
              "\n/Prev " + QByteArray::number(prev) + "\n>>\nstartxref\n" + QByteArray::number(xref_offset) +
              "\n%%EOF\n";
    pdf += update;
    return true;
}

// The texts a paragraph is set in, as the setter lays them out.
void add_set_text(QString& text, const Paragraph& p) {
    for (const Segment& seg : segments_of(p.text)) {
        text += seg.text;
    }
}

// Has the fonts the document needs there before anything of it is laid out (see fonts_for_text).
void fonts_for(const Document& doc) {
    if (!report_faces_alone()) {
        return;
    }
    // The footer's page numbers and the "…" of a shortened line besides its texts.
    QString text = doc.footer.page_of_pages + doc.footer.page_line_rest + doc.footer.last_page_line +
                   QStringLiteral("0123456789\u2026");
    for (const QString& line : doc.footer.lines) {
        text += line;
    }
    for (const Element& element : doc.elements) {
        if (const auto* p = std::get_if<Paragraph>(&element)) {
            add_set_text(text, *p);
        } else if (const auto* t = std::get_if<Table>(&element)) {
            for (const TableRow& row : t->rows) {
                for (const Paragraph& cell : row) {
                    add_set_text(text, cell);
                }
            }
        } else if (std::holds_alternative<Drawing>(element)) {
            fonts_for_drawing();
            return;
        }
    }
    fonts_for_text(text);
}

// Registers the report fonts once; false with out.error set when they cannot be.
bool fonts_ready(const Document& doc, RenderResult& out) {
    fonts_for(doc);
    if (!report_fonts_registered()) {
        register_report_fonts();
    }
    if (!report_fonts_registered()) {
        out.error = report_fonts_error();
        return false;
    }
    return true;
}

// Flows the document's elements down the writer's pages; the figures of the pages.
LayoutFigures flow(const Document& doc, PageWriter& pages) {
    for (std::size_t i = 0; i < doc.elements.size(); ++i) {
        const int index = static_cast<int>(i);
        std::visit(
            [&](const auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, Paragraph>) {
                    pages.paragraph(index, e);
                } else if constexpr (std::is_same_v<T, Spacer>) {
                    pages.spacer(index, e);
                } else if constexpr (std::is_same_v<T, Table>) {
                    pages.table(index, e);
                } else if constexpr (std::is_same_v<T, Drawing>) {
                    pages.drawing(index, e);
                } else {
                    pages.page_break();
                }
            },
            doc.elements[i]);
    }
    return pages.finish();
}

// Lays the document out on the device's pages and paints it; false with out.error set when the
// painting fails. The device's pages must be the document's size, at RESOLUTION.
bool paint_document(const Document& doc, QPagedPaintDevice& device, RenderResult& out) {
    QPainter painter;
    if (!painter.begin(&device)) {
        out.error = QStringLiteral("Не удалось начать построение документа PDF.");
        return false;
    }
    TextSetter setter(&device);
    int page_count = 0;
    if (!doc.footer.empty()) {
        // The footer lives in the bottom margin and takes no room from the elements, so a
        // first pass that only counts gives the pages the painted pass will have. The
        // paragraphs it sets are kept by the setter and painted from there.
        PageWriter counting(nullptr, nullptr, doc.page, setter);
        page_count = flow(doc, counting).page_count();
    }
    PageWriter pages(&device, &painter, doc.page, setter, &doc.footer, page_count);
    out.layout = flow(doc, pages);
    if (!painter.end()) {
        out.error = QStringLiteral("Не удалось завершить построение документа PDF.");
        return false;
    }
    return true;
}

} // namespace

RenderResult render_pdf(const Document& doc) {
    RenderResult out;
    if (!fonts_ready(doc, out)) {
        return out;
    }
    if (!doc.footer.empty() && doc.footer.height() + doc.footer.distance_from_edge > doc.page.bottom + 1e-6) {
        out.error = QStringLiteral("Нижний колонтитул не помещается в нижнее поле страницы.");
        return out;
    }
    QBuffer buffer(&out.pdf);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
        writer.setResolution(RESOLUTION);
        writer.setTitle(doc.title);
        writer.setCreator(doc.creator);
        const QPageLayout layout(QPageSize(QSizeF(doc.page.width, doc.page.height), QPageSize::Point,
                                           QString(), QPageSize::ExactMatch),
                                 QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        if (!writer.setPageLayout(layout)) {
            out.error = QStringLiteral("Не удалось задать размер страницы документа PDF.");
            return out;
        }
        if (!paint_document(doc, writer, out)) {
            return out;
        }
    }
    buffer.close();
    if (out.pdf.isEmpty()) {
        out.error = QStringLiteral("Документ PDF получился пустым.");
        return out;
    }
    if ((!doc.subject.isEmpty() || !doc.keywords.isEmpty()) &&
        !add_subject_and_keywords(out.pdf, doc.subject, doc.keywords)) {
        out.error = QStringLiteral("Не удалось записать сведения об источнике в документ PDF.");
        return out;
    }
    out.ok = true;
    return out;
}

RenderResult render_pages(const Document& doc, QPagedPaintDevice& device) {
    RenderResult out;
    if (!fonts_ready(doc, out)) {
        return out;
    }
    const QPageLayout layout(QPageSize(QSizeF(doc.page.width, doc.page.height), QPageSize::Point, QString(),
                                       QPageSize::ExactMatch),
                             QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    if (!device.setPageLayout(layout)) {
        out.error = QStringLiteral("Не удалось задать размер страницы.");
        return out;
    }
    out.ok = paint_document(doc, device, out);
    return out;
}

namespace {

// A PDF device at RESOLUTION to set text for, as render_pdf sets it, that nothing is painted on:
// no file is finished (its fonts embedded, its streams compressed).
struct MeasuringDevice {
    QByteArray sink;
    QBuffer buffer{&sink};
    QPdfWriter writer{&buffer};

    MeasuringDevice() {
        buffer.open(QIODevice::WriteOnly);
        writer.setResolution(RESOLUTION);
    }
};

} // namespace

RenderResult lay_out_pages(const Document& doc) {
    RenderResult out;
    if (!fonts_ready(doc, out)) {
        return out;
    }
    MeasuringDevice device;
    TextSetter setter(&device.writer);
    PageWriter pages(nullptr, nullptr, doc.page, setter);
    out.layout = flow(doc, pages);
    out.ok = true;
    return out;
}

double paragraph_height(const Paragraph& p, double width) {
    if (report_faces_alone()) {
        QString text;
        add_set_text(text, p);
        fonts_for_text(text);
    }
    MeasuringDevice device;
    TextSetter setter(&device.writer);
    return setter.lay_out(p, width - p.style.indent, {})->height;
}

} // namespace tamvero
