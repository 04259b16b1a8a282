// Signing from the window: the key is chosen once in the file menu and kept in the settings;
// every protocol written asks its passphrase, and pdfsig judges the signature.
#include "app/entry_panel.h"
#include "app/history_dialog.h"
#include "app/history_side.h"
#include "app/window_fixture.h"
#include "history/history.h"
#include "history/location.h"

#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>

namespace tamvero::testing {
namespace {

// Drives the signing choices of the main window and checks the PDFs it writes with the external
// pdfsig tool. The fixture makes a throwaway PKCS#12 key with openssl in a temporary directory;
// the tests choose it through the menu, queue answers for the dialogs and then trigger a save.
// Answers have to be queued before the action that asks for them. The results are read from the
// menu title, the recorded boxes and prompts, the files on disk and the history database.
const QString PASSPHRASE = QStringLiteral("лаборатория-7");

class SigningWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A skip or a fatal failure in SetUp also keeps the test body from running, so no test
        // meets a missing tool or key.
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("pdfsig")).isEmpty()) {
            GTEST_SKIP() << "openssl or pdfsig is not installed";
        }
        // A self-signed RSA certificate in a PKCS#12 file; the passphrase goes through a file,
        // never on a command line.
        QFile pass(tmp.filePath(QStringLiteral("pass.txt")));
        ASSERT_TRUE(pass.open(QIODevice::WriteOnly));
        // openssl takes the first line of the file as the passphrase, without the newline. The
        // file is closed before openssl runs, so that the buffered bytes are on disk.
        pass.write(PASSPHRASE.toUtf8() + '\n');
        pass.close();
        // -nodes leaves lab.key unencrypted, so the export below needs no passphrase to read it.
        // -utf8 makes openssl read the subject as UTF-8, which the Cyrillic CN compared later
        // depends on.
        openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "lab.key", "-out", "lab.pem",
                 "-days", "30", "-utf8", "-subj", "/CN=Лаборатория ПЦР/O=Тест", "-addext",
                 "extendedKeyUsage=emailProtection"});
        openssl({"pkcs12", "-export", "-inkey", "lab.key", "-in", "lab.pem", "-out", "lab.p12", "-passout",
                 "file:pass.txt"});
        key = tmp.filePath(QStringLiteral("lab.p12"));
        // An ASSERT inside openssl() returns only from that helper, so SetUp goes on after a
        // failed command; the missing key file is caught here.
        ASSERT_TRUE(QFile::exists(key));
    }

    void openssl(const QStringList& args) {
        QProcess p;
        // The relative names in the arguments, file:pass.txt among them, resolve against this
        // directory.
        p.setWorkingDirectory(tmp.path());
        p.start(QStringLiteral("openssl"), args);
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }

    // Returns standard output only and leaves the exit code unchecked, so it also serves for an
    // unsigned file, where the caller expects the phrase to be absent.
    QString pdfsig(const QString& path) {
        QProcess p;
        p.start(QStringLiteral("pdfsig"), {path});
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    void chooseKeyThroughMenu() {
        dialogs.openAnswers.push_back(key);
        window->signingFileAction()->trigger();
    }

    // An empty secret plays the cancelled passphrase prompt; with no key chosen nothing asks for
    // it.
    void saveSummary(const QString& pdf, const QString& secret) {
        fillFields(QStringLiteral("Иванов И.И."), QStringLiteral("2024-05-14"));
        dialogs.saveAnswers.push_back(pdf);
        dialogs.secretAnswers.push_back(secret);
        mouseClick(window->entryPanel()->saveTotal(), Qt::LeftButton);
    }

    QString key;
};

