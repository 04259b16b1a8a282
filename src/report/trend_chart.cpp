#include "report/trend_chart.h"

#include "core/call.h"
#include "core/catalogue.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace tamvero {

const QString PROVISIONAL_BASELINE = QStringLiteral("базовая линия предварительная");

namespace {

struct Slot {
    QDateTime at;
    qint64 id;
    bool mark;
    std::size_t index;
};

std::vector<Slot> order_of(const trend::Series& s) {
    std::vector<Slot> order;
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        order.push_back({s.points[i].recorded_at, s.points[i].run_id, false, i});
    }
    for (std::size_t i = 0; i < s.ntc_amplified.size(); ++i) {
        order.push_back({s.ntc_amplified[i].recorded_at, s.ntc_amplified[i].run_id, true, i});
    }
    std::stable_sort(order.begin(), order.end(), [](const Slot& a, const Slot& b) {
        return std::tie(a.at, a.id) < std::tie(b.at, b.id);
    });
    return order;
}

bool rejects(const trend::Point& p) {
    return std::any_of(p.violations.begin(), p.violations.end(),
                       [](trend::Rule r) { return !trend::is_warning(r); });
}

const QColor BLUE(0x1f, 0x5f, 0xbf);
const QColor ORANGE(0xe6, 0x8a, 0x00);
const QColor RED(0xc6, 0x28, 0x28);
const QColor GREY(0x70, 0x70, 0x70);

} // namespace

std::vector<double> trend_point_positions(const trend::Series& s) {
    std::vector<double> out(s.points.size());
    const std::vector<Slot> order = order_of(s);
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (!order[k].mark) {
            out[order[k].index] = static_cast<double>(k + 1);
        }
    }
    return out;
}

std::vector<double> trend_mark_positions(const trend::Series& s) {
    std::vector<double> out(s.ntc_amplified.size());
    const std::vector<Slot> order = order_of(s);
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (order[k].mark) {
            out[order[k].index] = static_cast<double>(k + 1);
        }
    }
    return out;
}

