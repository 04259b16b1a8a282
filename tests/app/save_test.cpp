// The two save commands: the refusals in their order, the save dialog and its folder, the
// hand-over to the writers and a failed write.
#include "window_fixture.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStatusBar>

#include "support/save_refusals.h"
#include <functional>

namespace tamvero::testing {
namespace {

using expected::kBadDate;
using expected::kNotAnalysed;
const QString& kEmptySlash = expected::kEmptyPerSample;
const QString& kEmptyBackslash = expected::kEmptySummary;

enum class Button { BySample, Total };

void press(MainWindow& w, Button b) {
    const EntryPanel& entry = *w.entryPanel();
    mouseClick(b == Button::BySample ? entry.saveBySample() : entry.saveTotal(), Qt::LeftButton);
}

TEST_F(WindowTest, RefusalsComeInTheirOrderAndOnlyTheFirstIsShown) {
    enum class Before { Nothing, FailedLoad, GoodLoad };
    struct Case {
        const char* name;
        Before before;
        QString operator_name;
        QString date;
        Button button;
        QString refusal;
        QString detail = {}; // under the refusal: a dotted date in the field's form
    };
    const QString operator_name = QStringLiteral("Иванов И.И.");
    const QString date = QStringLiteral("2018-10-10");
    const Case cases[] = {
        {"before any load, per sample", Before::Nothing, operator_name, date, Button::BySample, kNotAnalysed},
        {"before any load, summary", Before::Nothing, operator_name, date, Button::Total, kNotAnalysed},
        {"after a failed load", Before::FailedLoad, operator_name, date, Button::BySample, kNotAnalysed},
        {"after a failed load, summary", Before::FailedLoad, operator_name, date, Button::Total,
         kNotAnalysed},
        {"empty operator, per sample", Before::GoodLoad, QString(), date, Button::BySample, kEmptySlash},
        {"empty operator, summary", Before::GoodLoad, QString(), date, Button::Total, kEmptyBackslash},
        {"empty date, summary", Before::GoodLoad, operator_name, QString(), Button::Total, kEmptyBackslash},
        {"operator of spaces only", Before::GoodLoad, QStringLiteral("   \t "), date, Button::BySample,
         kEmptySlash},
        {"date of no-break spaces only", Before::GoodLoad, operator_name, QStringLiteral("\u00A0\u2003"),
         Button::Total, kEmptyBackslash},
        {"malformed date", Before::GoodLoad, operator_name, QStringLiteral("10.10.2018"), Button::BySample,
         kBadDate, QStringLiteral("Введено 10.10.2018 — в формате ГГГГ-ММ-ДД это 2018-10-10.")},
        {"date typed day first, summary", Before::GoodLoad, operator_name, QStringLiteral(" 14.05.2024 "),
         Button::Total, kBadDate,
         QStringLiteral("Введено 14.05.2024 — в формате ГГГГ-ММ-ДД это 2024-05-14.")},
        {"impossible date typed day first", Before::GoodLoad, operator_name, QStringLiteral("31.02.2024"),
         Button::BySample, kBadDate},
        {"date with slashes", Before::GoodLoad, operator_name, QStringLiteral("14/05/2024"), Button::Total,
         kBadDate},
        {"impossible date, summary", Before::GoodLoad, operator_name, QStringLiteral("2018-02-29"),
         Button::Total, kBadDate},
        {"empty operator and malformed date", Before::GoodLoad, QString(), QStringLiteral("10.10.2018"),
         Button::BySample, kEmptySlash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWindow();
        if (c.before == Before::FailedLoad) {
            loadThroughMenu(fixture(QStringLiteral("no_header.txt")));
        } else if (c.before == Before::GoodLoad) {
            loadPassing();
        }
        fillFields(c.operator_name, c.date);
        press(*window, c.button);

        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("critical"));
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Сохранить результаты"));
        EXPECT_EQ(dialogs.boxes[0].text, c.refusal);
        EXPECT_EQ(dialogs.boxes[0].detail, c.detail);
        EXPECT_TRUE(dialogs.saveDialogs.empty());
        EXPECT_EQ(window->memory().save_dir, QStringLiteral("./"));
    }
}

TEST_F(WindowTest, DateRuleThroughTheWindow) {
    loadPassing();
    const char* passing[] = {"2018-10-10", "2018-1-5",          "2018-01-5",  "2018-1-05",
                             "2020-02-29", "2000-02-29",        "2018-10- 5", "  2018-10-10  ",
                             "2018-12-31", "\t2018-10-10\u00A0"};
    const char* failing[] = {"18-10-10",    "2018/10/10", "10-10-2018",     "2018-13-01",  "2018-00-10",
                             "2018-010-10", "2018-10-00", "2018-10-32",     "2018-04-31",  "2018-02-29",
                             "1900-02-29",  "0000-01-01", "2018-10-  5",    "2018-10- 15", "2018-10-10x",
                             "2018-10-1 0", "2018–10–10", "２０１８-10-10", "2018-10-",    "2018--10"};
    for (const char* d : passing) {
        SCOPED_TRACE(d);
        dialogs = ScriptedDialogs();
        fillFields(QStringLiteral("Иванов"), QString::fromUtf8(d));
        press(*window, Button::BySample); // the save dialog is cancelled
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_EQ(dialogs.saveDialogs.size(), 1u);
    }
    for (const char* d : failing) {
        SCOPED_TRACE(d);
        dialogs = ScriptedDialogs();
        fillFields(QStringLiteral("Иванов"), QString::fromUtf8(d));
        press(*window, Button::Total);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, kBadDate);
        EXPECT_TRUE(dialogs.saveDialogs.empty());
    }
    // A well-formed date after today is refused in a box of its own, on both buttons.
    const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    for (const QString& d : {QStringLiteral("2030-01-01"), QStringLiteral("9999-1-1"), tomorrow}) {
        for (Button b : {Button::BySample, Button::Total}) {
            SCOPED_TRACE(d.toStdString());
            dialogs = ScriptedDialogs();
            fillFields(QStringLiteral("Иванов"), d);
            press(*window, b);
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("critical"));
            EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Сохранить результаты"));
            EXPECT_EQ(dialogs.boxes[0].text, expected::kFutureDate);
            EXPECT_TRUE(dialogs.saveDialogs.empty());
        }
    }
}

