#include "cli/cli.h"
#include "cli_run.h"
#include "support/save_refusals.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tamvero;

namespace {

const QString kExample = QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt");
const QString kFailing = QStringLiteral(TAMVERO_TEST_DATA "/app/no_header.txt");

QString example_sha256() {
    QFile f(kExample);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

QString pdftotext(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

TEST(CliProtocols, WritesBothProtocolsWithTheTrimmedOperatorAndDate) {
    QTemporaryDir dir;
    const QString summary = dir.filePath("summary.pdf");
    const QString per_sample = dir.filePath("per-sample.pdf");
    const CliRun r = run_cli({"analyze", kExample, "--summary-pdf", summary, "--per-sample-pdf", per_sample,
                              "--operator", "  Иванова <b>А.</b> & Co ", "--date", " 2024-5-14 "});
    ASSERT_EQ(r.code, cli::EXIT_ALL_PASSED) << r.err.toStdString();
    ASSERT_TRUE(QFile::exists(summary));
    ASSERT_TRUE(QFile::exists(per_sample));
    if (QStandardPaths::findExecutable("pdftotext").isEmpty()) {
        GTEST_SKIP() << "pdftotext is not installed";
    }
    for (const QString& pdf : {summary, per_sample}) {
        const QString text = pdftotext(pdf);
        EXPECT_TRUE(text.contains("Иванова <b>А.</b> & Co")) << text.toStdString();
        EXPECT_TRUE(text.contains("2024-5-14"));
        EXPECT_TRUE(text.contains("ОБР-01"));
        EXPECT_FALSE(text.contains("PKO"));
        // The footer: the example's name and the hash of its bytes.
        EXPECT_TRUE(text.contains("Исходный файл: abi7500_egfr_run.txt"));
        EXPECT_TRUE(text.contains("SHA-256 исходного файла: " + example_sha256()));
    }
}

TEST(CliProtocols, RefusesWithTheSaveCommandsTextsAndWritesNothing) {
    struct Case {
        QString file;
        QString option;
        QString operator_name;
        QString date;
        QString refusal;
        int code; // a field refused is a usage error, found before the analysis
    };
    const std::vector<Case> cases = {
        {kFailing, "--summary-pdf", "Иванова", "2024-05-14", expected::kNotAnalysed,
         cli::EXIT_ANALYSIS_FAILED},
        {kExample, "--summary-pdf", "   ", "2024-05-14", expected::kEmptySummary, cli::EXIT_USAGE},
        {kExample, "--per-sample-pdf", "Иванова", "", expected::kEmptyPerSample, cli::EXIT_USAGE},
        {kExample, "--per-sample-pdf", "Иванова", "2018-02-29", expected::kBadDate, cli::EXIT_USAGE},
        // The first failing check is the only one reported.
        {kExample, "--summary-pdf", "", "2018-13-01", expected::kEmptySummary, cli::EXIT_USAGE},
        // The fields are checked before the analysis: a file that would fail it gets the usage error.
        {kFailing, "--per-sample-pdf", "Иванова", "14.05.2024", expected::kBadDate, cli::EXIT_USAGE},
        // A date still to come is refused as well, for the protocols and the LIS exports.
        {kExample, "--summary-pdf", "Иванова", "2031-01-01", expected::kFutureDate, cli::EXIT_USAGE},
        {kExample, "--fhir", "Иванова", "2099-01-01", expected::kFutureDate, cli::EXIT_USAGE},
        {kExample, "--csv", "Иванова", "2099-1-1", expected::kFutureDate, cli::EXIT_USAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal.toStdString());
        QTemporaryDir dir;
        const QString pdf = dir.filePath("out.pdf");
        const CliRun r =
            run_cli({"analyze", c.file, c.option, pdf, "--operator", c.operator_name, "--date", c.date});
        EXPECT_EQ(r.code, c.code);
        if (c.code == cli::EXIT_USAGE) {
            EXPECT_TRUE(r.out.isEmpty()); // nothing was analysed
            EXPECT_EQ(QString::fromUtf8(r.err), "tamvero-egfr-cli: " + c.refusal + "\n" + cli::usage_text());
        } else {
            EXPECT_FALSE(r.out.isEmpty());
            EXPECT_EQ(QString::fromUtf8(r.err), "Сохранить результаты: " + c.refusal + "\n");
        }
        EXPECT_FALSE(QFile::exists(pdf));
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

// No output replaces what is not a regular file, the analysed file, the history or another
// output of the same command, whichever way the path reaches it; nothing at all is written then.
TEST(CliProtocols, AnOutputThatWouldDestroyDataIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        QStringList outputs; // option and path (in the case's folder) pairs
        const char* refusal;
        const char* history = "h.sqlite"; // as given to --history (link.sqlite leads to h.sqlite)
    };
    const std::vector<Case> cases = {
        {"a named pipe", {"--csv", "pipe"}, "не обычный файл"},
        {"a device behind a link", {"--summary-pdf", "null"}, "не обычный файл"},
        {"a folder", {"--fhir", "folder"}, "это папка, а не файл"},
        {"the history", {"--csv", "h.sqlite"}, "это файл истории анализов"},
        {"the history's journal", {"--fhir", "h.sqlite-wal"}, "это файл истории анализов"},
        // SQLite opens the file the link leads to and keeps its journals beside that one.
        {"the journal of a history given through a link",
         {"--csv", "h.sqlite-wal"},
         "это файл истории анализов",
         "link.sqlite"},
        {"the shared memory of a history given through a link",
         {"--summary-pdf", "h.sqlite-shm"},
         "это файл истории анализов",
         "link.sqlite"},
        {"the rollback journal of a history given through a link",
         {"--fhir", "h.sqlite-journal"},
         "это файл истории анализов",
         "link.sqlite"},
        {"the analysed file", {"--csv", "in.txt"}, "это исходный файл анализа"},
        {"the analysed file behind a link", {"--per-sample-pdf", "link-to-in"}, "это исходный файл анализа"},
        {"two outputs on one path", {"--fhir", "out.x", "--csv", "out.x"}, "записывается и --fhir"},
        {"two outputs, one through a linked folder",
         {"--summary-pdf", "out.pdf", "--per-sample-pdf", "alias/out.pdf"},
         "записывается и --summary-pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const auto at = [&dir](const QString& name) { return dir.filePath(name); };
        ASSERT_TRUE(QFile::copy(kExample, at("in.txt")));
        ASSERT_EQ(::mkfifo(QFile::encodeName(at("pipe")).constData(), 0600), 0);
        ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
        ASSERT_TRUE(QFile::link("/dev/null", at("null")));
        ASSERT_TRUE(QFile::link(at("in.txt"), at("link-to-in")));
        ASSERT_TRUE(QFile::link(dir.path(), at("alias")));
        ASSERT_TRUE(QFile::link(at("h.sqlite"), at("link.sqlite")));
        const QString history = at(c.history);
        ASSERT_EQ(run_cli({"analyze", "--history", history, at("in.txt")}).code, cli::EXIT_ALL_PASSED);
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden);

        QStringList args = {"analyze",    "--history", history,  at("in.txt"),
                            "--operator", "Иванова",   "--date", "2024-05-14"};
        for (qsizetype i = 0; i < c.outputs.size(); i += 2) {
            args << c.outputs[i] << at(c.outputs[i + 1]);
        }
        const CliRun r = run_cli(args);
        EXPECT_EQ(r.code, cli::EXIT_ANALYSIS_FAILED);
        // The same file was analysed once before: said first, then the refusal.
        const QStringList lines = QString::fromUtf8(r.err).split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 2) << r.err.toStdString();
        EXPECT_TRUE(
            lines[0].startsWith(QStringLiteral("tamvero-egfr-cli: Файл in.txt уже анализировался: № 1, ")))
            << r.err.toStdString();
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Сохранить результаты: Файл ")))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.refusal)) << r.err.toStdString();

        // Nothing new, nothing replaced.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden), before);
        struct stat pipe {};
        ASSERT_EQ(::lstat(QFile::encodeName(at("pipe")).constData(), &pipe), 0);
        EXPECT_TRUE(S_ISFIFO(pipe.st_mode));
        EXPECT_TRUE(QFileInfo(at("folder")).isDir());
        EXPECT_EQ(QFileInfo(at("null")).symLinkTarget(), QStringLiteral("/dev/null"));
        QFile in(at("in.txt"));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        EXPECT_EQ(
            QString::fromLatin1(QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256).toHex()),
            example_sha256());
        const CliRun verified = run_cli({"history", "verify", "--history", history});
        EXPECT_EQ(verified.code, 0) << verified.out.toStdString() << verified.err.toStdString();
        const CliRun shown = run_cli({"history", "show", "2", "--json", "--history", history});
        EXPECT_TRUE(shown.out.contains("\"written_files\":[]")) << shown.out.toStdString();
    }
}

// Every file of one command is built before any is written: the FHIR bundle that cannot be made
// (two sample names would be one Specimen identifier) holds back every other file of the command,
// whichever options stand beside it, and the history records none.
TEST(CliProtocols, OneOutputThatCannotBeBuiltHoldsBackEveryOtherOfTheCommand) {
    QTemporaryDir dir;
    QFile example(kExample);
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    QByteArray bytes = example.readAll();
    // ОБР-10 with a no-break space, ОБР-11 renamed ОБР 10 with a plain one.
    bytes.replace("\tОБР-10\t", "\tОБР\xC2\xA0"
                                "10\t");
    bytes.replace("\tОБР-11\t", "\tОБР 10\t");
    const QString clash = dir.filePath("clash.txt");
    QFile out(clash);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    const std::vector<QStringList> cases = {
        {"--csv", "out.csv", "--fhir", "out.json"},
        {"--fhir", "out.json", "--csv", "out.csv", "--summary-pdf", "s.pdf", "--per-sample-pdf", "p.pdf"},
        {"--per-sample-pdf", "p.pdf", "--fhir", "out.json"},
    };
    const QString history = dir.filePath("h.sqlite");
    int id = 0;
    for (const QStringList& outputs : cases) {
        SCOPED_TRACE(outputs.join(' ').toStdString());
        QStringList args = {"analyze",    "--history", history,  clash,
                            "--operator", "Иванова",   "--date", "2024-05-14"};
        for (qsizetype i = 0; i < outputs.size(); i += 2) {
            args << outputs[i] << dir.filePath(outputs[i + 1]);
        }
        const CliRun r = run_cli(args);
        ++id;
        EXPECT_EQ(r.code, cli::EXIT_ANALYSIS_FAILED);
        EXPECT_TRUE(r.err.contains("«ОБР 10»")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("ни один файл этой команды не записан")) << r.err.toStdString();
        for (const char* name : {"out.csv", "out.json", "s.pdf", "p.pdf"}) {
            EXPECT_FALSE(QFile::exists(dir.filePath(name))) << name;
        }
        const CliRun shown =
            run_cli({"history", "show", QString::number(id), "--json", "--history", history});
        EXPECT_TRUE(shown.out.contains("\"written_files\":[]")) << shown.out.toStdString();
    }
    // Without the bundle the same command writes the rest.
    const CliRun rest = run_cli({"analyze", clash, "--operator", "Иванова", "--date", "2024-05-14", "--csv",
                                 dir.filePath("out.csv")});
    EXPECT_EQ(rest.code, cli::EXIT_ALL_PASSED) << rest.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath("out.csv")));
}

