// A history whose chain's last link lies ahead of now (a clock that was set forward, then back):
// the next analysis recorded takes that link's moment, not its load's. And what a FHIR bundle
// names, to hold two exports of one analysis against each other.
#pragma once

#include "core/load.h"
#include "history/history.h"
#include "history/record.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace tamvero::testing {

// Records an analysis of export_file whose load ended an hour from now; that moment, or an
// invalid one (the test failed) when it could not be recorded.
inline QDateTime record_analysis_ahead(const QString& history_location, const QString& export_file) {
    QString error;
    auto db = history::History::open(history_location, &error);
    if (!db) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    LoadRequest request;
    request.path = export_file;
    request.keep_raw = true;
    Outcome later = load(request);
    later.loaded_at = QDateTime::currentDateTimeUtc().addSecs(3600);
    if (!db->record_load(history::record_of_load(later))) {
        ADD_FAILURE() << db->error().toStdString();
        return {};
    }
    return later.loaded_at;
}

// The analysis as its history record keeps it; nothing (the test failed) when it cannot be read.
inline std::optional<history::AnalysisRecord> recorded_analysis(const QString& history_location, qint64 id) {
    QString error;
    auto db = history::History::open(history_location, &error, history::Access::Read);
    std::optional<history::AnalysisRecord> record = db ? db->analysis(id) : std::nullopt;
    if (!record) {
        ADD_FAILURE() << (db ? db->error() : error).toStdString();
    }
    return record;
}

// What a bundle written to a file names: its identifier, then every entry's fullUrl, in order.
inline QStringList bundle_names(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QJsonObject bundle = QJsonDocument::fromJson(f.readAll()).object();
    QStringList names = {bundle[QStringLiteral("identifier")][QStringLiteral("value")].toString()};
    for (const QJsonValue entry : bundle[QStringLiteral("entry")].toArray()) {
        names.push_back(entry[QStringLiteral("fullUrl")].toString());
    }
    return names;
}

} // namespace tamvero::testing
