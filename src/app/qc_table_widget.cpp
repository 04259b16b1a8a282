#include "app/qc_table_widget.h"

#include "core/catalogue.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QPen>
#include <QPixmap>

namespace tamvero {

namespace {

const QString FONTTBLQC = QStringLiteral("helvetica");
constexpr int FONTTBLQCSIZEHEADER = 8;
constexpr int FONTTBLQCSIZEVALUE = 9;
constexpr int QC_ROWS = 3;

QFont tableFont(int points, bool bold) {
    QFont font(FONTTBLQC, points, bold ? QFont::Bold : QFont::Normal, false);
    font.setStyleHint(QFont::Helvetica);
    return font;
}

QTableWidgetItem* cell(const QString& text, const QFont& font) {
    auto* item = new QTableWidgetItem(text);
    item->setFont(font);
    item->setFlags(Qt::ItemIsEnabled);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return item;
}

} // namespace

int QcTableWidget::qcRowHeight() {
    const QFontMetrics metrics(tableFont(FONTTBLQCSIZEHEADER, true));
    return 2 * (metrics.ascent() + metrics.descent()) + 4;
}

int QcTableWidget::qcColumnWidth(int column) {
    if (column == 0) {
        return QC_LABEL_COLUMN_WIDTH;
    }
    return column == 1 ? QC_O_COLUMN_WIDTH : QC_EGFR_COLUMN_WIDTH;
}

QcTableWidget::QcTableWidget(QWidget* parent) : QTableWidget(parent) {
    setColumnCount(NUM_QC_COLUMNS);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setMinimumSectionSize(0);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    for (int c = 0; c < NUM_QC_COLUMNS; ++c) {
        setColumnWidth(c, qcColumnWidth(c));
    }
    const int rowHeight = qcRowHeight();
    verticalHeader()->setMinimumSectionSize(0);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(rowHeight);

    // Selecting a row does nothing, and nothing can be edited.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setWordWrap(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(QC_ROWS * rowHeight + 2 * frameWidth());
}

void QcTableWidget::drawMarks(const QcMarks& marks) {
    const QFont header = tableFont(FONTTBLQCSIZEHEADER, true);
    const QFont value = tableFont(FONTTBLQCSIZEVALUE, false);
    const QString nl = QStringLiteral("\n");

    removeAllRows();
    setRowCount(QC_ROWS);
    setItem(0, 0, cell(QStringLiteral("Контрольный\nобразец"), header));
    setItem(1, 0, cell(nl + QC_LIST[0], value)); // PKO on the second line
    setItem(2, 0, cell(QC_LIST[1] + nl, value)); // NTC on the first line
    for (int c = 0; c < qc_table_columns_ordered_list.size(); ++c) {
        setItem(0, c + 1, cell(targets_names_for_qc_table(qc_table_columns_ordered_list[c]), header));
        setItem(1, c + 1, cell(nl + marks[0][c], value));
        setItem(2, c + 1, cell(marks[1][c] + nl, value));
    }
    const int rowHeight = qcRowHeight();
    for (int r = 0; r < QC_ROWS; ++r) {
        setRowHeight(r, rowHeight);
    }
}

QBrush QcTableWidget::failureBrush() {
    // The pale amber of the window's warnings crossed by sparse vermilion diagonals: the ground is
    // told from the table's white with the common colour-blindnesses, the hatching without any
    // colour at all, and both leave the mark's text readable. (The peach of a mutation in the
    // results table is not used: a failed control must not look like a finding.)
    constexpr int TILE = 10;
    QPixmap tile(TILE, TILE);
    tile.fill(FAILURE_GROUND);
    QPainter painter(&tile);
    painter.setPen(QPen(FAILURE_LINES, 1));
    painter.drawLine(0, TILE - 1, TILE - 1, 0);
    painter.end();
    return QBrush(tile);
}

void QcTableWidget::markFailures(const QcFailures& failures) {
    const QBrush hatched = failureBrush();
    for (const QcFailure& f : failures) {
        const int row = f.control == SAMPLE_PKO ? 1 : f.control == SAMPLE_NTC ? 2 : -1;
        const int column = static_cast<int>(qc_table_columns_ordered_list.indexOf(f.target)) + 1;
        QTableWidgetItem* mark = row > 0 && column > 0 ? item(row, column) : nullptr;
        if (mark == nullptr) {
            continue;
        }
        QFont font = mark->font();
        font.setBold(true);
        mark->setFont(font);
        mark->setBackground(hatched);
        const QString values = qc_values_text(f);
        QString tip = QStringLiteral("Контроль %1 не пройден по мишени %2.\nПричина: %3.")
                          .arg(f.control, targets_names_for_report(f.target), qc_rule_text(f));
        if (!values.isEmpty()) {
            tip += QStringLiteral("\nЗначения: %1.").arg(values);
        }
        tip += u'\n' + qc_failure_consequence_text(f);
        // A control can fail a target on more than one rule: each adds its lines.
        const QString before = mark->toolTip();
        mark->setToolTip(before.isEmpty() ? tip : before + QStringLiteral("\n\n") + tip);
    }
}

void QcTableWidget::removeAllRows() {
    setRowCount(0);
}

} // namespace tamvero
