#include "cli/cli.h"
#include "cli_run.h"

#include "core/catalogue.h"
#include "core/file_name.h"
#include "core/status.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tamvero;

namespace {

const QString kData = QStringLiteral(TAMVERO_TEST_DATA "/analysis/");

// One JSON object per line.
std::vector<QJsonObject> json_lines(const QByteArray& out) {
    std::vector<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        objects.push_back(doc.object());
    }
    return objects;
}

} // namespace

TEST(Cli, ArgumentsAndUsageErrors) {
    struct Case {
        QStringList args;
        int code;
        QStringList files; // when parsed
        bool json;
    };
    const std::vector<Case> cases = {
        {{}, cli::EXIT_USAGE, {}, false},
        {{"analyze"}, cli::EXIT_USAGE, {}, false},
        {{"analyze", "--json"}, cli::EXIT_USAGE, {}, false},
        {{"analyse", "a.txt"}, cli::EXIT_USAGE, {}, false},
        {{"analyze", "--jsn", "a.txt"}, cli::EXIT_USAGE, {}, false},
        {{"analyze", "a.txt", "--json", "b.txt"}, 0, {"a.txt", "b.txt"}, true},
        {{"analyze", "--", "--json"}, 0, {"--json"}, false},
        // Anything that begins with "-" is an option or a usage error, never a file name.
        {{"analyze", "-j", "a.txt"}, cli::EXIT_USAGE, {}, false},
        {{"analyze", "a.txt", "-"}, cli::EXIT_USAGE, {}, false},
        {{"analyze", "a.txt", "-json"}, cli::EXIT_USAGE, {}, false},
        {{"analyze", "--", "-", "-j"}, 0, {"-", "-j"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const cli::ParsedArguments parsed = cli::parse_arguments(c.args);
        if (c.code == cli::EXIT_USAGE) {
            EXPECT_FALSE(parsed.options.has_value());
            EXPECT_FALSE(parsed.error.isEmpty());
            const CliRun r = run_cli(c.args);
            EXPECT_EQ(r.code, cli::EXIT_USAGE);
            EXPECT_TRUE(r.out.isEmpty());
            EXPECT_TRUE(r.err.contains("analyze"));
        } else {
            ASSERT_TRUE(parsed.options.has_value());
            EXPECT_EQ(parsed.options->files, c.files);
            EXPECT_EQ(parsed.options->json, c.json);
        }
    }
}

// --history may stand anywhere before "--", also before the command word; after "--" it is a file.
TEST(Cli, HistoryOptionStandsAnywhereBeforeTheFileMarker) {
    struct Case {
        QStringList args;
        cli::Command command;
        QString history; // empty: not given
        QStringList files;
    };
    const std::vector<Case> cases = {
        {{"--history", "h.db", "history", "verify"}, cli::Command::HistoryVerify, "h.db", {}},
        {{"history", "--history", "h.db", "verify"}, cli::Command::HistoryVerify, "h.db", {}},
        {{"history", "verify", "--history", "h.db"}, cli::Command::HistoryVerify, "h.db", {}},
        {{"history", "--history", "h.db", "list", "--sample", "--history"},
         cli::Command::HistoryList,
         "h.db",
         {}},
        {{"--history", "h.db", "analyze", "a.txt"}, cli::Command::Analyze, "h.db", {"a.txt"}},
        {{"analyze", "a.txt", "--history", "h.db", "--", "--history", "x"},
         cli::Command::Analyze,
         "h.db",
         {"a.txt", "--history", "x"}},
        {{"analyze", "--", "--history", "h.db"}, cli::Command::Analyze, "", {"--history", "h.db"}},
        // A value that reads "--history" belongs to its option, whichever command's it is.
        {{"history", "withdraw", "1", "--reason", "--history", "--history", "h.db"},
         cli::Command::HistoryWithdraw,
         "h.db",
         {}},
        {{"history", "release", "1", "--comment", "--history", "--history", "h.db"},
         cli::Command::HistoryRelease,
         "h.db",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const cli::ParsedArguments parsed = cli::parse_arguments(c.args);
        ASSERT_TRUE(parsed.options.has_value()) << parsed.error.toStdString();
        EXPECT_EQ(parsed.options->command, c.command);
        EXPECT_EQ(parsed.options->history_given, !c.history.isEmpty());
        EXPECT_EQ(parsed.options->history, c.history);
        EXPECT_EQ(parsed.options->files, c.files);
    }
    EXPECT_EQ(cli::parse_arguments({"history", "list", "--sample", "--history"}).options->sample,
              QStringLiteral("--history"));
    for (const QStringList& args :
         {QStringList{"--history"}, QStringList{"history", "verify", "--history"}}) {
        const cli::ParsedArguments parsed = cli::parse_arguments(args);
        EXPECT_FALSE(parsed.options.has_value());
        EXPECT_EQ(parsed.error, QStringLiteral("у параметра --history нет значения"));
    }
}

// The lab's LIS settings are checked before anything is analysed, and are refused where nothing
// would carry them.
TEST(Cli, LisSettingsAreCheckedBeforeTheAnalysis) {
    const QStringList hl7 = {"analyze", "a.txt", "--operator", "И", "--date", "2024-05-14", "--hl7", "a.hl7"};
    struct Case {
        QStringList extra;
        QString error; // empty: accepted
    };
    const Case cases[] = {
        {{"--identifier-system", "https://lab.example.ru/specimen", "--hl7-charset", "Windows-1251"}, {}},
        {{"--identifier-system", "urn:oid:1.2.643.5.1.13.13.12.2.77.7887"}, {}},
        {{"--identifier-system", "lab/specimen"},
         "система идентификаторов «lab/specimen» — не абсолютный URI (например, "
         "https://lab.example.ru/specimen)"},
        {{"--identifier-system", "https://lab ru/x"},
         "система идентификаторов «https://lab ru/x» — не абсолютный URI (например, "
         "https://lab.example.ru/specimen)"},
        {{"--hl7-charset", "koi8-r"}, "кодировка HL7 «koi8-r» неизвестна: utf-8 или windows-1251"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.join(' ').toStdString());
        const cli::ParsedArguments parsed = cli::parse_arguments(hl7 + c.extra);
        EXPECT_EQ(parsed.options.has_value(), c.error.isEmpty()) << parsed.error.toStdString();
        EXPECT_EQ(parsed.error, c.error);
    }
    const cli::ParsedArguments charset =
        cli::parse_arguments(hl7 + QStringList{"--hl7-charset", "windows-1251"});
    ASSERT_TRUE(charset.options);
    EXPECT_EQ(charset.options->hl7_settings.charset, Hl7Charset::Windows1251);
    const cli::ParsedArguments alone =
        cli::parse_arguments({"analyze", "a.txt", "--sending-facility", "Лаб"});
    EXPECT_FALSE(alone.options);
    EXPECT_EQ(alone.error, QStringLiteral("параметры ЛИС (--identifier-system, --hl7-charset, --sending-..., "
                                          "--receiving-...) нужны только вместе с --fhir, --csv или --hl7"));
}

// A passphrase or PIN put on the command line by any command is refused in the same words, and
// never repeated in the message (the message may end up in a log); after "--" it is a file name.
TEST(Cli, ASecretOnAnyCommandLineIsRefusedWithoutRepeatingIt) {
    const QString refusal = QStringLiteral(
        "пароль ключа и PIN токена не передаются в командной строке: их видят все пользователи "
        "компьютера. Укажите --pass-file ФАЙЛ или --pass-fd N либо введите по запросу");
    for (const QStringList& args :
         {QStringList{"analyze", "a.txt", "--pin=271828"}, QStringList{"history", "list", "--pin=271828"},
          QStringList{"history", "verify", "--password=271828"},
          QStringList{"history", "init-postgres", "--passphrase=271828"},
          QStringList{"history", "release", "1", "--pin=271828"}, QStringList{"qc-trend", "--pass=271828"},
          QStringList{"lis", "send", "--pending", "--secret=271828"},
          QStringList{"verify-pdf", "--PIN=271828", "a.pdf"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const cli::ParsedArguments parsed = cli::parse_arguments(args);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.error, refusal);
        EXPECT_FALSE(parsed.error.contains(QStringLiteral("271828")));
    }
    const cli::ParsedArguments file = cli::parse_arguments({"verify-pdf", "--", "--pin=271828"});
    ASSERT_TRUE(file.options) << file.error.toStdString();
    EXPECT_EQ(file.options->files, QStringList{"--pin=271828"});
}

TEST(Cli, HelpPrintsTheUsageAndAnalysesNothing) {
    for (const QStringList& args :
         {QStringList{"--help"}, QStringList{"analyze", "--help"}, QStringList{"analyze", "-h"},
          QStringList{"analyze", kData + "passing_run.txt", "--help"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CliRun r = run_cli(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(QString::fromUtf8(r.out), cli::usage_text());
        EXPECT_TRUE(r.err.isEmpty());
    }
    EXPECT_TRUE(cli::usage_text().contains("analyze --help"));
}

TEST(Cli, EachFilesLineIsHandedOverBeforeTheNextFileIsRead) {
    // The second file comes into being only when the first file's line has been written: a
    // command that collected its output would find it missing.
    QTemporaryDir dir;
    const QString later = dir.filePath("later.txt");
    int pieces = 0;
    QByteArray out;
    QByteArray err;
    const cli::Output output{[&](const QByteArray& b) {
                                 if (++pieces == 1) {
                                     EXPECT_TRUE(QFile::copy(kData + "passing_run.txt", later));
                                 }
                                 out += b;
                             },
                             [&](const QByteArray& b) { err += b; }};
    const int code = cli::run({"analyze", "--json", kData + "passing_run.txt", later}, output);
    EXPECT_EQ(code, 0) << err.toStdString();
    EXPECT_EQ(pieces, 2);
    const auto objects = json_lines(out);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[1]["last_error"].toInt(), SUCCESS);
    EXPECT_EQ(objects[1]["source"]["sha256"], objects[0]["source"]["sha256"]);
}

TEST(Cli, EachCommandIsRunByTheProgramThatDoesAllOfIt) {
    // tamvero-egfr-cli runs the analysis alone; protocols and nothing more go to
    // tamvero-egfr-cli-protocols, which has no history, no signing and no LIS export; everything
    // else to tamvero-egfr-cli-full.
    const QStringList protocol = {"analyze",    "a.txt", "--summary-pdf", "s.pdf",
                                  "--operator", "И",     "--date",        "2024-05-14"};
    struct Case {
        QStringList args;
        bool full;      // more than the analysis alone
        bool protocols; // protocols alone
    };
    const Case cases[] = {
        {{"analyze", "--json", "a.txt"}, false, false},
        {{"analyze", "--help", "--summary-pdf", "s.pdf"}, false, false},
        {protocol, true, true},
        {{"analyze", "a.txt", "--per-sample-pdf", "p.pdf", "--operator", "И", "--date", "2024-05-14", "--lot",
          "Л-1"},
         true,
         true},
        {protocol + QStringList{"--history", "h.sqlite"}, true, false},
        {protocol + QStringList{"--sign", "key.p12"}, true, false},
        {protocol + QStringList{"--fhir", "f.json"}, true, false},
        {{"analyze", "a.txt", "--csv", "r.csv", "--operator", "И", "--date", "2024-05-14"}, true, false},
        {{"history", "list"}, true, false},
        {{"qc-trend", "--pdf", "t.pdf"}, true, false},
    };
    for (const Case& c : cases) {
        const cli::ParsedArguments parsed = cli::parse_arguments(c.args);
        ASSERT_TRUE(parsed.options) << c.args.join(' ').toStdString() << ": " << parsed.error.toStdString();
        EXPECT_EQ(cli::needs_full_program(*parsed.options), c.full) << c.args.join(' ').toStdString();
        EXPECT_EQ(cli::needs_protocols_only(*parsed.options), c.protocols) << c.args.join(' ').toStdString();
    }
}

TEST(Cli, AnalysisWithoutProtocolsNeedsNoPaintingMachinery) {
    // The real program, with Qt telling on stderr every plugin it loads: a QGuiApplication loads
    // a platform plugin (offscreen or any other), a QCoreApplication none.
    auto platform_plugins_loaded = [](const QStringList& args, QByteArray* out) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_DEBUG_PLUGINS", "1");
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TAMVERO_CLI_PROGRAM), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0);
        *out = p.readAllStandardOutput();
        return p.readAllStandardError().contains("platforms");
    };
    QByteArray out;
    EXPECT_FALSE(platform_plugins_loaded({"analyze", "--json", kData + "passing_run.txt"}, &out));
    EXPECT_EQ(json_lines(out).size(), 1u);
    // The same check sees the painting machinery start when a protocol is asked for.
    QTemporaryDir dir;
    EXPECT_TRUE(platform_plugins_loaded({"analyze", kData + "passing_run.txt", "--summary-pdf",
                                         dir.filePath("s.pdf"), "--operator", "И", "--date", "2024-05-14"},
                                        &out));

    // Writing a protocol where the session has no runtime folder (a cron job, a service): the
    // program makes its own, and Qt has nothing to warn about.
    QProcess quiet;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("XDG_RUNTIME_DIR");
    quiet.setProcessEnvironment(env);
    quiet.start(QStringLiteral(TAMVERO_CLI_PROGRAM),
                {"analyze", kData + "passing_run.txt", "--summary-pdf", dir.filePath("quiet.pdf"),
                 "--operator", "И", "--date", "2024-05-14"});
    ASSERT_TRUE(quiet.waitForFinished(60000));
    EXPECT_EQ(quiet.exitCode(), 0);
    EXPECT_EQ(quiet.readAllStandardError(), QByteArray());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("quiet.pdf")));

    EXPECT_FALSE(cli::needs_painting({"analyze", "--json", "a.txt"}));
    EXPECT_FALSE(cli::needs_painting({"analyze", "--help", "--summary-pdf", "a.pdf"}));
    EXPECT_TRUE(cli::needs_painting(
        {"analyze", "a.txt", "--summary-pdf", "a.pdf", "--operator", "И", "--date", "2024-05-14"}));
}

TEST(Cli, BundledExampleGivesThePinnedJson) {
    // Run from the source folder, as a user would, so the file-name message is the same everywhere.
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral(TAMVERO_SOURCE_DIR)));
    const CliRun r = run_cli({"analyze", "--json", "examples/abi7500_egfr_run.txt"});
    QDir::setCurrent(cwd);

    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.endsWith('\n'));
    EXPECT_EQ(r.out.count('\n'), 1); // one compact line
    const auto objects = json_lines(r.out);
    ASSERT_EQ(objects.size(), 1u);

    QFile f(kData + "abi7500_egfr_run.expected.json");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject expected = QJsonDocument::fromJson(f.readAll()).object();
    ASSERT_FALSE(expected.isEmpty());
    // The revision changes with every commit: it is checked apart from the pinned rest.
    QJsonObject actual = objects[0];
    const QJsonObject program = actual.take(QStringLiteral("program")).toObject();
    EXPECT_EQ(program["name"].toString(), QStringLiteral("Тамверо EGFR"));
    EXPECT_EQ(program["version"].toString(), QStringLiteral("1.0"));
    EXPECT_FALSE(program["revision"].toString().isEmpty());
    EXPECT_EQ(actual, expected) << QJsonDocument(actual).toJson().toStdString();
}

