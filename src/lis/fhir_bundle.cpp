// The FHIR R4 bundle of one analysis.
//
// Where the codes were checked:
// - Profiles, STU3 3.0.0: genomic-report and variant keep their canonical URLs in 3.0.0
//   (https://www.hl7.org/fhir/uv/genomics-reporting/comparison-v3.0.0-ballot/sd-genomic-report-genomic-report.html;
//   the 3.0.0 examples https://hl7.org/fhir/uv/genomics-reporting/Observation-VariantExample.json.html and
//   https://hl7.org/fhir/uv/genomics-reporting/Observation-EGFR-L858R-var.json.html carry
//   .../StructureDefinition/variant, the categories observation-category#laboratory and v2-0074#GE
//   and the code LOINC 69548-6 "Genetic variant assessment").
// - Variant assessment answers, LOINC answer list LL1971-2: LA9633-4 Present, LA9634-2 Absent,
//   LA11884-6 Indeterminate, LA18198-4 No call
//   (https://hl7.org/fhir/uv/genomics-reporting/STU1/Glossary.html). A sample's own "Н/О" is
//   Indeterminate; a target that failed the run's controls was not assessed at all: No call.
// - Overall interpretation, LOINC answer list LL541-4 "Positive | Negative | Inconclusive |
//   Failure" (the guide's profile https://hl7.org/fhir/uv/genomics-reporting/STU1/overall-interpretation.html
//   binds it); the answers used, LA6576-8 Positive (the guide's example
//   https://hl7.org/fhir/uv/genomics-reporting/2021May/Observation-OverallInterpExample1.json.html),
//   LA6577-6 Negative and LA9663-1 Inconclusive (LOINC answers as listed in
//   https://hl7.org/fhir/uv/shc-vaccination/2021Sep/ValueSet-qualitative-lab-results-loinc.html).
//   Failure is not used: a sample always has a target the run's controls passed.
// - The gene: HGNC:3236 in the system http://www.genenames.org, as the 3.0.0 HGNC value set
//   writes it (https://www.hl7.org/fhir/uv/genomics-reporting/ValueSet-hgnc-vs.json.html).
// - The amino-acid changes: HGVS p. descriptions name a protein reference sequence, here
//   NP_005219.2, the product of NM_005228 that the guide's own EGFR L858R example describes
//   (NP_005219.2:p.Leu858Arg in the example above); the change is written predicted, in
//   parentheses, with three-letter amino-acid codes
//   (https://hgvs-nomenclature.org/stable/recommendations/protein/substitution/ and
//   https://hgvs-nomenclature.org/stable/background/standards/#amino-acid-descriptions). T790M,
//   S768I, L858R and L861Q are the kit's names of these substitutions in one-letter codes:
//   threonine 790 to methionine, serine 768 to isoleucine, leucine 858 to arginine, leucine 861
//   to glutamine.
// - No DNA change (48004-6) is written: the guide's example gives L858R as c.2573T>G on
//   NM_005228.4, not on NM_005228.5, and no authoritative record of the four changes on
//   NM_005228.5 was confirmed for this program.
//
// Where the program puts what the profiles leave open:
// - the kit: each Observation's method (text);
// - the program (name, version, revision): one Device, referenced from each Observation's device;
// - the kit lot, when one was given: the kit as a Device of its own with its lotNumber, referenced
//   from every DiagnosticReport through the core extension workflow-supportingInfo (R4's report has
//   no device of its own);
// - the source file: one Provenance whose entity is the export file, identified by its SHA-256
//   under the system SOURCE_SHA256_SYSTEM, and a note on each Observation (file name in quotation
//   marks, SHA-256, size) so that it stays with a result an LIS takes out of the bundle;
// - identity: every full URL and the business identifiers of the Bundle, the DiagnosticReports and
//   the Observations are UUIDs (version 5) of the analysis's identity and what the resource is
//   (the report of sample X, the Observation of sample X on target Y), so that an LIS that gets
//   the same analysis again (another test date, a later status) updates what it stored instead of
//   storing it twice; the Specimen is identified by its name under the lab's system;
// - the reason of an "Н/О" (the rule with its numbers, or the failed controls): the Observation's
//   first note, as the CSV's "Причина";
// - the data notices of the file: on each DiagnosticReport in the guide's own report-note
//   extension (genomic-report-note, the "coded-note" slice of genomic-report in 3.0.0). R5's
//   DiagnosticReport.note through its cross-version extension is no longer written: no receiver
//   this program serves reads it.
#include "lis/lis_export.h"