ChartPlan trend_chart_plan(const trend::Series& s, const QLocale& locale) {
    ChartPlan plan;
    plan.locale = locale;
    plan.title =
        QStringLiteral("%1 — %2").arg(targets_names_for_report(s.target), trend::series_title(s.measure));
    if (std::any_of(s.baselines.begin(), s.baselines.end(),
                    [](const trend::Baseline& b) { return b.provisional; })) {
        plan.title += QStringLiteral(" (%1)").arg(PROVISIONAL_BASELINE);
    }
    plan.x.title = QStringLiteral("Запуск (номер записи)");
    plan.x.whole_ticks = true;
    plan.y.title = s.measure == trend::Measure::Cq ? QStringLiteral("Cq") : QStringLiteral("ΔCq");

    const std::vector<double> xs = trend_point_positions(s);
    const std::vector<double> marks = trend_mark_positions(s);
    const double last = static_cast<double>(xs.size() + marks.size());

    // Mean and limits over each stretch of points judged by one baseline.
    struct Limit {
        double k;
        QColor colour;
        Qt::PenStyle style;
        QString label;
    };
    const std::vector<Limit> limits = {
        {0.0, QColor(0x20, 0x20, 0x20), Qt::SolidLine, QStringLiteral("Среднее")},
        {1.0, QColor(0x9e, 0x9e, 0x9e), Qt::DotLine, QStringLiteral("±1 SD")},
        {2.0, ORANGE, Qt::DashLine, QStringLiteral("±2 SD")},
        {3.0, RED, Qt::DashLine, QStringLiteral("±3 SD")},
    };
    std::vector<bool> labelled(limits.size(), false);
    // Each stretch of points judged against the same figures (a provisional baseline grows
    // with every accepted point before it; a lot brings its own).
    auto same_limits = [](const trend::Against& a, const trend::Against& b) {
        return a.n == b.n && a.mean == b.mean && a.sd == b.sd;
    };
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    std::size_t begin = 0;
    while (begin < s.points.size()) {
        std::size_t end = begin;
        while (end + 1 < s.points.size() && s.points[end + 1].baseline == s.points[begin].baseline &&
               same_limits(s.points[end + 1].judged_by, s.points[begin].judged_by)) {
            ++end;
        }
        const trend::Against& b = s.points[begin].judged_by;
        if (b.mean && b.sd) {
            const double mean = *b.mean;
            const double sd = *b.sd;
            const double x0 = xs[begin] - 0.5;
            const double x1 = xs[end] + 0.5;
            for (std::size_t l = 0; l < limits.size(); ++l) {
                for (double sign :
                     limits[l].k == 0.0 ? std::vector<double>{1.0} : std::vector<double>{1.0, -1.0}) {
                    ChartSeries line;
                    line.label = !labelled[l] ? limits[l].label : QString();
                    labelled[l] = true;
                    line.colour = limits[l].colour;
                    line.style = limits[l].style;
                    line.width = limits[l].k == 0.0 ? 1.5 : 1.0;
                    const double y = mean + sign * limits[l].k * sd;
                    low = std::min(low, y);
                    high = std::max(high, y);
                    line.points = {ChartPoint{x0, y}, ChartPoint{x1, y}};
                    plan.series.push_back(std::move(line));
                }
            }
        }
        begin = end + 1;
    }

    // Lot changes between consecutive points.
    for (std::size_t i = 1; i < s.points.size(); ++i) {
        if (s.points[i].lot != s.points[i - 1].lot) {
            ReferenceLine change;
            change.orientation = Qt::Vertical;
            change.value = (xs[i - 1] + xs[i]) / 2.0;
            change.label = s.points[i].lot.isEmpty() ? QStringLiteral("без серии")
                                                     : QStringLiteral("серия %1").arg(s.points[i].lot);
            change.colour = QColor(0x6a, 0x1b, 0x9a);
            change.style = Qt::DashDotLine;
            plan.references.push_back(change);
        }
    }

    ChartSeries values;
    values.label = QStringLiteral("PKO");
    values.colour = BLUE;
    values.marker = Marker{MarkerShape::circle, BLUE, 7.0, true};
    ChartSeries warned;
    warned.label = QStringLiteral("Предупреждение (1-2s)");
    warned.line = false;
    warned.marker = Marker{MarkerShape::triangle, ORANGE, 11.0, true};
    ChartSeries rejected;
    rejected.label = QStringLiteral("Нарушение правила Вестгарда");
    rejected.line = false;
    rejected.marker = Marker{MarkerShape::diamond, RED, 12.0, true};
    std::vector<double> without_cq;
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        const trend::Point& p = s.points[i];
        if (p.no_cq) {
            // Outside the scale: a mark at the top edge, the line broken there.
            without_cq.push_back(xs[i]);
            values.points.push_back(ChartPoint{xs[i], std::numeric_limits<double>::quiet_NaN()});
            continue;
        }
        ChartPoint cp{xs[i], p.value};
        low = std::min(low, p.value);
        high = std::max(high, p.value);
        if (p.replicates.size() > 1) {
            const auto [lo, hi] = std::minmax_element(p.replicates.begin(), p.replicates.end());
            cp.low = *lo;
            cp.high = *hi;
            low = std::min(low, *lo);
            high = std::max(high, *hi);
        }
        values.points.push_back(cp);
        if (rejects(p)) {
            rejected.points.push_back(ChartPoint{xs[i], p.value});
        } else if (!p.violations.empty()) {
            warned.points.push_back(ChartPoint{xs[i], p.value});
        }
    }
    plan.series.push_back(std::move(values));
    if (!warned.points.empty()) {
        plan.series.push_back(std::move(warned));
    }
    if (!rejected.points.empty()) {
        plan.series.push_back(std::move(rejected));
    }
    if (!marks.empty()) {
        ChartSeries ntc;
        ntc.label = QStringLiteral("NTC амплифицировался (точки нет)");
        ntc.line = false;
        ntc.marker = Marker{MarkerShape::cross, GREY, 10.0, false};
        // On the mean of the baseline nearest in time, else on the middle of the values.
        double y = 0.0;
        if (!s.baselines.empty() && s.baselines.front().mean) {
            y = *s.baselines.front().mean;
        } else {
            for (const trend::Point& p : s.points) {
                if (!p.no_cq) {
                    y = p.value;
                    break;
                }
            }
        }
        for (double x : marks) {
            ntc.points.push_back(ChartPoint{x, y});
        }
        plan.series.push_back(std::move(ntc));
    }
    if (!std::isfinite(low)) {
        low = 0.0;
        high = 1.0;
    } else if (high - low < 0.1) {
        low -= 0.05;
        high += 0.05;
    }
    const double room = (high - low) * 0.05;
    plan.y.min = low - room;
    plan.y.max = high + room;
    if (!without_cq.empty()) {
        ChartSeries none;
        none.label = QStringLiteral("Нет Cq (вне шкалы, вне расчёта)");
        none.line = false;
        none.marker = Marker{MarkerShape::triangle_down, GREY, 10.0, true};
        for (double x : without_cq) {
            none.points.push_back(ChartPoint{x, *plan.y.max});
        }
        plan.series.push_back(std::move(none));
    }
    plan.x.min = 0.5;
    plan.x.max = std::max(1.5, last + 0.5);
    // The ticks name the runs by their numbers, as the table does.
    const std::vector<Slot> order = order_of(s);
    for (double at : linear_ticks(1.0, std::max(1.0, last), 10, true)) {
        const auto k = static_cast<std::size_t>(at) - 1;
        if (at >= 1.0 && k < order.size()) {
            plan.x.ticks.push_back(AxisTick{at, QString::number(order[k].id)});
        }
    }
    return plan;
}

