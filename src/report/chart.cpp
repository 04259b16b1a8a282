#include "report/chart.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tamvero {

namespace {

constexpr double EPS = 1e-9;

// The double nearest to `digits` × 10^`exponent` (`digits` a whole number).
double decimal(double digits, int exponent) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.0fe%d", digits, exponent);
    double v = 0.0;
    if (n <= 0 || n >= static_cast<int>(sizeof buffer)) {
        return digits * std::pow(10.0, exponent);
    }
    std::from_chars(buffer, buffer + n, v);
    return v;
}

// A step of m × 10^e, m one of 1, 2, 5; its multiples are computed from the integers so that a
// tick is the decimal number it stands for.
struct Step {
    int m = 1;
    int e = 0;

    double value() const { return scaled(1.0); }
    // k × m × 10^e as the decimal number it is: read from its digits, so that 3 × 0.1 is 0.3
    // and 10^300 is the double nearest to it.
    double scaled(double k) const { return decimal(k * m, e); }
    Step next() const {
        if (m == 1) {
            return {2, e};
        }
        if (m == 2) {
            return {5, e};
        }
        return {1, e + 1};
    }
};

struct TickRun {
    Step step;
    double first = 0.0; // k of the first tick
    double last = -1.0; // k of the last tick
    double count() const { return last - first + 1.0; }
};

std::optional<TickRun> choose_step(double low, double high, int max_ticks, bool whole) {
    if (!std::isfinite(low) || !std::isfinite(high)) {
        return std::nullopt;
    }
    if (low > high) {
        std::swap(low, high);
    }
    const double span = high - low;
    const double magnitude = std::max(std::fabs(low), std::fabs(high));
    // No width, or less than the numbers can tell apart.
    if (!(span > 0.0) || !std::isfinite(span) || span < magnitude * 1e-12) {
        return std::nullopt;
    }
    max_ticks = std::max(max_ticks, 1);
    Step step{1, static_cast<int>(std::floor(std::log10(span / max_ticks))) - 1};
    if (whole && step.e < 0) {
        step = {1, 0};
    }
    for (int guard = 0; guard < 64; ++guard, step = step.next()) {
        const double v = step.value();
        if (!std::isfinite(v) || v <= 0.0) {
            continue;
        }
        TickRun run{step, std::ceil(low / v - EPS), std::floor(high / v + EPS)};
        if (run.count() <= max_ticks) {
            return run;
        }
    }
    return std::nullopt;
}

// Decimals a step needs: 0.5 one, 0.02 two, 20 none.
int decimals_of(double step) {
    if (!(step > 0.0) || !std::isfinite(step)) {
        return 0;
    }
    return std::max(0, -static_cast<int>(std::floor(std::log10(step) + EPS)));
}

struct Range {
    double min = 0.0;
    double max = 1.0;
};

// The range an axis shows: what is set, else the data's values with a little room.
Range axis_range(const ChartAxis& axis, std::vector<double> values) {
    const bool log = axis.scale == AxisScale::log10;
    std::erase_if(values, [log](double v) { return !std::isfinite(v) || (log && v <= 0.0); });
    if (axis.min && axis.max && *axis.min < *axis.max && (!log || *axis.min > 0.0)) {
        return {*axis.min, *axis.max};
    }
    // Set ends take part in the data's range so that the unset end is found around them.
    if (axis.min && std::isfinite(*axis.min) && (!log || *axis.min > 0.0)) {
        values.push_back(*axis.min);
    }
    if (axis.max && std::isfinite(*axis.max) && (!log || *axis.max > 0.0)) {
        values.push_back(*axis.max);
    }
    if (values.empty()) {
        return log ? Range{1.0, 10.0} : Range{0.0, 1.0};
    }
    const auto [lo_it, hi_it] = std::minmax_element(values.begin(), values.end());
    double lo = log ? std::log10(*lo_it) : *lo_it;
    double hi = log ? std::log10(*hi_it) : *hi_it;
    if (hi - lo <= std::max(std::fabs(lo), std::fabs(hi)) * 1e-12) {
        const double half = log ? 0.5 : std::max(std::fabs(lo) * 0.1, 1.0);
        lo -= half;
        hi += half;
    } else {
        const double room = std::max(axis.room, 0.0) * (hi - lo);
        lo -= room;
        hi += room;
    }
    Range r{log ? std::pow(10.0, lo) : lo, log ? std::pow(10.0, hi) : hi};
    if (axis.min && (!log || *axis.min > 0.0)) {
        r.min = *axis.min;
    }
    if (axis.max && (!log || *axis.max > 0.0)) {
        r.max = *axis.max;
    }
    if (!(r.min < r.max)) {
        return log ? Range{1.0, 10.0} : Range{0.0, 1.0};
    }
    return r;
}

