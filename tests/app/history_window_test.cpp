// The window and the analysis history: every load and protocol recorded, the list and one record
// shown as recorded, protocols written again from it, and a history that cannot be written told
// once while the analysis goes on.
#include "window_fixture.h"

#include "app/history_dialog.h"
#include "app/startup.h"
#include "history/history.h"
#include "support/history_backend.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tamvero::testing {

namespace {

QString sha256OfFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly)
               ? QString::fromLatin1(
                     QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex())
               : QString();
}

// A TCP port on this computer that takes connections and never answers: the system completes
// them from the listening socket's backlog, and nobody reads.
class SilentServer {
  public:
    SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* any = reinterpret_cast<sockaddr*>(&address);
        if (fd_ >= 0 && ::bind(fd_, any, length) == 0 && ::listen(fd_, 16) == 0 &&
            ::getsockname(fd_, any, &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~SilentServer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

QStringList cellTexts(const QTableWidget* table) {
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r) {
        for (int c = 0; c < table->columnCount(); ++c) {
            const QTableWidgetItem* item = table->item(r, c);
            out.push_back(item == nullptr ? QString() : item->text());
        }
    }
    return out;
}

class WindowHistoryTest : public WindowTest, public ::testing::WithParamInterface<Backend> {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (!scratch.ready()) {
            GTEST_SKIP() << "PostgreSQL is not running here";
        }
        window->historySide()->setHistoryLocation(scratch.location());
    }

    std::vector<history::WrittenFile> writtenFiles(qint64 id) {
        QString error;
        auto h = history::History::open(scratch.location(), &error);
        EXPECT_TRUE(h) << error.toStdString();
        return h ? h->written_files(id).value_or(std::vector<history::WrittenFile>{})
                 : std::vector<history::WrittenFile>{};
    }

    ScratchHistory scratch{GetParam()};
};

TEST_P(WindowHistoryTest, LoadsAndProtocolsAreRecordedAndARecordShowsAsRecorded) {
    loadThroughMenu(fixture(QStringLiteral("no_header.txt")));
    waitForHistory();
    ASSERT_TRUE(window->historySide()->lastHistoryId()) << "a failed load is recorded too";
    const qint64 failed = *window->historySide()->lastHistoryId();
    loadPassing();
    waitForHistory();
    ASSERT_TRUE(window->historySide()->lastHistoryId());
    const qint64 passed = *window->historySide()->lastHistoryId();
    EXPECT_GT(passed, failed);

    fillFields(QStringLiteral("Иванов И.И."), QStringLiteral("2024-05-14"));
    const QString summary = tmp.filePath(QStringLiteral("summary.pdf"));
    dialogs.saveAnswers.push_back(summary);
    mouseClick(window->entryPanel()->saveTotal(), Qt::LeftButton);
    ASSERT_TRUE(QFile::exists(summary));
    waitForHistory();
    auto files = writtenFiles(passed);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].kind, QStringLiteral("summary_pdf"));
    EXPECT_EQ(files[0].sha256, sha256OfFile(summary));
    EXPECT_EQ(files[0].operator_name, QStringLiteral("Иванов И.И."));

    // An export for the LIS is recorded like a protocol, with the hash of the file written.
    const QString csv = tmp.filePath(QStringLiteral("lis.csv"));
    dialogs.saveAnswers.push_back(csv);
    dialogs.saveTypes.push_back(QStringLiteral("CSV (*.csv)"));
    window->lisExportAction()->trigger();
    ASSERT_TRUE(QFile::exists(csv));
    waitForHistory();
    files = writtenFiles(passed);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].kind, QStringLiteral("csv"));
    EXPECT_EQ(files[1].sha256, sha256OfFile(csv));

    // "История": newest first; the record opens exactly as the window showed it.
    HistoryDialog* list = window->historySide()->showHistory();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->list()->rowCount(), 2);
    EXPECT_EQ(list->idOfRow(0), passed);
    EXPECT_EQ(list->idOfRow(1), failed);
    HistoryRecordView* view = list->openRow(0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->samplesPane()->toPlainText(), window->statusSamplesText()->toPlainText());
    EXPECT_EQ(view->qcPane()->toPlainText(), window->statusQcText()->toPlainText());
    EXPECT_TRUE(view->samplesPane()->isReadOnly());
    EXPECT_TRUE(view->qcPane()->isReadOnly());
    EXPECT_EQ(cellTexts(view->qcTable()), cellTexts(window->tblQC()));
    ASSERT_GT(view->results()->rowCount(), 0);
    EXPECT_EQ(view->results()->item(0, 0)->text(), view->record().result_rows.front().name);
    EXPECT_EQ(view->results()->editTriggers(), QAbstractItemView::NoEditTriggers);

    // Its protocol written again is a new file of the same analysis; the refusals are the save
    // buttons' own.
    view->saveAgain(false);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].title, SAVE_REFUSAL_TITLE);
    view->userEntry()->setText(QStringLiteral("Петрова"));
    view->dateEntry()->setText(QStringLiteral("2024-06-01"));
    const QString again = tmp.filePath(QStringLiteral("again.pdf"));
    dialogs.saveAnswers.push_back(again);
    view->saveAgain(true);
    ASSERT_TRUE(QFile::exists(again));
    waitForHistory();
    files = writtenFiles(passed);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[2].kind, QStringLiteral("per_sample_pdf"));
    EXPECT_EQ(files[2].sha256, sha256OfFile(again));
    EXPECT_EQ(files[2].operator_name, QStringLiteral("Петрова"));
    EXPECT_EQ(dialogs.boxes.size(), 1u);

    // It confirms where the protocol went, suggests the save buttons' name marked as a reissue
    // (accepting it never replaces the first issue), and the record lists every file written
    // from it.
    EXPECT_EQ(view->savedNote()->text(), QStringLiteral("Протокол сохранён: ") + again);
    EXPECT_EQ(dialogs.saveDialogs.back().dir,
              tmp.filePath(QStringLiteral("passing_по_образцам_повторно.pdf")));
    ASSERT_EQ(view->writtenFiles()->rowCount(), 3);
    EXPECT_EQ(view->writtenFiles()->item(0, 1)->text(), QStringLiteral("протокол по всем образцам"));
    EXPECT_EQ(view->writtenFiles()->item(1, 1)->text(), QStringLiteral("экспорт для ЛИС (CSV)"));
    EXPECT_EQ(view->writtenFiles()->item(2, 2)->text(), again);
    EXPECT_EQ(view->writtenFiles()->item(2, 3)->text(), QStringLiteral("Петрова"));
    // The result headings show in full.
    for (int c = 1; c < view->results()->columnCount(); ++c) {
        const QString heading = view->results()->horizontalHeaderItem(c)->text();
        EXPECT_GE(view->results()->columnWidth(c),
                  view->results()->horizontalHeader()->fontMetrics().horizontalAdvance(heading))
            << heading.toStdString();
    }

    // The QC column in words.
    EXPECT_EQ(list->list()->item(0, 3)->text(), QStringLiteral("пройден"));
    EXPECT_TRUE(
        list->list()->item(1, 3)->text().startsWith(QStringLiteral("не пройден: Неверно экспортированы")))
        << list->list()->item(1, 3)->text().toStdString();

    // The search narrows the list, in any letter case.
    for (const char* typed : {"no_header", "NO_HEADER"}) {
        list->fileFilter()->setText(QString::fromUtf8(typed));
        list->search();
        ASSERT_EQ(list->list()->rowCount(), 1) << typed;
        EXPECT_EQ(list->idOfRow(0), failed);
    }
    list->fileFilter()->clear();
    list->sampleFilter()->setText(QStringLiteral("s2"));
    list->search();
    ASSERT_EQ(list->list()->rowCount(), 1);
    EXPECT_EQ(list->idOfRow(0), passed);
    list->close();
}

