/*
 * Translates between the history's table rows and its records. The select builders give the same
 * column order for every schema version, with NULL for what an older one lacks, and the row
 * readers take values by index, so the two must change together. The JSON helpers turn lists and
 * marks into text and back; text that is no JSON array yields an empty list or the starting marks.
 */
#include "history/columns.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tamvero::history {

// Later columns are filled with NULL so that no index moves: at version 3 kit_lot is read while
// notices, qc_failures and author are NULL, still 22 columns. Their order must match
// KIT_LOT_COLUMN to AUTHOR_COLUMN.
QString analysis_columns(int version) {
    return QStringLiteral(
               "id, recorded_at, source_path, file_name, file_size, sha256, program_name,"
               " program_version, program_revision, last_error, samples_pane, qc_pane, qc_marks,"
               " no_ntc, no_repetitions_pko, good_targets, poor_targets, result_targets, %1, %2, %3")
        .arg(version >= 3 ? QStringLiteral("kit_lot") : QStringLiteral("NULL AS kit_lot"),
             version >= 4 ? QStringLiteral("notices, qc_failures")
                          : QStringLiteral("NULL AS notices, NULL AS qc_failures"),
             version >= 7 ? QStringLiteral("author") : QStringLiteral("NULL AS author"));
}

QString written_file_select(int version) {
    // At version 7 reissue_of and author are read and both signer columns are NULL; the row has 12
    // columns at any version.
    return QStringLiteral("SELECT id, analysis_id, kind, path, sha256, operator_name, test_date, recorded_at,"
                          " %1, %2, %3 FROM written_files")
        .arg(version >= 4 ? QStringLiteral("reissue_of") : QStringLiteral("NULL AS reissue_of"),
             version >= 7 ? QStringLiteral("author") : QStringLiteral("NULL AS author"),
             version >= 8 ? QStringLiteral("signer_sha256, signer_subject")
                          : QStringLiteral("NULL AS signer_sha256, NULL AS signer_subject"));
}

AnalysisRecord analysis_of_row(const QSqlQuery& q) {
    std::vector<QVariant> values;
    values.reserve(AUTHOR_COLUMN + 1);
    // Stops at AUTHOR_COLUMN, so raw bytes at RAW_COLUMN are not copied.
    for (int i = 0; i <= AUTHOR_COLUMN; ++i) {
        values.push_back(q.value(i));
    }
    return analysis_of_row(values);
}

AnalysisRecord analysis_of_row(const std::vector<QVariant>& v) {
    AnalysisRecord r;
    // The indexes are not checked: v must hold at least 22 values, up to AUTHOR_COLUMN.
    r.id = v[0].toLongLong();
    r.moment = moment_from_text(v[1].toString());
    r.path = v[2].toString();
    r.file_name = v[3].toString();
    if (!v[4].isNull()) {
        r.size = v[4].toLongLong();
    }
    if (!v[5].isNull()) {
        r.sha256 = v[5].toString();
    }
    r.program_name = v[6].toString();
    r.program_version = v[7].toString();
    r.program_revision = v[8].toString();
    r.last_error = v[9].toInt();
    r.samples_pane = v[10].toString();
    r.qc_pane = v[11].toString();
    r.qc_marks = marks_of_json(v[12].toString());
    r.no_ntc = v[13].toInt() != 0;
    r.no_repetitions_pko = v[14].toInt() != 0;
    // NULL leaves the field at its default, whereas a stored [] sets an empty list; without the
    // check both would read as an empty list.
    if (!v[15].isNull()) {
        r.good_targets = list_of_json(v[15].toString());
    }
    if (!v[16].isNull()) {
        r.poor_targets = list_of_json(v[16].toString());
    }
    r.result_targets = list_of_json(v[17].toString());
    r.kit_lot = v[KIT_LOT_COLUMN].toString();
    if (!v[NOTICES_COLUMN].isNull()) {
        r.notices = v[NOTICES_COLUMN].toString();
    }
    if (!v[QC_FAILURES_COLUMN].isNull()) {
        r.qc_failures = v[QC_FAILURES_COLUMN].toString();
    }
    r.author = v[AUTHOR_COLUMN].toString();
    return r;
}

WrittenFile written_file_of_row(const QSqlQuery& row) {
    // The braces fill the members by position, so columns 0 to 7 must stay in step with
    // WrittenFile's declaration.
    WrittenFile f{row.value(0).toLongLong(),
                  row.value(1).toLongLong(),
                  row.value(2).toString(),
                  row.value(3).toString(),
                  row.value(4).toString(),
                  row.value(5).toString(),
                  row.value(6).toString(),
                  moment_from_text(row.value(7).toString()),
                  std::nullopt};
    // Without the check a NULL would turn into 0 and pass for a reissue of id 0.
    if (!row.value(8).isNull()) {
        f.reissue_of = row.value(8).toLongLong();
    }
    f.author = row.value(9).toString();
    if (!row.value(10).isNull()) {
        f.signer_sha256 = row.value(10).toString();
        f.signer_subject = row.value(11).toString();
    }
    return f;
}

QVariant null_text() {
    // A null that still carries the text type, unlike a default QVariant, which has no type.
    return QVariant(QMetaType::fromType<QString>());
}

QString json_list(const QStringList& list) {
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

QStringList list_of_json(const QString& text) {
    QStringList out;
    for (const QJsonValue& v : QJsonDocument::fromJson(text.toUtf8()).array()) {
        // An element that is not a string becomes an empty text: ["a",5] gives "a" and "".
        out.push_back(v.toString());
    }
    return out;
}

QString marks_json(const QcMarks& marks) {
    QJsonArray rows;
    for (const auto& row : marks) {
        QJsonArray cells;
        for (const QString& m : row) {
            cells.push_back(m);
        }
        rows.push_back(cells);
    }
    return QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact));
}

QcMarks marks_of_json(const QString& text) {
    // Cells the text does not give keep their value from clean_qc_marks: a single row of 3 cells
    // sets marks[0][0] to marks[0][2] and leaves the rest. Rows beyond 2 and cells beyond 9 are
    // ignored.
    QcMarks marks = clean_qc_marks();
    const QJsonArray rows = QJsonDocument::fromJson(text.toUtf8()).array();
    for (int r = 0; r < 2 && r < rows.size(); ++r) {
        const QJsonArray cells = rows[r].toArray();
        for (int c = 0; c < 9 && c < cells.size(); ++c) {
            marks[r][c] = cells[c].toString();
        }
    }
    return marks;
}

} // namespace tamvero::history
