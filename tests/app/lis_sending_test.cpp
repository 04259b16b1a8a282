// "Отправить в ЛИС": the analysis's HL7 message written into the outbox folder, queued in the
// history and sent in the background to a real MLLP peer on 127.0.0.1 (tests/mllp/peer.mjs), its
// state in the status bar and in the history list's "ЛИС" column; a message left unsettled (the
// command line killed between the send and the ACK, the window closed while waiting for it) sent
// at the next start with its own control ID.
#include "window_fixture.h"

#include "app/history_dialog.h"
#include "history/history.h"
#include "history/outbox.h"
#include "support/save_refusals.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStatusBar>

namespace tamvero::testing {
namespace {

// The peer, answering the n-th message as script says; on the port given, else on a free one.
class Peer {
  public:
    explicit Peer(const QString& script, int port = 0) {
        process_.setWorkingDirectory(QStringLiteral(TAMVERO_SOURCE_DIR "/tests/mllp"));
        QStringList args{QStringLiteral(TAMVERO_SOURCE_DIR "/tests/mllp/peer.mjs"), script};
        if (port > 0) {
            args << QString::number(port);
        }
        process_.start(QStringLiteral(TAMVERO_NODE), args);
        while (port_ == 0 && process_.waitForReadyRead(20000)) {
            read();
        }
    }
    ~Peer() { stop(); }
    void stop() {
        if (process_.state() != QProcess::NotRunning) {
            process_.closeWriteChannel();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    int port() const { return port_; }
    QString to() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // The control IDs received so far, in order.
    const QStringList& received() {
        read();
        return received_;
    }

  private:
    void read() {
        while (process_.canReadLine()) {
            const QString line = QString::fromUtf8(process_.readLine()).trimmed();
            if (line.startsWith(QLatin1String("listening "))) {
                port_ = line.section(u' ', 1).toInt();
            } else if (line.startsWith(QLatin1String("received "))) {
                received_ << line.section(u' ', 1);
            }
        }
    }
    QProcess process_;
    int port_ = 0;
    QStringList received_;
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// MSH-10 of a message file, read as the LIS reads it: the tenth field of its first segment.
QString controlIdOf(const QByteArray& message) {
    return QString::fromUtf8(message.left(message.indexOf('\r'))).section(u'|', 9, 9);
}

class LisSendingTest : public WindowTest {
  protected:
    void SetUp() override {
        if (QStringLiteral(TAMVERO_NODE).isEmpty()) {
            GTEST_SKIP() << "node is not installed";
        }
        WindowTest::SetUp();
    }

    // Each case from a history of its own, the window started again as at program start.
    void freshHistory() {
        history_ = tmp.filePath(QStringLiteral("%1/history.sqlite").arg(++histories_));
        QDir().mkpath(QFileInfo(history_).absolutePath());
    }
    void restart() {
        freshWindow();
        window->historySide()->setHistoryLocation(historyPath());
    }
    QString historyPath() const {
        return history_.isEmpty() ? historyDir.filePath(QStringLiteral("history.sqlite")) : history_;
    }

    static void setDestination(const QString& to, const QString& timeout = QStringLiteral("2")) {
        QSettings s;
        s.setValue(QStringLiteral("lis/destination"), to);
        s.setValue(QStringLiteral("lis/timeout"), timeout);
    }

    // The outbox as the history keeps it, read by a connection of its own.
    std::vector<history::OutboxMessage> outbox() const {
        QString why;
        const auto h = history::History::open(historyPath(), &why, history::Access::Read);
        EXPECT_TRUE(h) << why.toStdString();
        const auto messages = h ? h->outbox_messages(false) : std::nullopt;
        return messages.value_or(std::vector<history::OutboxMessage>{});
    }

    // Runs the event loop until the outbox's first message has the outcome (a minute at most).
    void waitForState(const QString& outcome) {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            const auto messages = outbox();
            if ((!messages.empty() && messages.front().last_outcome == outcome) || waited.elapsed() > 60000) {
                break;
            }
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }

    // Runs the event loop until the status bar's sending state ends with the text (a minute at
    // most): the step is told to the window after it was recorded.
    void waitForLisState(const QString& ending) {
        QElapsedTimer waited;
        waited.start();
        while (!lisState().endsWith(ending) && waited.elapsed() < 60000) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }

    void waitForReceived(Peer& peer, qsizetype count) {
        QElapsedTimer waited;
        waited.start();
        while (peer.received().size() < count && waited.elapsed() < 60000) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }

    int runCli(const QStringList& args, QString* output = nullptr) {
        QProcess cli;
        cli.start(QStringLiteral(TAMVERO_CLI_PROGRAM), args);
        cli.waitForFinished(120000);
        if (output != nullptr) {
            *output = QString::fromUtf8(cli.readAllStandardOutput() + cli.readAllStandardError());
        }
        return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    }

    // The passing run analysed by the command line into the history, its message written to file.
    void analyzeWithHl7(const QString& file) {
        QString said;
        ASSERT_EQ(runCli({QStringLiteral("analyze"), fixture(QStringLiteral("passing.txt")),
                          QStringLiteral("--operator"), QStringLiteral("Иванова А.А."),
                          QStringLiteral("--date"), QStringLiteral("2024-05-14"), QStringLiteral("--hl7"),
                          file, QStringLiteral("--history"), historyPath()},
                         &said),
                  0)
            << said.toStdString();
    }

    void expectVerified() {
        QString said;
        EXPECT_EQ(runCli({QStringLiteral("history"), QStringLiteral("verify"), QStringLiteral("--history"),
                          historyPath()},
                         &said),
                  0)
            << said.toStdString();
    }

    // Loads the passing run and sends it from the window; the file it wrote.
    QString sendLoaded() {
        loadPassing();
        fillFields(QStringLiteral("Иванова А.А."), QStringLiteral("2024-05-14"));
        waitForHistory();
        EXPECT_TRUE(window->lisSendAction()->isEnabled());
        window->lisSendAction()->trigger();
        EXPECT_TRUE(dialogs.boxes.empty())
            << (dialogs.boxes.empty() ? "" : dialogs.boxes[0].text.toStdString());
        const QStringList files =
            QDir(outboxFolder()).entryList({QStringLiteral("passing_лис_*.hl7")}, QDir::Files, QDir::Time);
        EXPECT_FALSE(files.isEmpty());
        return files.isEmpty() ? QString() : QDir(outboxFolder()).filePath(files.front());
    }

    // Beside the window's history: each case's own.
    QString outboxFolder() const {
        return QFileInfo(historyPath()).absolutePath() + QStringLiteral("/lis-outbox");
    }

    QString lisState() const { return window->lisSide()->stateLabel()->text(); }

    QString history_;
    int histories_ = 0;
};

TEST_F(LisSendingTest, SendIsOfferedWithAnAddressAndAnAnalysisThatMayBeExported) {
    struct Case {
        const char* name;
        QString destination;
        QString timeout;
        bool load;
        bool enabled;
    };
    const Case cases[] = {
        {"no address", QString(), QString(), true, false},
        {"nothing loaded", QStringLiteral("127.0.0.1:2575"), QString(), false, false},
        {"an address without its port", QStringLiteral("lis.lab.local"), QString(), true, false},
        {"a timeout of no seconds", QStringLiteral("127.0.0.1:2575"), QStringLiteral("0"), true, false},
        {"address and analysis", QStringLiteral("127.0.0.1:2575"), QString(), true, true},
        {"an IPv6 address", QStringLiteral("[::1]:2575"), QStringLiteral("3600"), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        setDestination(c.destination, c.timeout);
        freshHistory();
        restart();
        if (c.load) {
            loadPassing();
        }
        window->fileMenu()->aboutToShow();
        EXPECT_EQ(window->lisSendAction()->isEnabled(), c.enabled);
    }
    // In the file menu beside the LIS export.
    const QList<QAction*> file = window->fileMenu()->actions();
    EXPECT_EQ(file.indexOf(window->lisSendAction()), file.indexOf(window->lisExportAction()) + 1);
    EXPECT_EQ(window->lisSendAction()->text(), QStringLiteral("Отп&равить в ЛИС"));
}

TEST_F(LisSendingTest, RefusesWithTheTextsOfTheLisExport) {
    setDestination(QStringLiteral("127.0.0.1:2575"));
    struct Case {
        const char* name;
        QString operator_name;
        QString date;
        QString refusal;
    };
    const Case cases[] = {
        {"empty operator", QStringLiteral("  "), QStringLiteral("2024-05-14"), expected::kEmptySummary},
        {"impossible date", QStringLiteral("Иванова"), QStringLiteral("2023-02-29"), expected::kBadDate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWindow();
        loadPassing();
        fillFields(c.operator_name, c.date);
        window->lisSendAction()->trigger();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Сохранить результаты"));
        EXPECT_EQ(dialogs.boxes[0].text, c.refusal);
        EXPECT_FALSE(QDir(outboxFolder()).exists() &&
                     !QDir(outboxFolder()).entryList({QStringLiteral("*.hl7")}).isEmpty());
    }
}

TEST_F(LisSendingTest, SendsAndShowsTheStateInTheStatusBarAndTheHistoryList) {
    struct Case {
        const char* name;
        QString script;
        QString outcome;
        QString status; // the end of what the status bar says
        QString column;
    };
    const Case cases[] = {
        {"acknowledged", QStringLiteral("AA"), QStringLiteral("acknowledged"),
         QStringLiteral("— подтверждено (AA: OK)"), QStringLiteral("подтверждено")},
        {"acknowledged after an AE", QStringLiteral("AE,AA"), QStringLiteral("acknowledged"),
         QStringLiteral("— подтверждено (AA: OK)"), QStringLiteral("подтверждено")},
        {"rejected", QStringLiteral("AR"), QStringLiteral("rejected"),
         QStringLiteral("— отклонено ЛИС: AR: ответ AR ЛИС"), QStringLiteral("отклонено")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshHistory();
        Peer peer(c.script);
        ASSERT_GT(peer.port(), 0);
        setDestination(peer.to());
        restart();
        const QString file = sendLoaded();
        const QString control = controlIdOf(readAll(file));
        ASSERT_FALSE(control.isEmpty());
        waitForState(c.outcome);

        const auto messages = outbox();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].control_id, control);
        EXPECT_EQ(messages[0].destination, peer.to());
        EXPECT_EQ(messages[0].message, readAll(file));
        QStringList outcomes;
        for (const auto& [outcome, detail] : messages[0].outcomes) {
            outcomes << outcome + u' ' + detail;
        }
        EXPECT_EQ(messages[0].last_outcome, c.outcome) << outcomes.join(u'\n').toStdString();
        // Every attempt carries the message's own control ID.
        for (const QString& received : peer.received()) {
            EXPECT_EQ(received, control);
        }
        EXPECT_TRUE(lisState().startsWith(
            QStringLiteral("ЛИС: сообщение %1 (анализ № 1) для %2").arg(control, peer.to())))
            << lisState().toStdString();
        waitForLisState(c.status);
        EXPECT_TRUE(lisState().endsWith(c.status)) << lisState().toStdString();
        EXPECT_TRUE(window->lisSide()->stateLabel()->isVisible());

        // The file it went from is recorded as written from the analysis, as an LIS export is.
        QString why;
        const auto h = history::History::open(historyPath(), &why, history::Access::Read);
        ASSERT_TRUE(h) << why.toStdString();
        const auto written = h->written_files(1);
        ASSERT_TRUE(written && written->size() == 1);
        EXPECT_EQ(written->front().kind, QStringLiteral("hl7"));
        EXPECT_EQ(written->front().path, file);

        HistoryDialog* list = window->historySide()->showHistory();
        ASSERT_EQ(list->list()->rowCount(), 1);
        EXPECT_EQ(list->list()->horizontalHeaderItem(4)->text(), QStringLiteral("ЛИС"));
        EXPECT_EQ(list->list()->item(0, 4)->text(), c.column);
        list->close();
        expectVerified();
    }
}

TEST_F(LisSendingTest, HistoryListShowsTheNewestMessageOfEachAnalysisAndNothingForTheUnsent) {
    Peer peer(QStringLiteral("AR,AA"));
    ASSERT_GT(peer.port(), 0);
    setDestination(peer.to());
    freshWindow();
    sendLoaded();
    waitForState(QStringLiteral("rejected"));
    HistoryDialog* list = window->historySide()->showHistory();
    ASSERT_EQ(list->list()->rowCount(), 1);
    EXPECT_EQ(list->list()->item(0, 4)->text(), QStringLiteral("отклонено"));
    // The same analysis sent again while the list is open: its newest message is acknowledged,
    // and the row says so without a new search.
    window->lisSendAction()->trigger();
    QElapsedTimer waited;
    waited.start();
    while (list->list()->item(0, 4)->text() != QStringLiteral("подтверждено") && waited.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(list->list()->item(0, 4)->text(), QStringLiteral("подтверждено"));
    // A second analysis, never sent: nothing in its row.
    loadPassing();
    waitForHistory();
    list->search();
    ASSERT_EQ(list->list()->rowCount(), 2);
    EXPECT_EQ(list->idOfRow(0), 2);
    EXPECT_EQ(list->list()->item(0, 4)->text(), QString());
    EXPECT_EQ(list->list()->item(1, 4)->text(), QStringLiteral("подтверждено"));
    const auto messages = outbox();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].control_id, messages[1].control_id);
    waitForReceived(peer, 2);
    EXPECT_EQ(peer.received(), (QStringList{messages[0].control_id, messages[1].control_id}));
}

// A second message of an analysis the LIS acknowledged, or whose message is still on its way, goes
// only when the user says so: the LIS would take it as new.
TEST_F(LisSendingTest, ASecondMessageOfASentAnalysisGoesOnlyWhenTheUserSaysSo) {
    Peer peer(QStringLiteral("AA,AA"));
    ASSERT_GT(peer.port(), 0);
    setDestination(peer.to());
    freshWindow();
    sendLoaded();
    waitForState(QStringLiteral("acknowledged"));
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "sent again" : "kept");
        dialogs.boxes.clear();
        dialogs.questionAnswers = {yes};
        window->lisSendAction()->trigger();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("question"));
        EXPECT_TRUE(dialogs.boxes[0].text.startsWith(
            QStringLiteral("Результаты анализа № 1 уже отправлены в ЛИС, и ЛИС подтвердила их.")))
            << dialogs.boxes[0].text.toStdString();
    }
    waitForReceived(peer, 2);
    const auto messages = outbox();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].control_id, messages[1].control_id);
    EXPECT_EQ(peer.received(), (QStringList{messages[0].control_id, messages[1].control_id}));
    expectVerified();
}

