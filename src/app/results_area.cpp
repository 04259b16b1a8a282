// The amplification curves beside the tables: a dock of the main window with the chart of the
// sample and target chosen in the QC table (the controls) or in the results table.
#include "app/curve_chart.h"
#include "app/main_window.h"

#include "core/catalogue.h"

#include <QAbstractScrollArea>
#include <QDockWidget>
#include <QEvent>
#include <QSettings>
#include <QSignalBlocker>

namespace tamvero {

namespace {
const QString CURVES_WANTED_KEY = QStringLiteral("window/curves");
} // namespace

void MainWindow::setup_curve_chart() {
    curveDock_ = new QDockWidget(QStringLiteral("Кривые амплификации"), this);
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
    addDockWidget(Qt::RightDockWidgetArea, curveDock_);
    // Until a file with curves has been loaded there is nothing to draw.
    curveDock_->hide();
    curveDock_->installEventFilter(this);
    curvesWanted_ = QSettings().value(CURVES_WANTED_KEY, false).toBool();

    curvesAction_ = new QAction(QStringLiteral("&Кривые"), this);
    curvesAction_->setObjectName(QStringLiteral("curvesAction"));
    curvesAction_->setCheckable(true);
    curvesAction_->setEnabled(false);
    curvesAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    curvesAction_->setToolTip(QStringLiteral("Кривые амплификации (только для файлов RDML)"));
    connect(curvesAction_, &QAction::triggered, this, [this](bool on) { setCurvesWanted(on); });
    viewMenu_->addAction(curvesAction_);

    // A cell of a control row: that control's curves for the cell's target; the label cell shows
    // the control's curves for O.
    auto qc_cell = [this](int row, int column, bool asked) {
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
    connect(tblQC_, &QTableWidget::cellClicked, this,
            [qc_cell](int row, int column) { qc_cell(row, column, true); });
    connect(tblQC_, &QTableWidget::currentCellChanged, this,
            [qc_cell](int row, int column, int, int) { qc_cell(row, column, false); });

    // A mark of the results table: that sample's curves for the mark's target. The columns after
    // the sample name are the summary protocol's targets, in its order.
    auto result_cell = [this](int row, int column, bool asked) {
        const QTableWidgetItem* name = resultsTable_->item(row, 0);
        const QStringList& targets = outcome_.result_targets;
        if (name == nullptr || column < 1 || column > targets.size()) {
            return;
        }
        showCurves(name->text(), targets[column - 1], asked);
    };
    connect(resultsTable_, &QTableWidget::cellClicked, this,
            [result_cell](int row, int column) { result_cell(row, column, true); });
    connect(resultsTable_, &QTableWidget::currentCellChanged, this,
            [result_cell](int row, int column, int, int) { result_cell(row, column, false); });
}

bool MainWindow::hasCurves() const {
    return outcome_.LAST_ERROR != NOT_YET_ANALYZED && !outcome_.curves.curves.empty();
}

void MainWindow::showCurvesOfLastLoad() {
    if (outcome_.LAST_ERROR == NOT_YET_ANALYZED) {
        curveChart_->clearCurves();
    } else {
        curveChart_->setCurves(outcome_.curves);
    }
    // A table export has no curves: no chart and nothing to switch on. A file with curves shows
    // the chart again when the user left it open.
    curvesAction_->setEnabled(hasCurves());
    curveDock_->setVisible(hasCurves() && curvesWanted_);
    syncCurvesAction();
}

void MainWindow::setCurvesWanted(bool wanted) {
    curvesWanted_ = wanted;
    QSettings().setValue(CURVES_WANTED_KEY, wanted);
    curveDock_->setVisible(wanted && hasCurves());
    syncCurvesAction();
}

void MainWindow::syncCurvesAction() {
    const QSignalBlocker quiet(curvesAction_);
    curvesAction_->setChecked(curveDock_->isVisibleTo(this));
}

void MainWindow::curveDockClosed() {
    // The dock's close button is the user's "no chart"; a dock hidden with the window is not.
    curvesWanted_ = false;
    QSettings().setValue(CURVES_WANTED_KEY, false);
    QMetaObject::invokeMethod(
        this, [this] { syncCurvesAction(); }, Qt::QueuedConnection);
}

void MainWindow::showCurves(const QString& sample, const QString& target, bool asked) {
    if (!hasCurves()) {
        return; // a table export: the chart would only say there is nothing to draw
    }
    if (asked && !curveDock_->isVisibleTo(this)) {
        setCurvesWanted(true);
    }
    curveChart_->showSample(sample, target);
}

void MainWindow::showCurvesFor(const QString& sample, const QString& target) {
    showCurves(sample, target, true);
}

} // namespace tamvero
