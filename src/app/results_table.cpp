#include "app/results_table.h"

#include "core/call.h"
#include "core/catalogue.h"
#include "core/notices.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <set>

namespace tamvero {

namespace {

// Widths that line the target columns up with those of the QC table above: its label and O
// columns (95 + 30) make the sample column.
constexpr int SAMPLE_COLUMN_WIDTH = 125;
constexpr int TARGET_COLUMN_WIDTH = 75;
// Rows shown without scrolling when the window has the height; at the smallest window the table
// still shows three.
constexpr int PREFERRED_ROWS = 20;
constexpr int MINIMUM_ROWS = 3;

// Okabe-Ito colours, told apart with any common colour-vision deficiency.
const QColor VERMILION(0xD5, 0x5E, 0x00);
const QColor VERMILION_LIGHT(0xFB, 0xE3, 0xD3);
const QColor BLUE(0x00, 0x72, 0xB2);
const QColor GREY(0x8C, 0x8C, 0x8C);

QString header_text(const QString& target) {
    return targets_names_for_qc_table(target);
}

QString escaped(const QString& text) {
    return text.toHtmlEscaped();
}

QString mark_html(Mark mark) {
    const MarkLook look = markLook(mark);
    QString style;
    if (look.foreground.isValid()) {
        style += QStringLiteral("color:%1;").arg(look.foreground.name());
    }
    if (look.background.isValid()) {
        style += QStringLiteral("background-color:%1;").arg(look.background.name());
    }
    if (look.bold) {
        style += QStringLiteral("font-weight:bold;");
    }
    if (look.italic) {
        style += QStringLiteral("font-style:italic;");
    }
    return QStringLiteral("<span style=\"%1\">&nbsp;%2&nbsp;</span>").arg(style, escaped(mark_text(mark)));
}

QString line(const QString& text) {
    return text + QStringLiteral("<br>");
}

// The replicate lines of the agreement rule: Cq, dCq and the vote, as far as the walk went.
QString replicate_lines(const CallDetail& d) {
    QString out;
    for (std::size_t i = 0; i < d.target_cqs.size(); ++i) {
        QString text = QStringLiteral("Повтор %1: Cq мишени %2")
                           .arg(i + 1)
                           .arg(cq_text(d.target_cqs[i], Precision::Fine));
        if (i < d.dcqs.size()) {
            text += QStringLiteral(", ΔCq %1").arg(replicate_dcq_text(d, i, Precision::Fine));
            if (i < d.votes.size()) {
                text += QStringLiteral(" → %1").arg(escaped(mark_text(d.votes[i])));
            }
        } else {
            text += QStringLiteral(" (не рассматривался: решение уже принято)");
        }
        out += line(text);
    }
    return out;
}

QString o_lines(const CallDetail& d) {
    QString out;
    if (!d.o_cqs.empty()) {
        out += line(QStringLiteral("Cq O образца: %1").arg(cq_list_text(d.o_cqs, Precision::Fine)));
    }
    if (d.o_mean) {
        out += line(QStringLiteral("Среднее Cq O: %1").arg(o_mean_text(d, Precision::Fine)));
    }
    return out;
}

} // namespace

MarkLook markLook(Mark mark) {
    MarkLook look;
    switch (mark) {
    case Mark::Mut:
        look.foreground = VERMILION;
        look.background = VERMILION_LIGHT;
        look.bold = true;
        break;
    case Mark::Failure:
        look.foreground = BLUE;
        look.italic = true;
        break;
    case Mark::NotLoaded:
        look.foreground = GREY;
        break;
    case Mark::Ref:
        break;
    }
    return look;
}

QString callTooltip(const QString& sample, const QString& target, const CallDetail& d) {
    QString html = QStringLiteral("<p style=\"white-space:pre\">");
    html += line(QStringLiteral("<b>%1</b> — %2: %3")
                     .arg(escaped(sample), escaped(targets_names_for_report(target)), mark_html(d.mark)));
    html += line(escaped(rule_sentence(d, SentenceFor::Tooltip)));
    switch (d.rule) {
    case CallRule::Agreed:
    case CallRule::ReplicatesDisagree:
    case CallRule::DcqBelowMinusOne:
        html += o_lines(d);
        if (d.limit) {
            html += line(QStringLiteral("ΔCq PKO (предел): %1").arg(dcq_text(*d.limit, Precision::Fine)));
        }
        html += line(QStringLiteral("ΔCq = Cq мишени − среднее Cq O"));
        html += replicate_lines(d);
        break;
    case CallRule::OTooLate:
        html += o_lines(d);
        if (!d.target_cqs.empty()) {
            html += line(QStringLiteral("Cq мишени: %1").arg(cq_list_text(d.target_cqs, Precision::Fine)));
        }
        break;
    case CallRule::FailedIpc:
    case CallRule::FailedIpcOnO:
        html += line(QStringLiteral("Cq VIC (IPC) не прошедших лунок: %1")
                         .arg(cq_list_text(d.ipc_cqs, Precision::Fine)));
        if (!d.target_cqs.empty()) {
            html += line(QStringLiteral("Cq мишени: %1").arg(cq_list_text(d.target_cqs, Precision::Fine)));
        }
        break;
    case CallRule::TargetExcluded:
    case CallRule::SampleExcluded:
    case CallRule::NotTested:
        break;
    }
    if (html.endsWith(QStringLiteral("<br>"))) {
        html.chop(4);
    }
    return html + QStringLiteral("</p>");
}

QString resultsLegendText() {
    // The protocols' legend heading, then one mark with its meaning per row.
    QString html = QStringLiteral("<b>Расшифровка обозначений в таблице результатов</b>"
                                  "<table cellspacing=\"0\" cellpadding=\"2\">");
    // M and P first: the marks a reader looks for.
    for (Mark mark : ALL_MARKS) {
        for (const MarkExplanation& m : result_mark_legend) {
            if (m.mark == mark_text(mark)) {
                html += QStringLiteral("<tr><td align=\"center\" valign=\"top\">%1</td><td>%2</td></tr>")
                            .arg(mark_html(mark), escaped(m.text));
            }
        }
    }
    return html + QStringLiteral("</table>");
}

ResultsTableWidget::ResultsTableWidget(QWidget* parent) : QTableWidget(parent) {
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    // As wide as its columns: the legend takes the rest of the row.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 10);

    auto* copy = new QAction(QStringLiteral("Копировать"), this);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &ResultsTableWidget::copySelection);
    auto* all = new QAction(QStringLiteral("Выделить всё"), this);
    all->setShortcut(QKeySequence::SelectAll);
    all->setShortcutContext(Qt::WidgetShortcut);
    connect(all, &QAction::triggered, this, &QTableWidget::selectAll);
    addAction(copy);
    addAction(all);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    clearResults();
}

