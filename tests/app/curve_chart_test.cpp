// The chart of amplification curves beside the tables, in the real window.
#include "app/chart_view.h"
#include "app/curve_chart.h"
#include "app/results_table.h"
#include "core/analysis/calling.h"
#include "window_fixture.h"

#include <QDockWidget>
#include <QHelpEvent>
#include <QImage>
#include <QToolTip>

#include <cmath>

using namespace tamvero;
using namespace tamvero::testing;

namespace {

const QString kRdml = QStringLiteral(TAMVERO_TEST_DATA "/rdml/");

int lines(const CurveChart* chart) {
    int n = 0;
    if (const auto& plan = chart->chartView()->plan()) {
        for (const ChartSeries& s : plan->series) {
            n += s.line ? 1 : 0;
        }
    }
    return n;
}

int cq_marks(const CurveChart* chart) {
    int n = 0;
    if (const auto& plan = chart->chartView()->plan()) {
        for (const ChartSeries& s : plan->series) {
            n += s.line ? 0 : int(s.points.size());
        }
    }
    return n;
}

// With TAMVERO_CHART_SHOTS set to a folder, the window is saved there as a picture to look at.
void shoot(MainWindow& window, const char* name) {
    const QString dir = qEnvironmentVariable("TAMVERO_CHART_SHOTS");
    if (!dir.isEmpty()) {
        QCoreApplication::processEvents();
        window.grab().save(dir + u'/' + QString::fromUtf8(name) + QStringLiteral(".png"));
    }
}

} // namespace

TEST_F(WindowTest, ChartShowsTheChosenSampleWithItsIpcAndCq) {
    window->resize(1400, 900);
    loadThroughMenu(kRdml + QStringLiteral("kit_cfx_per_dye.rdml"));
    ASSERT_EQ(window->outcome().LAST_ERROR, 0) << window->statusSamplesText()->toPlainText().toStdString();
    CurveChart* chart = window->resultsArea()->curveChart();
    ASSERT_TRUE(chart);
    EXPECT_FALSE(chart->isVisible()); // opens when a cell is chosen
    EXPECT_TRUE(chart->message().startsWith(QStringLiteral("Выберите ячейку")));
    EXPECT_EQ(chart->caption(),
              QStringLiteral("Кривые показаны в том виде, в каком их экспортировала программа "
                             "прибора (CFX, например, вычитает базовую линию)."));

    // A control's cell in the QC table: PKO (row 1) on EGFR ex19 delX (its column).
    const int column = 1 + int(qc_table_columns_ordered_list.indexOf(QStringLiteral("EGFREX19DELX")));
    emit window->tblQC()->cellClicked(1, column);
    EXPECT_TRUE(chart->isVisible());
    EXPECT_EQ(chart->message(),
              QStringLiteral(
                  "Проба «PKO»: мишень EGFR ex19 delX (FAM) и внутренний контроль IPC (VIC); лунки A3, A4."));
    EXPECT_EQ(lines(chart), 4); // two replicates, FAM and VIC each
    EXPECT_EQ(cq_marks(chart), 4);

    // A mark of the results table: its row's sample on its column's target.
    ResultsTableWidget* results = window->findChild<ResultsTableWidget*>(QStringLiteral("resultsTable"));
    ASSERT_TRUE(results);
    const QStringList targets = window->outcome().result_targets;
    const int delx = 1 + int(targets.indexOf(QStringLiteral("EGFREX19DELX")));
    ASSERT_GT(delx, 0);
    int sample_row = -1;
    for (int r = 0; r < results->rowCount(); ++r) {
        if (results->item(r, 0) != nullptr && results->item(r, 0)->text() == QStringLiteral("Образец 1")) {
            sample_row = r;
        }
    }
    ASSERT_GE(sample_row, 0);
    emit results->cellClicked(sample_row, delx);
    EXPECT_TRUE(chart->message().startsWith(QStringLiteral("Проба «Образец 1»: мишень EGFR ex19 delX (FAM)")))
        << chart->message().toStdString();
    EXPECT_EQ(lines(chart), 4);

    // A clean mutation, a negative (no Cq on the target: no mark), a sample without a verdict.
    struct Case {
        const char* sample;
        const char* target;
        int marks;
        const char* shot;
    };
    for (const Case& c :
         {Case{"Образец 1", "EGFREX19DELX", 4, "mutation"}, Case{"Образец 2", "EGFREX19DELX", 2, "negative"},
          Case{"Образец 3", "O", 4, "no_verdict"}}) {
        window->resultsArea()->showCurvesFor(QString::fromUtf8(c.sample), QString::fromUtf8(c.target));
        EXPECT_EQ(lines(chart), 4) << c.sample;
        EXPECT_EQ(cq_marks(chart), c.marks) << c.sample;
        shoot(*window, c.shot);
    }

    // The log scale leaves out what is not above zero, and has a logarithmic axis.
    chart->setLogarithmic(true);
    const std::optional<ChartPlan>& plan = chart->chartView()->plan();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->y.scale, AxisScale::log10);
    // Every point as read goes to the painter, which leaves out what is not above zero.
    const ChartLayout layout = chart->chartView()->currentLayout();
    EXPECT_GT(layout.y_min, 0.0);
    ASSERT_FALSE(layout.y_ticks.empty());
    for (const PlacedTick& t : layout.y_ticks) {
        const double mantissa = t.value / std::pow(10.0, std::floor(std::log10(t.value) + 1e-9));
        EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 ||
                    std::fabs(mantissa - 5) < 1e-9)
            << t.value;
    }
    for (const PlacedTick& t : layout.x_ticks) {
        EXPECT_EQ(t.value, std::round(t.value)); // cycles
    }
    for (const LegendEntry& e : layout.legend) {
        EXPECT_FALSE(e.elided()) << e.full.toStdString(); // the dock is wide enough for every label
    }
    shoot(*window, "no_verdict_log");

    // A sample and target without curves says so.
    window->resultsArea()->showCurvesFor(QStringLiteral("Образец 1"), QStringLiteral("EGFREX20T790M"));
    EXPECT_EQ(chart->message(),
              QStringLiteral("В файле нет кривых амплификации пробы «Образец 1» по мишени EGFR ex20 T790M."));
    EXPECT_EQ(lines(chart), 0);
}

