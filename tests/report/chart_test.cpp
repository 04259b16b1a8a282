// The chart painter: tick values and their texts, and charts painted into images (pixels read back
// at the positions the values give) and onto a PDF page (read back with pdftotext).
#include "report/chart.h"
#include "report/fonts.h"
#include "report_support.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tamvero;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

std::string show(const std::vector<double>& v) {
    std::string s;
    for (double d : v) {
        s += QString::number(d, 'g', 17).toStdString() + ' ';
    }
    return s;
}

struct Painted {
    QImage image;
    ChartLayout layout;
};

Painted paint_image(const ChartPlan& plan, int width = 480, int height = 320) {
    Painted out{QImage(width, height, QImage::Format_ARGB32), {}};
    out.image.fill(Qt::white);
    QPainter p(&out.image);
    p.setFont(report_font(PDFFONTNAME, 9, false, false));
    out.layout = paint(p, QRectF(out.image.rect()), plan);
    return out;
}

// True when some pixel of the image within `radius` of `at` is close to `colour`.
bool colour_near(const QImage& image, QPointF at, const QColor& colour, int radius = 1) {
    for (int dx = -radius; dx <= radius; ++dx) {
        for (int dy = -radius; dy <= radius; ++dy) {
            const QPoint q(qRound(at.x()) + dx, qRound(at.y()) + dy);
            if (!image.rect().contains(q)) {
                continue;
            }
            const QColor c = image.pixelColor(q);
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40) {
                return true;
            }
        }
    }
    return false;
}

// Pixels of a colour in one column of the plot, top to bottom.
int colour_in_column(const QImage& image, const QRectF& plot, double x, const QColor& colour) {
    int n = 0;
    for (int y = qCeil(plot.top()) + 1; y < qFloor(plot.bottom()); ++y) {
        n += colour_near(image, QPointF(x, y), colour, 0) ? 1 : 0;
    }
    return n;
}

} // namespace

// ---- Ticks ----------------------------------------------------------------------------------

TEST(ChartTicks, LinearTicksAreMultiplesOfOneTwoOrFiveTimesAPowerOfTen) {
    struct Case {
        double low;
        double high;
        int max_ticks;
        bool whole;
        std::vector<double> ticks;
    };
    const Case cases[] = {
        {0, 10, 6, false, {0, 2, 4, 6, 8, 10}},
        {10, 0, 6, false, {0, 2, 4, 6, 8, 10}}, // either order
        // The range the curves dock once labelled with 2094.67 and -107.731.
        {-107.731, 2094.67, 8, false, {0, 500, 1000, 1500, 2000}},
        {-107.731, 2094.67, 12, false, {0, 200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800, 2000}},
        {-5, 5, 5, false, {-4, -2, 0, 2, 4}},
        {-0.35, -0.05, 4, false, {-0.3, -0.2, -0.1}},
        {-2500, -900, 5, false, {-2500, -2000, -1500, -1000}},
        {0.1, 0.7, 8, false, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}},
        {0.95, 1.05, 6, false, {0.96, 0.98, 1.0, 1.02, 1.04}},
        {1e-9, 5e-9, 5, false, {1e-9, 2e-9, 3e-9, 4e-9, 5e-9}},
        {0, 3e12, 4, false, {0, 1e12, 2e12, 3e12}},
        {-1e300, 1e300, 3, false, {-1e300, 0, 1e300}},
        {1, 40, 8, true, {5, 10, 15, 20, 25, 30, 35, 40}},
        {1, 3, 8, true, {1, 2, 3}}, // cycles: never a half
        {1, 3, 8, false, {1, 1.5, 2, 2.5, 3}},
        // Nothing to tick: no width, not finite, narrower than the numbers can tell apart.
        {5, 5, 8, false, {}},
        {0, INF, 8, false, {}},
        {NaN, 1, 8, false, {}},
        {-1.7e308, 1.7e308, 8, false, {}},
        {1e9, 1e9 + 1e-6, 8, false, {}},
    };
    for (const Case& c : cases) {
        const std::vector<double> got = linear_ticks(c.low, c.high, c.max_ticks, c.whole);
        EXPECT_EQ(got, c.ticks) << c.low << " .. " << c.high << " max " << c.max_ticks << ": " << show(got);
        for (double v : got) {
            EXPECT_FALSE(std::signbit(v) && v == 0.0) << "a tick at -0";
        }
    }
    EXPECT_EQ(linear_tick_step(-107.731, 2094.67, 8), 500.0);
    EXPECT_EQ(linear_tick_step(0.95, 1.05, 6), 0.02);
    EXPECT_EQ(linear_tick_step(5, 5, 8), 0.0);
}

