#include "lis/lis_export.h"

#include "core/call.h"
#include "core/notices.h"
#include "core/save_rules.h"

#include <QJsonDocument>

#include <map>

namespace tamvero {

const QString LIS_DOCUMENT_NAME = QStringLiteral("экспорт для ЛИС");
const QString PROGRAM_NAMES_URI = QStringLiteral("https://id.tamvero-egfr.org");
const QString DEFAULT_IDENTIFIER_SYSTEM = PROGRAM_NAMES_URI + QStringLiteral("/specimen");

namespace {

// The name space of the analyses' identities (UUID version 5).
const QUuid ANALYSIS_NAMESPACE(QStringLiteral("{f8f2445a-a482-4918-8778-cdc3be138608}"));

} // namespace

QUuid analysis_identity(const Outcome& outcome, const QDateTime& recorded_at) {
    const QDateTime& at = recorded_at.isValid() ? recorded_at : outcome.loaded_at;
    if (!outcome.source.sha256 || !at.isValid()) {
        return {};
    }
    const QString moment = at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    return QUuid::createUuidV5(ANALYSIS_NAMESPACE, *outcome.source.sha256 + u' ' + moment);
}

QString new_control_id() {
    return QString::fromLatin1(QUuid::createUuid().toRfc4122().left(10).toHex().toUpper());
}

QString failure_reason(const Outcome& outcome, const QString& sample, const QString& target,
                       const QString& mark) {
    if (mark_of(mark) != Mark::Failure) {
        return {};
    }
    QStringList failed;
    for (const QcFailure& f : outcome.qc_failures) {
        if (f.target == target) {
            failed.push_back(qc_failure_text(f));
        }
    }
    if (!failed.isEmpty()) {
        return QStringLiteral(
                   "Мишень не прошла контроль качества ПЦР (%1): результата по ней нет, постановку "
                   "нужно повторить.")
            .arg(failed.join(QStringLiteral("; ")));
    }
    const auto calls = outcome.calls.find(sample);
    if (calls == outcome.calls.end()) {
        return {};
    }
    const auto detail = calls->second.find(target);
    return detail != calls->second.end() ? rule_sentence(detail->second, SentenceFor::Export) : QString();
}

std::optional<QDate> lis_test_date(const QString& date_exp) {
    return test_date_of(date_exp);
}

std::optional<QString> lis_refusal(const Outcome& outcome, const LisExport& e) {
    // An export holds every sample, like the summary report, and refuses with its texts.
    return save_refusal(outcome.passed(), SaveRequest{e.operator_name, e.date_exp}, ReportKind::Summary);
}

BuiltBytes lis_export_bytes(const Outcome& outcome, const LisExport& e, LisFormat format) {
    QString error;
    if (format == LisFormat::Hl7) {
        const std::optional<QByteArray> message = oru_r01(outcome, e, &error);
        return {message, message ? QString() : error};
    }
    if (format == LisFormat::Fhir) {
        const std::optional<QJsonObject> bundle = fhir_bundle(outcome, e, &error);
        if (!bundle) {
            return {std::nullopt, error};
        }
        return {QJsonDocument(*bundle).toJson(QJsonDocument::Indented), {}};
    }
    const std::optional<QByteArray> csv = lis_csv(outcome, e, &error);
    return {csv, csv ? QString() : error};
}

WriteOutcome write_lis_export(const Outcome& outcome, const LisExport& e, LisFormat format,
                              const QString& path) {
    if (const auto refused = path_refusal(path, LIS_DOCUMENT_NAME, QStringLiteral("экспорта для ЛИС"))) {
        return *refused;
    }
    const BuiltBytes built = lis_export_bytes(outcome, e, format);
    if (!built.bytes) {
        return {false, built.error};
    }
    return save_atomically(path, *built.bytes, LIS_DOCUMENT_NAME);
}

} // namespace tamvero