void ResultsTableWidget::clearResults() {
    clear();
    setRowCount(0);
    setColumnCount(1);
    setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("Образец")));
    setColumnWidth(0, SAMPLE_COLUMN_WIDTH);
    fitToContent();
}

void ResultsTableWidget::showResults(const Outcome& outcome) {
    clearResults();
    const QStringList& targets = outcome.result_targets;
    const std::vector<ResultRow>& rows = outcome.result_rows;
    const CallDetails& calls = outcome.calls;
    setColumnCount(static_cast<int>(targets.size()) + 1);
    for (int c = 0; c < targets.size(); ++c) {
        auto* head = new QTableWidgetItem(header_text(targets[c]));
        head->setToolTip(targets_names_for_report(targets[c]).toHtmlEscaped());
        setHorizontalHeaderItem(c + 1, head);
        setColumnWidth(c + 1, TARGET_COLUMN_WIDTH);
    }
    setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const ResultRow& row = rows[r];
        auto* name = new QTableWidgetItem(row.name);
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        name->setToolTip(QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(row.name.toHtmlEscaped()));
        setItem(r, 0, name);
        const auto sample_calls = calls.find(row.name);
        for (int c = 0; c < row.marks.size(); ++c) {
            const QString& mark = row.marks[c];
            auto* item = new QTableWidgetItem(mark);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            item->setTextAlignment(Qt::AlignCenter);
            const std::optional<Mark> called = mark_of(mark);
            const MarkLook look = called ? markLook(*called) : MarkLook{};
            if (look.foreground.isValid()) {
                item->setForeground(look.foreground);
            }
            if (look.background.isValid()) {
                item->setBackground(look.background);
            }
            if (look.bold || look.italic) {
                QFont font = this->font();
                font.setBold(look.bold);
                font.setItalic(look.italic);
                item->setFont(font);
            }
            QString tooltip;
            if (sample_calls != calls.end()) {
                const auto detail = sample_calls->second.find(targets[c]);
                if (detail != sample_calls->second.end()) {
                    tooltip = callTooltip(row.name, targets[c], detail->second);
                }
            }
            // A result a data notice may have changed: a warning sign beside the mark, the reason
            // at the head of the tooltip. The mark itself stays what the analysis gave.
            const QString concern = cell_concern_text(outcome.notices, row.name, targets[c]);
            if (!concern.isEmpty()) {
                item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
                item->setData(NOTICE_CONCERN_ROLE, concern);
                const QString lead =
                    QStringLiteral("<p style=\"white-space:pre\"><b>⚠ %1</b><br>Текст замечаний — в "
                                   "строке замечаний над таблицей.</p>")
                        .arg(escaped(concern));
                tooltip = lead + tooltip;
            }
            item->setToolTip(tooltip);
            setItem(r, c + 1, item);
        }
    }
    fitToContent();
}

