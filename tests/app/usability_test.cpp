// Working as users do: the file named at start, the keyboard (Tab order, save buttons), recent
// files, the operator names offered, the calendar, the suggested protocol names, the window
// title, Qt's own texts in Russian, a private runtime folder, and no Qt warnings on the way.
#include "app/startup.h"
#include "window_fixture.h"

#include <QAbstractButton>

#include <QCalendarWidget>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStatusBar>
#include <QStringListModel>
#include <QTableView>
#include <QTranslator>

namespace tamvero::testing {
namespace {

TEST(StartArguments, FileHelpVersionAndUsageErrors) {
    struct Case {
        QStringList args;
        QString file;
        bool help;
        bool version;
        bool error;
        QString history = {};
    };
    const QString prog = QStringLiteral("tamvero-egfr");
    const Case cases[] = {
        {{prog}, {}, false, false, false},
        {{prog, QStringLiteral("run.txt")}, QStringLiteral("run.txt"), false, false, false},
        {{prog, QStringLiteral("--"), QStringLiteral("-odd.txt")},
         QStringLiteral("-odd.txt"),
         false,
         false,
         false},
        {{prog, QStringLiteral("-")}, QStringLiteral("-"), false, false, false},
        {{prog, QStringLiteral("--help")}, {}, true, false, false},
        {{prog, QStringLiteral("-h")}, {}, true, false, false},
        {{prog, QStringLiteral("--version")}, {}, false, true, false},
        {{prog, QStringLiteral("-j")}, {}, false, false, true},
        {{prog, QStringLiteral("--json"), QStringLiteral("run.txt")}, {}, false, false, true},
        {{prog, QStringLiteral("a.txt"), QStringLiteral("b.txt")}, {}, false, false, true},
        // Where this run records, as the command line program takes it.
        {{prog, QStringLiteral("--history"), QStringLiteral("/tmp/h.sqlite"), QStringLiteral("run.txt")},
         QStringLiteral("run.txt"),
         false,
         false,
         false,
         QStringLiteral("/tmp/h.sqlite")},
        {{prog, QStringLiteral("--history"), QStringLiteral("postgresql://lab@db/egfr")},
         {},
         false,
         false,
         false,
         QStringLiteral("postgresql://lab@db/egfr")},
        {{prog, QStringLiteral("--history")}, {}, false, false, true},
        {{prog, QStringLiteral("--history"), QStringLiteral("postgresql://lab:secret@db/egfr")},
         {},
         false,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const StartRequest r = parseStartArguments(c.args);
        EXPECT_EQ(r.error.isEmpty(), !c.error) << r.error.toStdString();
        if (!c.error) {
            EXPECT_EQ(r.file, c.file);
            EXPECT_EQ(r.help, c.help);
            EXPECT_EQ(r.version, c.version);
            EXPECT_EQ(r.history, c.history);
        }
    }
}

TEST_F(WindowTest, FileNamedAtStartLoadsAsTheMenuDoes) {
    loadPassing();
    const QString samples = window->statusSamplesText()->toPlainText();
    const QString qc = window->statusQcText()->toPlainText();
    const int rows = window->resultsArea()->resultsTable()->rowCount();

    freshWindow();
    // A relative name, as typed in a shell, loads as the full path the open dialog would give.
    const QString relative = QDir::current().relativeFilePath(fixture(QStringLiteral("passing.txt")));
    const StartRequest request = parseStartArguments({QStringLiteral("tamvero-egfr"), relative});
    ASSERT_TRUE(request.error.isEmpty());
    openAtStart(*window, request);
    EXPECT_EQ(window->outcome().LAST_ERROR, 0);
    EXPECT_EQ(window->statusSamplesText()->toPlainText(), samples);
    EXPECT_EQ(window->statusQcText()->toPlainText(), qc);
    EXPECT_EQ(window->resultsArea()->resultsTable()->rowCount(), rows);
    EXPECT_EQ(window->memory().load_dir, fixtureDir());
    EXPECT_TRUE(dialogs.openDialogs.empty());
}

TEST_F(WindowTest, TitleNamesTheLoadedFile) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ПО Тамверо EGFR"));
    loadPassing();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ПО Тамверо EGFR — passing.txt"));
    loadThroughMenu(fixture(QStringLiteral("no_header.txt")));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ПО Тамверо EGFR — no_header.txt"));
}

TEST_F(WindowTest, TabGoesFromOperatorToDateAndLotToBothSaveButtons) {
    window->activateWindow();
    QApplication::processEvents();
    window->entryPanel()->userEntry()->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), window->entryPanel()->userEntry());
    const QWidget* expected[] = {window->entryPanel()->dateEntry(), window->entryPanel()->lotEntry(),
                                 window->entryPanel()->saveBySample(), window->entryPanel()->saveTotal()};
    for (const QWidget* next : expected) {
        keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    // Shift+Tab walks back.
    keyClick(QApplication::focusWidget(), Qt::Key_Backtab, QString(), Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), window->entryPanel()->saveBySample());
}