// The kit lot given with --lot is on every page of both protocols, a footer line above the file's
// name; --lot needs something to go to.
TEST(CliProtocols, TheKitLotIsOnEveryPageOfBothProtocols) {
    QTemporaryDir dir;
    const QString summary = dir.filePath("s.pdf");
    const QString per_sample = dir.filePath("p.pdf");
    const CliRun r =
        run_cli({"analyze", kExample, "--lot", "Л-2405", "--summary-pdf", summary, "--per-sample-pdf",
                 per_sample, "--operator", "Иванова", "--date", "2024-05-14"});
    ASSERT_EQ(r.code, cli::EXIT_ALL_PASSED) << r.err.toStdString();
    // The example: 12 samples, one summary page, one page per sample.
    for (const auto& [pdf, pages] : {std::pair{summary, 1}, std::pair{per_sample, 12}}) {
        SCOPED_TRACE(pdf.toStdString());
        const QStringList texts = pdftotext(pdf).split(QLatin1Char('\f'), Qt::SkipEmptyParts);
        ASSERT_EQ(texts.size(), pages);
        for (const QString& page : texts) {
            EXPECT_TRUE(page.contains(QStringLiteral("Серия набора: Л-2405"))) << page.toStdString();
        }
    }
    const CliRun nowhere = run_cli({"analyze", kExample, "--lot", "Л-2405"});
    EXPECT_EQ(nowhere.code, cli::EXIT_USAGE);
    EXPECT_TRUE(nowhere.err.contains("--lot")) << nowhere.err.toStdString();
}