#include "core/call.h"
#include "core/catalogue.h"
#include "core/program_info.h"
#include "core/text.h"

#include <QJsonArray>

#include <map>

namespace tamvero {

const QString GENOMIC_REPORT_PROFILE =
    QStringLiteral("http://hl7.org/fhir/uv/genomics-reporting/StructureDefinition/genomic-report");
const QString VARIANT_PROFILE =
    QStringLiteral("http://hl7.org/fhir/uv/genomics-reporting/StructureDefinition/variant");
// Under PROGRAM_NAMES_URI, written out: constants of two files are made in no defined order.
const QString SOURCE_SHA256_SYSTEM = QStringLiteral("https://id.tamvero-egfr.org/source-file-sha256");
const QString CHAIN_HEAD_EXTENSION =
    QStringLiteral("https://id.tamvero-egfr.org/StructureDefinition/history-chain-head");

namespace {

const QString LOINC = QStringLiteral("http://loinc.org");
const QString OBSERVATION_CATEGORY =
    QStringLiteral("http://terminology.hl7.org/CodeSystem/observation-category");
const QString V2_0074 = QStringLiteral("http://terminology.hl7.org/CodeSystem/v2-0074");
const QString HGNC = QStringLiteral("http://www.genenames.org");
const QString REFSEQ = QStringLiteral("http://www.ncbi.nlm.nih.gov/refseq");
const QString HGVS = QStringLiteral("http://varnomen.hgvs.org");
const QString PROVENANCE_PARTICIPANT =
    QStringLiteral("http://terminology.hl7.org/CodeSystem/provenance-participant-type");
// Other information an event rests on: here the kit (its lot) a report's results were obtained with.
const QString SUPPORTING_INFO_EXTENSION =
    QStringLiteral("http://hl7.org/fhir/StructureDefinition/workflow-supportingInfo");
// An analysis of the lab's history by its number.
const QString HISTORY_ANALYSIS_SYSTEM = QStringLiteral("https://id.tamvero-egfr.org/history-analysis");

// The genomics guide's note on a report (3.0.0: the coded-note slice of genomic-report).
const QString REPORT_NOTE_EXTENSION =
    QStringLiteral("http://hl7.org/fhir/uv/genomics-reporting/StructureDefinition/genomic-report-note");
// Business identifiers that are URIs (here urn:uuid:...).
const QString URI_SYSTEM = QStringLiteral("urn:ietf:rfc:3986");
const QString PROGRAM_SYSTEM = QStringLiteral("https://id.tamvero-egfr.org/program");
const QString KIT_LOT_SYSTEM = QStringLiteral("https://id.tamvero-egfr.org/kit-lot");
// The account that made or released the results (the OS account and host, or the PostgreSQL role).
const QString ACCOUNT_SYSTEM = QStringLiteral("https://id.tamvero-egfr.org/account");

const QString KIT_TEXT =
    QStringLiteral("ПЦР в реальном времени: набор для выявления мутаций в «горячих точках» "
                   "экзонов 18–21 гена EGFR");

QJsonObject coding(const QString& system, const QString& code, const QString& display = QString()) {
    QJsonObject c{{QStringLiteral("system"), system}, {QStringLiteral("code"), code}};
    if (!display.isEmpty()) {
        c.insert(QStringLiteral("display"), display);
    }
    return c;
}

QJsonObject codeable(const QJsonObject& c, const QString& text = QString()) {
    QJsonObject out{{QStringLiteral("coding"), QJsonArray{c}}};
    if (!text.isEmpty()) {
        out.insert(QStringLiteral("text"), text);
    }
    return out;
}

QJsonObject text_concept(const QString& text) {
    return QJsonObject{{QStringLiteral("text"), text}};
}

QJsonArray identifier(const QString& system, const QString& value) {
    return QJsonArray{QJsonObject{{QStringLiteral("system"), system}, {QStringLiteral("value"), value}}};
}

QJsonObject reference(const QString& url) {
    return QJsonObject{{QStringLiteral("reference"), url}};
}

QJsonObject profiled(const QString& profile) {
    return QJsonObject{{QStringLiteral("profile"), QJsonArray{profile}}};
}

QJsonObject note(const QString& text) {
    return QJsonObject{{QStringLiteral("text"), text}};
}

QJsonObject component(const QJsonObject& code, const QJsonObject& value) {
    return QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("valueCodeableConcept"), value}};
}