// Every Tab stop shows where the focus is: the fields and buttons draw it, the results table has
// a current cell; an empty results table and the chart's drawing area are no stops.
TEST_F(WindowTest, EveryTabStopShowsItsFocus) {
    window->activateWindow();
    QApplication::processEvents();
    auto walk = [this] {
        std::vector<QWidget*> stops;
        window->entryPanel()->userEntry()->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 12; ++i) {
            keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* at = QApplication::focusWidget();
            if (at == window->entryPanel()->userEntry()) {
                break;
            }
            stops.push_back(at);
        }
        return stops;
    };
    const std::vector<QWidget*> before = walk();
    EXPECT_EQ(before, (std::vector<QWidget*>{
                          window->entryPanel()->dateEntry(), window->entryPanel()->lotEntry(),
                          window->entryPanel()->saveBySample(), window->entryPanel()->saveTotal()}));

    loadThroughMenu(QStringLiteral(TAMVERO_TEST_DATA "/rdml/kit_cfx_per_dye.rdml"));
    ASSERT_EQ(window->outcome().LAST_ERROR, 0);
    emit window->resultsArea()->resultsTable()->cellClicked(0, 1); // the curves dock opens
    QApplication::processEvents();
    const std::vector<QWidget*> after = walk();
    ASSERT_GE(after.size(), 5u);
    EXPECT_EQ(after[4], window->resultsArea()->resultsTable());
    EXPECT_TRUE(window->resultsArea()->resultsTable()->currentIndex().isValid());
    for (std::size_t i = 5; i < after.size(); ++i) {
        // Beyond the table only the chart's own controls (its log-scale box), never its drawing.
        EXPECT_TRUE(qobject_cast<QAbstractButton*>(after[i]) != nullptr)
            << after[i]->metaObject()->className() << " " << after[i]->objectName().toStdString();
    }
}

