#include "cli/cli.h"
#include "cli_run.h"

#include "core/catalogue.h"
#include "core/status.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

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
        {{"analyze", "-"}, 0, {"-"}, false},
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
    EXPECT_EQ(run_cli({"--help"}).code, 0);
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
