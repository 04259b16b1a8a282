// The trend's pieces in the report module: a drawing element placed in the document's flow, and
// the Levey-Jennings chart of a series (its points, limits, marks and lot changes), painted into
// an image and read back at the positions the values give.
#include "core/catalogue.h"
#include "report/document.h"
#include "report/trend_chart.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace tamvero;

namespace {

TEST(DocumentDrawing, FlowsLikeABlockAndPaintsAcrossTheFrame) {
    Document doc;
    std::vector<QRectF> painted;
    std::vector<QString> families;
    auto drawing = [&](double height) {
        return Drawing{height,
                       [&](QPainter& p, const QRectF& box) {
                           painted.push_back(box);
                           families.push_back(p.font().family());
                       },
                       8.0};
    };
    doc.elements.push_back(Paragraph{plain(QStringLiteral("Заголовок")), {}});
    doc.elements.push_back(drawing(400.0));
    doc.elements.push_back(drawing(400.0)); // no room left below the first: a page of its own
    doc.elements.push_back(drawing(100.0)); // fits below the second
    const RenderResult r = render_pdf(doc);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    ASSERT_EQ(r.layout.page_count(), 2);
    EXPECT_EQ(r.layout.pages[0].elements, (std::vector<int>{0, 1}));
    EXPECT_EQ(r.layout.pages[1].elements, (std::vector<int>{2, 3}));
    ASSERT_EQ(painted.size(), 3u);
    // The frame's width, the height in the same scale; the second page starts at the top margin.
    const double scale = painted[0].width() / doc.page.frame_width();
    EXPECT_NEAR(painted[0].height(), 400.0 * scale, 1e-6);
    EXPECT_NEAR(painted[1].top(), doc.page.top * scale, 1e-6);
    EXPECT_NEAR(painted[2].top(), (doc.page.top + 400.0) * scale, 1e-6);
    EXPECT_NEAR(painted[0].left(), doc.page.left * scale, 1e-6);
    for (const QString& family : families) {
        EXPECT_FALSE(family.isEmpty());
    }
}

trend::RecordedRun run(qint64 id, std::vector<double> o, const QString& lot) {
    trend::RecordedRun r;
    r.id = id;
    r.recorded_at = QDateTime(QDate(2026, 1, 1).addDays(id), QTime(9, 0), Qt::UTC);
    r.file = QStringLiteral("run%1.txt").arg(id);
    r.lot = lot;
    if (o.empty()) {
        r.controls.ntc_amplified.insert(TARGET_O);
    } else {
        r.controls.pko_cqs[TARGET_O] = o;
        r.controls.accepted.insert(TARGET_O);
    }
    return r;
}

const ChartSeries* labelled(const ChartPlan& plan, const QString& label) {
    for (const ChartSeries& s : plan.series) {
        if (s.label == label) {
            return &s;
        }
    }
    return nullptr;
}

TEST(TrendChart, PointsLimitsMarksAndLotChangesWhereTheValuesPutThem) {
    // Lot A: a baseline of four runs (mean 30, SD 0.41), then 31 (1-2s) and 32 (1-3s, 2-2s); lot B
    // starts its own baseline; the last run's NTC amplified. The third run is judged against the
    // first two (mean 30.25, SD 0.354): 1-2s.
    const std::vector<trend::RecordedRun> runs = {
        run(1, {30.0}, QStringLiteral("A")), run(2, {30.5}, QStringLiteral("A")),
        run(3, {29.5}, QStringLiteral("A")), run(4, {30.0}, QStringLiteral("A")),
        run(5, {31.0}, QStringLiteral("A")), run(6, {32.0}, QStringLiteral("A")),
        run(7, {30.0}, QStringLiteral("B")), run(8, {}, QStringLiteral("B")),
    };
    trend::Options options;
    options.baseline_runs = 4;
    const std::vector<trend::Series> trend = trend::build_trend(runs, options);
    ASSERT_EQ(trend.size(), 1u);
    const ChartPlan plan = trend_chart_plan(trend.front(), QLocale::c());
    EXPECT_TRUE(plan.title.contains(QStringLiteral("базовая линия предварительная")))
        << plan.title.toStdString();

    const ChartSeries* pko = labelled(plan, QStringLiteral("PKO"));
    const ChartSeries* warned = labelled(plan, QStringLiteral("Предупреждение (1-2s)"));
    const ChartSeries* rejected = labelled(plan, QStringLiteral("Нарушение правила Вестгарда"));
    const ChartSeries* ntc = labelled(plan, QStringLiteral("NTC амплифицировался (точки нет)"));
    ASSERT_TRUE(pko && warned && rejected && ntc);
    ASSERT_EQ(pko->points.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(pko->points[i].x, static_cast<double>(i + 1));
        EXPECT_EQ(pko->points[i].y, runs[i].controls.pko_cqs.at(TARGET_O).front());
    }
    ASSERT_EQ(warned->points.size(), 2u);
    EXPECT_EQ(warned->points[0].x, 3.0);
    EXPECT_EQ(warned->points[1].x, 5.0);
    ASSERT_EQ(rejected->points.size(), 1u);
    EXPECT_EQ(rejected->points[0].x, 6.0);
    EXPECT_NE(warned->marker.shape, rejected->marker.shape);
    EXPECT_NE(warned->marker.colour, rejected->marker.colour);
    ASSERT_EQ(ntc->points.size(), 1u);
    EXPECT_EQ(ntc->points[0].x, 8.0);

    // One lot change, between runs 6 and 7.
    ASSERT_EQ(plan.references.size(), 1u);
    EXPECT_EQ(plan.references[0].orientation, Qt::Vertical);
    EXPECT_EQ(plan.references[0].value, 6.5);
    EXPECT_EQ(plan.references[0].label, QStringLiteral("серия B"));

    // The mean and ±1, 2, 3 SD each run was judged by: of runs 1-2 over run 3, of runs 1-3 over
    // run 4 and of the whole baseline over runs 5 and 6; lot B's one run draws none.
    const double sd = std::sqrt(0.5 / 3.0);
    std::vector<double> levels;
    std::map<std::pair<double, double>, int> spans;
    for (const ChartSeries& s : plan.series) {
        if (s.points.size() == 2 && s.points[0].y == s.points[1].y) {
            ++spans[{s.points[0].x, s.points[1].x}];
            if (s.points[0].x == 4.5) {
                EXPECT_EQ(s.points[1].x, 6.5);
                levels.push_back((s.points[0].y - 30.0) / sd);
            }
        }
    }
    EXPECT_EQ(spans,
              (std::map<std::pair<double, double>, int>{{{2.5, 3.5}, 7}, {{3.5, 4.5}, 7}, {{4.5, 6.5}, 7}}));
    std::sort(levels.begin(), levels.end());
    ASSERT_EQ(levels.size(), 7u);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        EXPECT_NEAR(levels[i], static_cast<double>(i) - 3.0, 1e-9);
    }

