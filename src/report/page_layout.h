// The pieces of every protocol page, top to bottom: the title block, the result table (its nine
// header rows and its style) and the legend table.
//
// All pieces are built from the outcome of a finished, successful analysis: "O" and at least
// one EGFR target loaded. Texts of the program are markup (parse_markup); the operator, the date
// and sample names enter as plain runs and print exactly as they are.
#pragma once

#include "core/outcome.h"
#include "report/document.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tamvero {

// Paragraph styles, all in the report font.
ParagraphStyle title_style();       // 11 / 12 pt, centred
ParagraphStyle data_style_t();      // header rows 0 to 4: 11 / 12 pt, justified
ParagraphStyle data_style_0();      // header row 5 and the per-sample report's sample row: 9 / 10 pt
ParagraphStyle data_style_6_7();    // header rows 6 and 7: 8 / 9 pt
ParagraphStyle data_style_8();      // header row 8: 6 / 7 pt
ParagraphStyle legend_style();      // every legend cell: 9 / 12 pt
ParagraphStyle summary_row_style(); // the summary report's sample rows: 9 / 12 pt

// The second title paragraph as markup.
QString title_text(const Outcome& outcome);

// Appends the title block: "Протокол", a 2 mm spacer, the title text, a 10 mm spacer.
void DrawTitle(const Outcome& outcome, std::vector<Element>& el);

// The nine header rows; rows 0 to 5 and 7 hold two cells, rows 6 and 8 hold n + 1.
using HeaderRows = std::vector<std::vector<RichText>>;
HeaderRows get_analyzed_data_header(const Outcome& outcome, const QString& operator_name, const QString& d);

// Appends the nine header rows, each padded to n + 1 cells, every cell a paragraph in its row's style.
void DrawTableHeader(const Outcome& outcome, std::vector<TableRow>& rows, const QString& operator_name,
                     const QString& d, int n);

// The paragraph style of header row `row` (0 to 8).
ParagraphStyle header_row_style(int row);

TableStyle get_data_table_style(int num_targets, const QString& fontname);

// The seven legend rows, key cell and text cell, as markup.
std::vector<std::vector<QString>> get_legend_table();

// `num_targets` is the index of the legend's last column: callers pass n + 1.
TableStyle get_legend_table_style(int num_targets, const QString& fontname);

// The legend rows padded to n + 2 cells, every cell a paragraph in legend_style.
std::vector<TableRow> legend_rows(int num_targets);

// The summary report's legend: key column 15 mm, then n + 1 columns of the rest.
Table GetLegenda(int num_targets, double report_width, const QString& font);

// Column widths. A width computed by division is rounded down to whole points.
constexpr double SAMPLE_COLUMN_WIDTH = mm(42);
constexpr double SUMMARY_LEGEND_KEY_WIDTH = mm(15);
constexpr double PER_SAMPLE_LEGEND_KEY_WIDTH = mm(20);
// Sample column, then n target columns of (report_width - 42 mm) / n.
std::vector<double> result_column_widths(double report_width, int n);
// Key column, then n + 1 columns of (report_width - key_width) / (n + 1).
std::vector<double> legend_column_widths(double report_width, double key_width, int n);

} // namespace tamvero