// "2024-05-14T10:30:00+03:00": an instant to the second with the offset it was taken at.
QString instant(const QDateTime& moment) {
    const QDateTime t = moment.toOffsetFromUtc(moment.offsetFromUtc());
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + utc_offset_text(t);
}

QString urn(const QUuid& id) {
    return QStringLiteral("urn:uuid:") + id.toString(QUuid::WithoutBraces);
}

// The file name between quotation marks, with \ and " escaped by a backslash: whatever the name
// holds, the fields after it cannot be imitated by it.
QString quoted_file_name(const QString& name) {
    QString escaped = fhir_string(name);
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString source_note(const SourceIdentity& source) {
    QString text = QStringLiteral("Файл экспорта прибора: %1").arg(quoted_file_name(source.file_name));
    if (source.sha256) {
        text += QStringLiteral("; SHA-256: %1").arg(*source.sha256);
    }
    if (source.bytes >= 0) {
        text += QStringLiteral("; размер: %1 байт").arg(source.bytes);
    }
    return text;
}

// A sample name as a message shows it: between guillemets, with every character that prints as
// a space or as nothing but is not the plain space written as its code point.
QString shown_name(const QString& name) {
    QString out = QStringLiteral("«");
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u != u' ' && (c.isSpace() || u < 0x20 || (u >= 0x7F && u < 0xA0))) {
            out += QStringLiteral("<U+%1>").arg(
                QString::number(u, 16).toUpper().rightJustified(4, QLatin1Char('0')));
        } else {
            out += c;
        }
    }
    return out + QStringLiteral("»");
}

// The marks of a row that answer a variant question, in column order.
std::vector<Mark> analysed_marks(const ResultRow& row) {
    std::vector<Mark> out;
    for (const QString& text : row.marks) {
        const std::optional<Mark> mark = mark_of(text);
        if (mark && variant_answer(*mark)) {
            out.push_back(*mark);
        }
    }
    return out;
}

