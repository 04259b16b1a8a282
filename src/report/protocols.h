// The two PDF protocols of a finished, successful analysis.
#pragma once

#include "core/atomic_save.h"
#include "core/chain_head.h"
#include "core/outcome.h"
#include "core/release_mark.h"
#include "core/source.h"
#include "report/document.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tamvero {

// What makes a protocol traceable: the identity of the bytes that were analysed (taken by the
// load, never by a second read of the file) and the moment the protocol was made.
struct ProtocolStamp {
    SourceIdentity source;
    QDateTime made_at; // local time, printed with its offset from UTC
    // The analysis (its number in the history) whose protocol this is, written again from the
    // history: every page then says so in its footer. Nothing for a first issue.
    std::optional<qint64> reissue_of = std::nullopt;
    // The kit lot the analysis was made with: every page's footer names it ("Серия набора: ...")
    // above the file's name. Empty when none was given.
    QString kit_lot = {};
    // The history's chain as it stood when the protocol was written (after the analysis it
    // reports was recorded), or why there is none: at the end of the line that names the file.
    ChainAnchor chain = {};
    // Where the lab's policy requires a release: what every page says of it, above the other
    // lines of the footer (release_lines). Nothing is added when it is AsAlways.
    ReleaseMark release = {};
    // The line of the signature the file is about to get ("Подписано электронной подписью: …"),
    // printed at the foot of the last page; empty for a protocol that is not signed.
    QString signature_line = {};
};
// A stamp made now.
ProtocolStamp stamp_now(const SourceIdentity& source);

// The two protocols of a successful analysis, every page ending in the stamp's footer ("Страница
// N из M", the source file's name and SHA-256, the program's name, version and revision, the
// moment; a reissue's "Повторная выдача по анализу № N" above the file's name; the chain's head
// after the file's name) and the stamp in the
// document information (Subject and Keywords). The footer sits in the bottom margin. The file at f is written
// whole or not at all (a temporary file beside it, then a rename). Summary report: every test sample in one
// table, 22 / 17 / 12 rows per page.
WriteOutcome write_result_to_pdf(const Outcome& outcome, const QString& f, const QString& operator_name,
                                 const QString& d, const ProtocolStamp& stamp);
// Per-sample report: one page per test sample.
WriteOutcome write_result_by_sample_to_pdf(const Outcome& outcome, const QString& f,
                                           const QString& operator_name, const QString& d,
                                           const ProtocolStamp& stamp);

// The bytes those two write, built and stamped but not written (a command that writes several files
// builds them all before it writes any).
BuiltBytes result_pdf(const Outcome& outcome, const QString& operator_name, const QString& d,
                      const ProtocolStamp& stamp);
BuiltBytes result_by_sample_pdf(const Outcome& outcome, const QString& operator_name, const QString& d,
                                const ProtocolStamp& stamp);

// ---- The pieces the writers are made of, open to tests and benchmarks -----------------------

// Title and creator of the written documents.
extern const QString SUMMARY_PROTOCOL_TITLE;
extern const QString PER_SAMPLE_PROTOCOL_TITLE;
extern const QString PROTOCOL_CREATOR;

// Rows per page of the summary report: 22, less 5 for each warning flag that is set.
int _custom_break(const Outcome& outcome);

// A sample row of the result table: the name, then the sample's mark for each target; a mark that
// one of the notices may have changed is followed by NOTICE_CELL_MARK.
TableRow sample_row(const ResultRow& result, const ParagraphStyle& style, const QStringList& targets = {},
                    const DataNotices& notices = {});

// A protocol built in memory, with the figures of its construction.
struct Protocol {
    Document doc;
    QStringList targets;
    std::vector<double> result_widths;
    std::vector<double> legend_widths;
    int rows_per_page = 0;                 // summary report only
    std::vector<int> sample_rows_per_page; // sample rows put into each page's result table
};

// Nothing when the run has no target besides O (the message says so in `error`).
std::optional<Protocol> build_summary_protocol(const Outcome& outcome, const QString& operator_name,
                                               const QString& d, QString* error = nullptr);
std::optional<Protocol> build_per_sample_protocol(const Outcome& outcome, const QString& operator_name,
                                                  const QString& d, QString* error = nullptr);

// "2024-05-14 12:34:56 UTC+03:00": the moment in its own time zone, with the offset.
QString made_at_text(const QDateTime& moment);
// The footer every document of the program ends its pages with: "Страница N из M · <the program's
// name, version and revision> · <made> <moment>", then `lines`.
PageFooter program_footer(const QString& made, const QDateTime& made_at, std::vector<QString> lines);
// Puts the stamp's footer and document information on a built protocol (operator_name: who
// performed the analysis, named by a released protocol).
void stamp_protocol(Document& doc, const ProtocolStamp& stamp, const QString& operator_name = {});

// Renders the document and replaces the file at f with it in one step. `what` and `whose` name the
// document in the refusals and failures (accusative and genitive: "протокол", "протокола").
WriteOutcome write_document(const Document& doc, const QString& f,
                            const QString& what = QStringLiteral("протокол"),
                            const QString& whose = QStringLiteral("протокола"));

} // namespace tamvero