TEST_F(SigningWindowTest, TheChosenKeySignsTheProtocolAndTheHistoryNamesTheSigner) {
    EXPECT_EQ(window->signingKeyMenu()->title(), QStringLiteral("Ключ подписи: не подписывать"));
    chooseKeyThroughMenu();
    EXPECT_EQ(window->signingKeyMenu()->title(), QStringLiteral("Ключ подписи: lab.p12"));
    // Kept for the next start of the program.
    freshWindow();
    EXPECT_EQ(window->signingKeyMenu()->title(), QStringLiteral("Ключ подписи: lab.p12"));
    loadPassing();
    waitForHistory();
    // The written file is looked up under this analysis id below, so the load must be in the
    // history before the protocol is saved.
    ASSERT_TRUE(window->historySide()->lastHistoryId());
    const QString pdf = tmp.filePath(QStringLiteral("signed.pdf"));
    saveSummary(pdf, PASSPHRASE);
    ASSERT_TRUE(QFile::exists(pdf));
    ASSERT_EQ(dialogs.prompts.size(), 1u);
    EXPECT_TRUE(dialogs.prompts[0].dir.contains(QStringLiteral("lab.p12")));
    EXPECT_TRUE(pdfsig(pdf).contains(QStringLiteral("Signature is Valid."))) << pdfsig(pdf).toStdString();
    // The written file's entry must reach the database before the test opens it separately.
    waitForHistory();
    history::Location where;
    where.sqlite_path = historyDir.filePath(QStringLiteral("history.sqlite"));
    QString error;
    const auto h = history::History::open(where, &error);
    ASSERT_TRUE(h) << error.toStdString();
    const auto files = h->written_files(*window->historySide()->lastHistoryId());
    ASSERT_TRUE(files && files->size() == 1u);
    ASSERT_TRUE((*files)[0].signer_subject);
    EXPECT_TRUE((*files)[0].signer_subject->contains(QStringLiteral("CN=Лаборатория ПЦР")));

    // Written again from the history: signed the same way; a wrong passphrase writes nothing there
    // either.
    HistoryDialog* list = window->historySide()->showHistory();
    ASSERT_NE(list, nullptr);
    HistoryRecordView* view = list->openRow(0);
    ASSERT_NE(view, nullptr);
    view->userEntry()->setText(QStringLiteral("Петрова"));
    view->dateEntry()->setText(QStringLiteral("2024-06-01"));
    const QString refused = tmp.filePath(QStringLiteral("again_refused.pdf"));
    dialogs.saveAnswers.push_back(refused);
    dialogs.secretAnswers.push_back(QStringLiteral("не тот"));
    view->saveAgain(false);
    EXPECT_FALSE(QFile::exists(refused));
    // The first box of the whole test: choosing the key and the signed save raised none.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.contains(QStringLiteral("Неверный пароль")));
    const QString again = tmp.filePath(QStringLiteral("again.pdf"));
    dialogs.saveAnswers.push_back(again);
    dialogs.secretAnswers.push_back(PASSPHRASE);
    view->saveAgain(false);
    ASSERT_TRUE(QFile::exists(again));
    EXPECT_TRUE(pdfsig(again).contains(QStringLiteral("Signature is Valid.")));
    list->close();
    // Drops the prompts of the signed saves, so the emptiness check below speaks only of the
    // unsigned one.
    dialogs.prompts.clear();

    // "Не подписывать": the next protocol is written without asking and carries no signature.
    window->signingOffAction()->trigger();
    EXPECT_EQ(window->signingKeyMenu()->title(), QStringLiteral("Ключ подписи: не подписывать"));
    const QString plain = tmp.filePath(QStringLiteral("plain.pdf"));
    saveSummary(plain, QString());
    ASSERT_TRUE(QFile::exists(plain));
    EXPECT_TRUE(dialogs.prompts.empty());
    EXPECT_FALSE(pdfsig(plain).contains(QStringLiteral("Signature is Valid.")));
}

TEST_F(SigningWindowTest, AWrongPassphraseOrACancelWritesNothing) {
    chooseKeyThroughMenu();
    loadPassing();
    const QString wrong = tmp.filePath(QStringLiteral("wrong.pdf"));
    saveSummary(wrong, QStringLiteral("не тот пароль"));
    EXPECT_FALSE(QFile::exists(wrong));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("critical"));
    EXPECT_TRUE(dialogs.boxes[0].text.contains(QStringLiteral("Неверный пароль")))
        << dialogs.boxes[0].text.toStdString();
    EXPECT_TRUE(dialogs.boxes[0].text.endsWith(QStringLiteral("Ничего не записано.")));
    // The message must not repeat what was typed as the passphrase.
    EXPECT_FALSE(dialogs.boxes[0].text.contains(QStringLiteral("не тот пароль")));

    const QString cancelled = tmp.filePath(QStringLiteral("cancelled.pdf"));
    saveSummary(cancelled, QString());
    EXPECT_FALSE(QFile::exists(cancelled));
    // Still the one box from the wrong passphrase: a cancel writes nothing and raises no message.
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

TEST_F(SigningWindowTest, ATokenAddressHoldingItsPinIsRefused) {
    dialogs.textAnswers.push_back(QStringLiteral("pkcs11:token=lab;object=signer?pin-value=1234"));
    window->signingTokenAction()->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.contains(QStringLiteral("pin-value")));
    // The refused address was not taken as the key. The same address without its pin-value
    // attribute is accepted below, so the PIN alone caused the refusal.
    EXPECT_EQ(window->signingKeyMenu()->title(), QStringLiteral("Ключ подписи: не подписывать"));
    dialogs.textAnswers.push_back(QStringLiteral("pkcs11:token=lab;object=signer"));
    window->signingTokenAction()->trigger();
    EXPECT_EQ(window->signingKeyMenu()->title(), QStringLiteral("Ключ подписи: токен"));
}

} // namespace
} // namespace tamvero::testing