// Two different sample names that FHIR would write as one Specimen identifier: the first such
// pair in the protocol's order.
std::optional<QString> specimen_clash(const std::vector<ResultRow>& rows) {
    std::map<QString, QString> first_of_identifier;
    for (const ResultRow& row : rows) {
        if (analysed_marks(row).empty()) {
            continue;
        }
        const QString id = fhir_string(row.name);
        const auto [it, added] = first_of_identifier.emplace(id, row.name);
        if (!added && it->second != row.name) {
            return QStringLiteral("Экспорт FHIR не записан: образцы %1 и %2 получили бы в нём один "
                                  "идентификатор образца %3. Исправьте имена образцов в программе "
                                  "прибора и выгрузите файл заново.")
                .arg(shown_name(it->second), shown_name(row.name), shown_name(id));
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<LoincAnswer> variant_answer(Mark mark) {
    switch (mark) {
    case Mark::Mut:
        return LoincAnswer{QStringLiteral("LA9633-4"), QStringLiteral("Present")};
    case Mark::Ref:
        return LoincAnswer{QStringLiteral("LA9634-2"), QStringLiteral("Absent")};
    case Mark::Failure:
        return LoincAnswer{QStringLiteral("LA11884-6"), QStringLiteral("Indeterminate")};
    case Mark::NotLoaded:
        break;
    }
    return std::nullopt;
}

LoincAnswer no_call_answer() {
    return {QStringLiteral("LA18198-4"), QStringLiteral("No call")};
}

LoincAnswer sample_conclusion(const std::vector<Mark>& marks) {
    if (std::find(marks.begin(), marks.end(), Mark::Mut) != marks.end()) {
        return {QStringLiteral("LA6576-8"), QStringLiteral("Positive")};
    }
    const bool all_reference =
        !marks.empty() && std::all_of(marks.begin(), marks.end(), [](Mark m) { return m == Mark::Ref; });
    if (all_reference) {
        return {QStringLiteral("LA6577-6"), QStringLiteral("Negative")};
    }
    return {QStringLiteral("LA9663-1"), QStringLiteral("Inconclusive")};
}

QString fhir_string(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u == u' ' || u == u'\t' || u == u'\r' || u == u'\n') {
            continue;
        }
        if (u < 0x20 || (u >= 0x7F && u < 0xA0) || c.isSpace()) {
            c = u' ';
        }
    }
    return out;
}

namespace {

// What the resources of one bundle share.
struct BundleParts {
    QString date;       // the test's date
    QString issued;     // the moment of the export
    QString device_url; // the program
    QString kit_url;    // the kit with its lot; empty when no lot was given
    QJsonObject performer;
    QString source; // the note naming the export file
    // Target -> why the run's controls failed it; its test samples' "Н/О" is a No call.
    std::map<QString, QStringList> failed_controls;
    QJsonArray report_notes;                  // the data notices, on every report
    QString status = QStringLiteral("final"); // of every report and Observation
    QJsonObject interpreter;                  // who released the results; empty before
};

QJsonObject device_resource() {
    return QJsonObject{
        {QStringLiteral("resourceType"), QStringLiteral("Device")},
        {QStringLiteral("identifier"),
         identifier(PROGRAM_SYSTEM, fhir_string(program_name() + u' ' + program_version() +
                                                QStringLiteral(" (") + program_revision() + u')'))},
        {QStringLiteral("deviceName"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), program_name()},
                                {QStringLiteral("type"), QStringLiteral("user-friendly-name")}}}},
        {QStringLiteral("type"),
         text_concept(QStringLiteral("программа анализа данных ПЦР в реальном времени"))},
        {QStringLiteral("version"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), text_concept(QStringLiteral("version"))},
                                {QStringLiteral("value"), program_version()}},
                    QJsonObject{{QStringLiteral("type"), text_concept(QStringLiteral("revision"))},
                                {QStringLiteral("value"), fhir_string(program_revision())}}}},
    };
}

// The kit the analysis was made with, as a Device with its lot number.
QJsonObject kit_resource(const QString& lot) {
    return QJsonObject{
        {QStringLiteral("resourceType"), QStringLiteral("Device")},
        {QStringLiteral("identifier"), identifier(KIT_LOT_SYSTEM, fhir_string(lot))},
        {QStringLiteral("deviceName"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), KIT_TEXT},
                                {QStringLiteral("type"), QStringLiteral("user-friendly-name")}}}},
        {QStringLiteral("type"), text_concept(QStringLiteral("набор реагентов"))},
        {QStringLiteral("lotNumber"), fhir_string(lot)},
    };
}