double to_fraction(double v, double min, double max, AxisScale scale) {
    if (scale == AxisScale::log10) {
        return (std::log10(v) - std::log10(min)) / (std::log10(max) - std::log10(min));
    }
    return (v - min) / (max - min);
}

bool placeable(double v, AxisScale scale) {
    return std::isfinite(v) && (scale == AxisScale::linear || v > 0.0);
}

// The ticks of an axis with their texts (positions are filled in later).
std::vector<PlacedTick> axis_ticks(const ChartAxis& axis, double min, double max, int max_ticks,
                                   const QLocale& locale) {
    std::vector<PlacedTick> out;
    if (!axis.ticks.empty()) {
        for (const AxisTick& t : axis.ticks) {
            if (placeable(t.value, axis.scale) && t.value >= min - EPS * (max - min) &&
                t.value <= max + EPS * (max - min)) {
                out.push_back({t.value, 0.0, t.text});
            }
        }
        return out;
    }
    max_ticks = std::clamp(max_ticks, 2, std::max(axis.max_ticks, 2));
    if (axis.scale == AxisScale::log10) {
        for (double v : log_ticks(min, max, max_ticks)) {
            out.push_back({v, 0.0, tick_text(v, v, locale)});
        }
        return out;
    }
    const double step = linear_tick_step(min, max, max_ticks, axis.whole_ticks);
    for (double v : linear_ticks(min, max, max_ticks, axis.whole_ticks)) {
        out.push_back({v, 0.0, tick_text(v, step, locale)});
    }
    return out;
}

