// Area "2. Анализ исследуемых образцов": the results table with its legend beside it (or below
// it, when the results stand beside the quality control), and the amplification curves in a dock
// of the main window, for the sample and target chosen in the QC table (the controls) or in the
// results table. The area shows the outcome of the last load, handed to it after every load.
#pragma once

#include "app/qc_table_widget.h"
#include "app/results_table.h"
#include "core/outcome.h"

#include <QAction>
#include <QLabel>
#include <QWidget>

#include <memory>

class QBoxLayout;
class QDockWidget;
class QMainWindow;
class QMenu;

namespace tamvero {

class CurveChart;

class ResultsArea : public QWidget {
    Q_OBJECT
  public:
    // The area in the splitter `parent`.
    explicit ResultsArea(QWidget* parent);

    // The dock of the curves on the right of window, switched in viewMenu, following the cells
    // chosen in qcTable and in the results table.
    void addCurveDock(QMainWindow* window, QMenu* viewMenu, QcTableWidget* qcTable);

    // The results of a load that passed its quality control, the curves of a file that has them.
    void setOutcome(std::shared_ptr<const Outcome> outcome);
    void clearResults();
    // The legend below the table (beside the quality control) or beside it.
    void setBeside(bool beside);

    ResultsTableWidget* resultsTable() const { return resultsTable_; }
    QLabel* resultsLegend() const { return resultsLegend_; }

    // Shows the curves of a sample and a target key in the chart beside the tables, opening it,
    // when the file has curves; nothing for a table export.
    void showCurvesFor(const QString& sample, const QString& target);
    QDockWidget* curveDock() const { return curveDock_; }
    CurveChart* curveChart() const { return curveChart_; }
    // Menu "Вид" → "Кривые" (Ctrl+K): the chart on and off; enabled for a file with curves.
    QAction* curvesAction() const { return curvesAction_; }

  protected:
    // The curves dock's close button; the results table's focus made visible.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showResultsOfLastLoad();
    void showCurvesOfLastLoad();
    bool hasCurves() const;
    // The user's wish to see the chart (kept for the next start); shown when the file has curves.
    void setCurvesWanted(bool wanted);
    void syncCurvesAction();
    // The chart of a cell; asked: the user clicked it (the chart opens), else a key moved there
    // (an open chart follows).
    void showCurves(const QString& sample, const QString& target, bool asked);
    void curveDockClosed();

    std::shared_ptr<const Outcome> outcome_ = std::make_shared<const Outcome>();
    QBoxLayout* resultsLayout_ = nullptr;
    ResultsTableWidget* resultsTable_ = nullptr;
    QLabel* resultsLegend_ = nullptr;
    QMainWindow* window_ = nullptr;
    QDockWidget* curveDock_ = nullptr;
    CurveChart* curveChart_ = nullptr;
    QAction* curvesAction_ = nullptr;
    bool curvesWanted_ = false;
};

} // namespace tamvero
