// The load command on the window side: the open dialog, a cancel, the emptied fields, the outcome
// in the panes, the QC table and LAST_ERROR, and a dropped file.
#include "window_fixture.h"

#include "core/catalogue.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

namespace tamvero::testing {
namespace {

const QString kFileCheck =
    QStringLiteral("Контроль качества ПЦР не пройден. Убедитесь, что загружен верный файл.");

QString cellText(const QcTableWidget* t, int row, int column) {
    const QTableWidgetItem* item = t->item(row, column);
    return item == nullptr ? QStringLiteral("<no item>") : item->text();
}

QStringList tableTexts(const QcTableWidget* t) {
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r) {
        for (int c = 0; c < t->columnCount(); ++c) {
            out << (t->item(r, c) ? t->item(r, c)->text() : QString());
        }
    }
    return out;
}

TEST_F(WindowTest, OpenDialogAsksForDataFilesInTheLoadFolder) {
    window->loadAction()->trigger(); // cancelled
    ASSERT_EQ(dialogs.openDialogs.size(), 1u);
    EXPECT_EQ(dialogs.openDialogs[0].title, QStringLiteral("Выберите файл"));
    EXPECT_EQ(dialogs.openDialogs[0].filter,
              QStringLiteral("Файлы данных (*.txt *.csv *.rdml *.rdm);;Все файлы (*)"));
    EXPECT_EQ(dialogs.openDialogs[0].dir, QStringLiteral("./"));
}

TEST_F(WindowTest, SuccessfulLoadFillsPanesAndTableAndEmptiesTheFields) {
    fillFields(QStringLiteral("Иванов"), QStringLiteral("2018-10-10"));
    const QString path = fixture(QStringLiteral("passing.txt"));
    loadThroughMenu(path);

    EXPECT_EQ(window->outcome().LAST_ERROR, SUCCESS);
    EXPECT_TRUE(window->entryPanel()->userEntry()->text().isEmpty());
    EXPECT_TRUE(window->entryPanel()->dateEntry()->text().isEmpty());
    const QString samples = window->statusSamplesText()->toPlainText();
    EXPECT_TRUE(samples.startsWith(QStringLiteral("Загружен файл ") + path + QStringLiteral("\n\n")))
        << samples.toStdString();
    EXPECT_TRUE(samples.endsWith(QStringLiteral("Файл данных проанализирован.\n\n")))
        << samples.toStdString();
    EXPECT_TRUE(window->statusQcText()->toPlainText().endsWith(
        QStringLiteral("Контроль качества ПЦР пройден по Мишеням: \"O\", \"EGFR ex19 delX\". \n\n")))
        << window->statusQcText()->toPlainText().toStdString();
    EXPECT_TRUE(window->statusSamplesText()->isReadOnly());
    EXPECT_TRUE(window->statusQcText()->isReadOnly());
    EXPECT_EQ(cellText(window->tblQC(), 1, 1), QStringLiteral("\nКП"));

    // The next open dialog starts in the folder of the file.
    window->loadAction()->trigger();
    EXPECT_EQ(dialogs.openDialogs.back().dir, fixtureDir());
}

TEST_F(WindowTest, CancelledLoadAfterASuccessfulOneChangesNothing) {
    loadPassing();
    fillFields(QStringLiteral("Иванов"), QStringLiteral("2018-10-10"));
    const QString samples = window->statusSamplesText()->toPlainText();
    const QString qc = window->statusQcText()->toPlainText();
    const QStringList table = tableTexts(window->tblQC());

    window->loadAction()->trigger(); // the dialog answers with a cancel
    EXPECT_EQ(dialogs.openDialogs.size(), 2u);
    EXPECT_EQ(window->outcome().LAST_ERROR, SUCCESS);
    EXPECT_EQ(window->statusSamplesText()->toPlainText(), samples);
    EXPECT_EQ(window->statusQcText()->toPlainText(), qc);
    EXPECT_EQ(tableTexts(window->tblQC()), table);
    EXPECT_EQ(window->entryPanel()->userEntry()->text(), QStringLiteral("Иванов"));
    EXPECT_EQ(window->entryPanel()->dateEntry()->text(), QStringLiteral("2018-10-10"));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(WindowTest, FailedLoadsEmptyTheFieldsAndLeaveTheCleanTableAndTheirMessages) {
    struct Case {
        const char* file;
        int lastError;
        QString samplesAfterFileName; // the whole samples pane after the file-name piece
        QString qc;
    };
    const QString labels =
        QStringLiteral("\"Лунка\" (Well), \"Флуорофор\" (Fluorophore/Reporter), \"Имя пробы\" "
                       "(Sample Name), \"Имя мишени\" (Target Name), \"Cq\"/\"Cт\"");
    const Case cases[] = {
        {"no_header.txt", NO_ALL_FIELDS_OR_WRONG_FILE_ERROR,
         QStringLiteral(
             "Неверно экспортированы данные или неверный формат файла. Отсутствуют данные по одному или "
             "нескольким обязательным полям: ") +
             labels + QStringLiteral(" .\n\n"),
         kFileCheck + QStringLiteral("\nПовторите экспорт данных согласно инструкции по применению.\n\n")},
        {"undecodable.txt", NOT_YET_ANALYZED,
         QStringLiteral("Ошибка чтения и/или разбора файла данных.\nНеверный формат файла данных.\n\n"),
         kFileCheck + QStringLiteral("\n\n")},
        {"pko_without_o.txt", NO_PKO_FOR_TARGET_O_ERROR,
         QStringLiteral("Данные о контрольном образце PKO внесены некорректно: внесите названия контрольных "
                        "образцов в ПЦР-файле в поле «Имя пробы» (Sample Name) по Мишени \"\u041E\" согласно "
                        "инструкции по применению.\n\nФайл данных проанализирован.\n\n"),
         QStringLiteral("Контроль качества ПЦР не пройден.\n\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        loadPassing(); // a filled table and panes first, so that the failure has something to clear
        fillFields(QStringLiteral("Иванов"), QStringLiteral("2018-10-10"));
        const QString path = fixture(QString::fromUtf8(c.file));
        loadThroughMenu(path);

        EXPECT_EQ(window->outcome().LAST_ERROR, c.lastError);
        EXPECT_TRUE(window->entryPanel()->userEntry()->text().isEmpty());
        EXPECT_TRUE(window->entryPanel()->dateEntry()->text().isEmpty());
        EXPECT_EQ(window->statusSamplesText()->toPlainText(),
                  QStringLiteral("Загружен файл ") + path + QStringLiteral("\n\n") + c.samplesAfterFileName);
        EXPECT_EQ(window->statusQcText()->toPlainText(), c.qc);
        ASSERT_EQ(window->tblQC()->rowCount(), 3);
        for (int c2 = 1; c2 < 10; ++c2) {
            EXPECT_EQ(cellText(window->tblQC(), 1, c2), QStringLiteral("\n—"));
            EXPECT_EQ(cellText(window->tblQC(), 2, c2), QStringLiteral("—\n"));
        }
        EXPECT_TRUE(window->statusSamplesText()->isReadOnly());
        EXPECT_TRUE(window->statusQcText()->isReadOnly());
        // Even a failed load remembers its folder.
        window->loadAction()->trigger();
        EXPECT_EQ(dialogs.openDialogs.back().dir, fixtureDir());
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

// A chosen file that is not there (or is a folder) is told in a box naming it; no load runs, so
// the panes, the tables and the fields keep the last analysis.
TEST_F(WindowTest, MissingFileIsToldAndTheLastAnalysisStays) {
    const struct {
        QString path;
        QString text;
    } cases[] = {
        {fixture(QStringLiteral("missing.txt")), QStringLiteral("Файл не найден: ") + fixture("missing.txt")},
        {fixtureDir(), QStringLiteral("Это папка, а не файл: ") + fixtureDir()},
        {fixture(QStringLiteral("passing.txt ")),
         QStringLiteral("Файл не найден: «") + fixture(QStringLiteral("passing.txt ")) + QStringLiteral("»")},
    };
    loadPassing();
    fillFields(QStringLiteral("Иванов"), QStringLiteral("2018-10-10"));
    const QString samples = window->statusSamplesText()->toPlainText();
    const QString qc = window->statusQcText()->toPlainText();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        dialogs.boxes.clear();
        loadThroughMenu(c.path);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("critical"));
        EXPECT_EQ(dialogs.boxes[0].text, c.text);
        EXPECT_EQ(window->outcome().LAST_ERROR, SUCCESS);
        EXPECT_EQ(window->statusSamplesText()->toPlainText(), samples);
        EXPECT_EQ(window->statusQcText()->toPlainText(), qc);
        EXPECT_EQ(cellText(window->tblQC(), 1, 1), QStringLiteral("\nКП"));
        EXPECT_EQ(window->entryPanel()->userEntry()->text(), QStringLiteral("Иванов"));
        EXPECT_FALSE(MainWindow::recentFiles().contains(c.path));
    }
}

// A recent file that has gone since: the box offers to take it off the list, and only "Да" does.
TEST_F(WindowTest, GoneRecentFileIsOfferedForRemovalFromTheList) {
    const QString kept = fixture(QStringLiteral("passing.txt"));
    const QString gone = tmp.filePath(QStringLiteral("прогон.txt"));
    ASSERT_TRUE(QFile::copy(kept, gone));
    loadThroughMenu(kept);
    loadThroughMenu(gone);
    ASSERT_EQ(MainWindow::recentFiles(), (QStringList{gone, kept}));
    ASSERT_TRUE(QFile::remove(gone));
    const QString samples = window->statusSamplesText()->toPlainText();

    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        dialogs.boxes.clear();
        dialogs.questionAnswers.push_back(yes);
        QAction* entry = nullptr;
        for (QAction* a : window->recentMenu()->actions()) {
            if (a->data().toString() == gone) {
                entry = a;
            }
        }
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("question"));
        EXPECT_TRUE(dialogs.boxes[0].text.startsWith(QStringLiteral("Файл не найден: ") + gone + u'\n'));
        EXPECT_EQ(window->statusSamplesText()->toPlainText(), samples);
        EXPECT_EQ(MainWindow::recentFiles(), yes ? QStringList{kept} : (QStringList{gone, kept}));
    }
}

// Sends a drag of the given URLs to the window and drops it when the window accepts the drag.
bool dropOnWindow(QWidget* window, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at(window->width() / 2, window->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

TEST_F(WindowTest, DroppedFileLoadsAsIfChosenInTheDialog) {
    fillFields(QStringLiteral("Иванов"), QStringLiteral("2018-10-10"));
    const QString path = fixture(QStringLiteral("passing.txt"));
    ASSERT_TRUE(dropOnWindow(window.get(), {QUrl::fromLocalFile(path)}));

    EXPECT_EQ(window->outcome().LAST_ERROR, SUCCESS);
    EXPECT_TRUE(window->entryPanel()->userEntry()->text().isEmpty());
    EXPECT_TRUE(
        window->statusSamplesText()->toPlainText().startsWith(QStringLiteral("Загружен файл ") + path));
    EXPECT_EQ(cellText(window->tblQC(), 1, 1), QStringLiteral("\nКП"));
    EXPECT_TRUE(dialogs.openDialogs.empty());
    window->loadAction()->trigger();
    ASSERT_EQ(dialogs.openDialogs.size(), 1u);
    EXPECT_EQ(dialogs.openDialogs.back().dir, fixtureDir());
}

TEST_F(WindowTest, DropsThatAreNotOneFileAreRefusedAndChangeNothing) {
    loadPassing();
    const QString samples = window->statusSamplesText()->toPlainText();
    const QString a = fixture(QStringLiteral("passing.txt"));
    const QString b = fixture(QStringLiteral("no_header.txt"));
    EXPECT_FALSE(dropOnWindow(window.get(), {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));
    EXPECT_FALSE(dropOnWindow(window.get(), {QUrl::fromLocalFile(fixtureDir())}));
    EXPECT_FALSE(dropOnWindow(window.get(), {QUrl(QStringLiteral("https://example.org/run.txt"))}));
    EXPECT_EQ(window->outcome().LAST_ERROR, SUCCESS);
    EXPECT_EQ(window->statusSamplesText()->toPlainText(), samples);
}

} // namespace
} // namespace tamvero::testing