void ResultsTableWidget::fitToContent() {
    int width = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < columnCount(); ++c) {
        width += columnWidth(c);
    }
    setFixedWidth(width);
    // Grows with the window until every row shows, never below three rows.
    setMaximumHeight(heightForRows(std::max(rowCount(), MINIMUM_ROWS)));
    updateGeometry();
}

QString ResultsTableWidget::selectedAsText() const {
    std::set<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
        rows.insert(index.row());
    }
    if (rows.empty()) {
        return {};
    }
    QStringList lines;
    QStringList header;
    for (int c = 0; c < columnCount(); ++c) {
        const QTableWidgetItem* head = horizontalHeaderItem(c);
        header << (head != nullptr ? head->text().simplified() : QString());
    }
    lines << header.join(u'\t');
    for (int r : rows) {
        QStringList cells;
        for (int c = 0; c < columnCount(); ++c) {
            const QTableWidgetItem* it = item(r, c);
            // A tab or line break inside a sample name would split the cell.
            cells << (it != nullptr ? it->text().simplified() : QString());
        }
        lines << cells.join(u'\t');
    }
    return lines.join(u'\n') + u'\n';
}

void ResultsTableWidget::copySelection() const {
    const QString text = selectedAsText();
    if (!text.isEmpty()) {
        QApplication::clipboard()->setText(text);
    }
}

void ResultsTableWidget::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        copySelection();
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

int ResultsTableWidget::heightForRows(int rows) const {
    const int header = horizontalHeader()->sizeHint().height();
    const int row = verticalHeader()->defaultSectionSize();
    return header + rows * row + 2 * frameWidth();
}

QSize ResultsTableWidget::sizeHint() const {
    QSize size = QTableWidget::sizeHint();
    size.setWidth(width());
    size.setHeight(heightForRows(std::clamp(rowCount(), MINIMUM_ROWS, PREFERRED_ROWS)));
    return size;
}

QSize ResultsTableWidget::minimumSizeHint() const {
    QSize size = QTableWidget::minimumSizeHint();
    size.setHeight(heightForRows(MINIMUM_ROWS));
    return size;
}

} // namespace tamvero