TEST(ChartTicks, LogTicksArePowersOfTenOrOneTwoFiveWithinFewDecades) {
    struct Case {
        double low;
        double high;
        int max_ticks;
        std::vector<double> ticks;
    };
    const Case cases[] = {
        {0.5, 3000, 8, {1, 10, 100, 1000}},
        {3000, 0.5, 8, {1, 10, 100, 1000}},
        {1e-3, 1e9, 5, {1, 1e5}},       // every fifth power where every second is still too many
        {1e-3, 1e3, 4, {1e-2, 1, 1e2}}, // every second power
        {3, 400, 8, {5, 10, 20, 50, 100, 200}},
        {0.003, 0.04, 8, {0.005, 0.01, 0.02}},
        {2, 4, 8, {2, 2.5, 3, 3.5, 4}}, // no power in reach: linear steps
        {0, 10, 8, {}},
        {-1, 10, 8, {}},
        {1, INF, 8, {}},
    };
    for (const Case& c : cases) {
        const std::vector<double> got = log_ticks(c.low, c.high, c.max_ticks);
        EXPECT_EQ(got, c.ticks) << c.low << " .. " << c.high << ": " << show(got);
    }
}

TEST(ChartTicks, TickTextsAreInTheLocalesNumberFormat) {
    const QLocale c = QLocale::c();
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    struct Case {
        double value;
        double step;
        const QLocale& locale;
        QString text;
    };
    const Case cases[] = {
        {2000, 500, c, QStringLiteral("2000")},
        {0.6, 0.2, c, QStringLiteral("0.6")},
        {0.6, 0.2, ru, QStringLiteral("0,6")},
        {1.02, 0.02, ru, QStringLiteral("1,02")},
        {1, 0.02, ru, QStringLiteral("1,00")},
        {-0.3, 0.1, c, QStringLiteral("-0.3")},
        {0, 0.1, ru, QStringLiteral("0")},
        {40, 5, ru, QStringLiteral("40")},
        {2000, 500, ru, QStringLiteral("2") + ru.groupSeparator() + QStringLiteral("000")},
        {1.5e8, 5e7, c, QStringLiteral("1.5e+08")},
        {3e-9, 1e-9, ru, QStringLiteral("3") + ru.exponential() + QStringLiteral("-09")},
    };
    for (const Case& t : cases) {
        EXPECT_EQ(tick_text(t.value, t.step, t.locale), t.text) << t.value << " step " << t.step;
    }
}

// ---- Painting -------------------------------------------------------------------------------

TEST(ChartPaint, PointsAreWhereTheirValuesPutThem) {
    const QColor red(0xe0, 0x10, 0x10);
    const QColor blue(0x10, 0x30, 0xe0);
    for (const AxisScale scale : {AxisScale::linear, AxisScale::log10}) {
        ChartPlan plan;
        plan.x.min = 0;
        plan.x.max = 10;
        plan.x.grid = false;
        plan.y.scale = scale;
        plan.y.min = 1;
        plan.y.max = 1000;
        plan.y.grid = false;
        plan.legend = false;
        ChartSeries marks;
        marks.line = false;
        marks.marker = {MarkerShape::square, red, 10, true};
        marks.points = {{2, 20}, {5, 500}, {8, 900}};
        plan.series.push_back(marks);
        ReferenceLine mean;
        mean.value = 100;
        mean.colour = blue;
        mean.width = 2;
        mean.style = Qt::SolidLine;
        plan.references.push_back(mean);

        const Painted r = paint_image(plan);
        const QRectF plot = r.layout.plot;
        ASSERT_TRUE(QRectF(r.image.rect()).contains(plot));
        EXPECT_GT(plot.width(), 300);
        EXPECT_GT(plot.height(), 200);
        const bool log = scale == AxisScale::log10;
        auto expected = [&](double x, double y) {
            const double fy = log ? std::log10(y) / 3.0 : (y - 1) / 999.0;
            return QPointF(plot.left() + x / 10 * plot.width(), plot.bottom() - fy * plot.height());
        };
        for (const ChartPoint& p : marks.points) {
            const QPointF at = expected(p.x, p.y);
            EXPECT_TRUE(colour_near(r.image, at, red)) << p.x << ", " << p.y << (log ? " log" : " linear");
            const QPointF mapped = *r.layout.position(p.x, p.y);
            EXPECT_NEAR(mapped.x(), at.x(), 0.01);
            EXPECT_NEAR(mapped.y(), at.y(), 0.01);
        }
        // Nothing painted halfway between two marks; the reference line where its value puts it.
        EXPECT_FALSE(colour_near(r.image, expected(3.5, 20), red, 3));
        EXPECT_TRUE(colour_near(r.image, QPointF(plot.center().x(), expected(0, 100).y()), blue));
        EXPECT_FALSE(colour_near(r.image, QPointF(plot.center().x(), expected(0, 100).y() - 6), blue));
    }
}