QPen pen_of(const QColor& colour, double width, Qt::PenStyle style) {
    QPen pen(colour, width, style);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A solid line through many points, looking as drawPolyline draws it with pen_of's flat ends and
// round joins, at a fraction of its cost (an antialiased polyline is stroked as one outline, which
// grows dear with its length): the segments with flat ends, and on every join a square dot of the
// line's width, which fills the notch between two segments as the round join does (its corners
// reach a third of a pixel further at the widths the charts use).
void draw_solid_line(QPainter& p, const QPolygonF& points, QPen pen) {
    const qsizetype n = points.size();
    QVector<QLineF> segments;
    segments.reserve(n - 1);
    for (qsizetype i = 0; i + 1 < n; ++i) {
        segments.append(QLineF(points[i], points[i + 1]));
    }
    p.setPen(pen);
    p.drawLines(segments);
    pen.setCapStyle(Qt::SquareCap);
    p.setPen(pen);
    p.drawPoints(points.constData() + 1, static_cast<int>(n - 2));
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
}

void draw_marker(QPainter& p, QPointF c, const Marker& m, double u) {
    if (m.shape == MarkerShape::none) {
        return;
    }
    const double r = m.size * u / 2.0;
    QPen pen(m.colour.darker(125), std::max(1.0, 1.0 * u));
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(m.filled ? QBrush(m.colour) : Qt::NoBrush);
    switch (m.shape) {
    case MarkerShape::none:
        break;
    case MarkerShape::circle:
        p.drawEllipse(c, r, r);
        break;
    case MarkerShape::square:
        p.drawRect(QRectF(c.x() - r * 0.85, c.y() - r * 0.85, r * 1.7, r * 1.7));
        break;
    case MarkerShape::diamond:
        p.drawPolygon(
            QPolygonF{{c.x(), c.y() - r}, {c.x() + r, c.y()}, {c.x(), c.y() + r}, {c.x() - r, c.y()}});
        break;
    case MarkerShape::triangle:
        p.drawPolygon(
            QPolygonF{{c.x(), c.y() - r}, {c.x() + r, c.y() + r * 0.8}, {c.x() - r, c.y() + r * 0.8}});
        break;
    case MarkerShape::triangle_down:
        p.drawPolygon(
            QPolygonF{{c.x(), c.y() + r}, {c.x() + r, c.y() - r * 0.8}, {c.x() - r, c.y() - r * 0.8}});
        break;
    case MarkerShape::cross:
    case MarkerShape::plus: {
        QPen stroke(m.colour, std::max(1.5 * u, r / 2.5));
        stroke.setCapStyle(Qt::FlatCap);
        p.setPen(stroke);
        const double d = m.shape == MarkerShape::cross ? r * 0.8 : r;
        if (m.shape == MarkerShape::cross) {
            p.drawLine(QPointF(c.x() - d, c.y() - d), QPointF(c.x() + d, c.y() + d));
            p.drawLine(QPointF(c.x() - d, c.y() + d), QPointF(c.x() + d, c.y() - d));
        } else {
            p.drawLine(QPointF(c.x() - d, c.y()), QPointF(c.x() + d, c.y()));
            p.drawLine(QPointF(c.x(), c.y() - d), QPointF(c.x(), c.y() + d));
        }
        break;
    }
    }
}

double unit_of(const QPaintDevice* device) {
    return device != nullptr && device->logicalDpiY() > 0 ? device->logicalDpiY() / 96.0 : 1.0;
}

} // namespace

// ---- Ticks ------------------------------------------------------------------------------------

double linear_tick_step(double low, double high, int max_ticks, bool whole) {
    const std::optional<TickRun> run = choose_step(low, high, max_ticks, whole);
    return run && run->count() > 0 ? run->step.value() : 0.0;
}

std::vector<double> linear_ticks(double low, double high, int max_ticks, bool whole) {
    std::vector<double> out;
    const std::optional<TickRun> run = choose_step(low, high, max_ticks, whole);
    if (!run) {
        return out;
    }
    for (double k = run->first; k <= run->last; k += 1.0) {
        const double v = run->step.scaled(k);
        out.push_back(v == 0.0 ? 0.0 : v); // never "-0"
    }
    return out;
}

std::vector<double> log_ticks(double low, double high, int max_ticks) {
    if (low > high) {
        std::swap(low, high);
    }
    if (!(low > 0.0) || !std::isfinite(low) || !std::isfinite(high) || !(high > low)) {
        return {};
    }
    max_ticks = std::max(max_ticks, 2);
    auto power = [](int k) { return decimal(1.0, k); };
    const int first = static_cast<int>(std::ceil(std::log10(low) - EPS));
    const int last = static_cast<int>(std::floor(std::log10(high) + EPS));
    const int decades = last - first + 1;
    std::vector<double> out;
    if (decades >= 3) {
        // Every power, or every 2nd, 5th, 10th, 20th… power: the finest that fits.
        Step every{1, 0};
        auto count = [&](int s) {
            int n = 0;
            for (int k = first; k <= last; ++k) {
                n += k % s == 0 ? 1 : 0;
            }
            return n;
        };
        while (count(static_cast<int>(every.value())) > max_ticks && every.value() < 1000.0) {
            every = every.next();
        }
        const int s = static_cast<int>(every.value());
        for (int k = first; k <= last; ++k) {
            if (k % s == 0) {
                out.push_back(power(k));
            }
        }
        return out;
    }
    for (int k = first - 1; k <= last; ++k) {
        for (int m : {1, 2, 5}) {
            const double v = decimal(m, k);
            if (v >= low * (1 - EPS) && v <= high * (1 + EPS)) {
                out.push_back(v);
            }
        }
    }
    if (static_cast<int>(out.size()) > max_ticks) {
        std::erase_if(out, [&](double v) {
            const double l = std::log10(v);
            return std::fabs(l - std::round(l)) > EPS &&
                   std::fabs(v / power(static_cast<int>(std::floor(l + EPS))) - 5.0) > EPS;
        });
    }
    if (out.size() < 2) {
        return linear_ticks(low, high, max_ticks);
    }
    return out;
}

