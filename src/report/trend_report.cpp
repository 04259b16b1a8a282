#include "report/trend_report.h"

#include "core/catalogue.h"
#include "core/program_info.h"
#include "report/chart.h"
#include "report/fonts.h"
#include "report/protocols.h"
#include "report/trend_chart.h"

#include <QLocale>
#include <QPainter>

#include <algorithm>

namespace tamvero {

const QString TREND_REPORT_TITLE = QStringLiteral("Контроль качества во времени");

namespace {

constexpr double CHART_HEIGHT = mm(80);

ParagraphStyle style(double size) {
    ParagraphStyle s;
    s.font_name = PDFFONTNAME;
    s.size = size;
    s.leading = size * 1.25;
    return s;
}

Paragraph cell(const QString& text) {
    return Paragraph{plain(text), style(8.0)};
}

Paragraph heading_cell(const QString& text) {
    return Paragraph{parse_markup(QStringLiteral("<b>%1</b>").arg(text)), style(8.0)};
}

Table violations_table(const trend::Series& s, double width, const QLocale& locale) {
    Table table;
    table.tag = QStringLiteral("violations");
    table.repeat_rows = 1;
    TableRow head;
    for (const QString& c : TREND_TABLE_COLUMNS) {
        head.push_back(heading_cell(c));
    }
    table.rows.push_back(head);
    for (const TrendTableRow& row : trend_table_rows(s, locale)) {
        TableRow cells;
        for (const QString& c : row.cells) {
            cells.push_back(cell(c));
        }
        table.rows.push_back(cells);
    }
    table.col_widths = {width * 0.07, width * 0.15, width * 0.26, width * 0.10,
                        width * 0.22, width * 0.10, width * 0.10};
    table.style = {grid_cmd({0, 0}, {-1, -1}, 0.5)};
    return table;
}

} // namespace

Document build_trend_report(const std::vector<trend::Series>& trend, const QString& history,
                            const QStringList& selection, const QDateTime& made_at) {
    const QLocale locale(QLocale::Russian, QLocale::Russia);
    Document doc;
    doc.page.left = mm(15);
    doc.page.right = mm(15);
    doc.page.top = mm(15);
    doc.page.bottom = mm(20);
    doc.title = TREND_REPORT_TITLE;
    doc.creator = PROTOCOL_CREATOR;
    std::vector<QString> footer_lines = {QStringLiteral("История анализов: ") + history};
    if (!selection.isEmpty()) {
        footer_lines.push_back(QStringLiteral("Отбор: ") + selection.join(QStringLiteral("; ")));
    }
    doc.footer = program_footer(QStringLiteral("отчёт составлен"), made_at, footer_lines);
    doc.subject = QStringLiteral("История анализов: %1").arg(history);

    auto title = [&](const QString& text) {
        doc.elements.push_back(
            Paragraph{parse_markup(QStringLiteral("<b>%1</b>").arg(TREND_REPORT_TITLE)), style(14.0)});
        doc.elements.push_back(Paragraph{plain(text), style(12.0)});
        doc.elements.push_back(Spacer{0.0, 4.0});
    };
    if (trend.empty()) {
        title(QStringLiteral("В истории нет анализов, дошедших до проверки PKO."));
        return doc;
    }

    const double width = doc.page.frame_width();
    QString target;
    for (const trend::Series& s : trend) {
        if (s.target != target) {
            if (!target.isEmpty()) {
                doc.elements.push_back(PageBreak{});
            }
            target = s.target;
            title(QStringLiteral("Мишень: %1").arg(targets_names_for_report(target)));
            for (const trend::Series& same : trend) {
                if (same.target == target && !same.ntc_amplified.empty() &&
                    same.measure == trend::Measure::Cq) {
                    QStringList runs;
                    for (const trend::RunMark& m : same.ntc_amplified) {
                        runs.push_back(QStringLiteral("№ %1 (%2)").arg(m.run_id).arg(m.file));
                    }
                    doc.elements.push_back(
                        Paragraph{plain(QStringLiteral("NTC амплифицировался, точки нет: %1")
                                            .arg(runs.join(QStringLiteral(", ")))),
                                  style(9.0)});
                }
            }
        }
        for (const trend::Baseline& b : s.baselines) {
            doc.elements.push_back(
                Paragraph{plain(baseline_text(trend::series_title(s.measure), b, locale)), style(9.0)});
        }
        const ChartPlan plan = trend_chart_plan(s, locale);
        doc.elements.push_back(Drawing{
            CHART_HEIGHT, [plan](QPainter& painter, const QRectF& box) { paint(painter, box, plan); }, 8.0});

        const Table table = violations_table(s, width, locale);
        if (table.rows.size() > 1) {
            doc.elements.push_back(
                Paragraph{plain(QStringLiteral("Нарушения правил Вестгарда и запуски вне расчёта, %1:")
                                    .arg(trend::series_title(s.measure))),
                          style(9.0)});
            doc.elements.push_back(table);
        } else {
            doc.elements.push_back(Paragraph{plain(QStringLiteral("%1: нарушений правил Вестгарда нет.")
                                                       .arg(trend::series_title(s.measure))),
                                             style(9.0)});
        }
        doc.elements.push_back(Spacer{0.0, 8.0});
    }
    return doc;
}

} // namespace tamvero
