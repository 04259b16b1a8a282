// How the history's records lie in its tables: the columns an analysis and a written file are
// read with (whatever schema version wrote them), a row read back as its record, and the JSON
// texts the lists and the QC table's marks are stored as.
#pragma once

#include "history/record.h"

#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace tamvero::history {

// The columns of an analysis as its record is read, the kit lot, the notices and the control
// failures last (a history of a schema before version 3 or 4 has none: they read as NULL). The raw
// bytes, where they are read, follow.
QString analysis_columns(int version);
// The columns of a written file, the reissue mark and the author (NULL before versions 4, 6), then
// the signer last (NULL before version 8).
QString written_file_select(int version);

constexpr int KIT_LOT_COLUMN = 18;
constexpr int NOTICES_COLUMN = 19;
constexpr int QC_FAILURES_COLUMN = 20;
constexpr int AUTHOR_COLUMN = 21;
constexpr int RAW_COLUMN = 22;

// A row of analysis_columns as its record (without the raw bytes, the samples and the result rows),
// from the query or from the row's values as read, column by column.
AnalysisRecord analysis_of_row(const QSqlQuery& q);
AnalysisRecord analysis_of_row(const std::vector<QVariant>& values);
// A row of written_file_select as its record.
WrittenFile written_file_of_row(const QSqlQuery& q);

// NULL of a text column.
QVariant null_text();
// A list of texts as its compact JSON array, and back.
QString json_list(const QStringList& list);
QStringList list_of_json(const QString& text);
// The QC table's marks as a JSON array of its two rows, and back.
QString marks_json(const QcMarks& marks);
QcMarks marks_of_json(const QString& text);

} // namespace tamvero::history
