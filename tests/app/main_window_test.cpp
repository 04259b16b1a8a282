// The window as built at start: placement, texts, menu, About, exit, the panes and the buttons.
#include "core/load.h"
#include "window_fixture.h"

#include "app/latin_accelerators.h"
#include "app/results_table.h"
#include "core/program_info.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

namespace tamvero::testing {
namespace {

TEST(WindowPlacement, CentresOnScreenTruncatingTowardZero) {
    struct Case {
        QSize screen;
        QPoint origin;
    };
    const Case cases[] = {
        {{1920, 1080}, {460, 190}}, {{1280, 1024}, {140, 162}},
        {{1366, 768}, {183, 34}},   {{1365, 767}, {182, 33}},
        {{800, 600}, {-100, -50}},  {{999, 699}, {0, 0}}, // half a pixel below zero
        {{801, 601}, {-99, -49}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(centredWindowOrigin(c.screen), c.origin) << c.screen.width() << "x" << c.screen.height();
    }
}

TEST(WindowPlacement, FolderOfChosenPath) {
    EXPECT_EQ(folder_of(QStringLiteral("/home/lab/runs/egfr.txt")), QStringLiteral("/home/lab/runs"));
    EXPECT_EQ(folder_of(QStringLiteral("/egfr.txt")), QStringLiteral("/"));
    EXPECT_EQ(folder_of(QStringLiteral("egfr.txt")), QStringLiteral("./"));
}

TEST_F(WindowTest, StartsCentredWithTitleSizeAndEmptyParts) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ПО Тамверо EGFR"));
    EXPECT_EQ(window->minimumSize(), QSize(1000, 700));
    EXPECT_EQ(window->size(), QSize(1000, 700));
    EXPECT_EQ(window->pos(), centredWindowOrigin(QGuiApplication::primaryScreen()->size()));

    EXPECT_TRUE(window->entryPanel()->userEntry()->text().isEmpty());
    EXPECT_TRUE(window->entryPanel()->dateEntry()->text().isEmpty());
    EXPECT_TRUE(window->statusSamplesText()->toPlainText().isEmpty());
    EXPECT_TRUE(window->statusQcText()->toPlainText().isEmpty());
    EXPECT_TRUE(window->statusSamplesText()->isReadOnly());
    EXPECT_TRUE(window->statusQcText()->isReadOnly());
    EXPECT_EQ(window->tblQC()->rowCount(), 3);
    EXPECT_EQ(window->outcome().LAST_ERROR, NOT_YET_ANALYZED);
}

TEST_F(WindowTest, LabelsAndButtonsCarryTheirTexts) {
    QStringList labels;
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        labels << label->text();
    }
    for (const char* expected :
         {"Оператор : ", "Дата проведения исследования (ГГГГ-ММ-ДД): ",
          "1. Контроль качества ПЦР\n1.1. Анализ данных ПЦР", "1.2. Анализ контрольных образцов",
          "1.3. Результат контроля качества ПЦР", "2. Анализ исследуемых образцов"}) {
        EXPECT_TRUE(labels.contains(QString::fromUtf8(expected))) << expected;
    }
    EXPECT_EQ(window->entryPanel()->saveBySample()->text(), QStringLiteral("Результаты по каждому образцу"));
    EXPECT_EQ(window->entryPanel()->saveTotal()->text(), QStringLiteral("Результаты по всем образцам"));
}

TEST_F(WindowTest, SpareHeightGoesToTheSamplesPaneAndTheResults) {
    QCoreApplication::processEvents();
    window->centralWidget()->layout()->activate();
    // At the smallest size both panes still show a few lines, the samples pane more.
    EXPECT_GE(window->statusSamplesText()->height(), window->statusSamplesText()->heightForLines(5));
    EXPECT_GE(window->statusQcText()->height(), window->statusQcText()->heightForLines(3));
    // Before any results, from a height at which every part has the room it asks for, only the
    // samples pane grows; the QC pane keeps the height of its (empty) text.
    window->resize(1000, 900);
    window->centralWidget()->layout()->activate();
    QCoreApplication::processEvents();
    const QRect samples = window->statusSamplesText()->geometry();
    const QRect qc = window->statusQcText()->geometry();
    const QRect table = window->tblQC()->geometry();
    const QRect button = window->entryPanel()->saveTotal()->geometry();
    EXPECT_EQ(qc.height(), window->statusQcText()->heightForLines(3));
    window->resize(1200, 1100);
    QCoreApplication::processEvents();
    window->centralWidget()->layout()->activate();
    EXPECT_EQ(window->statusSamplesText()->height(), samples.height() + 200);
    EXPECT_EQ(window->statusQcText()->height(), qc.height());
    EXPECT_EQ(window->tblQC()->height(), table.height());
    EXPECT_EQ(window->entryPanel()->saveTotal()->height(), button.height());
    // Every part follows the width; the two buttons share it equally.
    EXPECT_EQ(window->statusQcText()->width(), qc.width() + 200);
    EXPECT_EQ(window->tblQC()->width(), table.width() + 200);
    EXPECT_EQ(window->entryPanel()->saveBySample()->width(), window->entryPanel()->saveTotal()->width());
    EXPECT_EQ(window->tblQC()->columnWidth(2), 75);

    // After a load the results take the height of every row, the QC pane that of its text, and
    // the samples pane the rest.
    window->resize(1000, 900);
    loadThroughMenu(QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt"));
    ASSERT_EQ(window->outcome().LAST_ERROR, 0);
    QCoreApplication::processEvents();
    ResultsTableWidget* results = window->resultsArea()->resultsTable();
    ASSERT_EQ(results->rowCount(), 12);
    EXPECT_EQ(results->verticalScrollBar()->maximum(), 0) << "every sample shows";
    EXPECT_EQ(window->statusQcText()->verticalScrollBar()->maximum(), 0) << "the QC pane fits its text";
    EXPECT_LE(window->statusQcText()->height(), window->statusQcText()->heightForLines(6));
    EXPECT_GE(window->statusSamplesText()->height(), window->statusSamplesText()->heightForLines(5));
}

// A window wide enough for both tables in full puts the results beside the quality control: at
// 1366 x 768 every sample of the example and every message of the samples pane show.
TEST_F(WindowTest, WideWindowShowsEverySampleAndEveryMessage) {
    window->resize(1366, 768);
    loadThroughMenu(QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt"));
    ASSERT_EQ(window->outcome().LAST_ERROR, 0);
    QCoreApplication::processEvents();
    window->centralWidget()->layout()->activate();
    EXPECT_EQ(window->areas()->orientation(), Qt::Horizontal);
    ResultsTableWidget* results = window->resultsArea()->resultsTable();
    ASSERT_EQ(results->rowCount(), 12);
    EXPECT_EQ(results->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(window->statusSamplesText()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(window->statusQcText()->verticalScrollBar()->maximum(), 0);
    // The QC table shows every column, and nothing overlaps the buttons.
    int columns = 0;
    for (int c = 0; c < window->tblQC()->columnCount(); ++c) {
        columns += window->tblQC()->columnWidth(c);
    }
    EXPECT_GE(window->tblQC()->viewport()->width(), columns);
    const QWidget* frame = window->centralWidget();
    const int buttonsTop = window->entryPanel()->saveTotal()->mapTo(frame, QPoint(0, 0)).y();
    for (const QWidget* part : std::initializer_list<const QWidget*>{
             results, window->resultsArea()->resultsLegend(), window->statusQcText()}) {
        EXPECT_LE(part->mapTo(frame, QPoint(0, part->height())).y(), buttonsTop)
            << part->objectName().toStdString();
    }
    // Narrowed again: one column.
    window->resize(1000, 768);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->areas()->orientation(), Qt::Vertical);
}

TEST_F(WindowTest, GapsAroundTheParts) {
    window->centralWidget()->layout()->activate();
    const int frameWidth = window->centralWidget()->width();
    for (QWidget* part : std::initializer_list<QWidget*>{window->statusSamplesText(), window->tblQC(),
                                                         window->statusQcText()}) {
        const QRect at(part->mapTo(window->centralWidget(), QPoint(0, 0)), part->size());
        EXPECT_EQ(at.x(), 10) << part->objectName().toStdString();
        EXPECT_EQ(frameWidth - at.right() - 1, 10) << part->objectName().toStdString();
    }
    EXPECT_EQ(window->entryPanel()->saveBySample()->x(), 10);
    EXPECT_EQ(window->entryPanel()->saveTotal()->x() -
                  window->entryPanel()->saveBySample()->geometry().right() - 1,
              20);
    EXPECT_EQ(window->centralWidget()->height() - window->entryPanel()->saveTotal()->geometry().bottom() - 1,
              10);
}

TEST_F(WindowTest, PanesUseHelveticaTenAndAskForEightAndTwelveLines) {
    for (StatusPane* pane : {window->statusSamplesText(), window->statusQcText()}) {
        EXPECT_EQ(pane->font().family(), QStringLiteral("helvetica"));
        EXPECT_EQ(pane->font().pointSize(), 10);
        EXPECT_FALSE(pane->font().bold());
        EXPECT_FALSE(pane->font().italic());
        EXPECT_EQ(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(pane->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    }
    const int line = window->statusQcText()->fontMetrics().lineSpacing();
    EXPECT_EQ(window->statusQcText()->sizeHint().height() - window->statusSamplesText()->sizeHint().height(),
              4 * line);
}

TEST_F(WindowTest, LongLinesWrapAndALongPathIsNotCutOff) {
    StatusPane* pane = window->statusSamplesText();
    pane->appendKeepingView(QStringLiteral("Загружен файл /") + QString(300, u'a') + QStringLiteral("\n\n"));
    pane->appendKeepingView(QStringLiteral("слово ").repeated(100) + QStringLiteral("\n\n"));
    QCoreApplication::processEvents();
    const QTextBlock path = pane->document()->firstBlock();
    const QTextBlock words = path.next().next();
    ASSERT_NE(path.layout(), nullptr);
    EXPECT_GT(path.layout()->lineCount(), 1);
    for (int i = 0; i < path.layout()->lineCount(); ++i) {
        EXPECT_LE(path.layout()->lineAt(i).naturalTextWidth(), pane->viewport()->width()) << "line " << i;
    }
    EXPECT_GT(words.layout()->lineCount(), 1);
    // Lines of words break between words.
    for (int i = 0; i + 1 < words.layout()->lineCount(); ++i) {
        const QTextLine line = words.layout()->lineAt(i);
        EXPECT_EQ(words.text().at(line.textStart() + line.textLength() - 1), u' ');
    }
}

TEST_F(WindowTest, AppendingDoesNotMoveTheView) {
    StatusPane* pane = window->statusSamplesText();
    for (int i = 0; i < 200; ++i) {
        pane->appendKeepingView(QStringLiteral("Строка %1\n\n").arg(i));
    }
    QScrollBar* bar = pane->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);

    bar->setValue(bar->maximum() / 2);
    const int middle = bar->value();
    pane->appendKeepingView(QStringLiteral("Ещё одна строка\n\n"));
    EXPECT_EQ(bar->value(), middle);

    bar->setValue(bar->maximum());
    const int bottom = bar->value();
    for (int i = 0; i < 20; ++i) {
        pane->appendKeepingView(QStringLiteral("Хвост %1\n\n").arg(i));
    }
    EXPECT_EQ(bar->value(), bottom);
    EXPECT_GT(bar->maximum(), bottom);
}

TEST_F(WindowTest, PanesRefuseTyping) {
    loadPassing();
    StatusPane* pane = window->statusSamplesText();
    const QString before = pane->toPlainText();
    EXPECT_TRUE(pane->isReadOnly());
    EXPECT_TRUE(window->statusQcText()->isReadOnly());
    pane->setFocus();
    keyClick(pane, Qt::Key_A, QStringLiteral("a"));
    keyClick(pane, Qt::Key_V, QStringLiteral("v"));
    EXPECT_EQ(pane->toPlainText(), before);
}

TEST_F(WindowTest, MenusHoldTheCommandsWithShortcutsAndAccelerators) {
    const QList<QAction*> menus = window->menuBar()->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("&Файл"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("&Вид"));
    EXPECT_EQ(menus[2]->text(), QStringLiteral("&Справка"));
    // The curves: a toggle, on only for a file with curves.
    EXPECT_EQ(window->resultsArea()->curvesAction()->text(), QStringLiteral("&Кривые"));
    EXPECT_EQ(window->resultsArea()->curvesAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));
    EXPECT_TRUE(menus[1]->menu()->actions().contains(window->resultsArea()->curvesAction()));
    EXPECT_TRUE(window->resultsArea()->curvesAction()->isCheckable());
    EXPECT_FALSE(window->resultsArea()->curvesAction()->isEnabled());
    struct Case {
        QAction* action;
        const char* text;
        QKeySequence shortcut;
        QMenu* menu;
    };
    const Case cases[] = {
        {window->loadAction(), "&Загрузить данные", QKeySequence(Qt::CTRL | Qt::Key_O), menus[0]->menu()},
        {window->exitAction(), "&Выход", QKeySequence(Qt::CTRL | Qt::Key_Q), menus[0]->menu()},
        {window->aboutAction(), "&О программе", QKeySequence(Qt::Key_F1), menus[2]->menu()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.action->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(c.action->shortcut(), c.shortcut);
        EXPECT_TRUE(c.menu->actions().contains(c.action));
        EXPECT_TRUE(c.action->isEnabled());
    }
    // The recent files come right under the load command.
    const QList<QAction*> file = menus[0]->menu()->actions();
    ASSERT_GE(file.size(), 2);
    EXPECT_EQ(file[0], window->loadAction());
    EXPECT_EQ(file[1]->menu(), window->recentMenu());
    EXPECT_EQ(file[1]->text(), QStringLiteral("&Недавние файлы"));
}

// The accelerators answer in the Latin layout too: the letter of the same sound.
TEST_F(WindowTest, AcceleratorsWorkWithTheLatinLetterToo) {
    const struct {
        const char* text;
        char latin;
    } letters[] = {{"&Файл", 'F'},    {"&Вид", 'V'},
                   {"&Справка", 'S'}, {"&Загрузить данные", 'Z'},
                   {"&История", 'I'}, {"&Экспорт для ЛИС…", 'E'},
                   {"1&0 x", 0},      {"a && b", 0}};
    for (const auto& l : letters) {
        SCOPED_TRACE(l.text);
        EXPECT_EQ(latinAccelerator(acceleratorOf(QString::fromUtf8(l.text))), QChar(l.latin));
    }
    // Alt+F opens "Файл"; Z in it picks "Загрузить данные".
    QApplication::setActiveWindow(window.get());
    window->activateWindow();
    QTest::keyClick(window.get(), Qt::Key_F, Qt::AltModifier);
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->fileMenu()->isVisible());
    QTest::keyClick(window->fileMenu(), Qt::Key_Z);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.openDialogs.size(), 1u);
    EXPECT_FALSE(window->fileMenu()->isVisible());
}

// The first start places the window as always; every later start finds it where it was left:
// place, size, maximised state and the borders between the areas.
TEST_F(WindowTest, LaterStartsRestoreTheGeometryTheSplitterAndTheMaximisedState) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QPoint firstPlace = centredWindowOrigin(screen->size());
    EXPECT_EQ(window->pos(), firstPlace);
    EXPECT_EQ(window->size(), QSize(1000, 700));

    // Wide enough for the results beside the quality control; the user moves that border.
    const QRect moved(20, 30, 1400, 760);
    window->setGeometry(moved);
    QCoreApplication::processEvents();
    window->centralWidget()->layout()->activate();
    ASSERT_EQ(window->areas()->orientation(), Qt::Horizontal);
    QList<int> outer = window->areas()->sizes();
    ASSERT_EQ(outer.size(), 2);
    outer[0] += 40;
    outer[1] -= 40;
    window->areas()->setSizes(outer);
    outer = window->areas()->sizes();
    window->close();

    freshWindow();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->geometry(), moved);
    EXPECT_FALSE(window->isMaximized());
    window->centralWidget()->layout()->activate();
    EXPECT_EQ(window->areas()->sizes(), outer);

    // Maximised: it opens maximised, and leaving that state finds the size it had before.
    window->showMaximized();
    QCoreApplication::processEvents();
    window->close();
    freshWindow();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isMaximized());
    window->showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->geometry(), moved);

    // A place on a screen that is gone: the first start's place.
    QSettings().setValue(QStringLiteral("window/geometry"), QRect(9000, 9000, 1000, 700));
    QSettings().setValue(QStringLiteral("window/maximized"), false);
    freshWindow();
    EXPECT_EQ(window->pos(), firstPlace);
    EXPECT_EQ(window->size(), QSize(1000, 700));
}