TEST_F(WindowTest, SaveDialogAsksForPdfInTheSaveFolderAndACancelKeepsIt) {
    loadPassing();
    fillFields(QStringLiteral("Иванов"), QStringLiteral("2018-10-10"));
    // Before the first save the dialog opens in the export's folder, with a name made from the
    // export's.
    const std::pair<Button, QString> suggested[] = {
        {Button::BySample, fixture(QStringLiteral("passing_по_образцам.pdf"))},
        {Button::Total, fixture(QStringLiteral("passing_все_образцы.pdf"))},
    };
    for (const auto& [b, name] : suggested) {
        dialogs = ScriptedDialogs();
        press(*window, b);
        ASSERT_EQ(dialogs.saveDialogs.size(), 1u);
        EXPECT_EQ(dialogs.saveDialogs[0].title, QStringLiteral("Сохранить как..."));
        EXPECT_EQ(dialogs.saveDialogs[0].filter, QStringLiteral("Файлы pdf (*.pdf)"));
        EXPECT_EQ(dialogs.saveDialogs[0].dir, name);
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_EQ(window->memory().save_dir, QStringLiteral("./"));
    }
}

TEST_F(WindowTest, BothReportsAreWrittenWithTheTrimmedFieldsAndTheSaveFolderIsRememberedApart) {
    loadPassing();
    const QString loadFolder = fixtureDir();
    ASSERT_TRUE(QDir(tmp.path()).mkpath(QStringLiteral("reports")));
    const QString folder = tmp.filePath(QStringLiteral("reports"));
    fillFields(QStringLiteral("  Иванов И.И. "), QStringLiteral(" 2018-1-5 "));

    dialogs.saveAnswers.push_back(folder + QStringLiteral("/по образцам.pdf"));
    press(*window, Button::BySample);
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("Протокол сохранён: ") + folder + QStringLiteral("/по образцам.pdf"));
    dialogs.saveAnswers.push_back(folder + QStringLiteral("/summary")); // ".pdf" is added
    press(*window, Button::Total);
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("Протокол сохранён: ") + folder + QStringLiteral("/summary.pdf"));

    EXPECT_TRUE(dialogs.boxes.empty()) << (dialogs.boxes.empty() ? "" : dialogs.boxes[0].text.toStdString());
    for (const QString& name : {QStringLiteral("по образцам.pdf"), QStringLiteral("summary.pdf")}) {
        QFile file(folder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_TRUE(file.read(5).startsWith("%PDF-"));
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary left behind
    EXPECT_EQ(window->memory().name_oper, QStringLiteral("Иванов И.И."));
    EXPECT_EQ(window->memory().date_exp, QStringLiteral("2018-1-5"));
    // The fields themselves keep what was typed.
    EXPECT_EQ(window->entryPanel()->userEntry()->text(), QStringLiteral("  Иванов И.И. "));

    ASSERT_EQ(dialogs.saveDialogs.size(), 2u);
    EXPECT_EQ(dialogs.saveDialogs[0].dir, fixture(QStringLiteral("passing_по_образцам.pdf")));
    EXPECT_EQ(dialogs.saveDialogs[1].dir, folder + QStringLiteral("/passing_все_образцы.pdf"));
    EXPECT_EQ(window->memory().save_dir, folder);
    window->loadAction()->trigger(); // cancelled
    EXPECT_EQ(dialogs.openDialogs.back().dir, loadFolder);
    // A load remembers only its own folder.
    loadPassing();
    EXPECT_EQ(window->memory().save_dir, folder);
}

TEST_F(WindowTest, TheProtocolNamesTheLoadedFileAndTheHashOfWhatWasAnalysed) {
    // The fixture is copied so that it can be changed after the load: the footer must carry the
    // hash of the bytes the analysis read, not of the file as it lies at saving time.
    const QString copy = tmp.filePath(QStringLiteral("прогон.txt"));
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("passing.txt")), copy));
    QFile original(copy);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QString sha =
        QString::fromLatin1(QCryptographicHash::hash(original.readAll(), QCryptographicHash::Sha256).toHex());
    original.close();
    loadThroughMenu(copy);
    waitForHistory(); // the load's record, after which the chain's head is read
    {
        QFile changed(copy);
        ASSERT_TRUE(changed.open(QIODevice::Append));
        changed.write("\n");
    }
    fillFields(QStringLiteral("Иванов"), QStringLiteral("2018-01-05"));
    const QString pdf = tmp.filePath(QStringLiteral("summary.pdf"));
    dialogs.saveAnswers.push_back(pdf);
    press(*window, Button::Total);
    ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(window->outcome().source.sha256, sha);
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        GTEST_SKIP() << "pdftotext is not installed";
    }
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    // The window's own fresh history: the first link, then the load's; its short form after the name.
    EXPECT_TRUE(text.contains(QRegularExpression(
        QStringLiteral(
            "Исходный файл: прогон.txt · Голова цепочки истории: 2:[0-9a-f]{16}\nSHA-256 исходного "
            "файла: ") +
        sha)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Страница 1 из 1 · Тамверо EGFR 1.0 (")));
}

TEST_F(WindowTest, FailedWriteShowsTheFileAndReasonAndLeavesNoFile) {
    loadPassing();
    fillFields(QStringLiteral("Иванов"), QStringLiteral("2018-10-10"));
    ASSERT_TRUE(QDir(tmp.path()).mkpath(QStringLiteral("taken.pdf")));
    struct Case {
        QString path;
        QString folder;
        Button button;
        QString reason; // in Russian, never the system's English text
    };
    const Case cases[] = {
        {tmp.filePath(QStringLiteral("missing/dir/report.pdf")), tmp.filePath(QStringLiteral("missing/dir")),
         Button::BySample, QStringLiteral("папка не существует")},
        {tmp.filePath(QStringLiteral("taken.pdf")), tmp.path(), Button::Total, QStringLiteral("это папка")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        dialogs = ScriptedDialogs();
        dialogs.saveAnswers.push_back(c.path);
        press(*window, c.button);

        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("critical"));
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Сохранить результаты"));
        EXPECT_TRUE(dialogs.boxes[0].text.contains(c.path)) << dialogs.boxes[0].text.toStdString();
        // Besides the file, the text says why it could not be written.
        EXPECT_TRUE(dialogs.boxes[0].text.contains(c.reason)) << dialogs.boxes[0].text.toStdString();
        EXPECT_FALSE(dialogs.boxes[0].text.contains(QStringLiteral("No such file")));
        EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty());
        // The folder is remembered even though the write failed.
        EXPECT_EQ(window->memory().save_dir, c.folder);
        EXPECT_TRUE(window->isVisible());
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("missing"))));
    EXPECT_TRUE(QFileInfo(tmp.filePath(QStringLiteral("taken.pdf"))).isDir());
    EXPECT_TRUE(QDir(tmp.filePath(QStringLiteral("taken.pdf"))).isEmpty());
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("taken.pdf")});
}

} // namespace
} // namespace tamvero::testing