TEST(Cli, FailedFileGivesNullsAndExitCodeOne) {
    const CliRun r = run_cli({"analyze", "--json", kData + "passing_run.txt", kData + "no_header.txt"});
    EXPECT_EQ(r.code, cli::EXIT_ANALYSIS_FAILED);
    const auto objects = json_lines(r.out);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]["last_error"].toInt(), SUCCESS);

    const QJsonObject& failed = objects[1];
    EXPECT_EQ(failed["last_error"].toInt(), NO_ALL_FIELDS_OR_WRONG_FILE_ERROR);
    // A file that was read has its identity even when its analysis failed.
    EXPECT_EQ(failed["source"].toObject()["sha256"].toString().size(), 64);
    EXPECT_TRUE(failed["good_targets"].isNull());
    EXPECT_TRUE(failed["poor_targets"].isNull());
    EXPECT_TRUE(failed["results"].isNull());
    EXPECT_FALSE(failed["no_ntc"].toBool());
    for (const QString& row : {QStringLiteral("PKO"), QStringLiteral("NTC")}) {
        const QJsonObject marks = failed["qc_table"][row].toObject();
        EXPECT_EQ(marks.size(), 9);
        for (const QString& key : qc_table_columns_ordered_list) {
            EXPECT_EQ(marks[key].toString(), QC_NOT_LOADED);
        }
    }
    EXPECT_TRUE(failed["samples_pane"].toString().startsWith("Загружен файл " + kData + "no_header.txt\n\n"));
}

