// The command-line front end: one analysis per export file, printed as text or as one JSON
// object per line. Kept apart from main() so that the tests drive it directly.
#pragma once

#include "core/load.h"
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
    bool version = false;
    bool json = false;
    QStringList files;
    // Protocols of a single analysed file, written only when it passed quality control.
    QString summary_pdf;
    QString per_sample_pdf;
    QString operator_name;
    QString date;
    bool operator_given = false;
    bool date_given = false;
    bool wants_protocols() const { return !summary_pdf.isEmpty() || !per_sample_pdf.isEmpty(); }
};

struct ParsedArguments {
    std::optional<Options> options; // nothing on a usage error
    QString error;                   // why the arguments were refused
};

// Parses the arguments after the program name: `analyze [--json] FILE...`, or --help, with the
// protocol options `--summary-pdf PATH --per-sample-pdf PATH --operator NAME --date DATE` for a
// single FILE.
ParsedArguments parse_arguments(const QStringList& args);

QString usage_text();
// "Тамверо EGFR 1.0 (<revision>)" and a line break.
QString version_text();

// What one load left behind.
struct FileOutcome {
    QString path;
    LoadSide side; // the identity of the bytes that were analysed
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

// Writes the protocols the options ask for, after the same checks as the window's save buttons.
// Refusals and write failures go to err; returns false when any protocol was not written.
bool write_protocols(const Options& options, FileOutcome& outcome, QByteArray& err);

// Runs the whole command: UTF-8 bytes for standard output and standard error; returns the exit
// code.
int run(const QStringList& args, QByteArray& out, QByteArray& err);

} // namespace tamvero::cli