// The Observation of one sample's mark for one target; nothing for a mark that answers no
// variant question (the sample was not tested for the target).
// concern: what the file's data notices may have done to this result (empty: nothing said).
// reason: why the mark is "Н/О" (failure_reason); url: the Observation's own, also its identifier.
std::optional<QJsonObject> variant_observation(const BundleParts& parts, const QString& target,
                                               const QString& mark, const QString& specimen_url,
                                               const QString& concern, const QString& reason,
                                               const QString& url) {
    const std::optional<Mark> called = mark_of(mark);
    std::optional<LoincAnswer> answer = called ? variant_answer(*called) : std::nullopt;
    if (!answer) {
        return std::nullopt;
    }
    QJsonArray notes{note(result_mark_legend_text(mark))};
    if (called == Mark::Failure && parts.failed_controls.count(target) > 0) {
        answer = no_call_answer();
        notes = QJsonArray{note(fhir_string(reason))};
    } else if (!reason.isEmpty()) {
        notes.push_back(note(fhir_string(reason))); // the sample's own: the rule and its numbers
    }
    if (!concern.isEmpty()) {
        notes.push_back(note(fhir_string(concern)));
    }
    notes.push_back(note(parts.source));

    const QJsonObject gene_code =
        codeable(coding(LOINC, QStringLiteral("48018-6"), QStringLiteral("Gene studied [ID]")));
    const QJsonObject gene = codeable(coding(HGNC, QStringLiteral("HGNC:3236"), QStringLiteral("EGFR")));
    const QJsonObject transcript_code = codeable(
        coding(LOINC, QStringLiteral("51958-7"), QStringLiteral("Transcript reference sequence [ID]")));
    const QJsonObject transcript = codeable(coding(REFSEQ, EGFR_TRANSCRIPT));
    const QJsonObject variant_code =
        codeable(coding(LOINC, QStringLiteral("81252-9"), QStringLiteral("Discrete genetic variant")));
    QJsonArray components{component(gene_code, gene), component(transcript_code, transcript),
                          component(variant_code, text_concept(targets_names_for_report(target)))};
    const QString hgvs = protein_hgvs(target);
    if (!hgvs.isEmpty()) {
        const QJsonObject protein_code =
            codeable(coding(LOINC, QStringLiteral("48005-3"), QStringLiteral("Amino acid change (pHGVS)")));
        components.push_back(component(protein_code, codeable(coding(HGVS, hgvs))));
    }
    return QJsonObject{
        {QStringLiteral("resourceType"), QStringLiteral("Observation")},
        {QStringLiteral("meta"), profiled(VARIANT_PROFILE)},
        {QStringLiteral("identifier"), identifier(URI_SYSTEM, url)},
        {QStringLiteral("status"), parts.status},
        {QStringLiteral("category"),
         QJsonArray{codeable(coding(OBSERVATION_CATEGORY, QStringLiteral("laboratory"))),
                    codeable(coding(V2_0074, QStringLiteral("GE")))}},
        {QStringLiteral("code"),
         codeable(coding(LOINC, QStringLiteral("69548-6"), QStringLiteral("Genetic variant assessment")))},
        {QStringLiteral("effectiveDateTime"), parts.date},
        {QStringLiteral("issued"), parts.issued},
        {QStringLiteral("performer"), QJsonArray{parts.performer}},
        {QStringLiteral("valueCodeableConcept"),
         codeable(coding(LOINC, answer->code, answer->display), mark)},
        {QStringLiteral("note"), notes},
        {QStringLiteral("method"), text_concept(KIT_TEXT)},
        {QStringLiteral("specimen"), reference(specimen_url)},
        {QStringLiteral("device"), reference(parts.device_url)},
        {QStringLiteral("component"), components},
    };
}