// A file that is not there (or is a folder) is named on stderr with the reason; its JSON line and
// the exit code are those of any file that could not be read, and the other files are analysed.
TEST(Cli, MissingOrUnreadableInputIsNamedOnStderr) {
    // An export of 400 MB (sparse: it takes no room) is beyond the reader's limit of 64 MiB.
    QTemporaryDir dir;
    const QString huge = dir.filePath("huge.txt");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(400 * 1024 * 1024));
    }
    const struct {
        QString path;
        QString line;
    } cases[] = {
        {kData + "not_there.txt", "tamvero-egfr-cli: Файл не найден: " + kData + "not_there.txt\n"},
        {kData, "tamvero-egfr-cli: Это папка, а не файл: " + kData + "\n"},
        {huge, "tamvero-egfr-cli: Файл слишком велик: " + huge +
                   " (400 МБ). Выгрузка прибора занимает не больше нескольких мегабайт; файлы больше 64 МБ "
                   "не читаются.\n"},
        // Beside a file of the name without it: the space is shown where it can be seen.
        {kData + "passing_run.txt ", "tamvero-egfr-cli: Файл не найден: «" + kData + "passing_run.txt »\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const CliRun r = run_cli({"analyze", "--json", c.path, kData + "passing_run.txt"});
        EXPECT_EQ(r.code, cli::EXIT_ANALYSIS_FAILED);
        EXPECT_EQ(QString::fromUtf8(r.err), c.line);
        const auto objects = json_lines(r.out);
        ASSERT_EQ(objects.size(), 2u);
        EXPECT_EQ(objects[0]["last_error"].toInt(), NOT_YET_ANALYZED);
        EXPECT_TRUE(objects[0]["source"].toObject()["sha256"].isNull());
        EXPECT_EQ(objects[1]["last_error"].toInt(), SUCCESS);
    }
}

