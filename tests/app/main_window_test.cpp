// The window as built at start: placement, texts, menu, About, exit, the panes and the buttons.
#include "core/load.h"
#include "window_fixture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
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

    EXPECT_TRUE(window->userEntry()->text().isEmpty());
    EXPECT_TRUE(window->dateEntry()->text().isEmpty());
    EXPECT_TRUE(window->statusSamplesText()->toPlainText().isEmpty());
    EXPECT_TRUE(window->statusQcText()->toPlainText().isEmpty());
    EXPECT_TRUE(window->statusSamplesText()->isReadOnly());
    EXPECT_TRUE(window->statusQcText()->isReadOnly());
    EXPECT_EQ(window->tblQC()->rowCount(), 3);
    EXPECT_EQ(window->runState().LAST_ERROR, NOT_YET_ANALYZED);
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
    EXPECT_EQ(window->saveBySample()->text(), QStringLiteral("Результаты по каждому образцу"));
    EXPECT_EQ(window->saveTotal()->text(), QStringLiteral("Результаты по всем образцам"));
}

TEST_F(WindowTest, OnlyTheSamplesPaneGrowsWithTheWindow) {
    QCoreApplication::processEvents();
    window->centralWidget()->layout()->activate();
    // At the smallest size the samples pane still shows its eight lines.
    EXPECT_GE(window->statusSamplesText()->height(), window->statusSamplesText()->sizeHint().height());
    // From a height at which every part has the height it asks for, only the samples pane grows.
    window->resize(1000, 900);
    window->centralWidget()->layout()->activate();
    EXPECT_EQ(window->statusQcText()->height(), window->statusQcText()->sizeHint().height());
    const QRect samples = window->statusSamplesText()->geometry();
    const QRect qc = window->statusQcText()->geometry();
    const QRect table = window->tblQC()->geometry();
    const QRect button = window->saveTotal()->geometry();
    window->resize(1300, 1100);
    QCoreApplication::processEvents();
    window->centralWidget()->layout()->activate();

    EXPECT_EQ(window->statusSamplesText()->height(), samples.height() + 200);
    EXPECT_EQ(window->statusQcText()->height(), qc.height());
    EXPECT_EQ(window->tblQC()->height(), table.height());
    EXPECT_EQ(window->saveTotal()->height(), button.height());
    // Every part follows the width; the two buttons share it equally.
    EXPECT_EQ(window->statusQcText()->width(), qc.width() + 300);
    EXPECT_EQ(window->tblQC()->width(), table.width() + 300);
    EXPECT_EQ(window->saveBySample()->width(), window->saveTotal()->width());
    EXPECT_EQ(window->tblQC()->columnWidth(2), 75);
}

TEST_F(WindowTest, GapsAroundTheParts) {
    window->centralWidget()->layout()->activate();
    const int frameWidth = window->centralWidget()->width();
    for (QWidget* part : std::initializer_list<QWidget*>{window->statusSamplesText(), window->tblQC(),
                                                         window->statusQcText()}) {
        EXPECT_EQ(part->x(), 10) << part->objectName().toStdString();
        EXPECT_EQ(frameWidth - part->geometry().right() - 1, 10) << part->objectName().toStdString();
    }
    EXPECT_EQ(window->saveBySample()->x(), 10);
    EXPECT_EQ(window->saveTotal()->x() - window->saveBySample()->geometry().right() - 1, 20);
    EXPECT_EQ(window->centralWidget()->height() - window->saveTotal()->geometry().bottom() - 1, 10);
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

TEST_F(WindowTest, MenuHoldsThreeDirectCommandsWithoutShortcuts) {
    // The three commands in their order; "История" (the analysis history) stands after the load
    // and "Экспорт для ЛИС…" after it.
    const QList<QAction*> actions = window->menuBar()->actions();
    ASSERT_EQ(actions.size(), 5);
    const QStringList texts = {QStringLiteral("Загрузить данные"), QStringLiteral("История"),
                               QStringLiteral("Экспорт для ЛИС…"), QStringLiteral("О программе"),
                               QStringLiteral("Выход")};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(actions[i]->text(), texts[i]);
        EXPECT_EQ(actions[i]->menu(), nullptr);
        EXPECT_TRUE(actions[i]->shortcut().isEmpty());
        EXPECT_TRUE(actions[i]->isEnabled());
    }
}

TEST_F(WindowTest, AboutShowsTitleVersionAndNotice) {
    window->aboutAction()->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("information"));
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("О программе"));
    const QStringList lines = dialogs.boxes[0].text.split(u'\n');
    ASSERT_EQ(lines.size(), 4); // three lines, each followed by a line break
    EXPECT_EQ(lines[0], QStringLiteral("ПО Тамверо EGFR"));
    EXPECT_EQ(lines[1], QStringLiteral("Версия 1.0 от 2018-10-10"));
    EXPECT_FALSE(lines[2].isEmpty());
    EXPECT_TRUE(lines[3].isEmpty());
}

TEST_F(WindowTest, ExitClosesWithoutAQuestionAfterAnUnsavedAnalysis) {
    loadPassing();
    ASSERT_TRUE(window->isVisible());
    window->exitAction()->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(dialogs.saveDialogs.empty());
}

TEST_F(WindowTest, ButtonsRunOnLeftReleaseOnly) {
    for (ReleaseButton* button : {window->saveBySample(), window->saveTotal()}) {
        dialogs.boxes.clear();
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
        keyClick(button, Qt::Key_Space, QStringLiteral(" "));
        keyClick(button, Qt::Key_Return);
        mouseClick(button, Qt::RightButton);
        EXPECT_TRUE(dialogs.boxes.empty());

        mousePress(button, Qt::LeftButton);
        EXPECT_TRUE(dialogs.boxes.empty()); // the press alone does nothing
        mouseRelease(button, Qt::LeftButton);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Сохранить результаты"));
    }
}

} // namespace
} // namespace tamvero::testing
