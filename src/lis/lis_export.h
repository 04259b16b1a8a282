// Results for the laboratory information system (LIS): an HL7 FHIR R4 bundle that follows the HL7
// Genomics Reporting implementation guide (STU3, 3.0.0), and a CSV table for systems and
// spreadsheets that take files. Both are built from the outcome's result rows, the very rows the
// protocols print, so an export never calls a sample differently from the protocol.
//
// An export is allowed exactly when a protocol may be written: the road out (output/output.h)
// runs the save buttons' checks before a file name is asked for, and the builders here refuse
// with the same texts (lis_refusal) whatever reaches them otherwise.
#pragma once

#include "core/atomic_save.h"
#include "core/chain_head.h"
#include "core/lis_settings.h"
#include "core/outcome.h"
#include "core/release_mark.h"
#include "core/source.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

namespace tamvero {

enum class LisFormat { Fhir, Csv, Hl7 };

// What an export says beyond the analysis: who, for which test date, from which file, when.
struct LisExport {
    QString operator_name; // the trimmed operator name, as the save checks hand it over
    QString date_exp;      // the trimmed test date as typed; must be a test date
    SourceIdentity source; // the export file the analysis read (Outcome::source)
    QDateTime exported_at; // the moment of the export; now when not valid
    // The analysis's identity (analysis_identity): every identifier and full URL of the bundle is
    // derived from it, so that every export of one analysis names the same resources. A new
    // random one when null.
    QUuid analysis_id;
    // The lab's system of specimen identifiers (an absolute URI); DEFAULT_IDENTIFIER_SYSTEM when
    // empty.
    QString identifier_system;
    // The operating-system account that made the export ("user@host"); empty when not known.
    QString account;
    Hl7Settings hl7;
    // MSH-10 of an HL7 message: unique per message, kept by every resend; a new one when empty.
    QString control_id;
    QString kit_lot;   // the kit lot ("Серия набора") of the analysis; empty when none was given
    ChainAnchor chain; // the history's chain when the export is written, or why there is none
    // Where the lab's policy requires a release: the results' status (FHIR's status of every
    // report and Observation, the releaser as resultsInterpreter, a correction's Provenance; the
    // CSV's last column "Статус результатов"; HL7's OBX-11 and OBR-25). AsAlways: the export as
    // it always was.
    ReleaseMark release = {};
};

// What the document is called in a failed write's message ("Не удалось сохранить ...").
extern const QString LIS_DOCUMENT_NAME;

// The program's own names (identifier systems, an extension) live under this URI. They are names,
// not addresses to be fetched; a lab sets its own system for specimen identifiers.
extern const QString PROGRAM_NAMES_URI;
// The system of specimen identifiers when the lab has set none.
extern const QString DEFAULT_IDENTIFIER_SYSTEM;

// The identity of one analysis: the SHA-256 of the analysed bytes and its moment: the one its
// history record keeps (recorded_at) when it was recorded, else the moment the load ended. A
// record's moment is the load's unless the chain's last link was later (a record never precedes
// the link before it), so an export written at the load of a recorded analysis is given that
// moment: every export of the analysis, also one written again from its history record, names the
// same resources. Another load of the same file is another analysis. Null when the outcome has no
// SHA-256 or there is no moment.
QUuid analysis_identity(const Outcome& outcome, const QDateTime& recorded_at = {});

// A new MSH-10: 20 upper-case hex digits, never the same twice.
QString new_control_id();

// Why a pair is "Н/О" (the CSV's "Причина"): for a target that failed the run's controls, the
// failed controls and that the run must be repeated; otherwise the rule, with its numbers, that
// set the sample's own "Н/О". Empty for every other mark.
QString failure_reason(const Outcome& outcome, const QString& sample, const QString& target,
                       const QString& mark);

// A test date as the calendar date it names: "2018-1-5", "2018-01-05" and "2018-01- 5" are the
// same day. Nothing for any text that is not a test date.
std::optional<QDate> lis_test_date(const QString& date_exp);

// Why nothing may be exported, with the save checks' texts (an export, like the summary report,
// holds every sample, so an empty field gets the summary's text); nothing when all is well.
std::optional<QString> lis_refusal(const Outcome& outcome, const LisExport& e);

// ---- FHIR R4 --------------------------------------------------------------------------------

// Profiles of the Genomics Reporting guide, STU3 3.0.0.
extern const QString GENOMIC_REPORT_PROFILE;
extern const QString VARIANT_PROFILE;

// The LOINC answer a result mark is exported as (LL1971-2): "M" Present, "P" Absent, "Н/О"
// Indeterminate. Nothing for "—": such a pair gets no Observation.
struct LoincAnswer {
    QString code;
    QString display;
};
std::optional<LoincAnswer> variant_answer(Mark mark);
// LA18198-4 No call: the answer of a test sample's "Н/О" on a target that failed the run's
// controls (the target was not assessed; the run, not the sample, must be repeated).
LoincAnswer no_call_answer();

// The identifier system of the export file's SHA-256 (64 lower-case hex digits) in the bundle's
// Provenance: the entity that every report and Observation was derived from.
extern const QString SOURCE_SHA256_SYSTEM;
// The extension of the Provenance that carries the history's chain head when the bundle was
// written: "position" (valueInteger) and "sha256" (valueString, the full hash), or "absent"
// (valueString, why there is none).
extern const QString CHAIN_HEAD_EXTENSION;

// The overall answer of one sample (LL541-4): Positive when any target is "M", Negative when
// every analysed target is "P", Inconclusive otherwise. `marks` holds the analysed marks only.
LoincAnswer sample_conclusion(const std::vector<Mark>& marks);

// Text as a FHIR string admits it: white space other than space, tab, CR and LF (a no-break
// space, a form feed) and control characters become plain spaces.
QString fhir_string(const QString& text);

// One Bundle of type collection: a Device for the program, a Practitioner for the operator and,
// for every test sample with at least one analysed target (a mark other than "—"), a Specimen, a
// DiagnosticReport and one variant Observation per analysed target, in the protocol's order.
// Nothing when lis_refusal refuses, or when two different sample names would become one Specimen
// identifier (error says why, naming both).
std::optional<QJsonObject> fhir_bundle(const Outcome& outcome, const LisExport& e, QString* error = nullptr);

// ---- CSV ------------------------------------------------------------------------------------

// The header row of the CSV table.
extern const QStringList LIS_CSV_HEADER;

// One row per test sample and analysed target, in the protocol's order: sample, target (report
// name), mark, the mark's legend text, test date (YYYY-MM-DD), operator, source file name, source
// SHA-256, program version, the reason of an "Н/О" (the failed controls of a target that failed
// the run's controls, else the rule that set the sample's own "Н/О"; empty for "M" and "P") and
// the file's data notices (numbered, "1) ... 2) ..."; empty when there are none), the kit lot
// (empty when none was given) and the history's chain head ("N:HEX", the full hash; or why there
// is none). Plain texts, before quoting.
std::vector<QStringList> lis_csv_rows(const Outcome& outcome, const LisExport& e);

// A cell as written: a text that a spreadsheet would run as a formula (beginning with =, +, -, @,
// a tab or a CR) gets a leading ', and a text with ;, ", a comma or a line break is quoted.
QString csv_cell(const QString& text);

// The whole file: UTF-8 with a byte-order mark, ';' between cells, CRLF after every row.
// Nothing when lis_refusal refuses (error says why).
std::optional<QByteArray> lis_csv(const Outcome& outcome, const LisExport& e, QString* error = nullptr);

// ---- HL7 v2.5.1 ---------------------------------------------------------------------------

// Text as an HL7 field holds it: the delimiters and the escape character as \F\ \S\ \T\ \R\ \E\,
// the line breaks and other control characters as \Xhh\ (their code), so that nothing in a name
// can end a field, a component or a segment.
QString hl7_escape(const QString& text);

// One ORU^R01 message (HL7 v2.5.1) of the analysis, segments separated by CR and encoded in the
// character set asked for: MSH, then per test sample with an analysed target PID, ORC, OBR, its
// NTEs, one OBX group per analysed target (the assessment, the gene, the variant, the protein
// change), an NTE for the reason of an "Н/О" and SPM. OBX-11 and OBR-25 follow the release state
// (e.release): P before the release, F after it (and where no release is required), C for a
// correction's results, W with C for withdrawn or replaced ones. Nothing when lis_refusal refuses.
std::optional<QByteArray> oru_r01(const Outcome& outcome, const LisExport& e, QString* error = nullptr);

// ---- Writing --------------------------------------------------------------------------------

// The export's bytes in the format asked for, built but not written.
BuiltBytes lis_export_bytes(const Outcome& outcome, const LisExport& e, LisFormat format);

// Builds the export in the format asked for and replaces the file at path with it, whole or not
// at all.
WriteOutcome write_lis_export(const Outcome& outcome, const LisExport& e, LisFormat format,
                              const QString& path);

} // namespace tamvero