// The text of each page of a PDF, as poppler reads it.
QStringList pdfPages(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(60000)) {
        return {};
    }
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.back().trimmed().isEmpty()) {
        pages.removeLast();
    }
    return pages;
}

TEST_P(WindowHistoryTest, AProtocolWrittenAgainFromTheHistoryIsAReissueOnEveryPageAndInTheRecord) {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        GTEST_SKIP() << "pdftotext is not installed";
    }
    // NTC amplified on L858R: the run passes for the other targets.
    loadThroughMenu(QStringLiteral(TAMVERO_TEST_DATA "/notices/ntc_on_l858r.txt"));
    ASSERT_EQ(window->outcome().LAST_ERROR, 0);
    ASSERT_FALSE(window->outcome().qc_failures.empty());
    waitForHistory();
    ASSERT_TRUE(window->historySide()->lastHistoryId());
    const qint64 id = *window->historySide()->lastHistoryId();

    // The first issue, from the window: its footer as ever.
    fillFields(QStringLiteral("Иванов И.И."), QStringLiteral("2024-05-14"));
    const QString first = tmp.filePath(QStringLiteral("first.pdf"));
    dialogs.saveAnswers.push_back(first);
    mouseClick(window->entryPanel()->saveBySample(), Qt::LeftButton);
    ASSERT_TRUE(QFile::exists(first));
    const QStringList firstPages = pdfPages(first);
    ASSERT_GT(firstPages.size(), 1);
    for (const QString& page : firstPages) {
        EXPECT_FALSE(page.contains(QStringLiteral("Повторная выдача")));
    }
    waitForHistory();

    HistoryDialog* list = window->historySide()->showHistory();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->idOfRow(0), id);
    EXPECT_EQ(list->list()->item(0, 3)->text(), QStringLiteral("частично пройден"));
    HistoryRecordView* view = list->openRow(0);
    ASSERT_NE(view, nullptr);
    // What the load found beside the panes, as recorded.
    EXPECT_TRUE(
        view->qcFailuresPane()->toPlainText().startsWith(QStringLiteral("EGFR ex21 L858R — контроль NTC: ")))
        << view->qcFailuresPane()->toPlainText().toStdString();
    EXPECT_EQ(view->noticesPane()->toPlainText(), recordedNoticesText(view->record()));
    EXPECT_TRUE(view->qcFailuresPane()->isReadOnly());

    // Both protocols written again: the mark with the analysis's number on every page.
    view->userEntry()->setText(QStringLiteral("Петрова"));
    view->dateEntry()->setText(QStringLiteral("2024-06-01"));
    const QString mark = QStringLiteral("Повторная выдача по анализу № %1").arg(id);
    for (const bool perSample : {true, false}) {
        SCOPED_TRACE(perSample);
        const QString again = tmp.filePath(perSample ? QStringLiteral("again_by_sample.pdf")
                                                     : QStringLiteral("again_total.pdf"));
        dialogs.saveAnswers.push_back(again);
        view->saveAgain(perSample);
        ASSERT_TRUE(QFile::exists(again));
        EXPECT_EQ(view->savedNote()->text(), QStringLiteral("Протокол сохранён: ") + again);
        const QStringList pages = pdfPages(again);
        ASSERT_FALSE(pages.isEmpty());
        if (perSample) {
            EXPECT_EQ(pages.size(), firstPages.size());
        }
        for (int i = 0; i < pages.size(); ++i) {
            EXPECT_TRUE(pages[i].contains(mark)) << "page " << i + 1 << ":\n" << pages[i].toStdString();
            // The chain as the history reads when it is written again: past the first issue's link.
            EXPECT_TRUE(pages[i].contains(
                QRegularExpression(QStringLiteral("Голова цепочки истории: [3-9]:[0-9a-f]{16}"))))
                << pages[i].toStdString();
            EXPECT_TRUE(pages[i].contains(QStringLiteral("Страница %1 из %2").arg(i + 1).arg(pages.size())));
        }
    }
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text.toStdString();
    waitForHistory();

    // The record: the first issue plain, the two written again marked, in the history and the view.
    const auto files = writtenFiles(id);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_FALSE(files[0].reissue_of);
    EXPECT_EQ(files[1].reissue_of, id);
    EXPECT_EQ(files[2].reissue_of, id);
    ASSERT_EQ(view->writtenFiles()->rowCount(), 3);
    EXPECT_EQ(view->writtenFiles()->item(0, 5)->text(), QStringLiteral("первичная"));
    EXPECT_EQ(view->writtenFiles()->item(1, 5)->text(), QStringLiteral("повторная (анализ № %1)").arg(id));
    EXPECT_EQ(view->writtenFiles()->item(2, 1)->text(), QStringLiteral("протокол по всем образцам"));
    list->close();
}