TEST(ChartPaint, ALineIsBrokenWhereAPointCannotBeDrawn) {
    const QColor blue(0x10, 0x30, 0xe0);
    ChartPlan plan;
    plan.x.min = 0;
    plan.x.max = 7;
    plan.legend = false;
    plan.x.grid = false;
    plan.y.grid = false;
    ChartSeries curve;
    curve.colour = blue;
    curve.width = 2;
    // Not above zero at 3 and 4 (a baseline-subtracted curve), 100 at 2 and 1000 at 5.
    curve.points = {{1, 10}, {2, 100}, {3, -5}, {4, 0}, {5, 1000}, {6, 100}};
    plan.series.push_back(curve);

    plan.y.scale = AxisScale::log10;
    const Painted log = paint_image(plan);
    const double between = *log.layout.x_position(3.5);
    EXPECT_EQ(colour_in_column(log.image, log.layout.plot, between, blue), 0)
        << "a line drawn across the points the log scale cannot show";

    // A value alone between two that cannot be shown is a dot, joined to nothing.
    ChartPlan lone = plan;
    lone.series[0].points = {{1, 10}, {2, 100}, {3, -5}, {4, 50}, {5, 0}, {6, 1000}};
    const Painted dot = paint_image(lone);
    EXPECT_TRUE(colour_near(dot.image, *dot.layout.position(4, 50), blue));
    EXPECT_EQ(colour_in_column(dot.image, dot.layout.plot, *dot.layout.x_position(3.5), blue), 0);
    EXPECT_EQ(colour_in_column(dot.image, dot.layout.plot, *dot.layout.x_position(4.5), blue), 0);
    EXPECT_GT(colour_in_column(log.image, log.layout.plot, *log.layout.x_position(1.5), blue), 0);
    EXPECT_GT(colour_in_column(log.image, log.layout.plot, *log.layout.x_position(5.5), blue), 0);
    // The range is that of the values above zero.
    EXPECT_LE(log.layout.y_min, 10);
    EXPECT_GT(log.layout.y_min, 1);

    // On the linear scale the same points are joined; a value that is not a number breaks it.
    plan.y.scale = AxisScale::linear;
    const Painted linear = paint_image(plan);
    EXPECT_GT(colour_in_column(linear.image, linear.layout.plot, *linear.layout.x_position(3.5), blue), 0);
    plan.series[0].points[3].y = NaN;
    const Painted gap = paint_image(plan);
    EXPECT_EQ(colour_in_column(gap.image, gap.layout.plot, *gap.layout.x_position(3.7), blue), 0);
    EXPECT_GT(colour_in_column(gap.image, gap.layout.plot, *gap.layout.x_position(2.5), blue), 0);
}

