#include "app/results_area.h"

#include "app/curve_chart.h"
#include "app/window_parts.h"
#include "core/catalogue.h"

#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QDockWidget>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QSettings>
#include <QSignalBlocker>

namespace tamvero {

namespace {
const QString CURVES_WANTED_KEY = QStringLiteral("window/curves");
} // namespace

ResultsArea::ResultsArea(QWidget* parent) : QWidget(parent) {
    // The legend stands in the width that the table's fixed columns leave free, or below the
    // table when the results stand beside the quality control.
    resultsLayout_ = new QBoxLayout(QBoxLayout::LeftToRight);
    resultsLayout_->setContentsMargins(0, 0, 0, 0);
    resultsLayout_->setSpacing(2 * PAD_X);
    headArea(this, QStringLiteral("2. Анализ исследуемых образцов"), resultsLayout_);
    resultsTable_ = new ResultsTableWidget(this);
    resultsTable_->setObjectName(QStringLiteral("resultsTable"));
    resultsTable_->viewport()->setAcceptDrops(false);
    resultsTable_->setFocusPolicy(Qt::NoFocus); // until there are results
    resultsTable_->installEventFilter(this);
    resultsLegend_ = new QLabel(resultsLegendText(), this);
    resultsLegend_->setObjectName(QStringLiteral("resultsLegend"));
    resultsLegend_->setTextFormat(Qt::RichText);
    resultsLegend_->setWordWrap(true);
    resultsLayout_->addWidget(resultsTable_, 0, Qt::AlignTop | Qt::AlignLeft);
    resultsLayout_->addWidget(resultsLegend_, 1, Qt::AlignTop);
}

void ResultsArea::setBeside(bool beside) {
    resultsLayout_->setDirection(beside ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

void ResultsArea::setOutcome(std::shared_ptr<const Outcome> outcome) {
    outcome_ = std::move(outcome);
    showCurvesOfLastLoad();
    showResultsOfLastLoad();
}

void ResultsArea::clearResults() {
    resultsTable_->clearResults();
}

void ResultsArea::showResultsOfLastLoad() {
    if (outcome_->passed()) {
        resultsTable_->showResults(*outcome_);
    } else {
        resultsTable_->clearResults();
    }
    // An empty table is no Tab stop: there would be nothing to show the focus on.
    resultsTable_->setFocusPolicy(resultsTable_->rowCount() > 0 ? Qt::StrongFocus : Qt::NoFocus);
}

bool ResultsArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == curveDock_ && event->type() == QEvent::Close) {
        curveDockClosed();
    }
    // Reached with Tab, the results table shows where it stands: a table with focus but no
    // current cell would show nothing.
    if (watched == resultsTable_ && event->type() == QEvent::FocusIn && resultsTable_->rowCount() > 0 &&
        resultsTable_->currentRow() < 0) {
        resultsTable_->setCurrentCell(0, 0, QItemSelectionModel::NoUpdate);
    }
    return QWidget::eventFilter(watched, event);
}

void ResultsArea::addCurveDock(QMainWindow* window, QMenu* viewMenu, QcTableWidget* qcTable) {
    window_ = window;
    curveDock_ = new QDockWidget(QStringLiteral("Кривые амплификации"), window);
    curveDock_->setObjectName(QStringLiteral("curveDock"));
    // Closable and movable between the right and the bottom, never floating: a floating chart
    // could cover the save buttons.
    curveDock_->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    curveDock_->setAllowedAreas(Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
    curveChart_ = new CurveChart(curveDock_);
    curveChart_->setObjectName(QStringLiteral("curveChart"));
    // The window's extra width goes to the tables; the chart keeps the width it was given.
    curveChart_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Its drawing takes no keys and would be a Tab stop without a visible focus.
    for (QWidget* part : curveChart_->findChildren<QAbstractScrollArea*>()) {
        part->setFocusPolicy(Qt::NoFocus);
    }
    curveDock_->setWidget(curveChart_);
    window->addDockWidget(Qt::RightDockWidgetArea, curveDock_);
    // Until a file with curves has been loaded there is nothing to draw.
    curveDock_->hide();
    curveDock_->installEventFilter(this);
    curvesWanted_ = QSettings().value(CURVES_WANTED_KEY, false).toBool();

    curvesAction_ = new QAction(QStringLiteral("&Кривые"), window);
    curvesAction_->setObjectName(QStringLiteral("curvesAction"));
    curvesAction_->setCheckable(true);
    curvesAction_->setEnabled(false);
    curvesAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    curvesAction_->setToolTip(QStringLiteral("Кривые амплификации (только для файлов RDML)"));
    connect(curvesAction_, &QAction::triggered, this, [this](bool on) { setCurvesWanted(on); });
    viewMenu->addAction(curvesAction_);

    // A cell of a control row: that control's curves for the cell's target; the label cell shows
    // the control's curves for O.
    auto qcCell = [this](int row, int column, bool asked) {
        if (row < 1 || row > QC_LIST.size()) {
            return;
        }
        const qsizetype target = column <= 0 ? 0 : column - 1;
        if (target >= qc_table_columns_ordered_list.size()) {
            return;
        }
        showCurves(QC_LIST[row - 1], qc_table_columns_ordered_list[target], asked);
    };
    // A click asks for the chart; moving through the cells with the keys follows in a chart that
    // is open already.
    connect(qcTable, &QTableWidget::cellClicked, this,
            [qcCell](int row, int column) { qcCell(row, column, true); });
    connect(qcTable, &QTableWidget::currentCellChanged, this,
            [qcCell](int row, int column, int, int) { qcCell(row, column, false); });

    // A mark of the results table: that sample's curves for the mark's target. The columns after
    // the sample name are the summary protocol's targets, in its order.
    auto resultCell = [this](int row, int column, bool asked) {
        const QTableWidgetItem* name = resultsTable_->item(row, 0);
        const QStringList& targets = outcome_->result_targets;
        if (name == nullptr || column < 1 || column > targets.size()) {
            return;
        }
        showCurves(name->text(), targets[column - 1], asked);
    };
    connect(resultsTable_, &QTableWidget::cellClicked, this,
            [resultCell](int row, int column) { resultCell(row, column, true); });
    connect(resultsTable_, &QTableWidget::currentCellChanged, this,
            [resultCell](int row, int column, int, int) { resultCell(row, column, false); });
}

bool ResultsArea::hasCurves() const {
    return outcome_->LAST_ERROR != NOT_YET_ANALYZED && !outcome_->curves.curves.empty();
}

void ResultsArea::showCurvesOfLastLoad() {
    if (outcome_->LAST_ERROR == NOT_YET_ANALYZED) {
        curveChart_->clearCurves();
    } else {
        curveChart_->setCurves(outcome_->curves);
    }
    // A table export has no curves: no chart and nothing to switch on. A file with curves shows
    // the chart again when the user left it open.
    curvesAction_->setEnabled(hasCurves());
    curveDock_->setVisible(hasCurves() && curvesWanted_);
    syncCurvesAction();
}

void ResultsArea::setCurvesWanted(bool wanted) {
    curvesWanted_ = wanted;
    QSettings().setValue(CURVES_WANTED_KEY, wanted);
    curveDock_->setVisible(wanted && hasCurves());
    syncCurvesAction();
}

void ResultsArea::syncCurvesAction() {
    const QSignalBlocker quiet(curvesAction_);
    curvesAction_->setChecked(curveDock_->isVisibleTo(window_));
}

void ResultsArea::curveDockClosed() {
    // The dock's close button is the user's "no chart"; a dock hidden with the window is not.
    curvesWanted_ = false;
    QSettings().setValue(CURVES_WANTED_KEY, false);
    QMetaObject::invokeMethod(
        this, [this] { syncCurvesAction(); }, Qt::QueuedConnection);
}

void ResultsArea::showCurves(const QString& sample, const QString& target, bool asked) {
    if (!hasCurves()) {
        return; // a table export: the chart would only say there is nothing to draw
    }
    if (asked && !curveDock_->isVisibleTo(window_)) {
        setCurvesWanted(true);
    }
    curveChart_->showSample(sample, target);
}

void ResultsArea::showCurvesFor(const QString& sample, const QString& target) {
    showCurves(sample, target, true);
}

} // namespace tamvero