// Neither the window nor the history view writes over the analysed export, whichever name leads
// to it (the protocols take a ".pdf" name, the exports their type's): refused in a box, the
// export as it was, nothing recorded.
TEST_P(WindowHistoryTest, NoOutputOfTheWindowOrTheHistoryViewReplacesTheAnalysedExport) {
    const QString analysed = tmp.filePath(QStringLiteral("run.txt"));
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("passing.txt")), analysed));
    for (const char* name : {"run.pdf", "run.json", "run.csv"}) {
        ASSERT_TRUE(QFile::link(analysed, tmp.filePath(QString::fromLatin1(name))));
    }
    const QString bytes = sha256OfFile(analysed);
    loadThroughMenu(analysed);
    ASSERT_EQ(window->outcome().LAST_ERROR, 0);
    waitForHistory();
    ASSERT_TRUE(window->historySide()->lastHistoryId());
    const qint64 id = *window->historySide()->lastHistoryId();
    fillFields(QStringLiteral("Иванов"), QStringLiteral("2024-05-14"));
    HistoryDialog* list = window->historySide()->showHistory();
    ASSERT_NE(list, nullptr);
    HistoryRecordView* view = list->openRow(0);
    ASSERT_NE(view, nullptr);
    view->userEntry()->setText(QStringLiteral("Петрова"));
    view->dateEntry()->setText(QStringLiteral("2024-06-01"));

    struct Case {
        const char* name;
        const char* answer; // the name chosen in the save dialog
        QString type;       // the type chosen with it (the LIS export's dialog)
        std::function<void()> save;
    };
    const Case cases[] = {
        {"the summary protocol",
         "run.pdf",
         {},
         [&] { mouseClick(window->entryPanel()->saveTotal(), Qt::LeftButton); }},
        {"the per-sample protocol",
         "run.pdf",
         {},
         [&] { mouseClick(window->entryPanel()->saveBySample(), Qt::LeftButton); }},
        {"the FHIR export", "run.json", QStringLiteral("FHIR R4 (*.json)"),
         [&] { window->lisExportAction()->trigger(); }},
        {"the CSV export", "run.csv", QStringLiteral("CSV (*.csv)"),
         [&] { window->lisExportAction()->trigger(); }},
        {"the summary protocol written again", "run.pdf", {}, [&] { view->saveAgain(false); }},
        {"the per-sample protocol written again", "run.pdf", {}, [&] { view->saveAgain(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.boxes.clear();
        dialogs.saveAnswers = {tmp.filePath(QString::fromLatin1(c.answer))};
        dialogs.saveTypes = {c.type};
        c.save();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("critical"));
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Сохранить результаты"));
        EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Файл %1 не записан: это исходный файл анализа (%2).")
                                             .arg(tmp.filePath(QString::fromLatin1(c.answer)), analysed));
        EXPECT_EQ(sha256OfFile(analysed), bytes);
        EXPECT_TRUE(QFileInfo(tmp.filePath(QString::fromLatin1(c.answer))).isSymLink());
    }
    waitForHistory();
    EXPECT_TRUE(writtenFiles(id).empty());
    list->close();
}

