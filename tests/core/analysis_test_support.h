// Run states in the shape the export reader leaves them, built by hand for the stage tests.
#pragma once

#include "core/catalogue.h"
#include "core/run_state.h"
#include "core/status.h"

#include <QString>

#include <ostream>
#include <vector>

// Readable failure output for texts; internal to each test file that includes this header.
[[maybe_unused]] static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace tamvero::fixtures {

// One well: its sample, its FAM target and Cq, and its IPC Cq on VIC.
struct Well {
    QString sample;
    QString target;
    double cq;
    double ipc = 25.0;
};

// Short names of the targets used throughout the stage tests.
inline const QString O = TARGET_O;
inline const QString G719X = QStringLiteral("EGFREX18G719X");
inline const QString DEL19 = QStringLiteral("EGFREX19DELX");
inline const QString T790M = QStringLiteral("EGFREX20T790M");
inline const QString INS20 = QStringLiteral("EGFREX20INS");
inline const QString L858R = QStringLiteral("EGFREX21L858R");

// The state after a successful read of these wells (ids W1, W2, ... in the order given):
// samples, FAM targets, the first control and result marks, NO_NTC_OCCURRED. Blank-sample
// targets are loaded targets whose wells the reader has already removed.
inline RunState reader_state(const std::vector<Well>& wells, const NameSet& blank_targets = {}) {
    RunState rs;
    int n = 0;
    for (const Well& w : wells) {
        WellRecord rec;
        rec.SAMPLE = w.sample;
        rec.channels.insert(FAM, ChannelEntry{w.target, w.cq});
        rec.channels.insert(HEX, ChannelEntry{TARGET_IPC, w.ipc});
        rs.d_res.insert(QStringLiteral("W%1").arg(++n), rec);
        rs.all_samples_set.insert(w.sample);
        rs.fam_targets_set.insert(w.target);
    }
    for (const QString& t : blank_targets) {
        rs.fam_targets_set.insert(t);
        rs.target_with_epmty_sample_set.insert(t);
        rs.poor_targets_set.insert(t);
    }
    for (const QString& control : QC_LIST) {
        for (const QString& key : qc_table_columns_ordered_list) {
            rs.qc_tagert_result_dict[control][key] = QC_NOT_LOADED;
        }
    }
    NameSet real_targets;
    for (const Well& w : wells) {
        auto entry = rs.sample_target_result_dict.find(w.sample);
        if (entry == rs.sample_target_result_dict.end()) {
            TargetMarks marks;
            for (const QString& key : rs.fam_targets_set) {
                marks[key] = QC_NOT_LOADED;
            }
            entry = rs.sample_target_result_dict.emplace(w.sample, marks).first;
        }
        entry->second[w.target] = QC_FAILURE;
        real_targets.insert(w.target);
        if (is_control_sample(w.sample)) {
            rs.qc_tagert_result_dict[w.sample][w.target] = QC_FAILURE;
        }
    }
    for (const QString& t : real_targets) {
        if (rs.qc_tagert_result_dict[SAMPLE_NTC][t] == QC_NOT_LOADED) {
            rs.NO_NTC_OCCURRED = true;
        }
    }
    return rs;
}

// Collects what a stage hands to its warning sink.
struct Warnings {
    std::vector<StatusRecord> records;
    WarningSink sink() {
        return [this](const StatusRecord& r) { records.push_back(r); };
    }
    std::vector<int> codes() const {
        std::vector<int> out;
        for (const auto& r : records) {
            out.push_back(r.error);
        }
        return out;
    }
};

// The FAM targets of the wells left, in well order, one entry per well.
inline std::vector<QString> well_targets(const RunState& rs) {
    std::vector<QString> out;
    for (const auto& w : rs.d_res) {
        out.push_back(w.value.fam().target);
    }
    return out;
}

// The samples of the wells left, in well order, one entry per well.
inline std::vector<QString> well_samples(const RunState& rs) {
    std::vector<QString> out;
    for (const auto& w : rs.d_res) {
        out.push_back(w.value.SAMPLE);
    }
    return out;
}

} // namespace tamvero::fixtures
