// "Печать": either protocol on paper, page for page what its PDF holds, refused as the save
// buttons refuse, and recorded in the history as a print of the analysis.
#include "history/history.h"
#include "window_fixture.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStatusBar>

namespace tamvero::testing {
namespace {

// The pages' text as poppler reads it, the moment a protocol was made written as "<moment>".
QStringList pageTexts(const QString& pdf) {
    // The text goes to standard output ("-"), so no text file is left behind, and -layout keeps
    // columns where they stand on the page, which lets a shifted column show up as a difference.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-enc"),
                                          QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    // The function returns a value, so a fatal ASSERT cannot be used here; on a timeout the
    // failure is recorded and whatever was read is still returned.
    EXPECT_TRUE(p.waitForFinished(60000));
    QString text = QString::fromUtf8(p.readAllStandardOutput());
    // The saved and the printed protocol are made at different moments, so their times could
    // differ by a second; with the moment replaced, all the other text can be compared exactly.
    text.replace(QRegularExpression(QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC[+-]\d\d:\d\d)")),
                 QStringLiteral("<moment>"));
    // pdftotext ends each page with a form feed, so a document of 12 pages splits into 13 pieces,
    // the last of them empty. Dropping it makes the list's size the page count.
    QStringList pages = text.split(u'\f');
    if (!pages.isEmpty() && pages.back().trimmed().isEmpty()) {
        pages.removeLast();
    }
    return pages;
}

TEST_F(WindowTest, APrintHasThePagesOfTheSavedProtocolAndIsRecordedAsAPrint) {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        GTEST_SKIP() << "pdftotext is not installed";
    }
    loadThroughMenu(QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt"));
    ASSERT_EQ(window->outcome().LAST_ERROR, 0);
    fillFields(QStringLiteral("Иванов И.И."), QStringLiteral("2024-05-14"));
    struct Case {
        const char* name;
        QAction* print;
        ReleaseButton* save;
        const char* kind;
    };
    const Case cases[] = {
        {"summary", window->printSummaryAction(), window->entryPanel()->saveTotal(), "summary_print"},
        {"per_sample", window->printBySampleAction(), window->entryPanel()->saveBySample(),
         "per_sample_print"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString saved = tmp.filePath(QString::fromLatin1(c.name) + QStringLiteral(".pdf"));
        // A name holding "%1" is named as it is, the page count beside it.
        const QString printed = tmp.filePath(QString::fromLatin1(c.name) + QStringLiteral("_printer%1.pdf"));
        // Each answer is queued before the click or trigger that consumes it. The print goes to a
        // file too, so both results can be read by the same function.
        dialogs.saveAnswers.push_back(saved);
        mouseClick(c.save, Qt::LeftButton);
        dialogs.printAnswers.push_back(printed);
        c.print->trigger();
        // A refusal would show as a box; stopping here reports its text instead of failing later
        // on an absent file.
        ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text.toStdString();
        ASSERT_TRUE(QFile::exists(printed));
        const QStringList want = pageTexts(saved);
        const QStringList got = pageTexts(printed);
        ASSERT_FALSE(want.isEmpty());
        ASSERT_EQ(got.size(), want.size());
        for (qsizetype i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i], want[i]) << "page " << i + 1;
        }
        EXPECT_TRUE(window->statusBar()->currentMessage().startsWith(
            QStringLiteral("Протокол отправлен на печать (%1, страниц: ")
                .arg(QDir::toNativeSeparators(printed))))
            << window->statusBar()->currentMessage().toStdString();
    }
    // The per-sample protocol has a page per sample: the pages really break alike.
    EXPECT_EQ(pageTexts(tmp.filePath(QStringLiteral("per_sample_printer%1.pdf"))).size(), 12);

    // The history is opened separately below, so the window's own recording has to be finished
    // first.
    waitForHistory();
    ASSERT_TRUE(window->historySide()->lastHistoryId());
    QString error;
    auto h = history::History::open(historyDir.filePath(QStringLiteral("history.sqlite")), &error);
    ASSERT_TRUE(h) << error.toStdString();
    const auto files = h->written_files(*window->historySide()->lastHistoryId());
    ASSERT_TRUE(files);
    QStringList kinds;
    for (const history::WrittenFile& f : *files) {
        kinds.push_back(f.kind);
        if (f.kind.endsWith(QStringLiteral("_print"))) {
            EXPECT_TRUE(f.path.endsWith(QStringLiteral("_printer%1.pdf"))) << f.path.toStdString();
            EXPECT_EQ(f.operator_name, QStringLiteral("Иванов И.И."));
            // A SHA-256 digest written in hex: 32 bytes give 64 characters.
            EXPECT_EQ(f.sha256.size(), 64);
        }
    }
    // The order follows the loop: for each protocol the save comes first and its print second.
    EXPECT_EQ(kinds, QStringList({QStringLiteral("summary_pdf"), QStringLiteral("summary_print"),
                                  QStringLiteral("per_sample_pdf"), QStringLiteral("per_sample_print")}));
}

// Without an operator nothing is printed, and the print dialog is not even shown.
TEST_F(WindowTest, APrintIsRefusedAsTheSaveIs) {
    loadPassing();
    fillFields(QString(), QStringLiteral("2024-05-14"));
    // This answer is meant to stay unused: were the dialog shown, it would be taken from the
    // queue, and the size of 1 checked at the end would drop to 0.
    dialogs.printAnswers.push_back(tmp.filePath(QStringLiteral("never.pdf")));
    window->printSummaryAction()->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("critical"));
    // Emptied so that the single box counted next can come only from the save.
    dialogs.boxes.clear();
    dialogs.saveAnswers.push_back(tmp.filePath(QStringLiteral("never_saved.pdf")));
    mouseClick(window->entryPanel()->saveTotal(), Qt::LeftButton);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.printAnswers.size(), 1u) << "the print dialog was asked";
    EXPECT_FALSE(QFile::exists(tmp.filePath(QStringLiteral("never.pdf"))));
}

} // namespace
} // namespace tamvero::testing