TEST_P(WindowHistoryTest, UnwritableHistoryIsToldOnceAndTheAnalysisGoesOn) {
    QString location;
    if (GetParam() == Backend::Sqlite) {
        QFile plain(tmp.filePath(QStringLiteral("plain")));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        plain.close();
        location = tmp.filePath(QStringLiteral("plain/history.sqlite"));
    } else {
        location = QStringLiteral("postgresql://postgres@%1:5432/tamvero")
                       .arg(QString(QUrl::toPercentEncoding(tmp.path())));
    }
    window->historySide()->setHistoryLocation(location);
    loadPassing();
    waitForHistory();
    EXPECT_FALSE(window->historySide()->lastHistoryId());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("critical"));
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("История анализов"));
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith(QStringLiteral("Не удалось открыть")))
        << dialogs.boxes[0].text.toStdString();
    QStatusBar* bar = window->findChild<QStatusBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->currentMessage().startsWith(QStringLiteral("Не удалось открыть")));

    // Again: the status bar tells, no second box; the protocols are written as ever.
    loadPassing();
    waitForHistory();
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    fillFields(QStringLiteral("Иванов"), QStringLiteral("2024-05-14"));
    const QString summary = tmp.filePath(QStringLiteral("summary.pdf"));
    dialogs.saveAnswers.push_back(summary);
    mouseClick(window->entryPanel()->saveTotal(), Qt::LeftButton);
    EXPECT_TRUE(QFile::exists(summary));
    waitForHistory();
    EXPECT_EQ(dialogs.boxes.size(), 1u);

    // Once it works again, it records, and the failure leaves the status bar.
    window->historySide()->setHistoryLocation(scratch.location());
    loadPassing();
    waitForHistory();
    EXPECT_TRUE(window->historySide()->lastHistoryId());
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(bar->currentMessage().isEmpty()) << bar->currentMessage().toStdString();
}

