// The FHIR R4 bundle: valid against the official schema, with the Genomics Reporting profiles and
// codes, one Observation per analysed pair of the protocol and none for "—".
#include "lis_support.h"

#include "core/analysis/calling.h"
#include "core/catalogue.h"
#include "core/program_info.h"
#include "support/damaged_example.h"
#include "support/save_refusals.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <functional>
#include <map>

namespace tamvero::testing {
namespace {

const QString kGenomicReport =
    QStringLiteral("http://hl7.org/fhir/uv/genomics-reporting/StructureDefinition/genomic-report");
const QString kVariant =
    QStringLiteral("http://hl7.org/fhir/uv/genomics-reporting/StructureDefinition/variant");
const QString kLoinc = QStringLiteral("http://loinc.org");

// The answer a mark must be exported as, written out here rather than asked of the program.
QString expected_answer(const QString& mark) {
    if (mark == QStringLiteral("M")) {
        return QStringLiteral("LA9633-4");
    }
    if (mark == QStringLiteral("P")) {
        return QStringLiteral("LA9634-2");
    }
    if (mark == QStringLiteral("\u041D/\u041E")) {
        return QStringLiteral("LA11884-6");
    }
    return {};
}

const std::map<QString, QString> kProteinChanges = {
    {QStringLiteral("EGFREX20T790M"), QStringLiteral("NP_005219.2:p.(Thr790Met)")},
    {QStringLiteral("EGFREX20S768I"), QStringLiteral("NP_005219.2:p.(Ser768Ile)")},
    {QStringLiteral("EGFREX21L858R"), QStringLiteral("NP_005219.2:p.(Leu858Arg)")},
    {QStringLiteral("EGFREX21L861Q"), QStringLiteral("NP_005219.2:p.(Leu861Gln)")},
};

QString code_of(const QJsonValue& codeable, const QString& system = QString()) {
    for (const QJsonValue& c : codeable[QStringLiteral("coding")].toArray()) {
        if (system.isEmpty() || c[QStringLiteral("system")].toString() == system) {
            return c[QStringLiteral("code")].toString();
        }
    }
    return {};
}

QStringList codes_of(const QJsonArray& concepts) {
    QStringList out;
    for (const QJsonValue& c : concepts) {
        for (const QJsonValue& coding : c[QStringLiteral("coding")].toArray()) {
            out.push_back(coding[QStringLiteral("system")].toString() + u'#' +
                          coding[QStringLiteral("code")].toString());
        }
    }
    return out;
}

QString profile_of(const QJsonObject& resource) {
    const QJsonArray profiles = resource[QStringLiteral("meta")][QStringLiteral("profile")].toArray();
    return profiles.size() == 1 ? profiles[0].toString() : QString();
}

QJsonValue component(const QJsonObject& observation, const QString& loinc) {
    for (const QJsonValue& c : observation[QStringLiteral("component")].toArray()) {
        if (code_of(c[QStringLiteral("code")], kLoinc) == loinc) {
            return c[QStringLiteral("valueCodeableConcept")];
        }
    }
    return QJsonValue::Undefined;
}

struct Entries {
    std::map<QString, QJsonObject> by_url;
    std::vector<std::pair<QString, QJsonObject>> in_order;
    std::vector<QJsonObject> of(const QString& type) const {
        std::vector<QJsonObject> out;
        for (const auto& [url, r] : in_order) {
            if (r[QStringLiteral("resourceType")].toString() == type) {
                out.push_back(r);
            }
        }
        return out;
    }
};

Entries entries_of(const QJsonObject& bundle) {
    Entries e;
    for (const QJsonValue& v : bundle[QStringLiteral("entry")].toArray()) {
        const QString url = v[QStringLiteral("fullUrl")].toString();
        const QJsonObject r = v[QStringLiteral("resource")].toObject();
        EXPECT_TRUE(url.startsWith(QStringLiteral("urn:uuid:"))) << url.toStdString();
        EXPECT_EQ(e.by_url.count(url), 0u) << "two entries share " << url.toStdString();
        e.by_url[url] = r;
        e.in_order.emplace_back(url, r);
    }
    return e;
}

QString reference_of(const QJsonValue& v) {
    return v[QStringLiteral("reference")].toString();
}

// Every check the guide's codes and the protocol's rows ask of a bundle, for any run.
void check_bundle_against_protocol(const QJsonObject& bundle, const Loaded& l, const LisExport& e,
                                   const QString& iso_date = QStringLiteral("2024-05-14")) {
    EXPECT_TRUE(valid_fhir(bundle));
    EXPECT_EQ(bundle[QStringLiteral("resourceType")].toString(), QStringLiteral("Bundle"));
    EXPECT_EQ(bundle[QStringLiteral("type")].toString(), QStringLiteral("collection"));
    EXPECT_EQ(bundle[QStringLiteral("timestamp")].toString(), QStringLiteral("2024-05-14T16:50:00+03:00"));
    // UUID version 5 of the analysis's identity and "Bundle", as Python's uuid.uuid5 gives it.
    EXPECT_EQ(bundle[QStringLiteral("identifier")][QStringLiteral("value")].toString(),
              QStringLiteral("urn:uuid:b358eb79-2404-590b-927e-f3e1893ec38a"));

    const Entries entries = entries_of(bundle);
    const auto devices = entries.of(QStringLiteral("Device"));
    ASSERT_EQ(devices.size(), 1u);
    const QString device_json = QString::fromUtf8(QJsonDocument(devices[0]).toJson());
    for (const QString& part : {program_name(), program_version(), program_revision()}) {
        EXPECT_TRUE(device_json.contains(part)) << part.toStdString();
    }
    const auto practitioners = entries.of(QStringLiteral("Practitioner"));
    ASSERT_EQ(practitioners.size(), 1u);
    EXPECT_EQ(practitioners[0][QStringLiteral("name")][0][QStringLiteral("text")].toString(),
              fhir_string(e.operator_name));
    QString device_url;
    QString practitioner_url;
    for (const auto& [url, r] : entries.in_order) {
        if (r == devices[0]) {
            device_url = url;
        }
        if (r == practitioners[0]) {
            practitioner_url = url;
        }
    }

    // Specimens by the name they carry.
    std::map<QString, QString> specimen_url_of;
    for (const auto& [url, r] : entries.in_order) {
        if (r[QStringLiteral("resourceType")].toString() == QStringLiteral("Specimen")) {
            const QString name = r[QStringLiteral("identifier")][0][QStringLiteral("value")].toString();
            EXPECT_EQ(specimen_url_of.count(name), 0u) << name.toStdString();
            specimen_url_of[name] = url;
        }
    }

    const QStringList targets = l.outcome.result_targets;
    const std::vector<ResultRow> rows = l.outcome.result_rows;
    QStringList failed_targets;
    for (const QcFailure& f : l.outcome.qc_failures) {
        failed_targets.push_back(f.target);
    }
    size_t analysed_pairs = 0;
    size_t samples_with_results = 0;
    std::map<QString, int> seen; // sample + target -> Observations found
    for (const ResultRow& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        QStringList analysed;
        for (qsizetype i = 0; i < targets.size(); ++i) {
            if (row.marks[i] != QStringLiteral("\u2014")) {
                analysed.push_back(row.marks[i]);
            }
        }
        const QString name = fhir_string(row.name);
        if (analysed.isEmpty()) {
            EXPECT_EQ(specimen_url_of.count(name), 0u) << "a sample without analysed targets got a Specimen";
            continue;
        }
        ++samples_with_results;
        analysed_pairs += analysed.size();
        ASSERT_EQ(specimen_url_of.count(name), 1u);
        const QString specimen_url = specimen_url_of[name];

        // Its report.
        std::vector<QJsonObject> reports;
        for (const QJsonObject& r : entries.of(QStringLiteral("DiagnosticReport"))) {
            if (reference_of(r[QStringLiteral("specimen")][0]) == specimen_url) {
                reports.push_back(r);
            }
        }
        ASSERT_EQ(reports.size(), 1u);
        const QJsonObject& report = reports[0];
        EXPECT_EQ(profile_of(report), kGenomicReport);
        EXPECT_EQ(report[QStringLiteral("status")].toString(), QStringLiteral("final"));
        EXPECT_EQ(code_of(report[QStringLiteral("code")], kLoinc), QStringLiteral("51969-4"));
        EXPECT_EQ(codes_of(report[QStringLiteral("category")].toArray()),
                  QStringList{QStringLiteral("http://terminology.hl7.org/CodeSystem/v2-0074#GE")});
        EXPECT_EQ(report[QStringLiteral("effectiveDateTime")].toString(), iso_date);
        EXPECT_EQ(report[QStringLiteral("issued")].toString(), QStringLiteral("2024-05-14T16:50:00+03:00"));
        EXPECT_EQ(reference_of(report[QStringLiteral("performer")][0]), practitioner_url);
        const QString conclusion = analysed.contains(QStringLiteral("M")) ? QStringLiteral("LA6576-8")
                                   : analysed.count(QStringLiteral("P")) == analysed.size()
                                       ? QStringLiteral("LA6577-6")
                                       : QStringLiteral("LA9663-1");
        EXPECT_EQ(codes_of(report[QStringLiteral("conclusionCode")].toArray()),
                  QStringList{QStringLiteral("http://loinc.org#") + conclusion});

        // Its Observations, in the protocol's target order.
        const QJsonArray results = report[QStringLiteral("result")].toArray();
        ASSERT_EQ(results.size(), analysed.size());
        qsizetype next = 0;
        for (qsizetype i = 0; i < targets.size(); ++i) {
            const QString& mark = row.marks[i];
            if (mark == QStringLiteral("\u2014")) {
                continue;
            }
            SCOPED_TRACE(targets[i].toStdString());
            const QString url = reference_of(results[next++]);
            ASSERT_EQ(entries.by_url.count(url), 1u);
            const QJsonObject& o = entries.by_url.at(url);
            EXPECT_EQ(o[QStringLiteral("resourceType")].toString(), QStringLiteral("Observation"));
            EXPECT_EQ(profile_of(o), kVariant);
            EXPECT_EQ(o[QStringLiteral("status")].toString(), QStringLiteral("final"));
            EXPECT_EQ(code_of(o[QStringLiteral("code")], kLoinc), QStringLiteral("69548-6"));
            EXPECT_EQ(
                codes_of(o[QStringLiteral("category")].toArray()),
                (QStringList{
                    QStringLiteral("http://terminology.hl7.org/CodeSystem/observation-category#laboratory"),
                    QStringLiteral("http://terminology.hl7.org/CodeSystem/v2-0074#GE")}));
            EXPECT_EQ(reference_of(o[QStringLiteral("specimen")]), specimen_url);
            EXPECT_EQ(reference_of(o[QStringLiteral("device")]), device_url);
            EXPECT_EQ(o[QStringLiteral("effectiveDateTime")].toString(), iso_date);
            // A target that failed the run's controls was not assessed: No call, not Indeterminate.
            const bool no_call =
                mark == QStringLiteral("\u041D/\u041E") && failed_targets.contains(targets[i]);
            EXPECT_EQ(codes_of(QJsonArray{o[QStringLiteral("valueCodeableConcept")]}),
                      QStringList{QStringLiteral("http://loinc.org#") +
                                  (no_call ? QStringLiteral("LA18198-4") : expected_answer(mark))});
            EXPECT_EQ(
                code_of(component(o, QStringLiteral("48018-6")), QStringLiteral("http://www.genenames.org")),
                QStringLiteral("HGNC:3236"));
            EXPECT_EQ(code_of(component(o, QStringLiteral("51958-7"))), QStringLiteral("NM_005228.5"));
            EXPECT_EQ(component(o, QStringLiteral("81252-9"))[QStringLiteral("text")].toString(),
                      targets_names_for_report(targets[i]));
            const auto protein = kProteinChanges.find(targets[i]);
            if (protein != kProteinChanges.end()) {
                EXPECT_EQ(code_of(component(o, QStringLiteral("48005-3"))), protein->second);
            } else {
                EXPECT_TRUE(component(o, QStringLiteral("48005-3")).isUndefined());
            }
            const QString notes =
                QString::fromUtf8(QJsonDocument(o[QStringLiteral("note")].toArray()).toJson());
            if (no_call) {
                EXPECT_TRUE(notes.contains(QStringLiteral("Мишень не прошла контроль качества ПЦР")))
                    << notes.toStdString();
            } else if (mark == QStringLiteral("\u041D/\u041E")) {
                EXPECT_TRUE(notes.contains(QStringLiteral("Образец проанализировать нельзя.")))
                    << notes.toStdString();
            }
            EXPECT_TRUE(notes.contains(*l.outcome.source.sha256)) << notes.toStdString();
            ++seen[row.name + u'|' + targets[i]];
        }
    }
    EXPECT_EQ(entries.of(QStringLiteral("Specimen")).size(), samples_with_results);
    EXPECT_EQ(entries.of(QStringLiteral("DiagnosticReport")).size(), samples_with_results);
    EXPECT_EQ(entries.of(QStringLiteral("Observation")).size(), analysed_pairs);
    for (const auto& [pair, count] : seen) {
        EXPECT_EQ(count, 1) << pair.toStdString();
    }
    EXPECT_EQ(seen.size(), analysed_pairs);

    // The export file as structured data: one Provenance naming it by its SHA-256, the source of
    // every report and Observation.
    const auto provenances = entries.of(QStringLiteral("Provenance"));
    ASSERT_EQ(provenances.size(), 1u);
    const QJsonObject what = provenances[0][QStringLiteral("entity")][0][QStringLiteral("what")].toObject();
    EXPECT_EQ(provenances[0][QStringLiteral("entity")][0][QStringLiteral("role")].toString(),
              QStringLiteral("source"));
    EXPECT_EQ(what[QStringLiteral("identifier")][QStringLiteral("system")].toString(),
              QStringLiteral("https://id.tamvero-egfr.org/source-file-sha256"));
    EXPECT_EQ(what[QStringLiteral("identifier")][QStringLiteral("value")].toString(),
              *l.outcome.source.sha256);
    EXPECT_EQ(provenances[0][QStringLiteral("target")].toArray().size(),
              qsizetype(samples_with_results + analysed_pairs));
    EXPECT_EQ(reference_of(provenances[0][QStringLiteral("agent")][0][QStringLiteral("who")]), device_url);
}

TEST(FhirBundle, TheExampleRunIsValidAndEveryMarkOfItsProtocolAppearsOnce) {
    const auto l = load_file(kExample);
    ASSERT_EQ(l->outcome.LAST_ERROR, SUCCESS) << l->outcome.samples_pane.toStdString();
    const LisExport e = export_of(*l);
    QString error;
    const std::optional<QJsonObject> bundle = fhir_bundle(l->outcome, e, &error);
    ASSERT_TRUE(bundle) << error.toStdString();
    check_bundle_against_protocol(*bundle, *l, e);

    // What the example is known to hold (its README): the marks reach the bundle unchanged.
    const QString json = QString::fromUtf8(QJsonDocument(*bundle).toJson(QJsonDocument::Compact));
    EXPECT_TRUE(json.contains(QStringLiteral("\"code\":\"NP_005219.2:p.(Leu858Arg)\"")));
    EXPECT_TRUE(json.contains(QStringLiteral("\"code\":\"NP_005219.2:p.(Thr790Met)\"")));
    EXPECT_FALSE(json.contains(QStringLiteral("LA18198-4"))); // every target passed its controls
    // A sample's own "Н/О" says the rule and its numbers, as the CSV's "Причина" (README).
    EXPECT_TRUE(json.contains(
        QStringLiteral("{\"text\":\"Среднее Cq O образца (34,22) выше 33,5: образец не анализируется.\"}")));
    // Specimens under the program's default system, or the lab's.
    EXPECT_TRUE(json.contains(QStringLiteral(
        "\"identifier\":[{\"system\":\"https://id.tamvero-egfr.org/specimen\",\"value\":\"ОБР-01\"}]")));
    LisExport lab = e;
    lab.identifier_system = QStringLiteral("https://lab.example.ru/specimen");
    const QString lab_json =
        QString::fromUtf8(QJsonDocument(*fhir_bundle(l->outcome, lab)).toJson(QJsonDocument::Compact));
    EXPECT_TRUE(lab_json.contains(QStringLiteral(
        "\"identifier\":[{\"system\":\"https://lab.example.ru/specimen\",\"value\":\"ОБР-01\"}]")));
    for (const char* code : {"LA9633-4", "LA9634-2", "LA11884-6", "LA6576-8", "LA6577-6", "LA9663-1"}) {
        EXPECT_TRUE(json.contains(QString::fromLatin1(code))) << code;
    }
}

// Cut from the example: NTC amplified on L858R, so L858R failed the run's controls; and a file
// whose damage gives data notices.
TEST(FhirBundle, ControlFailuresAreNoCallsAndNoticesAreNotesOfTheReports) {
    const auto failed = load_file(QStringLiteral(TAMVERO_TEST_DATA "/notices/ntc_on_l858r.txt"));
    ASSERT_EQ(failed->outcome.LAST_ERROR, SUCCESS);
    ASSERT_EQ(failed->outcome.qc_failures.size(), 1u);
    const LisExport e = export_of(*failed);
    const auto bundle = fhir_bundle(failed->outcome, e);
    ASSERT_TRUE(bundle);
    check_bundle_against_protocol(*bundle, *failed, e);
    const QString json = QString::fromUtf8(QJsonDocument(*bundle).toJson(QJsonDocument::Compact));
    EXPECT_TRUE(json.contains(QStringLiteral("\"code\":\"LA18198-4\",\"display\":\"No call\"")));
    EXPECT_TRUE(json.contains(QStringLiteral("контроль NTC: Cq NTC не больше 45 (33,10)")));
    // ОБР-01 is "M" on ex19 delX: still Positive; ОБР-02 has no "M" and a No call: Inconclusive.
    EXPECT_FALSE(json.contains(QStringLiteral("LA6577-6")));

    const auto damaged = load_file(QStringLiteral(TAMVERO_TEST_DATA "/notices/broken_row.txt"));
    ASSERT_EQ(damaged->outcome.notices.size(), 2u);
    const LisExport de = export_of(*damaged);
    const auto with_notes = fhir_bundle(damaged->outcome, de);
    ASSERT_TRUE(with_notes);
    check_bundle_against_protocol(*with_notes, *damaged, de);
    const Entries entries = entries_of(*with_notes);
    for (const QJsonObject& report : entries.of(QStringLiteral("DiagnosticReport"))) {
        const QJsonArray ext = report[QStringLiteral("extension")].toArray();
        ASSERT_EQ(ext.size(), 2);
        EXPECT_EQ(ext[0][QStringLiteral("url")].toString(),
                  QStringLiteral(
                      "http://hl7.org/fhir/uv/genomics-reporting/StructureDefinition/genomic-report-note"));
        EXPECT_TRUE(ext[0][QStringLiteral("valueAnnotation")][QStringLiteral("text")].toString().contains(
            damaged->outcome.notices[0].text));
    }

    // C5 and C6 given again without a Cq: the report's note says the notice may change results,
    // the Observation of ОБР-02's L858R says which notice, and the bundle stays valid.
    using namespace damaged;
    QTemporaryDir dir;
    const QString repeated = dir.filePath(QStringLiteral("repeated.txt"));
    QFile out(repeated);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    const QByteArray ex = example();
    out.write(appended({with_cq(line_of(ex, 79), "Undetermined"), line_of(ex, 80),
                        with_cq(line_of(ex, 81), "Undetermined"), line_of(ex, 82)}));
    out.close();
    const auto twice = load_file(repeated);
    ASSERT_EQ(twice->outcome.LAST_ERROR, SUCCESS);
    const LisExport te = export_of(*twice);
    const auto twice_bundle = fhir_bundle(twice->outcome, te);
    ASSERT_TRUE(twice_bundle);
    check_bundle_against_protocol(*twice_bundle, *twice, te);
    const QString twice_json = QString::fromUtf8(QJsonDocument(*twice_bundle).toJson(QJsonDocument::Compact));
    EXPECT_TRUE(
        twice_json.contains(QStringLiteral("Замечание к данным файла (может изменить результаты): Лунки")));
    EXPECT_EQ(twice_json.count(QStringLiteral("Этот результат может изменить замечание к данным файла 1.")),
              1);
}

// A file name cannot pass for the fields after it in the note, and two names that FHIR would
// write alike are refused.
TEST(FhirBundle, FileNameIsQuotedAndClashingSampleNamesAreRefused) {
    QTemporaryDir dir;
    QFile example(kExample);
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    QByteArray bytes = example.readAll();
    const QString named = dir.filePath(QStringLiteral("x; SHA-256: 0000; размер: 1 байт; \".txt"));
    QFile out(named);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    const auto l = load_file(named);
    ASSERT_EQ(l->outcome.LAST_ERROR, SUCCESS);
    const auto bundle = fhir_bundle(l->outcome, export_of(*l));
    ASSERT_TRUE(bundle);
    const QString json = QString::fromUtf8(QJsonDocument(*bundle).toJson(QJsonDocument::Compact));
    EXPECT_TRUE(json.contains(
        QStringLiteral(
            "Файл экспорта прибора: \\\"x; SHA-256: 0000; размер: 1 байт; \\\\\\\".txt\\\"; SHA-256: ") +
        *l->outcome.source.sha256))
        << json.toStdString();

    // ОБР-10 written with a no-break space, and ОБР-11 renamed ОБР 10 with a plain one.
    bytes.replace("\tОБР-10\t", "\tОБР\xC2\xA0"
                                "10\t");
    bytes.replace("\tОБР-11\t", "\tОБР 10\t");
    const QString clash = dir.filePath(QStringLiteral("clash.txt"));
    QFile c(clash);
    ASSERT_TRUE(c.open(QIODevice::WriteOnly));
    c.write(bytes);
    c.close();
    const auto both = load_file(clash);
    ASSERT_EQ(both->outcome.LAST_ERROR, SUCCESS) << both->outcome.samples_pane.toStdString();
    QString error;
    EXPECT_FALSE(fhir_bundle(both->outcome, export_of(*both), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("«ОБР<U+00A0>10»"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("«ОБР 10»"))) << error.toStdString();
    const QString path = dir.filePath(QStringLiteral("clash.json"));
    EXPECT_FALSE(write_lis_export(both->outcome, export_of(*both), LisFormat::Fhir, path).ok);
    EXPECT_FALSE(QFile::exists(path));
}

TEST(FhirBundle, ReadsTheSameWhenBuiltTwiceWithOneIdentifier) {
    const auto l = load_file(kExample);
    const LisExport e = export_of(*l);
    EXPECT_EQ(fhir_bundle(l->outcome, e), fhir_bundle(l->outcome, e));
    LisExport other = e;
    other.analysis_id = QUuid();
    const auto a = fhir_bundle(l->outcome, other);
    const auto b = fhir_bundle(l->outcome, other);
    ASSERT_TRUE(a && b);
    EXPECT_NE((*a)[QStringLiteral("identifier")], (*b)[QStringLiteral("identifier")]);
}

TEST(FhirBundle, NamesFromOutsideStayValidFhir) {
    // Sample names that look like formulas, hold quotes and semicolons, or a no-break space
    // (which a FHIR string does not admit), and an operator with a line feed and a form feed.
    const auto l = load_file(kHostileNames);
    ASSERT_EQ(l->outcome.LAST_ERROR, SUCCESS) << l->outcome.samples_pane.toStdString();
    const LisExport e =
        export_of(*l, QStringLiteral("Петров\nП.П.\f<b>&amp;</b>"), QStringLiteral("2024-05- 4"));
    const auto bundle = fhir_bundle(l->outcome, e);
    ASSERT_TRUE(bundle);
    check_bundle_against_protocol(*bundle, *l, e, QStringLiteral("2024-05-04"));
    const QString json = QString::fromUtf8(QJsonDocument(*bundle).toJson(QJsonDocument::Compact));
    EXPECT_TRUE(json.contains(QStringLiteral("\"value\":\"=СУММ(A1:A9)\"")));
    EXPECT_TRUE(json.contains(QStringLiteral("\"value\":\"Проба \\\"7\\\"; повтор, 2\"")));
    EXPECT_TRUE(json.contains(QStringLiteral("\"value\":\"ОБР 08\"")))
        << "the no-break space is a plain space";
    EXPECT_TRUE(json.contains(QStringLiteral("\"text\":\"Петров\\nП.П. <b>&amp;</b>\"")));
    EXPECT_TRUE(json.contains(QStringLiteral("\"effectiveDateTime\":\"2024-05-04\"")));
}

TEST(FhirBundle, TheSchemaCheckCatchesABrokenBundle) {
    // The check the other tests rely on must fail where FHIR R4 says no.
    // The first sample's part of the example's bundle keeps each check short: the device, the
    // practitioner, the specimen and its report (references to the rest may dangle; the schema
    // does not follow them).
    const auto l = load_file(kExample);
    QJsonObject good = *fhir_bundle(l->outcome, export_of(*l));
    QJsonArray first_four;
    for (int i = 0; i < 4; ++i) {
        first_four.push_back(good[QStringLiteral("entry")].toArray()[i]);
    }
    good[QStringLiteral("entry")] = first_four;
    ASSERT_TRUE(valid_fhir(good));
    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> spoil;
    };
    const Case cases[] = {
        {"a date as typed, not as FHIR writes it",
         [](QJsonObject& b) {
             QJsonArray entries = b[QStringLiteral("entry")].toArray();
             QJsonObject entry = entries[3].toObject(); // the first sample's report
             QJsonObject r = entry[QStringLiteral("resource")].toObject();
             r[QStringLiteral("effectiveDateTime")] = QStringLiteral("2024-5-14");
             entry[QStringLiteral("resource")] = r;
             entries[3] = entry;
             b[QStringLiteral("entry")] = entries;
         }},
        {"an element FHIR does not have",
         [](QJsonObject& b) { b[QStringLiteral("sha256")] = QStringLiteral("x"); }},
        {"a no-break space in a string",
         [](QJsonObject& b) {
             QJsonArray entries = b[QStringLiteral("entry")].toArray();
             QJsonObject entry = entries[1].toObject();
             QJsonObject r = entry[QStringLiteral("resource")].toObject();
             r[QStringLiteral("name")] =
                 QJsonArray{QJsonObject{{QStringLiteral("text"), QStringLiteral("А.\u00A0А.")}}};
             entry[QStringLiteral("resource")] = r;
             entries[1] = entry;
             b[QStringLiteral("entry")] = entries;
         }},
        {"a bundle type that does not exist",
         [](QJsonObject& b) { b[QStringLiteral("type")] = QStringLiteral("report"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject spoilt = good;
        c.spoil(spoilt);
        EXPECT_FALSE(valid_fhir(spoilt));
    }
}

TEST(FhirBundle, RefusesWhatTheProtocolsRefuseAndWritesNothing) {
    const auto failed = load_file(kFailing);
    const auto passed = load_file(kExample);
    struct Case {
        const char* name;
        const Loaded* loaded;
        QString operator_name;
        QString date;
        QString refusal;
    };
    const Case cases[] = {
        {"a load that failed", failed.get(), QStringLiteral("Иванова"), QStringLiteral("2024-05-14"),
         expected::kNotAnalysed},
        {"no operator", passed.get(), QString(), QStringLiteral("2024-05-14"), expected::kEmptySummary},
        {"no date", passed.get(), QStringLiteral("Иванова"), QString(), expected::kEmptySummary},
        {"an impossible date", passed.get(), QStringLiteral("Иванова"), QStringLiteral("2023-02-29"),
         expected::kBadDate},
        {"a date in another shape", passed.get(), QStringLiteral("Иванова"), QStringLiteral("14.05.2024"),
         expected::kBadDate},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LisExport e = export_of(*c.loaded, c.operator_name, c.date);
        QString fhir_error;
        QString csv_error;
        EXPECT_FALSE(fhir_bundle(c.loaded->outcome, e, &fhir_error));
        EXPECT_FALSE(lis_csv(c.loaded->outcome, e, &csv_error));
        EXPECT_EQ(fhir_error, c.refusal);
        EXPECT_EQ(csv_error, c.refusal);
        for (LisFormat f : {LisFormat::Fhir, LisFormat::Csv}) {
            const QString path = dir.filePath(QStringLiteral("export"));
            const WriteOutcome w = write_lis_export(c.loaded->outcome, e, f, path);
            EXPECT_FALSE(w.ok);
            EXPECT_EQ(w.error, c.refusal);
            EXPECT_FALSE(QFile::exists(path));
        }
    }
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(LisAnswers, ConclusionOfASampleAndTheTestDate) {
    struct Conclusion {
        std::vector<Mark> marks;
        QString code;
    };
    const Conclusion conclusions[] = {
        {{Mark::Mut}, QStringLiteral("LA6576-8")},
        {{Mark::Ref, Mark::Mut, Mark::Failure}, QStringLiteral("LA6576-8")},
        {{Mark::Ref, Mark::Ref}, QStringLiteral("LA6577-6")},
        {{Mark::Ref, Mark::Failure}, QStringLiteral("LA9663-1")},
        {{Mark::Failure}, QStringLiteral("LA9663-1")},
    };
    for (const Conclusion& c : conclusions) {
        QStringList shown;
        for (Mark m : c.marks) {
            shown.push_back(mark_text(m));
        }
        SCOPED_TRACE(shown.join(u',').toStdString());
        EXPECT_EQ(sample_conclusion(c.marks).code, c.code);
    }
    EXPECT_FALSE(variant_answer(Mark::NotLoaded));

    struct Date {
        const char* typed;
        QDate date;
    };
    const Date dates[] = {
        {"2018-1-5", QDate(2018, 1, 5)},
        {"2018-01-05", QDate(2018, 1, 5)},
        {"2018-10- 5", QDate(2018, 10, 5)},
        {"2020-02-29", QDate(2020, 2, 29)},
        {"2018-02-29", QDate()},
        {"2018-10-  5", QDate()},
        {"18-10-10", QDate()},
        {"2018-10-10T00:00", QDate()},
    };
    for (const Date& d : dates) {
        SCOPED_TRACE(d.typed);
        const std::optional<QDate> got = lis_test_date(QString::fromUtf8(d.typed));
        EXPECT_EQ(got.value_or(QDate()), d.date);
    }
}

} // namespace
} // namespace tamvero::testing
