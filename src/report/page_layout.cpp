#include "report/page_layout.h"

#include "core/catalogue.h"
#include "report/fonts.h"

#include <algorithm>
#include <cmath>

namespace tamvero {

namespace {

ParagraphStyle style(double size, double leading, Align align = Align::left) {
    return ParagraphStyle{PDFFONTNAME, size, leading, align};
}

// A width computed by division, rounded down to whole points.
double floor_points(double available, int parts) {
    return std::floor(available / parts);
}

} // namespace

ParagraphStyle title_style() {
    // The title's lines are centred; the original style's space shrinkage has nothing to act on
    // in centred lines.
    return style(11, 12, Align::centre);
}
ParagraphStyle data_style_t() {
    return style(11, 12, Align::justify);
}
ParagraphStyle data_style_0() {
    return style(9, 10);
}
ParagraphStyle data_style_6_7() {
    return style(8, 9);
}
ParagraphStyle data_style_8() {
    return style(6, 7);
}
ParagraphStyle legend_style() {
    return style(9, 12);
}
ParagraphStyle summary_row_style() {
    return style(9, 12);
}

QString title_text(const Outcome& outcome) {
    NameSet exons;
    for (const QString& key : outcome.fam_targets) {
        const QString exon = target_titles_for_report(key);
        if (!exon.isEmpty()) {
            exons.insert(exon);
        }
    }
    QStringList sorted(exons.begin(), exons.end());
    return QStringLiteral("анализа участков ДНК, содержащих мутации в «горячих точках»<br />") +
           (exons.size() > 1 ? QStringLiteral("экзонов ") : QStringLiteral("экзона ")) +
           sorted.join(QStringLiteral(", ")) + QStringLiteral(" гена человека ") +
           QStringLiteral(" <i>EGFR</i>");
}

void DrawTitle(const Outcome& outcome, std::vector<Element>& el) {
    el.emplace_back(Paragraph{parse_markup(u"Протокол"), title_style()});
    el.emplace_back(Spacer{1, mm(2)});
    el.emplace_back(Paragraph{parse_markup(title_text(outcome)), title_style()});
    el.emplace_back(Spacer{1, mm(10)});
}

HeaderRows get_analyzed_data_header(const Outcome& outcome, const QString& operator_name, const QString& d) {
    QStringList passed;
    for (const QString& key : outcome.good_targets) {
        if (key != TARGET_O) {
            passed.push_back(targets_names_for_report(key));
        }
    }
    const QString qc_text = QStringLiteral("Контроль качества ПЦР пройден по Мишени: ") +
                            passed.join(QStringLiteral(", ")) + QStringLiteral("<br /> ");

    const QStringList& targets = outcome.result_targets;
    const int n = static_cast<int>(targets.size());
    const CaptionLayout captions = n <= 5 ? CaptionLayout::wide : CaptionLayout::compact;
    const RegionLayout regions = n <= 5   ? RegionLayout::wide
                                 : n == 6 ? RegionLayout::medium
                                          : RegionLayout::compact;

    QString results = QStringLiteral(" <br />Результаты исследования:<br /><br />");
    if (outcome.no_ntc) {
        results += QStringLiteral("<b>%1</b><br /><br />").arg(MESSAGE_NO_NTC);
    }
    if (outcome.no_repetitions_pko) {
        results += QStringLiteral("<b>%1</b><br /><br />").arg(MESSAGE_NO_REPETITIONS_PKO);
    }

    std::vector<RichText> row6{RichText{}};
    std::vector<RichText> row8{RichText{}};
    for (const QString& key : targets) {
        row6.push_back(parse_markup(targets_names_for_report_table(key, captions)));
        row8.push_back(parse_markup(target_researched_region_for_report(key, regions)));
    }
    return {
        {parse_markup(u"Оператор:"), plain(operator_name)},
        {parse_markup(u"Дата исследования:"), plain(d)},
        {parse_markup(qc_text), {}},
        {{}, {}},
        {parse_markup(results), {}},
        {parse_markup(u"Образец"), parse_markup(u"Мишени")},
        row6,
        {{},
         parse_markup(
             u"Анализируемый участок ДНК (координаты по референсной сборке генома человека GRCh38/hg38)")},
        row8,
    };
}

ParagraphStyle header_row_style(int row) {
    if (row <= 4) {
        return data_style_t();
    }
    if (row == 5) {
        return data_style_0();
    }
    if (row <= 7) {
        return data_style_6_7();
    }
    return data_style_8();
}

void DrawTableHeader(const Outcome& outcome, std::vector<TableRow>& rows, const QString& operator_name,
                     const QString& d, int n) {
    const HeaderRows header = get_analyzed_data_header(outcome, operator_name, d);
    for (std::size_t r = 0; r < header.size(); ++r) {
        const ParagraphStyle s = header_row_style(static_cast<int>(r));
        TableRow row;
        for (const RichText& cell : header[r]) {
            row.push_back(Paragraph{cell, s});
        }
        while (static_cast<int>(row.size()) < n + 1) {
            row.push_back(Paragraph{{}, s});
        }
        rows.push_back(std::move(row));
    }
}

TableStyle get_data_table_style(int num_targets, const QString& fontname) {
    const int n = num_targets;
    return {
        span_cmd({1, 0}, {n, 0}),
        span_cmd({1, 1}, {n, 1}),
        span_cmd({0, 2}, {n, 2}),
        span_cmd({0, 3}, {n, 3}),
        span_cmd({0, 4}, {n, 4}),
        grid_cmd({0, 5}, {-1, -1}, 0.5),
        span_cmd({0, 5}, {0, 8}),
        span_cmd({1, 5}, {n, 5}),
        span_cmd({1, 7}, {n, 7}),
        font_cmd({0, 0}, {-1, -1}, fontname),
        left_padding_cmd({0, 0}, {-1, -1}, 5),
        right_padding_cmd({0, 0}, {-1, -1}, 5),
        valign_cmd({0, 0}, {0, 3}, VAlign::top),
    };
}

std::vector<std::vector<QString>> get_legend_table() {
    std::vector<std::vector<QString>> rows = {
        {QString(), QString()},
        {QStringLiteral(" <br />Расшифровка обозначений в таблице результатов"), QString()},
        {QString(), QString()},
    };
    // The marks and their texts are the catalogue's, shared with the LIS exports. Each key is
    // printed between straight double quotes; the key of "P" is the Cyrillic Р.
    for (const MarkExplanation& e : result_mark_legend) {
        rows.push_back({u'"' + e.legend_key + u'"', e.text});
    }
    return rows;
}

TableStyle get_legend_table_style(int num_targets, const QString& fontname) {
    const int m = num_targets;
    TableStyle s{
        span_cmd({0, 0}, {m, 0}),
        span_cmd({0, 1}, {m, 1}),
        span_cmd({0, 2}, {m, 2}),
    };
    for (int r = 3; r <= 6; ++r) {
        s.push_back(span_cmd({1, r}, {m, r}));
    }
    s.push_back(font_cmd({0, 0}, {-1, -1}, fontname));
    s.push_back(valign_cmd({0, 0}, {-1, -1}, VAlign::top));
    return s;
}

std::vector<TableRow> legend_rows(int num_targets) {
    std::vector<TableRow> rows;
    for (const auto& texts : get_legend_table()) {
        TableRow row;
        for (const QString& t : texts) {
            row.push_back(Paragraph{parse_markup(t), legend_style()});
        }
        while (static_cast<int>(row.size()) < num_targets + 2) {
            row.push_back(Paragraph{{}, legend_style()});
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Table GetLegenda(int num_targets, double report_width, const QString& font) {
    Table t;
    t.rows = legend_rows(num_targets);
    t.col_widths = legend_column_widths(report_width, SUMMARY_LEGEND_KEY_WIDTH, num_targets);
    t.style = get_legend_table_style(num_targets + 1, font);
    t.tag = QStringLiteral("legend");
    return t;
}

std::vector<double> result_column_widths(double report_width, int n) {
    std::vector<double> w{SAMPLE_COLUMN_WIDTH};
    if (n > 0) {
        w.insert(w.end(), n, floor_points(report_width - SAMPLE_COLUMN_WIDTH, n));
    }
    return w;
}

std::vector<double> legend_column_widths(double report_width, double key_width, int n) {
    std::vector<double> w{key_width};
    w.insert(w.end(), n + 1, floor_points(report_width - key_width, n + 1));
    return w;
}

} // namespace tamvero