QString tick_text(double value, double step, const QLocale& locale) {
    if (value == 0.0) {
        return locale.toString(0);
    }
    step = std::fabs(step);
    const double size = std::max(std::fabs(value), step);
    if (size >= 1e7 || (step > 0.0 && step < 1e-4)) {
        const int digits = step > 0.0 ? static_cast<int>(std::floor(std::log10(size) + EPS)) -
                                            static_cast<int>(std::floor(std::log10(step) + EPS)) + 1
                                      : 6;
        return locale.toString(value, 'g', std::clamp(digits, 1, 15));
    }
    return locale.toString(value, 'f', decimals_of(step));
}

// ---- Layout -----------------------------------------------------------------------------------

std::optional<double> ChartLayout::x_position(double x) const {
    if (!placeable(x, x_scale)) {
        return std::nullopt;
    }
    return plot.left() + to_fraction(x, x_min, x_max, x_scale) * plot.width();
}

std::optional<double> ChartLayout::y_position(double y) const {
    if (!placeable(y, y_scale)) {
        return std::nullopt;
    }
    return plot.bottom() - to_fraction(y, y_min, y_max, y_scale) * plot.height();
}

std::optional<QPointF> ChartLayout::position(double x, double y) const {
    const std::optional<double> px = x_position(x);
    const std::optional<double> py = y_position(y);
    if (!px || !py) {
        return std::nullopt;
    }
    return QPointF(*px, *py);
}