// The report of one sample over its Observations; `analysed` are the marks that answer.
QJsonObject genomic_report(const BundleParts& parts, const QString& url, const QString& specimen_url,
                           const QJsonArray& results, const std::vector<Mark>& analysed) {
    const LoincAnswer conclusion = sample_conclusion(analysed);
    QJsonObject report{
        {QStringLiteral("resourceType"), QStringLiteral("DiagnosticReport")},
        {QStringLiteral("meta"), profiled(GENOMIC_REPORT_PROFILE)},
        {QStringLiteral("identifier"), identifier(URI_SYSTEM, url)},
        {QStringLiteral("status"), parts.status},
        {QStringLiteral("category"), QJsonArray{codeable(coding(V2_0074, QStringLiteral("GE")))}},
        {QStringLiteral("code"),
         codeable(coding(LOINC, QStringLiteral("51969-4"), QStringLiteral("Genetic analysis report")))},
        {QStringLiteral("effectiveDateTime"), parts.date},
        {QStringLiteral("issued"), parts.issued},
        {QStringLiteral("performer"), QJsonArray{parts.performer}},
        {QStringLiteral("specimen"), QJsonArray{reference(specimen_url)}},
        {QStringLiteral("result"), results},
        {QStringLiteral("conclusionCode"),
         QJsonArray{codeable(coding(LOINC, conclusion.code, conclusion.display))}},
    };
    if (!parts.interpreter.isEmpty()) {
        report.insert(QStringLiteral("resultsInterpreter"), QJsonArray{parts.interpreter});
    }
    QJsonArray extensions = parts.report_notes;
    if (!parts.kit_url.isEmpty()) {
        extensions.push_back(QJsonObject{{QStringLiteral("url"), SUPPORTING_INFO_EXTENSION},
                                         {QStringLiteral("valueReference"), reference(parts.kit_url)}});
    }
    if (!extensions.isEmpty()) {
        report.insert(QStringLiteral("extension"), extensions);
    }
    return report;
}

// The export file the results come from, as structured data: the Provenance of every report and
// Observation names it by its SHA-256.
QJsonObject source_provenance(const BundleParts& parts, const QJsonArray& targets,
                              const SourceIdentity& source, const ChainAnchor& chain) {
    const auto part = [](const QString& name, const QString& key, const QJsonValue& value) {
        return QJsonObject{{QStringLiteral("url"), name}, {key, value}};
    };
    const QJsonArray head =
        chain.state == ChainAnchor::State::Head
            ? QJsonArray{part(QStringLiteral("position"), QStringLiteral("valueInteger"),
                              chain.head.position),
                         part(QStringLiteral("sha256"), QStringLiteral("valueString"), chain.head.sha256)}
            : QJsonArray{
                  part(QStringLiteral("absent"), QStringLiteral("valueString"), chain_anchor_text(chain))};
    return QJsonObject{
        {QStringLiteral("resourceType"), QStringLiteral("Provenance")},
        {QStringLiteral("extension"), QJsonArray{QJsonObject{{QStringLiteral("url"), CHAIN_HEAD_EXTENSION},
                                                             {QStringLiteral("extension"), head}}}},
        {QStringLiteral("target"), targets},
        {QStringLiteral("recorded"), parts.issued},
        {QStringLiteral("agent"),
         QJsonArray{QJsonObject{
             {QStringLiteral("type"), codeable(coding(PROVENANCE_PARTICIPANT, QStringLiteral("assembler"),
                                                      QStringLiteral("Assembler")))},
             {QStringLiteral("who"), reference(parts.device_url)}}}},
        {QStringLiteral("entity"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("source")},
                                {QStringLiteral("what"),
                                 QJsonObject{{QStringLiteral("identifier"),
                                              QJsonObject{{QStringLiteral("system"), SOURCE_SHA256_SYSTEM},
                                                          {QStringLiteral("value"), *source.sha256}}},
                                             {QStringLiteral("display"), fhir_string(source.file_name)}}}}}},
    };
}