    // Painted: each mark in its colour where its values put it.
    QImage image(900, 500, QImage::Format_ARGB32);
    image.fill(Qt::white);
    ChartLayout layout;
    {
        QPainter painter(&image);
        layout = paint(painter, QRectF(image.rect()), plan);
    }
    for (const ChartSeries* s : {warned, rejected}) {
        const auto at = layout.position(s->points[0].x, s->points[0].y);
        ASSERT_TRUE(at);
        EXPECT_EQ(image.pixelColor(at->toPoint()), s->marker.colour) << s->label.toStdString();
    }
}

TEST(TrendChart, TicksNameTheRunsAndARunWithoutACqSitsOnTheTopEdgeOutsideTheScale) {
    // Records 5, 9, 12 and 20 (other records lie between them); record 12 had no Cq on PKO.
    const std::vector<trend::RecordedRun> runs = {run(5, {30.0}, {}), run(9, {30.4}, {}),
                                                  run(12, {NO_CQ_VALUE}, {}), run(20, {30.2}, {})};
    const ChartPlan plan = trend_chart_plan(trend::build_trend(runs).front(), QLocale::c());
    std::vector<std::pair<double, QString>> ticks;
    for (const AxisTick& t : plan.x.ticks) {
        ticks.emplace_back(t.value, t.text);
    }
    EXPECT_EQ(ticks, (std::vector<std::pair<double, QString>>{{1.0, QStringLiteral("5")},
                                                              {2.0, QStringLiteral("9")},
                                                              {3.0, QStringLiteral("12")},
                                                              {4.0, QStringLiteral("20")}}));
    // The scale is the values' and their limits (30.2 ± 3 × 0.28 for record 20), never 255.
    ASSERT_TRUE(plan.y.min && plan.y.max);
    EXPECT_LT(*plan.y.max, 32.0);
    EXPECT_GT(*plan.y.min, 29.0);
    const ChartSeries* none = labelled(plan, QStringLiteral("Нет Cq (вне шкалы, вне расчёта)"));
    ASSERT_TRUE(none);
    ASSERT_EQ(none->points.size(), 1u);
    EXPECT_EQ(none->points[0].x, 3.0);
    EXPECT_EQ(none->points[0].y, *plan.y.max);
    // The table gives the reason.
    const std::vector<TrendTableRow> rows = trend_table_rows(trend::build_trend(runs).front(), QLocale::c());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells[0], QStringLiteral("12"));
    EXPECT_EQ(rows[0].cells[4], QStringLiteral("нет Cq: вне шкалы и вне расчёта"));
    EXPECT_EQ(rows[0].cells[5], QStringLiteral("нет Cq"));
}

// The baseline's line under a chart: a lot is the user's text, shown as given even when it holds a
// per cent sign and a digit, and the figures after it keep their places.
TEST(TrendChart, TheBaselineLineNamesAnyLotAsGiven) {
    trend::Baseline b;
    b.lot = QStringLiteral("A%1");
    b.n = 21;
    b.mean = 24.25;
    b.sd = 0.1;
    b.provisional = false;
    EXPECT_EQ(baseline_text(QStringLiteral("Базовая линия"), b, QLocale(QLocale::Russian)),
              QStringLiteral("Базовая линия (серия A%1): среднее 24,25, SD 0,10, запусков 21"));
}

} // namespace
