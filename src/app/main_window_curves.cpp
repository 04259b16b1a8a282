// The amplification curves beside the tables: a dock of the main window with the chart of the
// sample and target chosen in the QC table (the controls) or in the results table.
#include "app/curve_chart.h"
#include "app/main_window.h"

#include "core/analysis/calling.h"
#include "core/catalogue.h"

#include <QDockWidget>

namespace tamvero {

void MainWindow::setup_curve_chart() {
    curveDock_ = new QDockWidget(QStringLiteral("Кривые амплификации"), this);
    curveDock_->setObjectName(QStringLiteral("curveDock"));
    curveDock_->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    curveChart_ = new CurveChart(curveDock_);
    curveChart_->setObjectName(QStringLiteral("curveChart"));
    // The window's extra width goes to the tables; the chart keeps the width it was given.
    curveChart_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    curveDock_->setWidget(curveChart_);
    addDockWidget(Qt::RightDockWidgetArea, curveDock_);
    // Until a file has been loaded there is nothing to draw; the window keeps its own layout.
    curveDock_->hide();

    // A cell of a control row: that control's curves for the cell's target; the label cell shows
    // the control's curves for O.
    auto qc_cell = [this](int row, int column) {
        if (row < 1 || row > QC_LIST.size()) {
            return;
        }
        const qsizetype target = column <= 0 ? 0 : column - 1;
        if (target >= qc_table_columns_ordered_list.size()) {
            return;
        }
        showCurvesFor(QC_LIST[row - 1], qc_table_columns_ordered_list[target]);
    };
    connect(tblQC_, &QTableWidget::cellClicked, this, qc_cell);
    connect(tblQC_, &QTableWidget::currentCellChanged, this,
            [qc_cell](int row, int column, int, int) { qc_cell(row, column); });

    // A mark of the results table: that sample's curves for the mark's target. The columns after
    // the sample name are the summary protocol's targets, in its order.
    auto result_cell = [this](int row, int column) {
        const QTableWidgetItem* name = resultsTable_->item(row, 0);
        const QStringList targets = result_targets(rs_);
        if (name == nullptr || column < 1 || column > targets.size()) {
            return;
        }
        showCurvesFor(name->text(), targets[column - 1]);
    };
    connect(resultsTable_, &QTableWidget::cellClicked, this, result_cell);
    connect(resultsTable_, &QTableWidget::currentCellChanged, this,
            [result_cell](int row, int column, int, int) { result_cell(row, column); });
}

void MainWindow::showCurvesOfLastLoad() {
    if (rs_.LAST_ERROR == NOT_YET_ANALYZED) {
        curveChart_->clearCurves();
    } else {
        curveChart_->setCurves(lastLoad_.curves);
    }
}

void MainWindow::showCurvesFor(const QString& sample, const QString& target) {
    // The chart opens when a cell is chosen, not at every load: beside the tables it takes width
    // that the smallest window needs for the QC table and the results.
    curveDock_->show();
    curveChart_->showSample(sample, target);
}

} // namespace tamvero