// A correction: the Provenance by which every report of the bundle revises the protocol of the
// analysis it replaces, with why, agreed by who released it.
QJsonObject revision_provenance(const BundleParts& parts, const QJsonArray& targets,
                                const ReleaseMark& mark) {
    return QJsonObject{
        {QStringLiteral("resourceType"), QStringLiteral("Provenance")},
        {QStringLiteral("target"), targets},
        {QStringLiteral("recorded"), parts.issued},
        {QStringLiteral("reason"), QJsonArray{text_concept(fhir_string(mark.correction_reason))}},
        {QStringLiteral("activity"),
         codeable(coding(QStringLiteral("http://terminology.hl7.org/CodeSystem/v3-DataOperation"),
                         QStringLiteral("UPDATE"), QStringLiteral("revise")))},
        {QStringLiteral("agent"),
         QJsonArray{QJsonObject{
             {QStringLiteral("type"), codeable(coding(PROVENANCE_PARTICIPANT, QStringLiteral("verifier"),
                                                      QStringLiteral("Verifier")))},
             {QStringLiteral("who"), parts.interpreter}}}},
        {QStringLiteral("entity"),
         QJsonArray{QJsonObject{
             {QStringLiteral("role"), QStringLiteral("revision")},
             {QStringLiteral("what"),
              QJsonObject{
                  {QStringLiteral("identifier"),
                   QJsonObject{{QStringLiteral("system"), HISTORY_ANALYSIS_SYSTEM},
                               {QStringLiteral("value"), QString::number(mark.replaces.value_or(0))}}},
                  {QStringLiteral("display"),
                   QStringLiteral("Протокол по анализу № %1 от %2")
                       .arg(mark.replaces.value_or(0))
                       .arg(mark.replaced_recorded_at.toUTC().toString(Qt::ISODate))}}}}}},
    };
}

} // namespace

