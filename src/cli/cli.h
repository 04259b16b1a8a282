// The command-line front end: one analysis per export file, printed as text or as one JSON
// object per line. Kept apart from main() so that the tests drive it directly.
//
// It comes in two programs. tamvero-egfr-cli runs `analyze` of exports as text or JSON, --help
// and --version itself, on QtCore alone; everything else (the history, protocols, LIS exports,
// the history's and the trend's commands) it hands to tamvero-egfr-cli-full with the same
// arguments, which links the painting, the PDF writer and Qt SQL. Starting without those
// libraries is most of what a single analysis costs.
#pragma once

#include "core/call.h"
#include "core/lis_settings.h"
#include "core/outcome.h"
#include "core/qc_table.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <QDate>
#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tamvero::sign {
class Key;
}
namespace tamvero::history {
class History;
struct OutboxMessage;
} // namespace tamvero::history

namespace tamvero::cli {

inline constexpr int EXIT_ALL_PASSED = 0;
inline constexpr int EXIT_ANALYSIS_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
// The history asked for with --history could not be opened or written (the analysis and the
// protocols are done all the same), or a history command could not read it.
inline constexpr int EXIT_HISTORY_FAILED = 3;

// What the command line is asked to do: analyze, or one of the history commands.
enum class Command {
    Analyze,
    HistoryList,
    HistoryShow,
    HistoryVerify,
    HistoryInitPostgres,
    QcTrend,
    // Review and release (release_command.cpp).
    HistoryPolicy,
    HistoryPending,
    HistoryRelease,
    HistoryWithdraw,
    HistoryCorrect,
    VerifyPdf,
    // The outbox to the LIS (lis_command.cpp).
    LisSend,
    LisList,
};

// What the review and release commands were given.
struct ReleaseOptions {
    // history policy: the settings to change (the others stay as they are)
    std::optional<bool> release_required;
    std::optional<bool> self_release_allowed;
    std::optional<bool> westgard_holds_release;
    // history release: the notices acknowledged one by one, the corrective action, a comment
    std::vector<int> acknowledged_notices;
    QString corrective_action;
    QString comment;
    // history withdraw, correct
    QString reason;
    qint64 replacement_id = 0; // correct --with M
    // history init-postgres: staff roles made members of a group
    QStringList grant_analysts;
    QStringList grant_reviewers;
};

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
    // Exports for the laboratory information system, allowed exactly when a protocol is.
    QString fhir_json;
    QString lis_csv;
    QString hl7; // --hl7 PATH: the HL7 v2.5.1 ORU^R01 message
    bool wants_exports() const { return !fhir_json.isEmpty() || !lis_csv.isEmpty() || !hl7.isEmpty(); }
    // What the lab sets for its exports and messages: the system of its specimen identifiers
    // (--identifier-system URI), the HL7 message's sender, receiver and character set
    // (--sending-application, --sending-facility, --receiving-application,
    // --receiving-facility, --hl7-charset utf-8|windows-1251).
    QString identifier_system;
    Hl7Settings hl7_settings;
    QString hl7_charset_text; // as given; read into hl7_settings.charset
    bool lis_settings_given = false;
    // Protocols or exports: files written for a single analysed file.
    bool wants_files() const { return wants_protocols() || wants_exports(); }
    // --sign KEY: the protocols are signed with the key of a PKCS#12 file or a `pkcs11:` URI. Its
    // passphrase or PIN is read from --pass-file FILE, from the descriptor --pass-fd N, or asked
    // for on the terminal; never from the command line. --tsa URL: a time stamp for the
    // signature; --tsa-optional: sign without it when the authority fails.
    QString sign_key;
    QString pass_file;
    std::optional<int> pass_fd;
    QString tsa_url;
    bool tsa_optional = false;

    Command command = Command::Analyze;
    // --history PATH|URI: where loads are recorded (analyze) or read (history commands). Without
    // it `analyze` records nothing and the history commands use the default SQLite file.
    QString history;
    bool history_given = false;
    QString sample;        // history list --sample NAME
    qint64 history_id = 0; // history show ID
    QString head;          // history verify --head HEX
    // history init-postgres [--owner ROLE] [--writer ROLE] [--run]
    QString owner_role = QStringLiteral("tamvero_owner");
    QString writer_role = QStringLiteral("tamvero_writer");
    bool run_setup = false;
    ReleaseOptions release;

    // analyze --lot LOT: the kit lot recorded with each analysis; qc-trend --lot LOT: the lot
    // whose runs make the baseline.
    QString lot;
    // qc-trend: one target (its key), the baseline's period as dates (to inclusive), the number
    // of runs of the baseline, the report's path.
    QString trend_target;
    QString from;
    QString to;
    // qc-trend --show-from/--show-to: the days whose runs are shown (to inclusive); the baseline
    // and the rules are those of the whole history.
    QString show_from;
    QString show_to;
    std::optional<int> baseline_runs;
    QString trend_pdf;