// A message left "sent" with no ACK: by the command line killed while it waited, or by the window
// closed while it waited (which must not hang). The window started again sends it at once, to the
// destination it was first queued for, with its own control ID: the peer sees no new one.
TEST_F(LisSendingTest, UnsettledMessageIsSentAtTheNextStart) {
    for (const bool killedCli : {true, false}) {
        SCOPED_TRACE(killedCli ? "lis send killed" : "window closed");
        freshHistory();
        QSettings().clear();
        auto silent = std::make_unique<Peer>(QStringLiteral("none"));
        ASSERT_GT(silent->port(), 0);
        const QString to = silent->to();
        QString file;
        if (killedCli) {
            file = tmp.filePath(QStringLiteral("run.hl7"));
            ASSERT_NO_FATAL_FAILURE(analyzeWithHl7(file));
            QProcess send;
            send.start(QStringLiteral(TAMVERO_CLI_PROGRAM),
                       {QStringLiteral("lis"), QStringLiteral("send"), QStringLiteral("--to"), to,
                        QStringLiteral("--timeout"), QStringLiteral("60"), QStringLiteral("--history"),
                        historyPath(), file});
            waitForReceived(*silent, 1);
            send.kill();
            send.waitForFinished(10000);
        } else {
            setDestination(to, QStringLiteral("60"));
            restart();
            file = sendLoaded();
            waitForReceived(*silent, 1);
            waitForState(QStringLiteral("sent"));
            window->close();
            window.reset();
        }
        const QString control = controlIdOf(readAll(file));
        ASSERT_EQ(silent->received(), QStringList{control});
        auto messages = outbox();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].last_outcome, QStringLiteral("sent"));
        silent.reset();

        // Started again, with an address set (another one: the message goes where it went first).
        Peer again(QStringLiteral("AA"), QStringView(to).mid(to.lastIndexOf(u':') + 1).toInt());
        ASSERT_GT(again.port(), 0);
        setDestination(QStringLiteral("127.0.0.1:1"));
        restart();
        waitForState(QStringLiteral("acknowledged"));
        messages = outbox();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].last_outcome, QStringLiteral("acknowledged"));
        EXPECT_EQ(messages[0].control_id, control);
        // What the peer printed reaches the test on its own time, maybe after the window has
        // recorded the ACK.
        waitForReceived(again, 1);
        EXPECT_EQ(again.received(), QStringList{control});
        waitForLisState(QStringLiteral("— подтверждено (AA: OK)"));
        EXPECT_TRUE(lisState().endsWith(QStringLiteral("— подтверждено (AA: OK)")))
            << lisState().toStdString();
        expectVerified();
    }
}

