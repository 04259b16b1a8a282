// The one road out of an analysis: every kind of file the program writes from an outcome (the two
// protocols, the two LIS exports) with its name in the history, its refusal checks and its writer,
// and one function that checks, writes the file whole or not at all, and has it recorded. The
// window, the history's view and the command line all write through it; a new kind of output is
// one more entry in kinds(). The trend report, made from the history rather than from one
// analysis, goes the same road through write_trend_report: the same checks, written atomically.
//
// The history is reached through a callback, so this module needs the writers (report/, lis/)
// and the core only; the front ends that link it hand over their history.
#pragma once

#include "core/atomic_save.h"
#include "core/chain_head.h"
#include "core/outcome.h"
#include "core/qc_trend.h"
#include "core/release_mark.h"
#include "core/save_rules.h"
#include "lis/lis_export.h"
#include "sign/key.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QPagedPaintDevice;

namespace tamvero::output {

enum class Kind { SummaryPdf, PerSamplePdf, Fhir, Csv, Hl7 };

struct KindInfo {
    Kind kind;
    QString history_name; // as the history names what was written: "summary_pdf", ...
    ReportKind refusals;  // whose refusal texts its checks use (an export holds every sample)
    bool painted;         // a PDF: needs the report fonts and a QGuiApplication
};

// Every kind, in the order the command line writes them: the protocols first, then the exports.
const std::vector<KindInfo>& kinds();
const KindInfo& info(Kind kind);

// The checks a file of the kind must pass before a file name is asked for, in their order; the
// trimmed operator and date (SaveCheck::request) once the analysis check has passed.
SaveCheck check(const Outcome& outcome, Kind kind, const QString& operator_name, const QString& date_field);

// A file that no output may replace, and what it is to the user ("файл истории анализов").
struct Kept {
    QString path;
    QString what;
};

struct Request {
    Kind kind = Kind::SummaryPdf;
    QString path;
    QString operator_name; // as typed: trimmed by the checks
    QString date_field;
    // Besides the analysed file, which is always kept: the history's files, other outputs.
    std::vector<Kept> keep = {};
    // The analysis whose file this is written again from the history (a reissue): a protocol
    // says so on every page. Nothing for a first issue.
    std::optional<qint64> reissue_of = std::nullopt;
    // The kit lot ("Серия набора") the analysis was made with, as the user gave it (trimmed):
    // printed on the protocols, carried by the exports. Empty when none was given.
    QString kit_lot = {};
    // The history's chain as it stands when the file is written, after the analysis was
    // recorded (its own link or a later one; never the link of this file, recorded after it),
    // or why there is none. Every protocol page and every export carries it.
    ChainAnchor chain = {};
    // What the file says of its results' release (only where the lab's policy requires one).
    ReleaseMark release = {};
    // The moment the analysis's history record keeps, once it was recorded: an export's identity
    // is taken from it (analysis_identity). Not valid for an analysis that was not recorded.
    QDateTime recorded_at = {};
    // The key a protocol is signed with (PAdES, in an incremental update, before the file is
    // written); nothing for an unsigned one. Exports for the LIS are never signed.
    const sign::Key* signer = nullptr;
    // A time-stamping authority for the signature (B-T), and whether a signature without its
    // time stamp will do when the authority fails.
    QString tsa_url = {};
    bool tsa_optional = false;
    // The lab's system of specimen identifiers (FHIR, HL7); the program's default when empty.
    QString identifier_system = {};
    // Who sends an HL7 message to whom, in which character set.
    Hl7Settings hl7 = {};
    // MSH-10 of an HL7 message, when the message must be the one already recorded (a resend);
    // a new one when empty.
    QString control_id = {};
};

// The operating-system account the program runs as, "user@host"; empty when not known.
QString os_account();

// The files of an SQLite history: the database and its journals.
std::vector<Kept> history_files(const QString& sqlite_path);

// Why nothing may be written at path: a folder, or something else there that is not a regular
// file (a device, a named pipe, a socket), or the same file (after links) as one of keep. Nothing when
// the path is free to be written.
std::optional<QString> target_refusal(const QString& path, const std::vector<Kept>& keep);

// Told of every file written: the kind's history name, the path, the trimmed operator and date,
// and the certificate of the signature it carries (nothing for an unsigned file).
using Recorder =
    std::function<void(const QString& history_name, const QString& path, const SaveRequest& request,
                       const std::optional<sign::CertificateInfo>& signer)>;

struct Written {
    bool ok = false;
    std::optional<QString> refusal; // the check that refused (nothing was built)
    QString error;                  // why the file could not be written (after the checks)
    SaveRequest request;            // the trimmed operator and date the file carries
    QString notice;                 // what the user should know about a written file (no time stamp)
};

// Checks (the outcome and the entries, then the target against the analysed file and
// request.keep), writes the file atomically (stamped with the outcome's source and the moment now)
// and, when it was written, tells record. A refusal or a failed write leaves any file at the path
// as it was and records nothing.
Written write(const Outcome& outcome, const Request& request, const Recorder& record = {});

// A file checked and built in memory, not yet written: write() in two steps, so that several
// files of one command are all built before any is written.
struct Prepared {
    Request request;
    Written checked; // ok when it may be written; else the refusal, or why it could not be built
    QByteArray bytes;
};
Prepared prepare(const Outcome& outcome, const Request& request);
// Writes a prepared file that passed (whole or not at all) and tells record.
Written commit(const Prepared& prepared, const Recorder& record = {});

// The files of one command or one action, in the order given: every one is checked (also against
// the others: no two may be one file) and built first; when any is refused or cannot be built,
// none is written. One Written per request: the refused ones say why, the others are not ok and
// have neither refusal nor error when it was another's refusal that held them back.
std::vector<Written> write_all(const Outcome& outcome, const std::vector<Request>& requests,
                               const Recorder& record = {});

// ---- Files made from the history rather than from one analysis ------------------------------

// The trend report (PDF) of a built trend: `history` where it was read from and `selection` what
// it was narrowed to, as shown to the user (see build_trend_report).
// A protocol printed: its pages painted on the device (a printer set to 720 dots per inch), or
// why not (the save buttons' refusals, a painting failure). sha256 is that of the same document
// as a PDF, the identity the history keeps for a print; `kind` its name there.
struct Printed {
    bool ok = false;
    QString refusal; // the save buttons' own, when the fields or the analysis do not allow it
    QString error;
    int pages = 0;
    QString sha256;
    QString kind; // "summary_print" or "per_sample_print"
};
inline constexpr int PRINT_RESOLUTION = 720;
// The request's path is not used: the pages go to the device, stamped as a written protocol's.
Printed print(const Outcome& outcome, const Request& request, QPagedPaintDevice& device);

struct TrendReportRequest {
    QString path;
    QString history;
    QStringList selection;
    std::vector<Kept> keep = {}; // the history's files, above all
};

// Checks the target as write() does (a folder, something not a regular file, a kept file),
// writes the report whole or not at all and records nothing: it belongs to no analysis.
Written write_trend_report(const std::vector<trend::Series>& trend, const TrendReportRequest& request);

} // namespace tamvero::output