std::optional<QJsonObject> fhir_bundle(const Outcome& outcome, const LisExport& e, QString* error) {
    if (const std::optional<QString> refusal = lis_refusal(outcome, e)) {
        if (error) {
            *error = *refusal;
        }
        return std::nullopt;
    }
    const std::vector<ResultRow>& rows = outcome.result_rows;
    if (const std::optional<QString> clash = specimen_clash(rows)) {
        if (error) {
            *error = *clash;
        }
        return std::nullopt;
    }
    const QUuid analysis_id = e.analysis_id.isNull() ? QUuid::createUuid() : e.analysis_id;
    // Every full URL is named by what the resource is within the analysis: the same on every
    // export of it, whatever else the bundle holds.
    auto url_of = [&](const QString& what) { return urn(QUuid::createUuidV5(analysis_id, what)); };

    QJsonArray entries;
    auto add = [&](const QString& url, const QJsonObject& resource) {
        entries.push_back(
            QJsonObject{{QStringLiteral("fullUrl"), url}, {QStringLiteral("resource"), resource}});
    };

    BundleParts parts;
    parts.date = lis_test_date(e.date_exp)->toString(Qt::ISODate);
    parts.issued = instant(e.exported_at.isValid() ? e.exported_at : QDateTime::currentDateTime());
    parts.device_url = url_of(QStringLiteral("Device/program"));
    add(parts.device_url, device_resource());
    if (!e.kit_lot.trimmed().isEmpty()) {
        parts.kit_url = url_of(QStringLiteral("Device/kit"));
        add(parts.kit_url, kit_resource(e.kit_lot.trimmed()));
    }

    const QString practitioner_url = url_of(QStringLiteral("Practitioner"));
    const QString practitioner_name = fhir_string(e.operator_name);
    QJsonObject practitioner{
        {QStringLiteral("resourceType"), QStringLiteral("Practitioner")},
        {QStringLiteral("name"), QJsonArray{QJsonObject{{QStringLiteral("text"), practitioner_name}}}}};
    if (!e.account.isEmpty()) {
        practitioner.insert(QStringLiteral("identifier"), identifier(ACCOUNT_SYSTEM, fhir_string(e.account)));
    }
    add(practitioner_url, practitioner);
    parts.performer = reference(practitioner_url);
    parts.performer.insert(QStringLiteral("display"), practitioner_name);
    parts.source = source_note(e.source);
    if (e.release.status != OutputStatus::AsAlways) {
        parts.status = fhir_status(e.release.status);
    }
    if (e.release.status != OutputStatus::AsAlways && !e.release.releaser.isEmpty()) {
        const QString url = url_of(QStringLiteral("Practitioner/releaser"));
        const QString name = fhir_string(e.release.releaser);
        add(url,
            QJsonObject{{QStringLiteral("resourceType"), QStringLiteral("Practitioner")},
                        {QStringLiteral("identifier"),
                         QJsonArray{QJsonObject{{QStringLiteral("system"), ACCOUNT_SYSTEM},
                                                {QStringLiteral("value"), name}}}},
                        {QStringLiteral("name"), QJsonArray{QJsonObject{{QStringLiteral("text"), name}}}}});
        parts.interpreter = reference(url);
        parts.interpreter.insert(QStringLiteral("display"), name);
    }
    const QString system = e.identifier_system.isEmpty() ? DEFAULT_IDENTIFIER_SYSTEM : e.identifier_system;
    for (const QcFailure& f : outcome.qc_failures) {
        parts.failed_controls[f.target].push_back(qc_failure_text(f));
    }
    for (const DataNotice& n : outcome.notices) {
        parts.report_notes.push_back(
            QJsonObject{{QStringLiteral("url"), REPORT_NOTE_EXTENSION},
                        {QStringLiteral("valueAnnotation"),
                         note(fhir_string(notice_lead(n) + QStringLiteral(": ") + n.text))}});
    }

    QJsonArray provenance_targets;
    QJsonArray report_targets;
    const QStringList& targets = outcome.result_targets;
    for (const ResultRow& row : rows) {
        const std::vector<Mark> analysed = analysed_marks(row);
        if (analysed.empty()) {
            continue; // every target "—": the sample was not tested
        }
        const QString specimen = fhir_string(row.name);
        const QString specimen_url = url_of(QStringLiteral("Specimen/") + specimen);
        const QString report_url = url_of(QStringLiteral("DiagnosticReport/") + specimen);
        add(specimen_url, QJsonObject{{QStringLiteral("resourceType"), QStringLiteral("Specimen")},
                                      {QStringLiteral("identifier"), identifier(system, specimen)}});

        QJsonArray results;
        std::vector<std::pair<QString, QJsonObject>> observations;
        for (qsizetype i = 0; i < targets.size(); ++i) {
            const QString url = url_of(QStringLiteral("Observation/") + specimen + QChar(0x1F) + targets[i]);
            std::optional<QJsonObject> observation =
                variant_observation(parts, targets[i], row.marks[i], specimen_url,
                                    cell_concern_text(outcome.notices, row.name, targets[i]),
                                    failure_reason(outcome, row.name, targets[i], row.marks[i]), url);
            if (!observation) {
                continue;
            }
            results.push_back(reference(url));
            provenance_targets.push_back(reference(url));
            observations.emplace_back(url, std::move(*observation));
        }
        provenance_targets.push_back(reference(report_url));
        report_targets.push_back(reference(report_url));
        add(report_url, genomic_report(parts, report_url, specimen_url, results, analysed));
        for (const auto& [url, observation] : observations) {
            add(url, observation);
        }
    }
    if (!provenance_targets.isEmpty() && e.source.sha256) {
        add(url_of(QStringLiteral("Provenance")),
            source_provenance(parts, provenance_targets, e.source, e.chain));
    }
    if (e.release.status == OutputStatus::Corrected && !parts.interpreter.isEmpty() &&
        !report_targets.isEmpty()) {
        add(url_of(QStringLiteral("Provenance/revision")),
            revision_provenance(parts, report_targets, e.release));
    }

    return QJsonObject{
        {QStringLiteral("resourceType"), QStringLiteral("Bundle")},
        {QStringLiteral("identifier"),
         QJsonObject{{QStringLiteral("system"), URI_SYSTEM},
                     {QStringLiteral("value"), url_of(QStringLiteral("Bundle"))}}},
        {QStringLiteral("type"), QStringLiteral("collection")},
        {QStringLiteral("timestamp"), parts.issued},
        {QStringLiteral("entry"), entries},
    };
}

} // namespace tamvero
