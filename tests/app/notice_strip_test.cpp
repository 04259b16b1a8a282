// The strip above the results: hidden after a clean load, the count of the data notices after a
// damaged one, every text on a click, and messages other parts of the window add to it.
#include "window_fixture.h"

#include <QSplitter>
#include <QTemporaryDir>

namespace tamvero::testing {
namespace {

QString notices(const char* file) {
    return QStringLiteral(TAMVERO_TEST_DATA "/notices/") + QString::fromUtf8(file);
}

// Each damaged file cut from the example: the strip shows how many notices the load raised, and a
// click opens one box with every notice's text, in order; the strip stands above the areas.
TEST_F(WindowTest, DataNoticesShowInTheStripWithTheirCountAndTextsOnClick) {
    struct Case {
        const char* file;
        int count;
        int changing; // of them, those that may change results
    };
    for (const Case& c : {Case{"cut_in_row.txt", 1, 1}, Case{"repeated_wells.txt", 2, 1},
                          Case{"broken_row.txt", 2, 1}, Case{"stray_byte.txt", 1, 1}}) {
        SCOPED_TRACE(c.file);
        loadThroughMenu(notices(c.file));
        ASSERT_EQ(window->outcome().LAST_ERROR, 0);
        ASSERT_EQ(window->outcome().notices.size(), static_cast<std::size_t>(c.count));
        QApplication::processEvents();
        NoticeStrip* strip = window->noticeStrip();
        EXPECT_TRUE(strip->isVisible());
        EXPECT_EQ(strip->text(), strip->fullText()); // the whole line fits the smallest window
        EXPECT_TRUE(strip->text().contains(
            QStringLiteral("Замечания к данным файла: %1, из них могут изменить результаты: %2")
                .arg(c.count)
                .arg(c.changing)))
            << strip->text().toStdString();
        EXPECT_FALSE(strip->text().contains(QStringLiteral("не влия")));
        EXPECT_LE(strip->geometry().bottom(), window->areas()->geometry().top());
        EXPECT_GE(strip->width(), window->areas()->width());

        dialogs.boxes.clear();
        mouseClick(strip, Qt::LeftButton);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("information"));
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Замечания к данным файла"));
        qsizetype at = 0;
        int i = 0;
        for (const DataNotice& n : window->outcome().notices) {
            const qsizetype next = dialogs.boxes[0].text.indexOf(
                (n.may_change_results ? QStringLiteral("%1) (может изменить результаты) %2")
                                      : QStringLiteral("%1) %2"))
                    .arg(++i)
                    .arg(n.text));
            EXPECT_GE(next, at) << dialogs.boxes[0].text.toStdString();
            at = next;
        }
        EXPECT_FALSE(dialogs.boxes[0].text.contains(QStringLiteral("Замечания к данным не меняют")));
        // The notices are the strip's alone: the panes say what they always said.
        for (const DataNotice& n : window->outcome().notices) {
            EXPECT_FALSE(window->statusSamplesText()->toPlainText().contains(n.text));
            EXPECT_FALSE(window->statusQcText()->toPlainText().contains(n.text));
        }
    }
}

// The cut C5 row (the file ends in it) takes ОБР-02's L858R wells away: that cell, and no other, carries a
// warning sign and says why at the head of its tooltip; its mark stays what the analysis gave.
TEST_F(WindowTest, CellsANoticeMayHaveChangedAreMarked) {
    loadThroughMenu(notices("cut_in_row.txt"));
    ASSERT_EQ(window->outcome().LAST_ERROR, 0);
    ResultsTableWidget* table = window->resultsArea()->resultsTable();
    int marked = 0;
    for (int r = 0; r < table->rowCount(); ++r) {
        for (int c = 1; c < table->columnCount(); ++c) {
            const QTableWidgetItem* item = table->item(r, c);
            const QString concern = item->data(NOTICE_CONCERN_ROLE).toString();
            if (concern.isEmpty()) {
                EXPECT_TRUE(item->icon().isNull());
                continue;
            }
            ++marked;
            EXPECT_EQ(table->item(r, 0)->text(), QStringLiteral("ОБР-02"));
            EXPECT_EQ(table->horizontalHeaderItem(c)->toolTip(), QStringLiteral("EGFR ex21 L858R"));
            EXPECT_EQ(concern, QStringLiteral("Этот результат может изменить замечание к данным файла 1."));
            EXPECT_FALSE(item->icon().isNull());
            EXPECT_TRUE(item->toolTip().contains(concern));
            EXPECT_EQ(item->text(), QStringLiteral("—"));
        }
    }
    EXPECT_EQ(marked, 1);
}

// A clean load after a damaged one hides the strip again, and the areas take back exactly the room
// they have in a window that never showed it.
TEST_F(WindowTest, CleanLoadHidesTheStripAndLeavesTheLayoutAsItWas) {
    // Each load of the clean file into a history of its own: a file analysed before is said so.
    QTemporaryDir histories;
    int history = 0;
    auto freshHistory = [&] {
        window->historySide()->setHistoryLocation(
            histories.filePath(QStringLiteral("h%1.sqlite").arg(++history)));
    };
    freshHistory();
    loadPassing();
    QApplication::processEvents();
    loadThroughMenu(notices("ntc_on_l858r.txt"));
    freshHistory();
    loadPassing();
    QApplication::processEvents();
    const QRect areas = window->areas()->geometry();
    const QList<int> sizes = window->areas()->sizes();
    EXPECT_FALSE(window->noticeStrip()->isVisible());

    loadThroughMenu(notices("broken_row.txt"));
    QApplication::processEvents();
    ASSERT_TRUE(window->noticeStrip()->isVisible());
    EXPECT_LT(window->areas()->height(), areas.height());

    freshHistory();
    loadPassing();
    QApplication::processEvents();
    EXPECT_FALSE(window->noticeStrip()->isVisible());
    EXPECT_EQ(window->areas()->geometry(), areas);
    EXPECT_EQ(window->areas()->sizes(), sizes);
    dialogs.boxes.clear();
    window->noticeStrip()->click(); // nothing to tell
    EXPECT_TRUE(dialogs.boxes.empty());
}

// Another part of the window adds a message: it joins the data notices in the strip's line and in
// the box, a long one is cut short in the line but never widens the window, and the next load
// starts afresh.
TEST_F(WindowTest, MessagesAddedToTheStripJoinTheNoticesUntilTheNextLoad) {
    loadPassing();
    NoticeStrip* strip = window->noticeStrip();
    const QString summary = QStringLiteral("Тренд контролей: нарушено правило 1-3s.");
    const QString details = QStringLiteral("PKO, EGFR ex21 L858R: Cq 36,20 дальше трёх SD от среднего.");
    strip->addMessage(summary, details);
    QApplication::processEvents();
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->messageCount(), 1);
    EXPECT_TRUE(strip->text().contains(QStringLiteral("Тренд контролей: нарушено правило 1-3s")));
    EXPECT_FALSE(strip->text().contains(QStringLiteral("Замечания к данным файла")));
    dialogs.boxes.clear();
    mouseClick(strip, Qt::LeftButton);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Замечания"));
    EXPECT_EQ(dialogs.boxes[0].text, details);

    loadThroughMenu(notices("broken_row.txt"));
    EXPECT_EQ(strip->messageCount(), 0);
    QApplication::processEvents();
    const int smallest = window->minimumSizeHint().width();
    EXPECT_LE(smallest, WINDOW_WIDTH);
    strip->addMessage(QStringLiteral("Очень длинное сообщение, ") + QString(300, u'ж'));
    QApplication::processEvents();
    EXPECT_TRUE(strip->text().startsWith(QStringLiteral("⚠ Замечания к данным файла: 2")));
    EXPECT_TRUE(strip->text().endsWith(QStringLiteral("…")));
    EXPECT_EQ(window->minimumSizeHint().width(), smallest);
    dialogs.boxes.clear();
    strip->click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith(QStringLiteral("Замечания к данным файла:\n\n1) ")));
    EXPECT_TRUE(dialogs.boxes[0].text.endsWith(QString(300, u'ж')));

    loadPassing();
    EXPECT_FALSE(strip->isVisible());
    EXPECT_EQ(strip->messageCount(), 0);
}

} // namespace
} // namespace tamvero::testing
