#include "lis/lis_export.h"

#include "core/save_rules.h"

#include <QJsonDocument>

namespace tamvero {

const QString LIS_DOCUMENT_NAME = QStringLiteral("экспорт для ЛИС");

std::optional<QDate> lis_test_date(const QString& date_exp) {
    return test_date_of(date_exp);
}

std::optional<QString> lis_refusal(const Outcome& outcome, const LisExport& e) {
    // An export holds every sample, like the summary report, and refuses with its texts.
    return save_refusal(outcome.passed(), SaveRequest{e.operator_name, e.date_exp}, ReportKind::Summary);
}

BuiltBytes lis_export_bytes(const Outcome& outcome, const LisExport& e, LisFormat format) {
    QString error;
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