// A history server that takes the connection and never answers (a listening socket nobody reads:
// the system completes the connection, libpq waits for the server's greeting until its connect
// timeout, 5 s). The window records through its worker: the load and the About box do not wait,
// the event loop keeps turning, and the failure is told once the worker gives up. At exit what is
// still queued is tried once more, and the user is told what did not reach the history.
// The kit lot belongs to the analysis it was typed for: typed after the load it is recorded
// against that analysis (a record of the chain), and the next load starts with the field empty,
// the last lot only offered, so that no analysis gets a lot nobody saw.
TEST_P(WindowHistoryTest, ALotTypedAfterTheLoadIsTheLoadsAndNeverTheNextOnes) {
    loadPassing();
    waitForHistory();
    QLineEdit* field = window->entryPanel()->lotEntry();
    EXPECT_EQ(field->text(), QString());
    field->setText(QStringLiteral(" Л-2405 "));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    waitForHistory();

    loadPassing();
    waitForHistory();
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(field->placeholderText(), QStringLiteral("прежняя: Л-2405"));

    QString error;
    auto h = history::History::open(scratch.location(), &error);
    ASSERT_TRUE(h) << error.toStdString();
    const auto first = h->analysis(1);
    const auto second = h->analysis(2);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(history::lot_of(*first), QStringLiteral("Л-2405"));
    ASSERT_EQ(first->later_lots.size(), 1U);
    EXPECT_EQ(history::lot_of(*second), QString());
    const auto report = h->verify({});
    ASSERT_TRUE(report);
    for (const history::Discrepancy& d : report->problems) {
        ADD_FAILURE() << d.text.toStdString();
    }
    EXPECT_EQ(report->links, 4); // the chain's start, two analyses, the lot
}

