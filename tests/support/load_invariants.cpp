#include "load_invariants.h"

#include "core/catalogue.h"
#include "core/status.h"

#include <algorithm>
#include <map>
#include <set>

namespace tamvero {

namespace {

bool panes_hold_whole_pieces(const QString& text) {
    return text.isEmpty() || text.endsWith(QStringLiteral("\n\n"));
}

} // namespace

std::vector<std::string> load_invariant_violations(const RunState& rs, const StringPanes& panes,
                                                   const RecordingQcTable& table) {
    std::vector<std::string> v;
    auto fail = [&](const std::string& what) { v.push_back(what); };

    const int code = rs.LAST_ERROR;
    if (!is_known_status_code(code) || code == DATA_FILE_NAME_LOADED_INFO || code == QC_COMMON_SUCCESS) {
        fail("LAST_ERROR is not a load outcome: " + std::to_string(code));
    }
    if (!panes.samples.startsWith(QStringLiteral("Загружен файл "))) {
        fail("the samples pane does not start with the file-name message");
    }
    if (!panes_hold_whole_pieces(panes.samples) || !panes_hold_whole_pieces(panes.qc)) {
        fail("a pane holds a piece that does not end in two line breaks");
    }
    if (!panes.samples_read_only || !panes.qc_read_only) {
        fail("a pane was left writable");
    }

    if (code != SUCCESS) {
        if (table.state != RecordingQcTable::State::Clean || table.marks != clean_qc_marks()) {
            fail("a failed load left a QC table that is not clean");
        }
        return v;
    }

    if (table.state != RecordingQcTable::State::Result) {
        fail("a successful load did not draw the result table");
    }
    const std::set<QString> control_marks = {QC_DONE, QC_FAILURE, QC_NOT_LOADED};
    for (const auto& row : table.marks) {
        for (const auto& m : row) {
            if (!control_marks.count(m)) {
                fail("the QC table shows a mark that is not a control mark");
            }
        }
    }
    const auto& good = rs.good_targets_list;
    const bool has_o = std::find(good.begin(), good.end(), TARGET_O) != good.end();
    const bool has_egfr = std::any_of(good.begin(), good.end(), [](const QString& t) { return is_egfr_target(t); });
    if (!has_o || !has_egfr) {
        fail("good_targets_list lacks O or an EGFR target");
    }
    if (rs.poor_targets_set.count(TARGET_O)) {
        fail("poor_targets_set holds O");
    }

    std::map<QString, std::set<QString>> sample_targets;
    for (const auto& e : rs.d_res) {
        const ChannelEntry* fam = e.value.channel(QStringLiteral("FAM"));
        const ChannelEntry* vic = e.value.channel(QStringLiteral("VIC"));
        if (!fam || !vic) {
            fail("a well left lacks its FAM or VIC entry");
            continue;
        }
        if (!is_fam_target(fam->target) || vic->target != TARGET_IPC) {
            fail("a well left carries a target on the wrong channel");
        }
        sample_targets[e.value.SAMPLE].insert(fam->target);
    }
    for (const auto& [sample, targets] : sample_targets) {
        if (is_control_sample(sample)) {
            continue;
        }
        const bool o = targets.count(TARGET_O) > 0;
        const bool egfr = std::any_of(targets.begin(), targets.end(), [](const QString& t) { return is_egfr_target(t); });
        if (!o || !egfr) {
            fail("a test sample left lacks O or an EGFR target");
        }
    }
    const std::set<QString> result_marks = {QC_MUT, QC_REF, QC_FAILURE, QC_NOT_LOADED};
    for (const auto& [sample, marks] : rs.sample_target_result_dict) {
        for (const auto& [target, mark] : marks) {
            if (!result_marks.count(mark)) {
                fail("a result mark is not one of the four marks");
            }
        }
    }
    return v;
}

std::string load_outcome_fingerprint(const RunState& rs, const StringPanes& panes,
                                     const RecordingQcTable& table) {
    QString out = QString::number(rs.LAST_ERROR) + u'\x1e' + panes.samples + u'\x1e' + panes.qc + u'\x1e';
    out += QString::number(int(table.state)) + u'\x1e';
    for (const auto& row : table.marks) {
        for (const auto& m : row) {
            out += m + u'|';
        }
    }
    out += u'\x1e';
    for (const auto& [sample, marks] : rs.sample_target_result_dict) {
        out += sample + u':';
        for (const auto& [target, mark] : marks) {
            out += target + u'=' + mark + u',';
        }
        out += u';';
    }
    return out.toStdString();
}

} // namespace tamvero