TEST(Cli, SampleWithoutResultEntryGetsADashRow) {
    // X's only wells were on a target that also had a well without a sample name.
    const CliRun r = run_cli({"analyze", "--json", kData + "blank_target_sample.txt"});
    EXPECT_EQ(r.code, 0);
    const auto objects = json_lines(r.out);
    ASSERT_EQ(objects.size(), 1u);
    const QJsonObject& o = objects[0];
    EXPECT_EQ(o["poor_targets"].toArray(), QJsonArray({"EGFREX20INS"}));
    EXPECT_EQ(o["results"]["targets"].toArray(),
              QJsonArray({"EGFREX19DELX", "EGFREX20INS", "EGFREX21L858R"}));
    const QJsonArray samples = o["results"]["samples"].toArray();
    ASSERT_EQ(samples.size(), 4);
    EXPECT_EQ(samples[3]["name"].toString(), "X");
    EXPECT_EQ(samples[3]["marks"].toArray(), QJsonArray({QC_NOT_LOADED, QC_NOT_LOADED, QC_NOT_LOADED}));
}

TEST(Cli, TextReportPrintsPanesTableAndResultsAfterSuccessOnly) {
    const CliRun r = run_cli({"analyze", kData + "passing_run.txt", kData + "no_pko_on_o.txt"});
    EXPECT_EQ(r.code, cli::EXIT_ANALYSIS_FAILED);
    const QString text = QString::fromUtf8(r.out);
    EXPECT_EQ(text.count("-- Результаты\n"), 1);
    EXPECT_TRUE(text.contains("\nS3\tН/О\tP\n"));
    EXPECT_TRUE(text.contains("\nPKO\tКП\t—\tКП\t—\t—\t—\t—\tКП\t—\n"));
    EXPECT_EQ(text.count("\nPKO\t—\t—\t—\t—\t—\t—\t—\t—\t—\n"), 1); // the failed file's clean table
}