// A long line is painted in pieces for speed; it must look as the one stroke it replaces: drawn
// over with that stroke in white, no trace of it is left but antialiased edge pixels.
TEST(ChartPaint, ALongLineLooksAsOneStroke) {
    ChartPlan plan;
    plan.legend = false;
    ChartSeries zigzag;
    zigzag.colour = QColor(0x1f, 0x5f, 0xbf);
    for (int i = 0; i < 400; ++i) {
        zigzag.points.push_back({static_cast<double>(i), std::sin(i * 0.7) * 10.0 + (i % 7)});
    }
    plan.series.push_back(zigzag);
    QImage pieces(900, 500, QImage::Format_ARGB32);
    pieces.fill(Qt::white);
    ChartLayout layout;
    {
        QPainter painter(&pieces);
        layout = paint(painter, QRectF(pieces.rect()), plan);
    }
    QImage reference = pieces;
    {
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setClipRect(layout.plot);
        QPen pen(Qt::white, zigzag.width + 1.0);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        QPolygonF line;
        for (const ChartPoint& p : zigzag.points) {
            line.append(*layout.position(p.x, p.y));
        }
        painter.drawPolyline(line);
    }
    // Every pixel of the line in the pieces' painting, and what the stroke leaves of them.
    int inked = 0;
    int left = 0;
    const QRect plot = layout.plot.toRect().adjusted(2, 2, -2, -2);
    for (int y = plot.top(); y <= plot.bottom(); ++y) {
        for (int x = plot.left(); x <= plot.right(); ++x) {
            const QColor c = pieces.pixelColor(x, y);
            if (c.blue() > c.red() + 60) {
                ++inked;
                const QColor r = reference.pixelColor(x, y);
                left += r.blue() > r.red() + 60 ? 1 : 0;
            }
        }
    }
    EXPECT_GT(inked, 2000);
    EXPECT_EQ(left, 0) << "of " << inked;
}

TEST(ChartPaint, AxesShowRoundedTicksInTheLocalesFormat) {
    ChartPlan plan;
    plan.locale = QLocale(QLocale::Russian, QLocale::Russia);
    plan.x.whole_ticks = true;
    plan.x.room = 0;
    ChartSeries curve;
    for (int cycle = 1; cycle <= 40; ++cycle) {
        curve.points.push_back({double(cycle), -107.731 + (2094.67 + 107.731) * (cycle - 1) / 39.0});
    }
    plan.series.push_back(curve);
    const Painted r = paint_image(plan, 640, 320);
    ASSERT_FALSE(r.layout.y_ticks.empty());
    ASSERT_FALSE(r.layout.x_ticks.empty());
    QStringList ys;
    for (const PlacedTick& t : r.layout.y_ticks) {
        ys << t.text;
        EXPECT_EQ(std::fmod(t.value, 500.0), 0.0) << t.value;
        EXPECT_GE(t.position, r.layout.plot.top() - 0.5);
        EXPECT_LE(t.position, r.layout.plot.bottom() + 0.5);
    }
    EXPECT_TRUE(ys.contains(QStringLiteral("0"))) << ys.join(u'|').toStdString();
    EXPECT_TRUE(ys.contains(QStringLiteral("1") + plan.locale.groupSeparator() + QStringLiteral("000")))
        << ys.join(u'|').toStdString();
    for (const PlacedTick& t : r.layout.x_ticks) {
        EXPECT_EQ(t.value, std::round(t.value));
        EXPECT_GE(t.value, 1);
        EXPECT_LE(t.value, 40);
    }

    // Ticks the caller gives (run numbers, dates) are shown as given.
    plan.x.ticks = {{1, QStringLiteral("01.12")}, {20, QStringLiteral("15.12")}, {99, QStringLiteral("out")}};
    const Painted given = paint_image(plan, 640, 320);
    ASSERT_EQ(given.layout.x_ticks.size(), 2u);
    EXPECT_EQ(given.layout.x_ticks[1].text, QStringLiteral("15.12"));
}