std::vector<TrendTableRow> trend_table_rows(const trend::Series& s, const QLocale& locale) {
    struct Row {
        QDateTime at;
        qint64 id;
        TrendTableRow row;
    };
    auto number = [&](const std::optional<double>& v) {
        return v ? locale.toString(*v, 'f', 2) : QStringLiteral("—");
    };
    auto first_cells = [](qint64 id, const QDateTime& at, const QString& file, const QString& lot) {
        return QStringList{QString::number(id), at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                           file, lot.isEmpty() ? QStringLiteral("—") : lot};
    };
    std::vector<Row> rows;
    for (const trend::Point& p : s.points) {
        if (p.no_cq) {
            rows.push_back({p.recorded_at,
                            p.run_id,
                            {first_cells(p.run_id, p.recorded_at, p.file, p.lot) +
                                 QStringList{QStringLiteral("нет Cq: вне шкалы и вне расчёта"),
                                             cq_text(NO_CQ_VALUE), QStringLiteral("—")},
                             false}});
        }
        for (trend::Rule r : p.violations) {
            rows.push_back({p.recorded_at,
                            p.run_id,
                            {first_cells(p.run_id, p.recorded_at, p.file, p.lot) +
                                 QStringList{trend::rule_name(r) + (trend::is_warning(r)
                                                                        ? QStringLiteral(" (предупреждение)")
                                                                        : QStringLiteral(" (отклонить)")),
                                             number(p.value), number(p.z)},
                             !trend::is_warning(r)}});
        }
    }
    for (const trend::Repeat& r : s.repeats) {
        rows.push_back(
            {r.run.recorded_at,
             r.run.run_id,
             {first_cells(r.run.run_id, r.run.recorded_at, r.run.file, r.run.lot) +
                  QStringList{QStringLiteral("повторная загрузка файла запуска № %1: не точка").arg(r.first),
                              QStringLiteral("—"), QStringLiteral("—")},
              false}});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return std::tie(a.at, a.id) < std::tie(b.at, b.id); });
    std::vector<TrendTableRow> out;
    out.reserve(rows.size());
    for (Row& r : rows) {
        out.push_back(std::move(r.row));
    }
    return out;
}

QString baseline_text(const QString& heading, const trend::Baseline& b, const QLocale& locale) {
    auto number = [&](const std::optional<double>& v) {
        return v ? locale.toString(*v, 'f', 2) : QStringLiteral("—");
    };
    // One arg() for all: a lot holding "%1" is text, not a place to fill.
    return QStringLiteral("%1%2: среднее %3, SD %4, запусков %5%6")
        .arg(heading, b.lot.isEmpty() ? QString() : QStringLiteral(" (серия %1)").arg(b.lot), number(b.mean),
             number(b.sd), QString::number(b.n),
             b.provisional ? QStringLiteral(" — %1 (меньше %2 запусков)")
                                 .arg(PROVISIONAL_BASELINE)
                                 .arg(trend::MIN_BASELINE_RUNS)
                           : QString());
}

} // namespace tamvero