ChartLayout layout_chart(const QFont& font, const QPaintDevice* device, const QRectF& rect,
                         const ChartPlan& plan) {
    ChartLayout out;
    const double u = unit_of(device);
    const QFontMetricsF fm = device != nullptr ? QFontMetricsF(font, device) : QFontMetricsF(font);
    const double line = fm.height();
    const double pad = 6.0 * u;
    const double tick_len = 4.0 * u;

    // Ranges from the data: points, spreads and reference lines.
    std::vector<double> xs;
    std::vector<double> ys;
    for (const ChartSeries& s : plan.series) {
        for (const ChartPoint& p : s.points) {
            // A point is in the range only when it can be drawn on both axes.
            if (!placeable(p.x, plan.x.scale) || !placeable(p.y, plan.y.scale)) {
                continue;
            }
            xs.push_back(p.x);
            ys.push_back(p.y);
            if (std::isfinite(p.low) && std::isfinite(p.high)) {
                ys.push_back(p.low);
                ys.push_back(p.high);
            }
        }
    }
    for (const ReferenceLine& r : plan.references) {
        (r.orientation == Qt::Horizontal ? ys : xs).push_back(r.value);
    }
    const Range xr = axis_range(plan.x, std::move(xs));
    const Range yr = axis_range(plan.y, std::move(ys));
    out.x_min = xr.min;
    out.x_max = xr.max;
    out.y_min = yr.min;
    out.y_max = yr.max;
    out.x_scale = plan.x.scale;
    out.y_scale = plan.y.scale;

    // The legend under the plot: columns as wide as the widest entry, as many as fit; an entry
    // wider than the whole width is shortened.
    const double swatch = 26.0 * u;
    const double gap = 4.0 * u;
    const double entry_gap = 14.0 * u;
    const double width = std::max(rect.width() - 2 * pad, 1.0);
    struct Pending {
        QString label;
        int series;
        int reference;
    };
    std::vector<Pending> pending;
    if (plan.legend) {
        for (int i = 0; i < static_cast<int>(plan.series.size()); ++i) {
            if (!plan.series[i].label.isEmpty()) {
                pending.push_back({plan.series[i].label, i, -1});
            }
        }
        for (int i = 0; i < static_cast<int>(plan.references.size()); ++i) {
            if (plan.references[i].in_legend && !plan.references[i].label.isEmpty()) {
                pending.push_back({plan.references[i].label, -1, i});
            }
        }
    }
    double legend_height = 0.0;
    if (!pending.empty()) {
        double widest = 0.0;
        for (const Pending& e : pending) {
            widest = std::max(widest, swatch + gap + fm.horizontalAdvance(e.label) + entry_gap);
        }
        const double column = std::min(widest, width);
        const int columns = std::max(1, static_cast<int>(std::floor(width / column)));
        const int rows = (static_cast<int>(pending.size()) + columns - 1) / columns;
        const double row_height = std::max(line, 12.0 * u);
        legend_height = rows * row_height;
        const double top = rect.bottom() - pad - legend_height;
        for (int i = 0; i < static_cast<int>(pending.size()); ++i) {
            const int row = i / columns;
            const int col = i % columns;
            const QRectF r(rect.left() + pad + col * column, top + row * row_height, column - entry_gap / 2,
                           row_height);
            const double text_width = std::max(r.width() - swatch - gap, 0.0);
            QString shown = pending[i].label;
            if (fm.horizontalAdvance(shown) > text_width) {
                shown = fm.elidedText(shown, Qt::ElideRight, text_width);
            }
            out.legend.push_back({r, pending[i].label, shown, pending[i].series, pending[i].reference});
        }
    }

    // Down the rectangle: title, plot, the x axis's tick labels and title, the legend.
    double top = rect.top() + pad;
    if (!plan.title.isEmpty()) {
        top += line * 1.3;
    }
    top += line / 2; // room for the top tick label
    double bottom = rect.bottom() - pad;
    if (legend_height > 0) {
        bottom -= legend_height + pad;
    }
    if (!plan.x.title.isEmpty()) {
        bottom -= line;
    }
    bottom -= tick_len + line + 2.0 * u;
    const double plot_height = std::max(bottom - top, 1.0);

    const int y_max_ticks = static_cast<int>(plot_height / (line * 1.8));
    out.y_ticks = axis_ticks(plan.y, out.y_min, out.y_max, y_max_ticks, plan.locale);
    double label_width = 0.0;
    for (const PlacedTick& t : out.y_ticks) {
        label_width = std::max(label_width, fm.horizontalAdvance(t.text));
    }
    double left = rect.left() + pad + label_width + tick_len + 3.0 * u;
    if (!plan.y.title.isEmpty()) {
        left += line + 2.0 * u;
    }
    double right = rect.right() - pad;
    // The x ticks as the plot's width allows; the last label may reach past the plot's edge.
    const double sample = fm.horizontalAdvance(tick_text(out.x_max, out.x_max / 4, plan.locale));
    const int x_max_ticks = static_cast<int>(std::max(right - left, 1.0) / (sample + 16.0 * u));
    out.x_ticks = axis_ticks(plan.x, out.x_min, out.x_max, x_max_ticks, plan.locale);
    double last_half = 0.0;
    if (!out.x_ticks.empty()) {
        last_half = fm.horizontalAdvance(out.x_ticks.back().text) / 2;
    }
    right -= last_half;
    out.plot = QRectF(QPointF(left, top), QPointF(std::max(right, left + 1.0), top + plot_height));

    for (PlacedTick& t : out.x_ticks) {
        t.position = *out.x_position(t.value);
    }
    for (PlacedTick& t : out.y_ticks) {
        t.position = *out.y_position(t.value);
    }
    return out;
}

// ---- Painting ---------------------------------------------------------------------------------

