// Every window on a small screen (1000 x 700, a lab's old monitor or a netbook): nothing asks for
// more room than the screen has, every button can be reached, the status bar shows, the labels
// stand apart and the choices read in full.
#include "app/history_dialog.h"
#include "app/trend_dialog.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyleOptionComboBox>

namespace tamvero::testing {
namespace {

const QSize SMALL_SCREEN(1000, 700);

void settle(QWidget* window) {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        if (window->layout() != nullptr) {
            window->layout()->activate();
        }
    }
}

// The window at the size of the screen keeps that size, and every push button it shows lies
// inside it, whole and not hidden by a scrolled area.
void expectUsableOnScreen(QWidget* window, const QSize& screen) {
    window->move(0, 0);
    window->resize(screen);
    settle(window);
    EXPECT_LE(window->width(), screen.width()) << window->windowTitle().toStdString();
    EXPECT_LE(window->height(), screen.height()) << window->windowTitle().toStdString();
    const QRect screenRect(QPoint(0, 0), screen);
    int shown = 0;
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(window) || button->window() != window) {
            continue;
        }
        ++shown;
        const QRect at(button->mapTo(window, QPoint(0, 0)), button->size());
        EXPECT_TRUE(screenRect.contains(at)) << button->text().toStdString() << " at " << at.x() << ','
                                             << at.y() << ' ' << at.width() << 'x' << at.height();
        EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect())
            << button->text().toStdString() << " is partly hidden";
    }
    EXPECT_GT(shown, 0) << "no button to reach";
}

// The rows of a table that show whole in its viewport.
int wholeRows(const QTableView* table) {
    int rows = 0;
    const QRect viewport = table->viewport()->rect();
    for (int r = 0; r < table->model()->rowCount(); ++r) {
        const QRect row = table->visualRect(table->model()->index(r, 0));
        rows += viewport.contains(row) ? 1 : 0;
    }
    return rows;
}

// Every entry of a combo box fits its text field without elision.
void expectEntriesInFull(const QComboBox* box) {
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    const int room =
        box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box).width();
    for (int i = 0; i < box->count(); ++i) {
        EXPECT_LE(box->fontMetrics().horizontalAdvance(box->itemText(i)), room)
            << box->objectName().toStdString() << ": " << box->itemText(i).toStdString();
    }
}

// The parts of a splitter (areas and handles) lie side by side inside it, none over another.
void expectApart(const QSplitter* splitter) {
    std::vector<std::pair<QRect, QString>> parts;
    for (int i = 0; i < splitter->count(); ++i) {
        parts.emplace_back(splitter->widget(i)->geometry(), QStringLiteral("area %1").arg(i));
        if (i > 0) {
            parts.emplace_back(splitter->handle(i)->geometry(), QStringLiteral("handle %1").arg(i));
        }
    }
    for (std::size_t a = 0; a < parts.size(); ++a) {
        EXPECT_TRUE(splitter->rect().contains(parts[a].first))
            << splitter->objectName().toStdString() << ' ' << parts[a].second.toStdString();
        for (std::size_t b = a + 1; b < parts.size(); ++b) {
            EXPECT_FALSE(parts[a].first.intersects(parts[b].first))
                << splitter->objectName().toStdString() << ": " << parts[a].second.toStdString() << " and "
                << parts[b].second.toStdString();
        }
    }
}

TEST_F(WindowTest, MainWindowAtItsSmallestShowsTheStatusBarSixResultRowsAndApartLabels) {
    // The example's twelve samples; a run with a data notice, whose strip takes a line above.
    for (const QString& file : {QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt"),
                                fixture(QStringLiteral("marks.txt"))}) {
        SCOPED_TRACE(file.toStdString());
        loadThroughMenu(file);
        ASSERT_EQ(window->outcome().LAST_ERROR, 0);
        expectUsableOnScreen(window.get(), SMALL_SCREEN);
        EXPECT_EQ(window->size(), SMALL_SCREEN);

        QStatusBar* bar = window->statusBar();
        EXPECT_TRUE(bar->isVisible());
        EXPECT_TRUE(QRect(QPoint(0, 0), SMALL_SCREEN)
                        .contains(QRect(bar->mapTo(window.get(), QPoint(0, 0)), bar->size())));
        EXPECT_GE(bar->height(), bar->fontMetrics().height());

        const ResultsTableWidget* results = window->resultsArea()->resultsTable();
        EXPECT_GE(wholeRows(results), std::min(results->rowCount(), 6));

        expectApart(window->areas());
        for (const QSplitter* splitter : window->areas()->findChildren<QSplitter*>()) {
            expectApart(splitter);
        }
        // Each area's heading shows whole, clear of the part below it.
        QWidget* frame = window->centralWidget();
        for (QLabel* label : window->areas()->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(frame) || label == window->resultsArea()->resultsLegend()) {
                continue;
            }
            EXPECT_EQ(label->visibleRegion().boundingRect(), label->rect()) << label->text().toStdString();
            for (QWidget* part :
                 {static_cast<QWidget*>(window->statusSamplesText()), static_cast<QWidget*>(window->tblQC()),
                  static_cast<QWidget*>(window->statusQcText()),
                  static_cast<QWidget*>(window->resultsArea()->resultsTable())}) {
                EXPECT_FALSE(QRect(label->mapTo(frame, QPoint(0, 0)), label->size())
                                 .intersects(QRect(part->mapTo(frame, QPoint(0, 0)), part->size())))
                    << label->text().toStdString() << " overlaps " << part->objectName().toStdString();
            }
        }
    }
}

TEST_F(WindowTest, HistoryListAndRecordFitASmallScreen) {
    loadThroughMenu(QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt"));
    waitForHistory();
    HistoryDialog* list = window->historySide()->showHistory();
    ASSERT_NE(list, nullptr);
    expectUsableOnScreen(list, SMALL_SCREEN);
    ASSERT_GE(list->list()->rowCount(), 1);
    HistoryRecordView* view = list->openRow(0);
    ASSERT_NE(view, nullptr);
    expectUsableOnScreen(view, SMALL_SCREEN);
    // The record's parts scroll rather than shrink to nothing: the results keep their rows.
    EXPECT_GE(wholeRows(view->results()), 6);
    view->close();
}

TEST_F(WindowTest, TrendWindowFitsASmallScreenWithItsChoicesInFull) {
    loadThroughMenu(QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt"));
    waitForHistory();
    TrendDialog* trend = window->historySide()->showTrend();
    ASSERT_NE(trend, nullptr);
    QElapsedTimer waited;
    waited.start();
    while (trend->reading() && waited.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ASSERT_FALSE(trend->reading());
    ASSERT_GT(trend->targetBox()->count(), 0) << trend->message()->text().toStdString();
    expectUsableOnScreen(trend, SMALL_SCREEN);
    for (const QComboBox* box :
         {trend->targetBox(), trend->seriesBox(), trend->shownPick(), trend->baselinePick()}) {
        expectEntriesInFull(box);
    }
    // With the most fields: the days shown and the baseline's days picked.
    trend->shownPick()->setCurrentIndex(trend->shownPick()->findData(int(TrendDialog::ShownPick::Period)));
    trend->baselinePick()->setCurrentIndex(
        trend->baselinePick()->findData(int(TrendDialog::BaselinePick::Period)));
    waited.restart();
    while (trend->reading() && waited.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ASSERT_TRUE(trend->shownFrom()->isVisibleTo(trend));
    expectUsableOnScreen(trend, SMALL_SCREEN);
}

} // namespace
} // namespace tamvero::testing
