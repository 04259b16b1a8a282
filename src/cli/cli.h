// The command-line front end: one analysis per export file, printed as text or as one JSON
// object per line. Kept apart from main() so that the tests drive it directly.
#pragma once

#include "core/panes.h"
#include "core/qc_table.h"
#include "core/run_state.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tamvero::cli {

inline constexpr int EXIT_ALL_PASSED = 0;
inline constexpr int EXIT_ANALYSIS_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// What the command line asked for. New options go here and into the option table of
// parse_arguments.
struct Options {
    bool help = false;
    bool json = false;
    QStringList files;
};

struct ParsedArguments {
    std::optional<Options> options; // nothing on a usage error
    QString error;                   // why the arguments were refused
};

// Parses the arguments after the program name: `analyze [--json] FILE...`, or --help.
ParsedArguments parse_arguments(const QStringList& args);

QString usage_text();

// What one load left behind.
struct FileOutcome {
    QString path;
    RunState rs;
    StringPanes panes;
    RecordingQcTable table;
};

// Loads one file with a fresh run state.
FileOutcome analyze_file(const QString& path);

// The JSON object of one analysed file.
QJsonObject outcome_json(const FileOutcome& outcome);
// The readable report of one analysed file.
QString outcome_text(const FileOutcome& outcome);

// Runs the whole command: UTF-8 bytes for standard output and standard error; returns the exit
// code.
int run(const QStringList& args, QByteArray& out, QByteArray& err);

} // namespace tamvero::cli