    // lis send (--to HOST:PORT FILE... | --pending) [--timeout SECONDS]; lis list [--json]. The
    // release commands take --timeout too, for the message of the new state they send.
    QString lis_to;
    bool lis_pending = false;
    int lis_timeout_s = 30;
};

// Checks the LIS settings given (the identifier system an absolute URI, a known character set) and
// reads the character set; why not, when they are refused.
std::optional<QString> read_lis_settings(Options& options);
// Takes one of the LIS settings (--identifier-system, --sending-application, --sending-facility,
// --receiving-application, --receiving-facility, --hl7-charset) with its value; false for any
// other option.
bool take_lis_setting(const QString& arg, const QString& value, Options& options);
// --timeout SECONDS of sending to the LIS (1 to 3600) taken into options, or why not.
std::optional<QString> take_lis_timeout(const QString& value, Options& options);
// read_lis_settings, and the refusal of settings given without an export for them to go to.
std::optional<QString> lis_settings_refusal(Options& options);

struct ParsedArguments {
    std::optional<Options> options; // nothing on a usage error
    QString error;                  // why the arguments were refused
};

// Parses the arguments after the program name: `analyze [--json] FILE...`, or --help, with the
// protocol options `--summary-pdf PATH --per-sample-pdf PATH --operator NAME --date DATE` for a
// single FILE. Every argument that begins with "-" is an option (a file of such a name goes after
// "--"); the operator and the date of a requested protocol are checked here, before any analysis.
ParsedArguments parse_arguments(const QStringList& args);

// True when the arguments ask for a protocol or the trend report: only then does the command need Qt's fonts
// and painting (a QGuiApplication); everything else runs on a QCoreApplication.
bool needs_painting(const QStringList& args);

// A date argument, ГГГГ-ММ-ДД; nothing when it is not one.
std::optional<QDate> date_argument(const QString& text);

QString usage_text();
// "Тамверо EGFR 1.0 (<revision>)" and a line break.
QString version_text();

// What one load left behind.
struct FileOutcome {
    QString path;
    Outcome outcome;
    // The history the load was recorded into (not owned) and the record's id; nothing when it
    // was not recorded.
    history::History* history = nullptr;
    std::optional<qint64> history_id;
    // The moment the record keeps (what the exports' identity is taken from); not valid when the
    // load was not recorded.
    QDateTime recorded_at = {};
    bool history_failed = false; // the load or a file written from it could not be recorded
};

// Loads one file; keep_raw keeps the analysed bytes in the outcome.
FileOutcome analyze_file(const QString& path, bool keep_raw = false);

// Records a file written from the outcome's analysis (a protocol, an LIS export) in its history.
// Does nothing when the analysis was not recorded. A failure is told on err and marked in the
// outcome; returns false then.
bool record_written_file(FileOutcome& outcome, const QString& kind, const QString& path,
                         const QString& operator_name, const QString& test_date, QByteArray& err,
                         const QString& signer_sha256 = {}, const QString& signer_subject = {});

// Whether the history at where (a path or a URI) is an SQLite file that was never written: reading
// it finds nothing, and nothing is created for that.
bool history_never_written(const QString& where);

// The history commands (`history list|show|verify`); the exit code.
int run_history_command(const Options& options, QByteArray& out, QByteArray& err);
// Parses `history list [--sample NAME] [--json]`, `history show ID [--json]`, `history verify`,
// each with --history PATH|URI.
ParsedArguments parse_history_arguments(const QStringList& args);

// `history policy|pending|release|withdraw|correct`: parsed from the command word on, and run.
ParsedArguments parse_release_arguments(const QStringList& args);
// Why the signing options of a command cannot be taken (a secret where it must not be, options
// that go only with --sign or with each other), or nothing.
std::optional<QString> signing_refusal(const Options& options);
// The usage error for an option that would put a passphrase or a PIN on the command line, or
// nothing for any other argument.
std::optional<QString> secret_option_refusal(const QString& arg);
// A history record's number as given on the command line: a positive integer; nothing otherwise.
std::optional<qint64> history_record_id(const QString& text);
// The refusal of a text that is not such a number.
QString bad_record_id(const QString& text);
// The record's number taken into options.history_id, or the refusal of the text.
std::optional<QString> take_record_id(const QString& arg, Options& options);
int run_release_command(const Options& options, QByteArray& out, QByteArray& err);
bool is_release_command(Command command);

// `qc-trend [--history PATH|URI] [--target NAME] [--from DATE] [--to DATE] [--baseline N]
// [--lot LOT] [--show-from DATE] [--show-to DATE] [--json] [--pdf PATH]`.
ParsedArguments parse_trend_arguments(const QStringList& args);
// `lis send --to HOST:PORT FILE...`, `lis send --pending`, each with [--timeout SECONDS], and
// `lis list [--json]`, each with --history PATH|URI.
ParsedArguments parse_lis_arguments(const QStringList& args);
// The outbox of the messages to the LIS: the exit code.
int run_lis_command(const Options& options, QByteArray& out, QByteArray& err);
// Sends each queued message to its destination until it is settled or its attempts are spent,
// every outcome recorded in the history (as `lis send` does); the acknowledged ones are told on
// out, the rejected and unsettled ones on err. True when every message was acknowledged.
bool send_messages(history::History& h, const std::vector<history::OutboxMessage>& messages, int timeout_s,
                   QByteArray& out, QByteArray& err);

