// Verification of the whole history (History::verify): the guards as created, the links in order
// each after the one before, every record against the digests its link holds, no link without its
// record, no record without its link, no samples, result rows or control values without their
// analysis. verify_record (history.h), which re-runs one stored analysis, is in verify.cpp too.
#pragma once

#include "history/history.h"
#include "history/location.h"

#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <optional>

namespace tamvero::history {

// The analyses are read on other connections to location too, where it is given and they open.
std::optional<ChainReport> verify_history(const QSqlDatabase& db, const Location* location, bool pg,
                                          int version,
                                          const std::function<void(const Verification&)>& each_verified,
                                          const QString& expected_head, QString& error);

} // namespace tamvero::history
