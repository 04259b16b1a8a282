#include "core/load.h"

#include "core/analysis/calling.h"
#include "core/analysis/completeness.h"
#include "core/analysis/controls.h"
#include "core/analysis/findings.h"
#include "core/analysis/ipc.h"
#include "core/catalogue.h"
#include "core/export_reader.h"
#include "core/file_check.h"
#include "core/file_name.h"
#include "core/pipeline.h"
#include "core/status.h"
#include "core/text.h"

#include <QHash>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace tamvero {

namespace {

// Every mark of the result table and of the QC table that the two readings give differently.
EarlierRowsReading earlier_rows_reading(const Outcome& later, const Outcome& earlier) {
    EarlierRowsReading reading{later.passed(), earlier.passed(), {}};
    if (!reading.later_passed || !reading.earlier_passed) {
        return reading;
    }
    using Cells = std::map<std::pair<QString, QString>, QString>;
    auto cells_of = [](const Outcome& o) {
        Cells cells;
        for (const ResultRow& row : o.result_rows) {
            for (qsizetype i = 0; i < row.marks.size() && i < o.result_targets.size(); ++i) {
                cells[{row.name, o.result_targets[i]}] = row.marks[i];
            }
        }
        return cells;
    };
    auto compare = [&](const Cells& a, const Cells& b, auto&& add) {
        for (const auto& [key, mark] : a) {
            const auto other = b.find(key);
            const QString earlier_mark = other == b.end() ? QString() : other->second;
            if (earlier_mark != mark) {
                add(key, mark, earlier_mark);
            }
        }
        for (const auto& [key, mark] : b) {
            if (a.find(key) == a.end()) {
                add(key, QString(), mark);
            }
        }
    };
    std::vector<MarkChange> changes;
    auto add = [&](const std::pair<QString, QString>& key, const QString& l, const QString& e) {
        changes.push_back(MarkChange{key.first, key.second, l, e});
    };
    // Result cells in the table's order: by sample in code-point order, then by target as the
    // columns stand.
    const Cells a = cells_of(later);
    const Cells b = cells_of(earlier);
    compare(a, b, add);
    std::stable_sort(changes.begin(), changes.end(), [&](const MarkChange& x, const MarkChange& y) {
        if (x.sample != y.sample) {
            return code_point_less(x.sample, y.sample);
        }
        return later.result_targets.indexOf(x.target) < later.result_targets.indexOf(y.target);
    });
    // Then the QC table's marks, control by control and column by column.
    for (qsizetype c = 0; c < QC_LIST.size(); ++c) {
        for (qsizetype t = 0; t < qc_table_columns_ordered_list.size(); ++t) {
            if (later.qc_marks[c][t] != earlier.qc_marks[c][t]) {
                changes.push_back(MarkChange{QC_LIST[c], qc_table_columns_ordered_list[t],
                                             later.qc_marks[c][t], earlier.qc_marks[c][t]});
            }
        }
    }
    reading.changes = std::move(changes);
    return reading;
}

// The cut last line: the result cells of the sample whose well it was, and, when the analysis
// stopped, that the cut may be why.
void state_cut_effect(DataNotice& notice, const Outcome& outcome) {
    if (!outcome.passed()) {
        notice.text += QStringLiteral(" Анализ не завершён; причиной может быть обрыв этой строки.");
        return;
    }
    for (const NoticeCell& cell : notice.cells) {
        const bool listed = std::any_of(outcome.result_rows.begin(), outcome.result_rows.end(),
                                        [&](const ResultRow& row) { return row.name == cell.sample; });
        if (is_control_sample(cell.sample)) {
            continue;
        }
        notice.text += listed
                           ? QStringLiteral(" Образец «%1» остался без лунки этой строки.").arg(cell.sample)
                           : QStringLiteral(" Образца «%1» нет в результатах.").arg(cell.sample);
    }
}

// A cell without a target stands for every result cell of its sample; cells of samples the
// result table does not hold are dropped. The table's order, each cell once.
void resolve_cells(DataNotice& notice, const Outcome& outcome) {
    // What the notice concerns of each sample: every target (a cell without one, or of O, to
    // which every target is compared), or the targets its cells name.
    struct Concern {
        bool every = false;
        std::vector<QString> targets;
    };
    QHash<QString, Concern> concerns;
    for (const NoticeCell& c : notice.cells) {
        Concern& concern = concerns[c.sample];
        if (c.target.isEmpty() || c.target == TARGET_O) {
            concern.every = true;
        } else {
            concern.targets.push_back(c.target);
        }
    }
    std::vector<NoticeCell> cells;
    for (const ResultRow& row : outcome.result_rows) {
        const auto concern = concerns.constFind(row.name);
        if (concern == concerns.cend()) {
            continue;
        }
        for (const QString& target : outcome.result_targets) {
            if (concern->every || std::find(concern->targets.begin(), concern->targets.end(), target) !=
                                      concern->targets.end()) {
                cells.push_back(NoticeCell{row.name, target});
            }
        }
    }
    notice.cells = std::move(cells);
}

void empty_pane(Panes& panes, Pane pane) {
    panes.set_read_only(pane, false);
    panes.clear(pane);
    panes.set_read_only(pane, true);
}

// Reads the file: message 1, the remembered folder, the reader. Nothing when the file could not
// be opened, read or decoded, or when anything else broke off on the way. The bytes come from
// `given` when it holds them, else from the file, read once; side learns their identity.
std::optional<StatusRecord> guarded_read(RunState& rs, const QString& path, const QByteArray* given,
                                         const WarningSink& sink, LoadSide* side) {
    if (side != nullptr) {
        side->source = unread_source(path);
        side->raw = QByteArray();
        side->curves = AmplificationCurves{};
    }
    try {
        StatusRecord name;
        name.error = DATA_FILE_NAME_LOADED_INFO;
        name.value = visible_controls(path); // a control character in the name is shown, not obeyed
        sink(name);
        rs.load_dir = folder_of(path);
        std::optional<QByteArray> bytes =
            given != nullptr ? std::optional<QByteArray>(*given) : read_whole_file(path);
        if (!bytes) {
            return std::nullopt;
        }
        if (side != nullptr) {
            side->source = identify_source(path, *bytes);
            if (side->keep_raw) {
                side->raw = *bytes;
            }
        }
        return read_data_bytes(rs, path, std::move(*bytes), sink, side != nullptr ? &side->curves : nullptr);
    } catch (const std::exception&) {
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

QString folder_of(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return QStringLiteral("./");
    }
    if (slash == 0) {
        return QStringLiteral("/");
    }
    return path.left(slash);
}

namespace {

// The stages after the reader, on the run state it filled; the one routing rule after the reader
// and after every stage: SUCCESS goes on; any other code ends the load with a clean QC table and
// the record's message.
void run_stages(RunState& rs, const StatusRecord& read, const WarningSink& sink, QcTable& table,
                CallDetails& calls) {
    auto goes_on = [&](const StatusRecord& record) {
        rs.LAST_ERROR = record.error;
        if (record.error == SUCCESS) {
            return true;
        }
        table.draw_clean();
        sink(record);
        return false;
    };
    if (!goes_on(read) || !goes_on(check_loaded_data(rs, sink))) {
        return;
    }
    // The control wells as the IPC check meets them: the later stages remove the wells of the
    // targets a control failed on, and the failures are told from them.
    const ControlWells controls = control_wells(rs);
    if (!goes_on(check_wells_ipc(rs, sink, &calls)) || !goes_on(check_replays(rs, sink)) ||
        !goes_on(check_ntc_pko(rs, sink))) {
        return;
    }
    compute_cpcq(rs);
    if (!goes_on(do_analyze_pko(rs, sink))) {
        rs.qc_failures = find_o_failures(rs);
        return;
    }
    do_samples_analyze(rs, sink, &calls);
    draw_qc_results(rs, table, sink);
    if (std::optional<DataNotice> fewer = fewer_replicates_notice(rs, calls)) {
        rs.data_notices.push_back(std::move(*fewer));
    }
    rs.qc_failures = find_qc_failures(rs, controls);
}

int analyse(RunState& rs, const QString& path, const QByteArray* given, Panes& panes, QcTable& table,
            LoadSide* side) {
    reset_run_state(rs);
    table.clear();
    empty_pane(panes, Pane::Samples);
    empty_pane(panes, Pane::Qc);

    const WarningSink sink = pane_sink(panes);
    if (side != nullptr) {
        side->calls.clear();
    }
    const std::optional<StatusRecord> read = guarded_read(rs, path, given, sink, side);
    if (!read) {
        rs.LAST_ERROR = NOT_YET_ANALYZED;
        table.draw_clean();
        StatusRecord failure;
        failure.error = DATAFILE_LOAD_ERROR;
        sink(failure);
        return rs.LAST_ERROR;
    }
    // Handed to the side only when the analysis ends with SUCCESS.
    CallDetails calls;
    run_stages(rs, *read, sink, table, calls);
    if (side != nullptr && rs.LAST_ERROR == SUCCESS) {
        side->calls = std::move(calls);
    }
    return rs.LAST_ERROR;
}

// The analysis of the reading in which every repeated well and channel keeps its first row, its
// messages and drawings put nowhere; a reading that the reader ended before its checks ends as
// the file's own did.
Outcome earlier_rows_outcome(const std::shared_ptr<EarlierRows>& earlier) {
    if (!earlier) {
        return Outcome{};
    }
    StringPanes panes;
    RecordingQcTable table;
    CallDetails calls;
    run_stages(earlier->rs, earlier->read, pane_sink(panes), table, calls);
    return outcome_of(earlier->rs);
}

// What the notices of a finished analysis did to its results, as far as the program can show it.
// Gives the outcome they were told from, its notices as they stand when told.
Outcome state_effects(RunState& rs) {
    if (!rs.all_samples_set.empty()) {
        QStringList hidden;
        for (const QString& name : rs.all_samples_set) {
            if (!shown_invisibles(name).isEmpty()) {
                hidden.push_back(name);
            }
        }
        if (!hidden.isEmpty()) {
            rs.data_notices.push_back(invisible_characters_notice(hidden));
        }
    }
    const Outcome later = outcome_of(rs);
    const std::shared_ptr<EarlierRows> earlier = std::exchange(rs.earlier_rows, nullptr);
    for (DataNotice& n : rs.data_notices) {
        if (n.code == QLatin1String(NOTICE_REPEATED_WELLS)) {
            state_earlier_rows_effect(n, earlier_rows_reading(later, earlier_rows_outcome(earlier)));
        }
        if (n.code == QLatin1String(NOTICE_INCOMPLETE_LAST_LINE)) {
            state_cut_effect(n, later);
        }
        resolve_cells(n, later);
    }
    return later;
}

// With `outcome`, gives the outcome of the run state as the load leaves it.
int run_load(RunState& rs, const QString& path, const QByteArray* given, Panes& panes, QcTable& table,
             LoadSide* side, Outcome* outcome = nullptr) {
    const int code = analyse(rs, path, given, panes, table, side);
    if (rs.LAST_ERROR != NOT_YET_ANALYZED) {
        Outcome later = state_effects(rs);
        if (outcome != nullptr) {
            // The effects changed the notices and nothing else the outcome holds.
            later.notices = rs.data_notices;
            *outcome = std::move(later);
        }
    } else if (outcome != nullptr) {
        *outcome = outcome_of(rs);
    }
    rs.earlier_rows.reset();
    return code;
}

} // namespace

namespace {

// The panes the load writes to, keeping a copy of every text appended, exactly as appended.
class TeePanes : public Panes {
  public:
    explicit TeePanes(Panes& shown) : shown_(shown) {}
    void append(Pane pane, const QString& text) override {
        shown_.append(pane, text);
        texts.append(pane, text);
    }
    void clear(Pane pane) override {
        shown_.clear(pane);
        texts.clear(pane);
    }
    void set_read_only(Pane pane, bool read_only) override { shown_.set_read_only(pane, read_only); }

    StringPanes texts;

  private:
    Panes& shown_;
};

} // namespace

Outcome load(const LoadRequest& request, Panes& panes, QcTable& table) {
    RunState rs;
    TeePanes tee(panes);
    LoadSide side;
    side.keep_raw = request.keep_raw;
    Outcome o;
    run_load(rs, request.path, request.bytes ? &*request.bytes : nullptr, tee, table, &side, &o);
    o.samples_pane = tee.texts.samples;
    o.qc_pane = tee.texts.qc;
    o.source = std::move(side.source);
    o.raw = std::move(side.raw);
    o.curves = std::move(side.curves);
    o.calls = std::move(side.calls);
    o.loaded_at = QDateTime::currentDateTimeUtc();
    return o;
}

Outcome load(const LoadRequest& request) {
    StringPanes panes;
    RecordingQcTable table;
    return load(request, panes, table);
}

int load(RunState& rs, const QString& path, Panes& panes, QcTable& table) {
    return load(rs, path, panes, table, nullptr);
}

int load(RunState& rs, const QString& path, Panes& panes, QcTable& table, LoadSide* side) {
    return run_load(rs, path, nullptr, panes, table, side);
}

int load_bytes(RunState& rs, const QString& path, const QByteArray& bytes, Panes& panes, QcTable& table,
               LoadSide* side) {
    return run_load(rs, path, &bytes, panes, table, side);
}

} // namespace tamvero