TEST(ChartPaint, ALegendLabelIsWholeOrShortenedWithItsFullText) {
    const QString long_label =
        QStringLiteral("A3 EGFR ex19 delX (FAM), Cq 25,31 — a label far longer than a narrow chart is wide");
    ChartPlan plan;
    for (const QString& label : {long_label, QStringLiteral("Cq (FAM)")}) {
        ChartSeries s;
        s.label = label;
        s.points = {{1, 1}, {2, 2}};
        plan.series.push_back(s);
    }
    ChartSeries unnamed; // no label: not in the legend
    unnamed.points = {{1, 2}};
    plan.series.push_back(unnamed);

    const Painted wide = paint_image(plan, 1400, 400);
    ASSERT_EQ(wide.layout.legend.size(), 2u);
    for (const LegendEntry& e : wide.layout.legend) {
        EXPECT_FALSE(e.elided()) << e.shown.toStdString();
        EXPECT_EQ(e.shown, e.full);
        EXPECT_TRUE(QRectF(wide.image.rect()).contains(e.rect));
        EXPECT_GE(e.rect.top(), wide.layout.plot.bottom());
    }
    EXPECT_EQ(wide.layout.legend[0].full, long_label);

    const Painted narrow = paint_image(plan, 260, 300);
    ASSERT_EQ(narrow.layout.legend.size(), 2u);
    const LegendEntry& cut = narrow.layout.legend[0];
    EXPECT_TRUE(cut.elided());
    EXPECT_EQ(cut.full, long_label);
    EXPECT_TRUE(cut.shown.endsWith(QChar(0x2026))) << cut.shown.toStdString();
    EXPECT_TRUE(long_label.startsWith(cut.shown.chopped(1)));
    EXPECT_LE(cut.rect.right(), 260);
    EXPECT_FALSE(narrow.layout.legend[1].elided());
    EXPECT_GE(narrow.layout.legend[1].rect.top(), cut.rect.bottom() - 0.5); // a row of its own
}

TEST(ChartPaint, TheSameChartGoesOntoAPdfPage) {
    ChartPlan plan;
    plan.title = QStringLiteral("Контроль PKO: Cq по прогонам");
    plan.locale = QLocale(QLocale::Russian, QLocale::Russia);
    plan.x.title = QStringLiteral("Прогон");
    plan.y.title = QStringLiteral("Cq");
    plan.x.whole_ticks = true;
    ChartSeries runs;
    runs.label = QStringLiteral("PKO, EGFR ex19 delX");
    runs.marker = {MarkerShape::circle, Qt::darkBlue, 6, true};
    for (int i = 1; i <= 20; ++i) {
        runs.points.push_back({double(i), 25.0 + 0.1 * (i % 5), 24.8 + 0.1 * (i % 5), 25.2 + 0.1 * (i % 5)});
    }
    plan.series.push_back(runs);
    for (int k = -3; k <= 3; ++k) {
        ReferenceLine l;
        l.value = 25.2 + 0.15 * k;
        l.label = k == 0 ? QStringLiteral("среднее")
                         : QStringLiteral("%1%2 SD").arg(k > 0 ? "+" : "−").arg(std::abs(k));
        plan.references.push_back(l);
    }
    ReferenceLine lot;
    lot.orientation = Qt::Vertical;
    lot.value = 10.5;
    lot.label = QStringLiteral("смена серии");
    plan.references.push_back(lot);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("chart.pdf"));
    ChartLayout layout;
    {
        QPdfWriter writer(file);
        writer.setResolution(720);
        QPainter p(&writer);
        p.setFont(report_font(PDFFONTNAME, 9, false, false));
        layout = paint(p, QRectF(0, 0, writer.width(), writer.height() / 2.0), plan);
    }
    // The lengths follow the device's resolution: the plot fills the page's width as on a screen.
    EXPECT_GT(layout.plot.width(), 3000);
    for (const PlacedTick& t : layout.y_ticks) {
        EXPECT_TRUE(t.text.contains(u',')) << t.text.toStdString(); // 24,8 …
    }
    if (!test::have_tool("pdftotext")) {
        return;
    }
    const QString text = test::run_tool("pdftotext", {"-enc", "UTF-8", file, "-"}).value_or(QString());
    for (const QString& part :
         {QStringLiteral("Контроль PKO: Cq по прогонам"), QStringLiteral("Прогон"),
          QStringLiteral("PKO, EGFR ex19 delX"), QStringLiteral("среднее"), QStringLiteral("+2 SD"),
          QStringLiteral("смена серии"), layout.y_ticks[0].text}) {
        EXPECT_TRUE(text.contains(part)) << part.toStdString() << " not in:\n" << text.toStdString();
    }
}