TEST_F(WindowTest, AboutShowsTitleVersionAndNotice) {
    window->aboutAction()->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("information"));
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("О программе"));
    const QStringList lines = dialogs.boxes[0].text.split(u'\n');
    ASSERT_EQ(lines.size(), 5); // four lines, each followed by a line break
    EXPECT_EQ(lines[0], QStringLiteral("ПО Тамверо EGFR"));
    EXPECT_EQ(lines[1], QStringLiteral("Версия 1.0 от 2018-10-10"));
    EXPECT_FALSE(lines[2].isEmpty());
    // The build, as the protocols' footer names it.
    EXPECT_EQ(lines[3], program_identity());
    EXPECT_TRUE(lines[3].contains(QStringLiteral("(") + program_revision() + QStringLiteral(")")));
    EXPECT_TRUE(lines[4].isEmpty());
}

TEST_F(WindowTest, ExitClosesWithoutAQuestionAfterAnUnsavedAnalysis) {
    loadPassing();
    ASSERT_TRUE(window->isVisible());
    window->exitAction()->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(dialogs.saveDialogs.empty());
}

TEST_F(WindowTest, ButtonsRunOnLeftReleaseOrOnTheirKeysAndNeverOnOtherInput) {
    for (ReleaseButton* button : {window->entryPanel()->saveBySample(), window->entryPanel()->saveTotal()}) {
        dialogs.boxes.clear();
        mouseClick(button, Qt::RightButton);
        keyClick(button, Qt::Key_A, QStringLiteral("a"));
        keyClick(button, Qt::Key_Space, QStringLiteral(" "), Qt::ControlModifier);
        EXPECT_TRUE(dialogs.boxes.empty());

        mousePress(button, Qt::LeftButton);
        EXPECT_TRUE(dialogs.boxes.empty()); // the press alone does nothing
        mouseRelease(button, Qt::LeftButton);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Сохранить результаты"));

        // Space, Return and Enter run the command when released, once per press.
        for (int key : {int(Qt::Key_Space), int(Qt::Key_Return), int(Qt::Key_Enter)}) {
            dialogs.boxes.clear();
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(button, &press);
            EXPECT_TRUE(dialogs.boxes.empty()) << key;
            EXPECT_TRUE(button->isDown());
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QApplication::sendEvent(button, &release);
            EXPECT_EQ(dialogs.boxes.size(), 1u) << key;
            EXPECT_FALSE(button->isDown());
        }
    }
}

} // namespace
} // namespace tamvero::testing

namespace tamvero::testing {
namespace {

// Beside each other, the border between the quality control and the results stays where the
// user put it when the next file is loaded.
TEST_F(WindowTest, TheBorderBesideTheResultsStaysBetweenLoads) {
    window->resize(1920, 1080);
    loadThroughMenu(QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt"));
    for (int i = 0; i < 3; ++i) {
        window->centralWidget()->layout()->activate();
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(window->areas()->orientation(), Qt::Horizontal);
    const QList<int> placed = window->areas()->sizes();
    const QList<int> moved = {placed[0] - 150, placed[1] + 150};
    window->areas()->setSizes(moved);
    for (const QString& file :
         {fixture(QStringLiteral("marks.txt")), fixture(QStringLiteral("passing.txt"))}) {
        loadThroughMenu(file);
        QCoreApplication::processEvents();
        EXPECT_EQ(window->areas()->sizes(), moved) << file.toStdString();
    }
}

} // namespace
} // namespace tamvero::testing
