// Review and release in the window: the loaded analysis's state beside the results, the history
// view's filter of what awaits release, and the release and withdrawal dialogs with their
// acknowledgements, on both databases and within a small screen.
#include "window_fixture.h"

#include "app/history_dialog.h"
#include "app/history_side.h"
#include "app/review_dialog.h"
#include "core/sha256.h"
#include "history/history.h"
#include "lis/mllp.h"
#include "support/history_backend.h"

#include <QProcess>
#include <QStandardPaths>

namespace tamvero::testing {

namespace {

// Each test runs once per backend, on a scratch history the window is pointed at before the test
// begins. Policies are written straight into that history and not through the window, so a policy
// has to be in place before the step that depends on it.
class WindowReleaseTest : public WindowTest, public ::testing::WithParamInterface<Backend> {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // GTEST_SKIP in SetUp also keeps the test body from running, so no test here works on a
        // history that was not made ready.
        if (!scratch.ready()) {
            GTEST_SKIP() << "PostgreSQL is not running here";
        }
        window->historySide()->setHistoryLocation(scratch.location());
    }

    void setPolicy(bool selfRelease) {
        QString error;
        // The history is opened here separately from the window, and the handle lives only for
        // this call. An ASSERT leaves just this helper, so the calling test would go on without
        // the policy.
        auto h = history::History::open(scratch.location(), &error);
        ASSERT_TRUE(h) << error.toStdString();
        history::Policy policy;
        policy.release_required = true;
        policy.self_release_allowed = selfRelease;
        ASSERT_TRUE(h->record_policy(policy)) << h->error().toStdString();
    }

    // The dialog of the list's only row, a password typed where the server asks for one.
    ReviewDialog* review(HistoryDialog* list, ReviewDialog::Action action) {
        // The wanted analysis has to be in the first row. The dialog may come back null, so
        // callers check it; they also own it and hold it in a unique_ptr.
        list->list()->selectRow(0);
        ReviewDialog* dialog = list->reviewSelected(static_cast<int>(action));
        if (dialog != nullptr && dialog->password() != nullptr) {
            dialog->password()->setText(QStringLiteral("не секрет"));
        }
        return dialog;
    }

    QString pdfText(const QString& path) {
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
        p.waitForFinished(30000);
        // Simplifying turns line breaks and runs of spaces into single spaces, so a phrase wrapped
        // in the PDF is still found by contains().
        return QString::fromUtf8(p.readAllStandardOutput()).simplified();
    }

    bool pg() const { return GetParam() == Backend::Postgres; }