TEST(CliProtocols, AFailedWriteIsReportedAndLeavesNoFile) {
    QTemporaryDir dir;
    const QString pdf = dir.filePath("missing-folder/out.pdf");
    const CliRun r =
        run_cli({"analyze", kExample, "--summary-pdf", pdf, "--operator", "Иванова", "--date", "2024-05-14"});
    EXPECT_EQ(r.code, cli::EXIT_ANALYSIS_FAILED);
    EXPECT_TRUE(r.err.startsWith("Сохранить результаты: "));
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST(CliProtocols, ProtocolOptionsNeedExactlyOneFile) {
    for (const QStringList& args : {
             QStringList{"analyze", kExample, kExample, "--summary-pdf", "a.pdf"},
             QStringList{"analyze", kExample, "--operator", "Иванова"},
             QStringList{"analyze", kExample, "--summary-pdf"},
             QStringList{"analyze", kExample, "--summary-pdf", "a.pdf", "--date", "2024-05-14"},
         }) {
        EXPECT_EQ(run_cli(args).code, cli::EXIT_USAGE) << args.join(' ').toStdString();
    }
}

TEST(CliProtocols, ACharacterTheReportFacesLackIsPrintedFromTheSystemsFonts) {
    // The program starts with the report faces as its only fonts. Carlito has no U+2605 BLACK STAR;
    // a font of the system that has it must print it, never an empty box.
    QProcess list;
    list.start(QStringLiteral("fc-list"), {QStringLiteral(":charset=2605"), QStringLiteral("family")});
    list.waitForFinished(60000);
    if (list.readAllStandardOutput().trimmed().isEmpty() ||
        QStandardPaths::findExecutable("pdffonts").isEmpty()) {
        GTEST_SKIP() << "no font of this system has U+2605, or pdffonts is not installed";
    }
    struct Case {
        QString operator_name;
        bool other_font; // a font besides the report faces is embedded
    };
    for (const Case& c :
         {Case{QStringLiteral("Иванова А. А."), false}, Case{QStringLiteral("Иванова ★"), true}}) {
        QTemporaryDir dir;
        const QString summary = dir.filePath("summary.pdf");
        const QString per_sample = dir.filePath("per-sample.pdf");
        QProcess program;
        program.start(QStringLiteral(TAMVERO_CLI_PROGRAM),
                      {"analyze", kExample, "--summary-pdf", summary, "--per-sample-pdf", per_sample,
                       "--operator", c.operator_name, "--date", "2024-05-14"});
        ASSERT_TRUE(program.waitForFinished(60000));
        ASSERT_EQ(program.exitCode(), cli::EXIT_ALL_PASSED) << program.readAllStandardError().toStdString();
        for (const QString& pdf : {summary, per_sample}) {
            QProcess fonts;
            fonts.start(QStringLiteral("pdffonts"), {pdf});
            fonts.waitForFinished(60000);
            // The table's rows after its two heading lines, a font's name first.
            const QStringList rows = QString::fromUtf8(fonts.readAllStandardOutput()).split(u'\n').mid(2);
            bool other = false;
            for (const QString& row : rows) {
                other = other || (!row.isEmpty() && !row.startsWith(QStringLiteral("Carlito")));
            }
            EXPECT_EQ(other, c.other_font)
                << c.operator_name.toStdString() << ": " << rows.join(u'\n').toStdString();
            EXPECT_TRUE(pdftotext(pdf).contains(c.operator_name)) << pdf.toStdString();
        }
    }
}
