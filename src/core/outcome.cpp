#include "core/outcome.h"

#include "core/analysis/calling.h"
#include "core/catalogue.h"
#include "core/program_info.h"
#include "core/run_state.h"

#include <QJsonArray>

namespace tamvero {

ProgramStamp this_program() {
    return ProgramStamp{program_name(), program_version(), program_revision()};
}

Outcome outcome_of(const RunState& rs) {
    Outcome o;
    o.LAST_ERROR = rs.LAST_ERROR;
    o.program = this_program();
    o.no_ntc = rs.NO_NTC_OCCURRED;
    o.no_repetitions_pko = rs.NO_REPETITIONS_PKO_OCCURRED;
    o.controls = trend::run_controls(rs);
    o.fam_targets = QStringList(rs.fam_targets_set.begin(), rs.fam_targets_set.end());
    o.sample_names = QStringList(rs.all_samples_set.begin(), rs.all_samples_set.end());
    o.notices = rs.data_notices;
    o.qc_failures = rs.qc_failures;
    o.run_date = rs.run_date;
    if (o.passed()) {
        o.qc_marks = result_qc_marks(rs);
        o.good_targets = get_targets_in_etalon_order(rs.good_targets_list);
        o.poor_targets = get_targets_in_etalon_order(rs.poor_targets_set);
        o.result_targets = result_targets(rs);
        o.result_rows = result_rows(rs);
    }
    return o;
}

namespace {

QJsonValue list_or_null(bool passed, const QStringList& list) {
    return passed ? QJsonValue(QJsonArray::fromStringList(list)) : QJsonValue(QJsonValue::Null);
}

// {"targets": keys, "target_names": display names, "samples": [{"name", "marks"}...]}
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

} // namespace

QJsonObject outcome_json(const Outcome& o) {
    const bool passed = o.passed();
    QJsonObject json;
    json.insert(QStringLiteral("last_error"), o.LAST_ERROR);
    json.insert(QStringLiteral("samples_pane"), o.samples_pane);
    json.insert(QStringLiteral("qc_pane"), o.qc_pane);

    QJsonObject qc_table;
    for (int row = 0; row < 2; ++row) {
        QJsonObject cells;
        for (int col = 0; col < 9; ++col) {
            cells.insert(qc_table_columns_ordered_list[col], o.qc_marks[row][col]);
        }
        qc_table.insert(QC_LIST[row], cells);
    }
    json.insert(QStringLiteral("qc_table"), qc_table);

    json.insert(QStringLiteral("no_ntc"), o.no_ntc);
    json.insert(QStringLiteral("no_repetitions_pko"), o.no_repetitions_pko);
    json.insert(QStringLiteral("good_targets"), list_or_null(passed, o.good_targets));
    json.insert(QStringLiteral("poor_targets"), list_or_null(passed, o.poor_targets));

    QJsonObject source;
    source.insert(QStringLiteral("path"), o.source.path);
    source.insert(QStringLiteral("sha256"),
                  o.source.sha256 ? QJsonValue(*o.source.sha256) : QJsonValue(QJsonValue::Null));
    source.insert(QStringLiteral("bytes"),
                  o.source.bytes >= 0 ? QJsonValue(o.source.bytes) : QJsonValue(QJsonValue::Null));
    json.insert(QStringLiteral("source"), source);
    QJsonObject program;
    program.insert(QStringLiteral("name"), o.program.name);
    program.insert(QStringLiteral("version"), o.program.version);
    program.insert(QStringLiteral("revision"), o.program.revision);
    json.insert(QStringLiteral("program"), program);

    json.insert(QStringLiteral("results"), passed ? QJsonValue(results_json(o.result_targets, o.result_rows))
                                                  : QJsonValue(QJsonValue::Null));
    return json;
}

} // namespace tamvero