TEST_F(WindowTest, KeyboardSaveWritesTheProtocolUnderTheSuggestedName) {
    loadPassing();
    fillFields(QStringLiteral("Иванов И.И."), QStringLiteral("2018-10-10"));
    for (ReleaseButton* button : {window->entryPanel()->saveBySample(), window->entryPanel()->saveTotal()}) {
        const bool perSample = button == window->entryPanel()->saveBySample();
        const QString name =
            perSample ? QStringLiteral("passing_по_образцам.pdf") : QStringLiteral("passing_все_образцы.pdf");
        dialogs = ScriptedDialogs();
        dialogs.saveAnswers.push_back(tmp.filePath(name)); // the user accepts the suggestion
        button->setFocus(Qt::TabFocusReason);
        keyClick(button, perSample ? Qt::Key_Return : Qt::Key_Space,
                 perSample ? QStringLiteral("\r") : QStringLiteral(" "));
        ASSERT_EQ(dialogs.saveDialogs.size(), 1u);
        // The first save opens in the export's folder, the second where the first went.
        EXPECT_EQ(dialogs.saveDialogs[0].dir, perSample ? fixture(name) : tmp.filePath(name));
        EXPECT_TRUE(dialogs.boxes.empty());
        QFile file(tmp.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_TRUE(file.read(5).startsWith("%PDF-"));
        EXPECT_EQ(window->statusBar()->currentMessage(),
                  QStringLiteral("Протокол сохранён: ") + tmp.filePath(name));
    }
}

TEST(ProtocolNames, SuggestedFromTheExportAndPdfAddedWhenMissing) {
    EXPECT_EQ(suggestedProtocolName(QStringLiteral("run.txt"), ReportKind::Summary),
              QStringLiteral("run_все_образцы.pdf"));
    EXPECT_EQ(suggestedProtocolName(QStringLiteral("2024.05.06 EGFR.csv"), ReportKind::PerSample),
              QStringLiteral("2024.05.06 EGFR_по_образцам.pdf"));
    EXPECT_EQ(suggestedProtocolName(QStringLiteral("export"), ReportKind::Summary),
              QStringLiteral("export_все_образцы.pdf"));
    const std::pair<const char*, const char*> paths[] = {
        {"/r/summary", "/r/summary.pdf"},     {"/r/summary.pdf", "/r/summary.pdf"},
        {"/r/SUMMARY.PDF", "/r/SUMMARY.PDF"}, {"/r/summary.txt", "/r/summary.txt.pdf"},
        {"/r/отчёт.", "/r/отчёт..pdf"},
    };
    for (const auto& [in, out] : paths) {
        EXPECT_EQ(withPdfSuffix(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    }
}

TEST_F(WindowTest, RecentFilesKeepTheLastTenNewestFirstAndOpenFromTheMenu) {
    const QByteArray passing = [] {
        QFile f(fixture(QStringLiteral("passing.txt")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(passing.isEmpty());
    QStringList paths;
    for (int i = 0; i < 12; ++i) {
        paths << tmp.filePath(QStringLiteral("run&%1.txt").arg(i, 2, 10, QLatin1Char('0')));
        QFile f(paths.back());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(passing);
    }
    for (const QString& p : paths) {
        loadThroughMenu(p);
    }
    QStringList newestFirst;
    for (int i = 11; i >= 2; --i) {
        newestFirst << paths[i];
    }
    EXPECT_EQ(MainWindow::recentFiles(), newestFirst);

    // The menu lists them with a digit to pick each; "&" in a name shows as itself.
    QList<QAction*> items = window->recentMenu()->actions();
    ASSERT_GE(items.size(), 10);
    EXPECT_EQ(items[0]->text(),
              QStringLiteral("&1 ") + QString(paths[11]).replace(u'&', QStringLiteral("&&")));
    EXPECT_TRUE(items[9]->text().startsWith(QStringLiteral("1&0 ")));

    // Choosing one loads it and brings it to the top; a new window shows the same list.
    items[3]->trigger();
    EXPECT_EQ(window->outcome().LAST_ERROR, 0);
    EXPECT_EQ(window->outcome().source.path, paths[8]);
    EXPECT_EQ(MainWindow::recentFiles().front(), paths[8]);
    freshWindow();
    EXPECT_EQ(window->recentMenu()->actions()[0]->data().toString(), paths[8]);

    // A file that is gone is not loaded; the box offers to take it off the list ("Да" here).
    ASSERT_TRUE(QFile::remove(paths[11]));
    dialogs.questionAnswers.push_back(true);
    const QList<QAction*> fresh = window->recentMenu()->actions();
    for (QAction* a : fresh) {
        if (a->data().toString() == paths[11]) {
            a->trigger();
        }
    }
    EXPECT_EQ(window->outcome().LAST_ERROR, NOT_YET_ANALYZED) << "nothing was loaded in this window";
    EXPECT_FALSE(MainWindow::recentFiles().contains(paths[11]));
    EXPECT_EQ(MainWindow::recentFiles().size(), 9);
}

TEST_F(WindowTest, OperatorFieldOffersTheNamesOfEarlierProtocolsAndTheLoadStillEmptiesIt) {
    loadPassing();
    for (const char* name : {"Петрова А.А.", "Иванов И.И."}) {
        fillFields(QString::fromUtf8(name), QStringLiteral("2018-10-10"));
        dialogs.saveAnswers.push_back(tmp.filePath(QStringLiteral("p.pdf")));
        mouseClick(window->entryPanel()->saveTotal(), Qt::LeftButton);
    }
    ASSERT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(EntryPanel::operatorNames(),
              (QStringList{QStringLiteral("Иванов И.И."), QStringLiteral("Петрова А.А.")}));

    freshWindow();
    loadPassing();
    EXPECT_TRUE(window->entryPanel()->userEntry()->text().isEmpty());
    QCompleter* completer = window->entryPanel()->userEntry()->completer();
    ASSERT_NE(completer, nullptr);
    completer->setCompletionPrefix(QStringLiteral("пет"));
    EXPECT_EQ(completer->currentCompletion(), QStringLiteral("Петрова А.А."));
}

TEST_F(WindowTest, CalendarWritesTheChosenDayAsYearMonthDay) {
    window->entryPanel()->dateEntry()->setText(QStringLiteral("2018-10-10"));
    mouseClick(window->entryPanel()->calendarButton(), Qt::LeftButton);
    auto* calendar = window->findChild<QCalendarWidget*>(QStringLiteral("calendarPopup"));
    ASSERT_NE(calendar, nullptr);
    // It opens on the day in the field; picking another day writes it.
    EXPECT_EQ(calendar->selectedDate(), QDate(2018, 10, 10));
    calendar->setSelectedDate(QDate(2019, 3, 7));
    auto* grid = calendar->findChild<QTableView*>();
    ASSERT_NE(grid, nullptr);
    keyClick(grid, Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_EQ(window->entryPanel()->dateEntry()->text(), QStringLiteral("2019-03-07"));
    EXPECT_TRUE(valid_date(window->entryPanel()->dateEntry()->text()));
}

// The calendar opens at the day the export says the run ended, where it says so one way only;
// the field itself stays empty after every load, and a day typed in it comes first.
TEST_F(WindowTest, CalendarOpensAtTheRunsDateAndTheFieldStaysEmpty) {
    struct Case {
        const char* what;
        QString file;
        QString typed;
        QDate opens;
    };
    const QString dated = QStringLiteral(TAMVERO_TEST_DATA "/notices/ntc_on_l858r.txt"); // 14.05.2024
    const Case cases[] = {
        {"the run's date", dated, QString(), QDate(2024, 5, 14)},
        {"a typed day first", dated, QStringLiteral("2018-10-10"), QDate(2018, 10, 10)},
        {"a typed day not in the field's form", dated, QStringLiteral("10.10.2018"), QDate(2024, 5, 14)},
        {"an export without a run date", fixture(QStringLiteral("passing.txt")), QString(),
         QDate::currentDate()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fillFields(QStringLiteral("Иванов"), QStringLiteral("2019-01-01"));
        loadThroughMenu(c.file);
        ASSERT_EQ(window->outcome().LAST_ERROR, SUCCESS);
        EXPECT_TRUE(window->entryPanel()->dateEntry()->text().isEmpty());
        window->entryPanel()->dateEntry()->setText(c.typed);
        mouseClick(window->entryPanel()->calendarButton(), Qt::LeftButton);
        auto* calendar = window->findChild<QCalendarWidget*>(QStringLiteral("calendarPopup"));
        ASSERT_NE(calendar, nullptr);
        EXPECT_EQ(calendar->selectedDate(), c.opens);
        EXPECT_EQ(window->entryPanel()->dateEntry()->text(), c.typed);
        delete calendar;
    }
}

TEST(QtTexts, TheToolkitsOwnDialogsSpeakRussian) {
    QTranslator* translator = installQtTranslation(*QCoreApplication::instance());
    ASSERT_NE(translator, nullptr) << "qt6-translations-l10n is not installed";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Save As"), QStringLiteral("Сохранить как"));
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

// Everything Qt reports while the test body runs.
class QtMessages {
  public:
    QtMessages() : previous_(qInstallMessageHandler(&QtMessages::collect)) { all().clear(); }
    ~QtMessages() { qInstallMessageHandler(previous_); }
    static QStringList& all() {
        static QStringList messages;
        return messages;
    }

  private:
    static void collect(QtMsgType type, const QMessageLogContext&, const QString& text) {
        // The offscreen platform of the tests says what it cannot do for a popup (raise, grab
        // the keyboard); a real display can.
        if (type != QtDebugMsg && type != QtInfoMsg &&
            !text.startsWith(QStringLiteral("This plugin does not support"))) {
            all() << text;
        }
    }
    QtMessageHandler previous_;
};

TEST_F(WindowTest, NormalUseRaisesNoQtWarnings) {
    QtMessages messages;
    loadThroughMenu(fixture(QStringLiteral("marks.txt")));
    window->resize(1000, 700);
    window->resize(1920, 1080);
    QCoreApplication::processEvents();
    window->resultsArea()->resultsTable()->selectAll();
    window->resultsArea()->resultsTable()->copySelection();
    fillFields(QStringLiteral("Иванов"), QStringLiteral("2018-10-10"));
    dialogs.saveAnswers.push_back(tmp.filePath(QStringLiteral("summary")));
    mouseClick(window->entryPanel()->saveTotal(), Qt::LeftButton);
    mouseClick(window->entryPanel()->calendarButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    loadThroughMenu(fixture(QStringLiteral("no_header.txt")));
    window->aboutAction()->trigger();
    EXPECT_TRUE(QtMessages::all().isEmpty()) << QtMessages::all().join(u'\n').toStdString();
}

} // namespace
} // namespace tamvero::testing