TEST_F(WindowTest, ChartShortensALegendLabelAndShowsItWholeAsATooltip) {
    loadThroughMenu(kRdml + QStringLiteral("kit_cfx_per_dye.rdml"));
    ASSERT_EQ(window->outcome().LAST_ERROR, 0);
    window->resultsArea()->showCurvesFor(QStringLiteral("Образец 1"), QStringLiteral("EGFREX19DELX"));
    ASSERT_TRUE(window->resultsArea()->curveChart()->chartView()->plan());
    // The dock's chart in a view too narrow for its labels, as when the dock is floated and made small.
    ChartView lone;
    ChartView* view = &lone;
    lone.setPlan(*window->resultsArea()->curveChart()->chartView()->plan());
    lone.resize(250, 420);
    lone.show();
    const ChartLayout layout = view->currentLayout();
    const LegendEntry* cut = nullptr;
    for (const LegendEntry& e : layout.legend) {
        if (e.elided() && cut == nullptr) {
            cut = &e;
        }
    }
    ASSERT_NE(cut, nullptr);
    EXPECT_TRUE(cut->full.contains(QStringLiteral(" EGFR ex19 delX (FAM), Cq "))) << cut->full.toStdString();
    EXPECT_EQ(view->toolTipAt(cut->rect.center()), cut->full);
    EXPECT_EQ(view->toolTipAt(layout.plot.center()), QString());
    QHelpEvent help(QEvent::ToolTip, cut->rect.center().toPoint(),
                    view->mapToGlobal(cut->rect.center().toPoint()));
    QCoreApplication::sendEvent(view, &help);
    EXPECT_EQ(QToolTip::text(), cut->full);
    QToolTip::hideText();
    // Painted, the view is not blank: the curves are there.
    QImage image(view->size(), QImage::Format_ARGB32);
    view->render(&image);
    int coloured = 0;
    for (int y = int(layout.plot.top()) + 2; y < int(layout.plot.bottom()) - 2; ++y) {
        for (int x = int(layout.plot.left()) + 2; x < int(layout.plot.right()) - 2; ++x) {
            const QColor c = image.pixelColor(x, y);
            coloured += c.saturation() > 80 ? 1 : 0;
        }
    }
    EXPECT_GT(coloured, 200);
}

