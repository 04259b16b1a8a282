// A Levey-Jennings chart of one series of the controls' trend, as a chart description for the
// program's chart painter: the points in recording order with their replicates' spread, the
// baseline's mean and ±1, ±2, ±3 SD of each stretch it judges, lot changes, violations marked by
// colour and by shape, runs on which NTC amplified.
#pragma once

#include "core/qc_trend.h"
#include "report/chart.h"

#include <QLocale>
#include <QStringList>

#include <vector>

namespace tamvero {

// Said on the chart (in its title) and in the report when a baseline has fewer than
// trend::MIN_BASELINE_RUNS runs.
extern const QString PROVISIONAL_BASELINE;

// One baseline as the window and the report state it: "<heading> (серия L): среднее 25,35, SD 1,21,
// запусков 5 — базовая линия предварительная (меньше 20 запусков)"; the lot and the provisional
// remark only where they apply, a missing figure as "—".
QString baseline_text(const QString& heading, const trend::Baseline& baseline, const QLocale& locale);

// One row of the table beside the chart: Запуск, Записан, Файл, Серия, Правило, Значение, z.
struct TrendTableRow {
    QStringList cells;
    bool reject = false; // a reject rule (shown in red)
};
inline const QStringList TREND_TABLE_COLUMNS = {
    QStringLiteral("Запуск"),  QStringLiteral("Записан"),  QStringLiteral("Файл"), QStringLiteral("Серия"),
    QStringLiteral("Правило"), QStringLiteral("Значение"), QStringLiteral("z")};
// The rows of the table in recording order: every violation, every run without a Cq (outside the
// scale and every figure) and every later load of an export already in the series.
std::vector<TrendTableRow> trend_table_rows(const trend::Series& series, const QLocale& locale);

// Rejections: red diamonds; a 1-2s warning alone: orange triangles; points within limits: blue
// circles; NTC amplified: grey crosses on the mean line; no Cq: grey triangles on the top edge,
// outside the scale. The horizontal axis is labelled with the runs' numbers.
ChartPlan trend_chart_plan(const trend::Series& series, const QLocale& locale = QLocale());

// The x of each run on the chart: its place among the series' points and NTC marks together, in
// recording order, from 1. Points first, then marks, in the order of the series.
std::vector<double> trend_point_positions(const trend::Series& series);
std::vector<double> trend_mark_positions(const trend::Series& series);

} // namespace tamvero
