// The "results" object of the JSON that the command line prints and the history lists: one shape
// for both, so a past analysis reads exactly like a new one.
#pragma once

#include "core/analysis/calling.h"

#include <QJsonObject>
#include <QStringList>

#include <vector>

namespace tamvero {

// {"targets": keys, "target_names": display names, "samples": [{"name", "marks"}...]}
QJsonObject results_json(const QStringList& targets, const std::vector<ResultRow>& rows);

} // namespace tamvero