// The controls' trend of the history: the exit code.
int run_trend_command(const Options& options, QByteArray& out, QByteArray& err);

// `verify-pdf FILE...`: each file's signature checked; exit code 0 only when every file is
// signed, whole and valid.
int run_verify_pdf(const Options& options, QByteArray& out, QByteArray& err);

// The key --sign names, opened with the secret read as the options say (a file, a descriptor,
// the terminal). Nothing, with the reason on err, when it cannot sign now; a warning on err when
// common PDF readers would not trust its certificate.
std::unique_ptr<sign::Key> open_signing_key(const Options& options, QByteArray& err);

// The readable report of one analysed file.
QString outcome_text(const FileOutcome& outcome);

// The JSON line of one analysed file: the analysis's JSON (outcome_json) with the load's data
// notices ("notices") and the targets that failed the run's controls ("qc_failures"), both
// always there, empty arrays when there are none.
QJsonObject analyze_json(const Outcome& outcome);

// One JSON value on a line of its own, as every --json command prints it: compact, and every
// control character inside a string (DEL and the C1 controls too, which QJsonDocument leaves raw)
// written as a JSON escape, \u007f. No terminal filter touches it afterwards.
QByteArray json_line(const QJsonObject& object);

// The stderr lines of one analysed file: each data notice and each control failure on a line of
// its own, "tamvero-egfr-cli: PATH: ..."; empty when there are none.
QString findings_text(const FileOutcome& outcome);

// The body of that report, shared with the history's record: both panes, the QC table and, for
// a run that passed, the results.
QString analysis_text(const QString& samples_pane, const QString& qc_pane, const QcMarks& marks, bool passed,
                      const QStringList& targets, const std::vector<ResultRow>& rows);

// Writes the protocols and the LIS exports (FHIR R4 bundle, CSV) the options ask for, each after
// the same checks as the window's save buttons, and records each one written in the outcome's
// history; a protocol is signed with signer when one is given. Refusals and write failures go to
// err; returns false when any file was not written.
bool write_files(const Options& options, FileOutcome& outcome, QByteArray& err,
                 const sign::Key* signer = nullptr);

// Where the command's UTF-8 output goes, piece by piece: each file's report or JSON line is one
// piece, handed over as soon as that file is done.
struct Output {
    std::function<void(const QByteArray&)> out; // standard output
    std::function<void(const QByteArray&)> err; // standard error
};

// What `analyze` does beyond the analysis when the options ask for it: the loads recorded in the
// history and the files written from each analysis.
class AnalyzeSteps {
  public:
    virtual ~AnalyzeSteps() = default;
    // The loads keep the analysed bytes (the history records them).
    virtual bool keeps_raw() const = 0;
    // The history asked for could not be opened.
    virtual bool history_failed() const = 0;
    // After a file's load, before it is printed: the load recorded.
    virtual void loaded(FileOutcome& outcome) = 0;
    // After it is printed: the files written from it; false when one was not.
    virtual bool written(FileOutcome& outcome) = 0;
    // False when what the options ask for cannot be done at all (the signing key does not open):
    // then nothing is analysed and nothing written; the reason was told on output.
    virtual bool ready() const { return true; }
};

// The parts of the command beyond the analysis, which only the full program links.
struct Extensions {
    // `history ...` and `qc-trend`: the exit code.
    std::function<int(const Options&, QByteArray& out, QByteArray& err)> command;
    // The steps of `analyze` for its options, opened before the first file (messages on output).
    std::function<std::unique_ptr<AnalyzeSteps>(const Options&, const Output&)> analyze_steps;
};

// True when the options need the full program: a history, a file written, or a command other
// than `analyze`.
bool needs_full_program(const Options& options);
// True when all the full program would do is `analyze` with protocols: no history, no signature,
// no LIS export. tamvero-egfr-cli-protocols, which links less, does that.
bool needs_protocols_only(const Options& options);

// Runs the whole command with the extensions given; without them (nullptr) only what does not
// need the full program. Returns the exit code.
int run_with(const QStringList& args, const Output& output, const Extensions* extensions);

// The arguments after the program name as UTF-8; a file name that is not UTF-8 keeps its bytes
// (see file_name.h).
QStringList arguments_of(int argc, char* argv[]);
// Standard output and standard error: UTF-8 bytes as they are, whatever the locale, flushed at
// once, so that a batch's reports appear file by file.
Output terminal_output();

// Runs the whole command; returns the exit code.
int run(const QStringList& args, const Output& output);
// The same, collecting everything written (for tests).
int run(const QStringList& args, QByteArray& out, QByteArray& err);

} // namespace tamvero::cli