ChartLayout paint(QPainter& painter, const QRectF& rect, const ChartPlan& plan) {
    const ChartLayout layout = layout_chart(painter.font(), painter.device(), rect, plan);
    const double u = unit_of(painter.device());
    const QFontMetricsF fm(painter.font(), painter.device());
    const double line = fm.height();
    const double tick_len = 4.0 * u;
    const QRectF& plot = layout.plot;
    const QColor ink(0x33, 0x33, 0x33);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (plan.background.isValid() && plan.background.alpha() > 0) {
        painter.fillRect(rect, plan.background);
    }

    // Grid, frame, ticks and their labels.
    painter.setPen(QPen(QColor(0xe4, 0xe4, 0xe4), 1.0 * u));
    if (plan.x.grid) {
        for (const PlacedTick& t : layout.x_ticks) {
            painter.drawLine(QPointF(t.position, plot.top()), QPointF(t.position, plot.bottom()));
        }
    }
    if (plan.y.grid) {
        for (const PlacedTick& t : layout.y_ticks) {
            painter.drawLine(QPointF(plot.left(), t.position), QPointF(plot.right(), t.position));
        }
    }
    painter.setPen(QPen(QColor(0x99, 0x99, 0x99), 1.0 * u));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot);
    painter.setPen(ink);
    for (const PlacedTick& t : layout.x_ticks) {
        painter.drawLine(QPointF(t.position, plot.bottom()), QPointF(t.position, plot.bottom() + tick_len));
        const double w = fm.horizontalAdvance(t.text);
        painter.drawText(QPointF(t.position - w / 2, plot.bottom() + tick_len + 1.0 * u + fm.ascent()),
                         t.text);
    }
    for (const PlacedTick& t : layout.y_ticks) {
        painter.drawLine(QPointF(plot.left() - tick_len, t.position), QPointF(plot.left(), t.position));
        const double w = fm.horizontalAdvance(t.text);
        painter.drawText(
            QPointF(plot.left() - tick_len - 3.0 * u - w, t.position + (fm.ascent() - fm.descent()) / 2),
            t.text);
    }

    // Titles.
    const double pad = 6.0 * u;
    if (!plan.x.title.isEmpty()) {
        const double y = plot.bottom() + tick_len + 2.0 * u + line + fm.ascent();
        const QString text = fm.elidedText(plan.x.title, Qt::ElideRight, plot.width());
        painter.drawText(QPointF(plot.center().x() - fm.horizontalAdvance(text) / 2, y), text);
    }
    if (!plan.y.title.isEmpty()) {
        painter.save();
        painter.translate(rect.left() + pad + fm.ascent(), plot.center().y());
        painter.rotate(-90);
        const QString text = fm.elidedText(plan.y.title, Qt::ElideRight, plot.height());
        painter.drawText(QPointF(-fm.horizontalAdvance(text) / 2, 0), text);
        painter.restore();
    }
    if (!plan.title.isEmpty()) {
        QFont bold = painter.font();
        bold.setBold(true);
        painter.save();
        painter.setFont(bold);
        const QFontMetricsF bfm(bold, painter.device());
        const QString text = bfm.elidedText(plan.title, Qt::ElideRight, rect.width() - 2 * pad);
        painter.drawText(
            QPointF(rect.center().x() - bfm.horizontalAdvance(text) / 2, rect.top() + pad + bfm.ascent()),
            text);
        painter.restore();
    }

    // Inside the plot: reference lines, then the series.
    painter.save();
    painter.setClipRect(plot.adjusted(-0.5 * u, -0.5 * u, 0.5 * u, 0.5 * u));
    for (const ReferenceLine& r : plan.references) {
        painter.setPen(pen_of(r.colour, r.width * u, r.style));
        const bool horizontal = r.orientation == Qt::Horizontal;
        const std::optional<double> at = horizontal ? layout.y_position(r.value) : layout.x_position(r.value);
        if (!at) {
            continue;
        }
        if (horizontal) {
            painter.drawLine(QPointF(plot.left(), *at), QPointF(plot.right(), *at));
        } else {
            painter.drawLine(QPointF(*at, plot.top()), QPointF(*at, plot.bottom()));
        }
        if (!r.label.isEmpty() && !r.in_legend) {
            painter.setPen(r.colour.darker(130));
            const double w = fm.horizontalAdvance(r.label);
            if (horizontal) {
                painter.drawText(QPointF(plot.right() - w - 3.0 * u, *at - fm.descent() - 1.0 * u), r.label);
            } else {
                painter.drawText(QPointF(*at + 3.0 * u, plot.top() + fm.ascent() + 1.0 * u), r.label);
            }
        }
    }
    for (const ChartSeries& s : plan.series) {
        if (!s.line || s.points.size() < 2) {
            continue;
        }
        painter.setPen(pen_of(s.colour, s.width * u, s.style));
        painter.setBrush(Qt::NoBrush);
        // A point that cannot be placed ends one piece of the line; the next begins after it.
        QPolygonF piece;
        // A piece of one point is a dot of the line's width: no drawable value goes missing.
        auto flush = [&] {
            if (piece.size() >= 4 && s.style == Qt::SolidLine) {
                draw_solid_line(painter, piece, pen_of(s.colour, s.width * u, s.style));
            } else if (piece.size() >= 2) {
                painter.drawPolyline(piece);
            } else if (piece.size() == 1) {
                painter.save();
                painter.setPen(Qt::NoPen);
                painter.setBrush(s.colour);
                const double r = std::max(s.width * u, 2.0 * u) / 2.0 + 0.5 * u;
                painter.drawEllipse(piece.front(), r, r);
                painter.restore();
            }
            piece.clear();
        };
        for (const ChartPoint& p : s.points) {
            const std::optional<QPointF> at = layout.position(p.x, p.y);
            if (!at) {
                flush();
                continue;
            }
            piece.append(*at);
        }
        flush();
    }
    painter.setClipRect(plot.adjusted(-8.0 * u, -8.0 * u, 8.0 * u, 8.0 * u));
    // Each series' spreads in one stroke under its markers (a long series would otherwise change
    // the pen three times a point).
    QVector<QLineF> bars;
    std::vector<QPointF> marks;
    for (const ChartSeries& s : plan.series) {
        bars.clear();
        marks.clear();
        const double cap = std::max(s.marker.size, 6.0) * u / 2;
        for (const ChartPoint& p : s.points) {
            const std::optional<QPointF> at = layout.position(p.x, p.y);
            if (!at || !plot.adjusted(-1, -1, 1, 1).contains(*at)) {
                continue;
            }
            const std::optional<double> low = layout.y_position(p.low);
            const std::optional<double> high = layout.y_position(p.high);
            if (low && high) {
                bars.append(QLineF(at->x(), *low, at->x(), *high));
                bars.append(QLineF(at->x() - cap / 2, *low, at->x() + cap / 2, *low));
                bars.append(QLineF(at->x() - cap / 2, *high, at->x() + cap / 2, *high));
            }
            marks.push_back(*at);
        }
        if (!bars.isEmpty()) {
            painter.setPen(pen_of(s.colour, std::max(1.0, s.width * u * 0.75), Qt::SolidLine));
            painter.drawLines(bars);
        }
        for (const QPointF& at : marks) {
            draw_marker(painter, at, s.marker, u);
        }
    }
    painter.restore();

    // The legend.
    const double swatch = 26.0 * u;
    for (const LegendEntry& e : layout.legend) {
        const double mid = e.rect.center().y();
        const QPointF a(e.rect.left(), mid);
        const QPointF b(e.rect.left() + swatch - 4.0 * u, mid);
        if (e.series >= 0) {
            const ChartSeries& s = plan.series[e.series];
            if (s.line) {
                painter.setPen(pen_of(s.colour, s.width * u, s.style));
                painter.drawLine(a, b);
            }
            draw_marker(painter, (a + b) / 2, s.marker, u);
        } else if (e.reference >= 0) {
            const ReferenceLine& r = plan.references[e.reference];
            painter.setPen(pen_of(r.colour, r.width * u, r.style));
            painter.drawLine(a, b);
        }
        painter.setPen(ink);
        painter.drawText(QPointF(e.rect.left() + swatch + 4.0 * u, mid + (fm.ascent() - fm.descent()) / 2),
                         e.shown);
    }
    painter.restore();
    return layout;
}

} // namespace tamvero