// The operator and the date of an LIS export are checked with the arguments, as a protocol's are:
// nothing is analysed, printed or recorded before the refusal.
TEST(Cli, ExportsAloneAreRefusedBeforeAnyAnalysisWithoutOperatorOrValidDate) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString example = QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt");
    const QString history = dir.filePath(QStringLiteral("history.sqlite"));
    const QStringList valid = {"--operator", "Иванова А.А.", "--date", "2024-05-14"};
    struct Case {
        QStringList output; // the one export asked for
        QStringList stamp;  // operator and date as given
    };
    const QStringList fhir = {"--fhir", dir.filePath(QStringLiteral("r.json"))};
    const QStringList csv = {"--csv", dir.filePath(QStringLiteral("r.csv"))};
    const std::vector<Case> cases = {
        {fhir, {"--operator", "Иванова А.А.", "--date", "2024-13-01"}},
        {csv, {"--operator", "Иванова А.А.", "--date", "2024-13-01"}},
        {fhir, {"--date", "2024-05-14"}},
        {csv, {"--date", "2024-05-14"}},
        {fhir, {"--operator", "Иванова А.А."}},
        {csv, {}},
    };
    for (const Case& c : cases) {
        const QStringList args = QStringList{"analyze", example, "--history", history} + c.output + c.stamp;
        SCOPED_TRACE(args.join(' ').toStdString());
        const CliRun r = run_cli(args);
        EXPECT_EQ(r.code, cli::EXIT_USAGE);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(QFile::exists(history)) << "the analysis was recorded before the refusal";
        EXPECT_FALSE(QFile::exists(c.output.last()));
    }
    // The same export with both given is written: the refusals above are the stamp's, not the export's.
    const CliRun r = run_cli(QStringList{"analyze", example} + fhir + valid);
    EXPECT_EQ(r.code, cli::EXIT_ALL_PASSED) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(fhir.last()));
}