// Two messages an earlier run could not send (nothing listened), sent at start: the first is
// rejected, the second acknowledged after it; the rejection stays in the status bar, the later
// state in its tooltip.
TEST_F(LisSendingTest, ARejectionAtStartStaysInViewAfterTheMessagesBehindIt) {
    freshHistory();
    int port = 0;
    {
        const Peer gone(QStringLiteral("none"));
        port = gone.port();
    }
    ASSERT_GT(port, 0);
    const QString to = QStringLiteral("127.0.0.1:%1").arg(port);
    QStringList controls;
    for (const QString& name : {QStringLiteral("first"), QStringLiteral("second")}) {
        const QString file = tmp.filePath(name + QStringLiteral(".hl7"));
        ASSERT_NO_FATAL_FAILURE(analyzeWithHl7(file));
        QString said;
        EXPECT_EQ(runCli({QStringLiteral("lis"), QStringLiteral("send"), QStringLiteral("--to"), to,
                          QStringLiteral("--timeout"), QStringLiteral("1"), QStringLiteral("--history"),
                          historyPath(), file},
                         &said),
                  1)
            << said.toStdString();
        controls << controlIdOf(readAll(file));
    }
    Peer lis(QStringLiteral("AR,AA"), port);
    ASSERT_EQ(lis.port(), port);
    setDestination(to);
    restart();
    QElapsedTimer waited;
    waited.start();
    while (lis.received().size() < 2 && waited.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    waitForLisState(QStringLiteral("— отклонено ЛИС: AR: ответ AR ЛИС"));
    while (!window->lisSide()->stateLabel()->toolTip().endsWith(QStringLiteral("— подтверждено (AA: OK)")) &&
           waited.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(lis.received(), controls);
    EXPECT_EQ(lisState(),
              QStringLiteral("ЛИС: сообщение %1 (анализ № 1) для %2 — отклонено ЛИС: AR: ответ AR ЛИС")
                  .arg(controls[0], to));
    EXPECT_TRUE(window->lisSide()->stateLabel()->toolTip().endsWith(
        QStringLiteral("ЛИС: сообщение %1 (анализ № 2) для %2 — подтверждено (AA: OK)").arg(controls[1], to)))
        << window->lisSide()->stateLabel()->toolTip().toStdString();
    const auto messages = outbox();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].last_outcome, QStringLiteral("rejected"));
    EXPECT_EQ(messages[1].last_outcome, QStringLiteral("acknowledged"));
    expectVerified();
}

} // namespace
} // namespace tamvero::testing