    ScratchHistory scratch{GetParam()};
};

TEST_P(WindowReleaseTest, TheStateIsShownAndAReleaseAsksForEveryAcknowledgement) {
    // Set before the load, since without a policy the state label stays hidden, as the last test
    // below checks.
    setPolicy(false);
    loadThroughMenu(QStringLiteral(TAMVERO_TEST_DATA "/notices/cut_in_row.txt"));
    waitForHistory();
    ASSERT_TRUE(window->historySide()->lastHistoryId());
    EXPECT_TRUE(window->releaseState()->isVisible());
    EXPECT_TRUE(window->releaseState()->text().contains(QStringLiteral("предварительные, не выпущены")))
        << window->releaseState()->text().toStdString();
    if (!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        fillFields(QStringLiteral("Иванова А.А."), QStringLiteral("2024-05-14"));
        const QString summary = tmp.filePath(QStringLiteral("summary.pdf"));
        dialogs.saveAnswers.push_back(summary);
        mouseClick(window->entryPanel()->saveTotal(), Qt::LeftButton);
        EXPECT_TRUE(pdfText(summary).contains(QStringLiteral("Предварительные результаты: не выпущены")));
    }

    HistoryDialog* list = window->historySide()->showHistory();
    ASSERT_NE(list, nullptr);
    list->resize(1000, 700);
    list->pendingOnly()->setChecked(true);
    ASSERT_EQ(list->list()->rowCount(), 1) << "the analysis awaits its release";

    // By its own author, with self-release off: refused, whatever is acknowledged.
    std::unique_ptr<ReviewDialog> own(review(list, ReviewDialog::Action::Release));
    ASSERT_TRUE(own);
    // The reviewer reads each mark under its target's name, as the protocol names it.
    ASSERT_GE(own->results()->columnCount(), 2);
    EXPECT_EQ(own->results()->horizontalHeaderItem(1)->text(), QStringLiteral("EGFR ex18 G719X"));
    EXPECT_EQ(own->results()->item(0, 0)->text(), QStringLiteral("ОБР-01"));
    EXPECT_LE(own->minimumSizeHint().height(), 700);
    EXPECT_LE(own->minimumSizeHint().width(), 1000);
    ASSERT_EQ(own->noticeBoxes().size(), 1U) << "the cut last line may change the results";
    own->noticeBoxes()[0]->setChecked(true);
    EXPECT_FALSE(own->act());
    // Either wording is accepted: the refusal may say that only another employee can release the
    // analysis, or that it was recorded by the user.
    EXPECT_TRUE(
        own->refusal()->text().contains(QStringLiteral("выпустить его может только другой сотрудник")) ||
        own->refusal()->text().contains(QStringLiteral("записан вами")))
        << own->refusal()->text().toStdString();

    // Self-release allowed: the notice is still to be acknowledged.
    setPolicy(true);
    // A new dialog starts with the notice unticked, even though it was ticked in the refused one.
    // The first attempt therefore fails on the notice and no longer on the author, and the same
    // dialog succeeds once the box is ticked.
    std::unique_ptr<ReviewDialog> release(review(list, ReviewDialog::Action::Release));
    ASSERT_TRUE(release);
    EXPECT_FALSE(release->act());
    EXPECT_TRUE(release->refusal()->text().contains(QStringLiteral("Не подтверждено замечание к данным № 1")))
        << release->refusal()->text().toStdString();
    release->noticeBoxes()[0]->setChecked(true);
    release->comment()->setText(QStringLiteral("проверено"));
    EXPECT_TRUE(release->act()) << release->refusal()->text().toStdString();
    EXPECT_EQ(release->lisNotice(), QString()) << "nothing of it went to a LIS";
    // "не выпущены" contains "выпущены" too, so the first condition alone would also hold before
    // the release; the mark of the analysis's author is what tells the two states apart.
    EXPECT_TRUE(window->releaseState()->text().contains(QStringLiteral("выпущены")) &&
                window->releaseState()->text().contains(QStringLiteral("(автор анализа)")))
        << window->releaseState()->text().toStdString();
    if (!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        // A print says who performed the analysis as the saved protocol does.
        const QString printed = tmp.filePath(QStringLiteral("printed.pdf"));
        dialogs.printAnswers.push_back(printed);
        window->printSummaryAction()->trigger();
        EXPECT_TRUE(pdfText(printed).contains(QStringLiteral("выполнил: Иванова А.А. (учётная запись")))
            << pdfText(printed).toStdString();
    }
    // The list was filled before the release, so it is searched again with the filter still on.
    list->search();
    EXPECT_EQ(list->list()->rowCount(), 0) << "released, it awaits nothing";

    // A withdrawal needs its reason.
    list->pendingOnly()->setChecked(false);
    std::unique_ptr<ReviewDialog> withdrawal(review(list, ReviewDialog::Action::Withdraw));
    ASSERT_TRUE(withdrawal);
    EXPECT_FALSE(withdrawal->act());
    EXPECT_TRUE(withdrawal->refusal()->text().contains(QStringLiteral("причину отзыва")))
        << withdrawal->refusal()->text().toStdString();
    withdrawal->reason()->setText(QStringLiteral("образец перепутан"));
    EXPECT_TRUE(withdrawal->act()) << withdrawal->refusal()->text().toStdString();
    EXPECT_TRUE(window->releaseState()->text().contains(QStringLiteral("отозваны: образец перепутан")))
        << window->releaseState()->text().toStdString();
}

// The window records a new state but does not send its message: where the analysis's results went
// to a LIS, it says that the LIS holds them and was not told, and how to tell it.
TEST_P(WindowReleaseTest, ANewStateOfResultsSentToALisSaysTheLisWasNotTold) {
    // Self-release is allowed so that one account can take the analysis through both states.
    setPolicy(true);
    loadThroughMenu(QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt"));
    fillFields(QStringLiteral("Иванова А.А."), QStringLiteral("2024-05-14"));
    waitForHistory();
    const std::optional<qint64> id = window->historySide()->lastHistoryId();
    ASSERT_TRUE(id);
    const QString hl7 = tmp.filePath(QStringLiteral("run.hl7"));
    dialogs.saveTypes.push_back(QStringLiteral("HL7 v2.5.1 ORU^R01 (*.hl7)"));
    dialogs.saveAnswers.push_back(hl7);
    window->lisExportAction()->trigger();
    ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text.toStdString();
    // The export's record has to be in the history before the file can be looked up there by its
    // digest.
    waitForHistory();
    {
        QFile f(hl7);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray message = f.readAll();
        QString error;
        auto h = history::History::open(scratch.location(), &error);
        ASSERT_TRUE(h) << error.toStdString();
        // The record is found by the digest of the file's bytes, so the file must be read exactly
        // as written. The pair found is then passed to queue_message with its second member before
        // its first.
        const auto file = h->written_message_file(sha256_hex(message));
        ASSERT_TRUE(file) << h->error().toStdString();
        bool queued = false;
        // Queuing the message for an address is what makes the later notices speak of a LIS; the
        // test itself needs no server listening there.
        ASSERT_TRUE(h->queue_message(file->second, file->first, hl7_control_id(message),
                                     QStringLiteral("127.0.0.1:2575"), message, &queued))
            << h->error().toStdString();
    }
    HistoryDialog* list = window->historySide()->showHistory();
    ASSERT_NE(list, nullptr);
    struct Step {
        ReviewDialog::Action action;
        const char* change;
        const char* command;
    };
    // The order matters: the release comes first, and the withdrawal then acts on the released
    // analysis.
    for (const Step& step : {Step{ReviewDialog::Action::Release, "выпуске", "release"},
                             Step{ReviewDialog::Action::Withdraw, "отзыве", "withdraw"}}) {
        SCOPED_TRACE(step.command);
        list->search();
        std::unique_ptr<ReviewDialog> dialog(review(list, step.action));
        ASSERT_TRUE(dialog);
        if (dialog->reason() != nullptr) {
            dialog->reason()->setText(QStringLiteral("образец перепутан"));
        }
        ASSERT_TRUE(dialog->act()) << dialog->refusal()->text().toStdString();
        // The three values go into one arg call, which fills both places of %1 with the analysis
        // number in a single pass. The address is the one the message was queued for.
        EXPECT_EQ(
            dialog->lisNotice(),
            QStringLiteral("В ЛИС (127.0.0.1:2575) отправлялись результаты анализа № %1, и ЛИС хранит их; "
                           "об этом %2 ЛИС не извещена: окно сообщение нового состояния не отправляет. "
                           "Запишите и отправьте его командой tamvero-egfr-cli history %3 %1 … --hl7 "
                           "ФАЙЛ (состояние второй раз не записывается).")
                .arg(QString::number(*id), QString::fromUtf8(step.change), QString::fromUtf8(step.command)));
    }
}

// On a lab's server a state is recorded by a fresh login as the reviewer, however the address's
// scheme is written.
TEST_P(WindowReleaseTest, OnALabsServerTheReviewerLogsInAgainWhateverTheSchemesCase) {
    if (!pg()) {
        GTEST_SKIP() << "a file on this computer asks for no password";
    }
    loadThroughMenu(QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt"));
    waitForHistory();
    QString location = scratch.location();
    ASSERT_TRUE(location.startsWith(QLatin1String("postgresql://")));
    // "postgresql" is 10 characters long, so only the scheme's name changes, while "://" and the
    // rest of the address stay: the same history is opened under another spelling.
    location.replace(0, 10, QStringLiteral("PostgreSQL"));
    window->historySide()->setHistoryLocation(location);
    HistoryDialog* list = window->historySide()->showHistory();
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->list()->rowCount(), 1);
    list->list()->selectRow(0);
    std::unique_ptr<ReviewDialog> dialog(
        list->reviewSelected(static_cast<int>(ReviewDialog::Action::Withdraw)));
    ASSERT_TRUE(dialog);
    EXPECT_NE(dialog->password(), nullptr);
}

// No policy is recorded in this scratch history, and the label stays hidden even after the
// analysis is stored.
TEST_P(WindowReleaseTest, WithoutThePolicyNothingIsShown) {
    loadPassing();
    waitForHistory();
    EXPECT_FALSE(window->releaseState()->isVisible());
}

// Each TEST_P above thus runs twice, and backend_name supplies the suffix that tells the two runs
// apart in the output.
INSTANTIATE_TEST_SUITE_P(Backends, WindowReleaseTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         backend_name);

} // namespace

} // namespace tamvero::testing