TEST_F(WindowTest, StalledHistoryServerHoldsNeitherTheLoadNorTheWindow) {
    ASSERT_TRUE(QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")));
    const SilentServer stalled;
    ASSERT_GT(stalled.port(), 0);
    const QString uri = QStringLiteral("postgresql://lab@127.0.0.1:%1/egfr").arg(stalled.port());
    const StartRequest request =
        parseStartArguments({QStringLiteral("tamvero-egfr"), QStringLiteral("--history"), uri,
                             fixture(QStringLiteral("passing.txt"))});
    ASSERT_TRUE(request.error.isEmpty()) << request.error.toStdString();

    QElapsedTimer clock;
    clock.start();
    openAtStart(*window, request);
    EXPECT_EQ(window->historySide()->historyLocation(), uri);
    EXPECT_EQ(window->outcome().LAST_ERROR, 0);
    EXPECT_GT(window->resultsArea()->resultsTable()->rowCount(), 0);
    window->aboutAction()->trigger();
    const qint64 windowDone = clock.elapsed();
    // The About box is the only one yet and the record is still on its way: neither the load nor
    // the box waited for the server. Had they waited, the worker would have given up by now and
    // the ticker below would not turn while it is waited for.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("О программе"));
    EXPECT_EQ(window->historySide()->historyWorker().pending(), 1);
    EXPECT_FALSE(window->historySide()->lastHistoryId());

    // The event loop turns while the worker waits on the server.
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start(100);
    waitForHistory();
    const qint64 reported = clock.elapsed();
    EXPECT_GE(turns, 10) << "the window's event loop stood still while the history was written";
    EXPECT_GT(reported, windowDone);
    EXPECT_FALSE(window->historySide()->lastHistoryId());
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].title, QStringLiteral("История анализов"));
    QStatusBar* bar = window->findChild<QStatusBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->currentMessage().isEmpty());

    // At exit the queue is tried once more, within a bounded wait; what could not be written is named.
    loadThroughMenu(fixture(QStringLiteral("no_header.txt")));
    window->close();
    ASSERT_EQ(dialogs.boxes.size(), 3u);
    EXPECT_EQ(dialogs.boxes[2].kind, QStringLiteral("critical"));
    EXPECT_EQ(dialogs.boxes[2].title, QStringLiteral("История анализов"));
    EXPECT_TRUE(dialogs.boxes[2].text.contains(
        QStringLiteral("В историю не записано:\n– загрузка файла no_header.txt")))
        << dialogs.boxes[2].text.toStdString();
    EXPECT_EQ(window->historySide()->historyWorker().pending(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, WindowHistoryTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         backend_name);

TEST_F(WindowTest, HistorySettingTakesOnlyAPostgresUriWithoutPassword) {
    HistoryDialog* list = window->historySide()->showHistory();
    ASSERT_NE(list, nullptr);
    const QString before = window->historySide()->historyLocation();
    for (const char* refused : {"postgresql://lab:secret@db/egfr", "/tmp/elsewhere.sqlite"}) {
        SCOPED_TRACE(refused);
        dialogs.boxes.clear();
        list->postgresUri()->setText(QString::fromUtf8(refused));
        EXPECT_FALSE(list->applyPostgresUri());
        EXPECT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(window->historySide()->historyLocation(), before);
    }
    // An address that does not answer is not kept.
    dialogs.boxes.clear();
    list->postgresUri()->setText(QStringLiteral("postgresql://lab@127.0.0.1:1/egfr"));
    EXPECT_FALSE(list->applyPostgresUri());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.contains(QStringLiteral("Адрес не сохранён")));
    EXPECT_EQ(window->historySide()->historyLocation(), before);
    EXPECT_TRUE(HistorySide::historyPostgresUri().isEmpty());
    // One that answers is.
    ScratchHistory server{Backend::Postgres};
    if (server.ready()) {
        list->postgresUri()->setText(server.location());
        EXPECT_TRUE(list->applyPostgresUri());
        EXPECT_EQ(window->historySide()->historyLocation(), server.location());
        EXPECT_EQ(HistorySide::historyPostgresUri(), server.location());
    }
    // Emptied: back to the file on this computer.
    list->postgresUri()->setText(QString());
    EXPECT_TRUE(list->applyPostgresUri());
    EXPECT_EQ(window->historySide()->historyLocation(), history::default_sqlite_path());
    EXPECT_TRUE(HistorySide::historyPostgresUri().isEmpty());
    list->close();
}

} // namespace

} // namespace tamvero::testing

namespace tamvero::testing {
namespace {

// The list answers the keyboard: Enter on a selected row opens that record (it runs no search
// that would drop the selection); "Открыть" with no row chosen says what to do.
TEST_F(WindowTest, EnterOpensTheSelectedRecordAndOpenWithoutOneSaysSo) {
    loadThroughMenu(fixture(QStringLiteral("no_header.txt")));
    loadPassing();
    waitForHistory();
    HistoryDialog* list = window->historySide()->showHistory();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->list()->rowCount(), 2);

    QPushButton* open = nullptr;
    for (QPushButton* b : list->findChildren<QPushButton*>()) {
        open = b->text() == QStringLiteral("Открыть") ? b : open;
    }
    ASSERT_NE(open, nullptr);
    list->list()->clearSelection();
    mouseClick(open, Qt::LeftButton);
    EXPECT_TRUE(list->findChildren<HistoryRecordView*>().isEmpty());
    EXPECT_EQ(list->status()->text(), QStringLiteral("Выберите анализ в списке, затем нажмите «Открыть»."));

    // The older record, chosen with the keyboard.
    list->list()->setFocus();
    list->list()->selectRow(1);
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        keyClick(list->list(), key);
        const auto views = list->findChildren<HistoryRecordView*>();
        ASSERT_EQ(views.size(), 1);
        EXPECT_EQ(views.front()->record().id, list->idOfRow(1));
        EXPECT_EQ(list->list()->selectionModel()->selectedRows().value(0).row(), 1) << "the selection stays";
        delete views.front();
    }
}

} // namespace
} // namespace tamvero::testing
