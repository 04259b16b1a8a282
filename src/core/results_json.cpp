#include "core/results_json.h"

#include "core/catalogue.h"

#include <QJsonArray>

namespace tamvero {

QJsonObject results_json(const QStringList& targets, const std::vector<ResultRow>& rows) {
    QJsonArray keys;
    QJsonArray names;
    for (const QString& t : targets) {
        keys.push_back(t);
        names.push_back(targets_names_for_report(t));
    }
    QJsonArray samples;
    for (const ResultRow& row : rows) {
        QJsonObject sample;
        sample.insert(QStringLiteral("name"), row.name);
        sample.insert(QStringLiteral("marks"), QJsonArray::fromStringList(row.marks));
        samples.push_back(sample);
    }
    QJsonObject results;
    results.insert(QStringLiteral("targets"), keys);
    results.insert(QStringLiteral("target_names"), names);
    results.insert(QStringLiteral("samples"), samples);
    return results;
}

} // namespace tamvero