// What a load finds beside the verdicts (fixtures cut from the example): each data notice and each
// target that failed the run's controls is a JSON entry and a line on stderr; the keys are there,
// empty, for a clean file; the report, the other keys and the exit code stay as they were.
TEST(Cli, DataNoticesAndFailedControlsReachTheJsonAndStderr) {
    const QString notices = QStringLiteral(TAMVERO_TEST_DATA "/notices/");
    const QString example = QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt");
    const QString notice = QStringLiteral("Замечание к данным файла: ");
    struct Notice {
        QString code;
        QJsonArray lines;
        QStringList wells;
        QString text;
        bool may_change = false;
        QJsonArray cells = {};
    };
    struct Case {
        QString file;
        std::vector<Notice> notices;
        QJsonArray qc_failures;
        QStringList err; // after "tamvero-egfr-cli: FILE: ", one per line
    };
    const QString cut_text = QStringLiteral(
        "Последняя строка файла (строка 79) оборвана: в ней нет конца строки и меньше ячеек, чем в строке "
        "заголовка, поэтому она не прочитана. Файл мог быть обрезан: строки после неё, если они были, "
        "программе неизвестны, и образцы из них в результаты не вошли. Лунка этой строки: C5 (образец "
        "«ОБР-02», мишень EGFR ex21 L858R). Образец «ОБР-02» остался без лунки этой строки.");
    const QString repeated_text = QStringLiteral(
        "Лунки заданы в файле более одного раза: B9 (FAM, строка 83), B9 (VIC, строка 84), B10 "
        "(FAM, строка 85), B10 (VIC, строка 86). Для каждой использована последняя строка, "
        "прежние отброшены. С прежними строками ни один результат и ни одна отметка контроля качества не "
        "меняются.");
    const QString clash_text = QStringLiteral(
        "Строки одной лунки называют разные образцы: B9: «ОБР-01» в первой строке, «ОБР-13» в строке 83 "
        "(FAM), B9: «ОБР-01» в первой строке, «ОБР-13» в строке 84 (VIC), B10: «ОБР-01» в первой строке, "
        "«ОБР-13» в строке 85 (FAM), B10: «ОБР-01» в первой строке, «ОБР-13» в строке 86 (VIC). Каждая "
        "лунка отнесена к образцу её первой строки; проверьте, к какому образцу она относится.");
    QJsonArray clash_cells;
    for (const char* sample : {"ОБР-01", "ОБР-13"}) {
        for (const char* target :
             {"EGFREX18G719X", "EGFREX19DELX", "EGFREX20T790M", "EGFREX20INS", "EGFREX21L858R"}) {
            clash_cells.push_back(QJsonObject{{"sample", sample}, {"target", target}});
        }
    }
    const QString skipped_text = QStringLiteral(
        "Строки среди данных, в которых другое число ячеек, чем в строке заголовка, пропущены: 69, 70. Если "
        "это были строки лунок, результаты по ним отсутствуют или неполны.");
    const QString may_change = QStringLiteral("Замечание к данным файла (может изменить результаты): ");
    const QString fewer_text = QStringLiteral(
        "Результат опирается на меньшее число лунок, чем у других образцов: ОБР-01, EGFR ex21 L858R — «P»: "
        "лунок 1 из 2 (B11). Результат остаётся в силе: по правилу набора достаточно одного повтора.");
    const std::vector<Case> cases = {
        {example, {}, {}, {}},
        {notices + "cut_in_row.txt",
         {{"incomplete_last_line",
           {79},
           {"C5"},
           cut_text,
           true,
           {QJsonObject{{"sample", "ОБР-02"}, {"target", "EGFREX21L858R"}}}}},
         {},
         {may_change + cut_text}},
        {notices + "repeated_wells.txt",
         {{"repeated_wells", {83, 84, 85, 86}, {"B9", "B10"}, repeated_text},
          {"sample_differs_by_channel", {83, 84, 85, 86}, {"B9", "B10"}, clash_text, true, clash_cells}},
         {},
         {notice + repeated_text, may_change + clash_text}},
        {notices + "broken_row.txt",
         {{"skipped_lines", {69, 70}, {}, skipped_text, true}, {"fewer_replicates", {}, {"B11"}, fewer_text}},
         {},
         {may_change + skipped_text, notice + fewer_text}},
        {notices + "ntc_on_l858r.txt",
         {},
         {QJsonObject{{"target", "EGFREX21L858R"},
                      {"control", "NTC"},
                      {"rule", "Cq NTC не больше 45"},
                      {"values", QJsonArray{33.1}}}},
         {"Контроль качества ПЦР не пройден по Мишени EGFR ex21 L858R: контроль NTC: Cq NTC не больше 45 "
          "(33,10). Результаты по этой мишени — «Н/О», исследование по ней нужно повторить."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        QString err;
        for (const QString& line : c.err) {
            err += "tamvero-egfr-cli: " + c.file + ": " + line + "\n";
        }
        const cli::FileOutcome loaded = cli::analyze_file(c.file);

        const CliRun r = run_cli({"analyze", "--json", c.file});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(QString::fromUtf8(r.err), err);
        const auto objects = json_lines(r.out);
        ASSERT_EQ(objects.size(), 1u);
        QJsonObject json = objects[0];
        ASSERT_TRUE(json["notices"].isArray());
        const QJsonArray got = json.take("notices").toArray();
        ASSERT_EQ(got.size(), qsizetype(c.notices.size()));
        for (qsizetype i = 0; i < got.size(); ++i) {
            const Notice& n = c.notices[size_t(i)];
            EXPECT_EQ(got[i].toObject(), (QJsonObject{{"code", n.code},
                                                      {"text", n.text},
                                                      {"lines", n.lines},
                                                      {"wells", QJsonArray::fromStringList(n.wells)},
                                                      {"may_change_results", n.may_change},
                                                      {"result_cells", n.cells}}));
        }
        ASSERT_TRUE(json["qc_failures"].isArray());
        EXPECT_EQ(json.take("qc_failures").toArray(), c.qc_failures);
        // Every other key as the analysis's own JSON has it.
        EXPECT_EQ(json, outcome_json(loaded.outcome));

        // The readable report: the same lines on stderr, the report itself unchanged.
        const CliRun text = run_cli({"analyze", c.file});
        EXPECT_EQ(text.code, 0);
        EXPECT_EQ(QString::fromUtf8(text.err), err);
        EXPECT_EQ(QString::fromUtf8(text.out), cli::outcome_text(loaded));
    }

    // Several files: each file's lines name it, in the files' order.
    const CliRun both =
        run_cli({"analyze", "--json", notices + "ntc_on_l858r.txt", notices + "cut_in_row.txt"});
    EXPECT_EQ(both.code, 0);
    const QList<QByteArray> lines = both.err.split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(
        lines[0].startsWith(("tamvero-egfr-cli: " + notices + "ntc_on_l858r.txt: Контроль").toUtf8()));
    EXPECT_TRUE(lines[1].startsWith(("tamvero-egfr-cli: " + notices + "cut_in_row.txt: Замечание").toUtf8()));
    EXPECT_TRUE(lines[2].isEmpty());
}

// What a reviewer writes into the history must be text, as every other recorded value is.
TEST(Cli, ReleaseTextsThatAreNotUtf8AreRefused) {
    const QString odd = decode_file_name(QByteArray("перепутан\xff"));
    const std::vector<QStringList> cases = {
        {"history", "withdraw", "1", "--reason", odd},
        {"history", "correct", "1", "--with", "2", "--reason", odd},
        {"history", "release", "1", "--comment", odd},
        {"history", "release", "1", "--corrective-action", odd},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const cli::ParsedArguments parsed = cli::parse_arguments(args);
        EXPECT_FALSE(parsed.options.has_value());
        EXPECT_TRUE(parsed.error.contains(QStringLiteral("не в кодировке UTF-8")))
            << parsed.error.toStdString();
    }
}