TEST_F(WindowTest, ChartSaysATableHasNoCurves) {
    loadThroughMenu(kRdml + QStringLiteral("kit_run.txt"));
    ASSERT_EQ(window->outcome().LAST_ERROR, 0);
    CurveChart* chart = window->resultsArea()->curveChart();
    EXPECT_EQ(chart->message(),
              QStringLiteral("В табличном экспорте нет кривых амплификации: их содержат только "
                             "файлы RDML (*.rdml, *.rdm)."));
    emit window->tblQC()->cellClicked(1, 1);
    EXPECT_EQ(chart->message(),
              QStringLiteral("В табличном экспорте нет кривых амплификации: их содержат только "
                             "файлы RDML (*.rdml, *.rdm)."));
    EXPECT_EQ(lines(chart), 0);
    EXPECT_FALSE(window->resultsArea()->curveDock()->isVisible()) << "a table export opens no chart";
}

// The chart opens only for a file with curves and only when asked (a click, or "Вид" → "Кривые");
// it closes with its button, stays closed until asked again, is never floating over the window's
// buttons, and a file with curves finds it as the user left it.
TEST_F(WindowTest, CurvesDockShowsOnlyWhenAskedForAFileWithCurves) {
    QDockWidget* dock = window->resultsArea()->curveDock();
    QAction* toggle = window->resultsArea()->curvesAction();
    EXPECT_TRUE(dock->features().testFlag(QDockWidget::DockWidgetClosable));
    EXPECT_FALSE(dock->features().testFlag(QDockWidget::DockWidgetFloatable));
    auto clickResult = [this] {
        ResultsTableWidget* results = window->resultsArea()->resultsTable();
        ASSERT_GT(results->rowCount(), 0);
        emit results->cellClicked(0, 1);
    };

    // A table export: nothing to show, nothing to switch on.
    loadThroughMenu(kRdml + QStringLiteral("kit_run.txt"));
    ASSERT_EQ(window->outcome().LAST_ERROR, 0);
    clickResult();
    emit window->tblQC()->cellClicked(1, 1);
    EXPECT_FALSE(dock->isVisible());
    EXPECT_FALSE(toggle->isEnabled());

    // An RDML file: closed after the load; a click on a result opens it.
    loadThroughMenu(kRdml + QStringLiteral("kit_cfx_per_dye.rdml"));
    ASSERT_EQ(window->outcome().LAST_ERROR, 0);
    EXPECT_FALSE(dock->isVisible());
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_FALSE(toggle->isChecked());
    window->resultsArea()->resultsTable()->setCurrentCell(0, 1); // moving with the keys does not open it
    EXPECT_FALSE(dock->isVisible());
    clickResult();
    EXPECT_TRUE(dock->isVisible());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_FALSE(dock->isFloating());
    QCoreApplication::processEvents();
    const QRect buttons = window->entryPanel()->saveBySample()->geometry().united(
        window->entryPanel()->saveTotal()->geometry());
    const QRect onWindow(
        window->entryPanel()->saveBySample()->parentWidget()->mapTo(window.get(), buttons.topLeft()),
        buttons.size());
    EXPECT_FALSE(dock->geometry().intersects(onWindow));

    // Closed with its button: stays closed at the next load of the same file.
    dock->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(dock->isVisible());
    EXPECT_FALSE(toggle->isChecked());
    loadThroughMenu(kRdml + QStringLiteral("kit_cfx_per_dye.rdml"));
    EXPECT_FALSE(dock->isVisible());

    // The menu's toggle; left open, the next file with curves shows it again, also after a
    // restart; a table export hides it.
    toggle->trigger();
    EXPECT_TRUE(dock->isVisible());
    loadThroughMenu(kRdml + QStringLiteral("kit_run.txt"));
    EXPECT_FALSE(dock->isVisible());
    EXPECT_FALSE(toggle->isEnabled());
    window->close();
    freshWindow();
    EXPECT_FALSE(window->resultsArea()->curveDock()->isVisible()) << "no file yet";
    loadThroughMenu(kRdml + QStringLiteral("kit_cfx_per_dye.rdml"));
    EXPECT_TRUE(window->resultsArea()->curveDock()->isVisible());
    EXPECT_TRUE(window->resultsArea()->curvesAction()->isChecked());
}
