#include "core/load.h"

#include "core/analysis/calling.h"
#include "core/analysis/completeness.h"
#include "core/analysis/controls.h"
#include "core/analysis/findings.h"
#include "core/analysis/ipc.h"
#include "core/export_reader.h"
#include "core/file_check.h"
#include "core/file_name.h"
#include "core/pipeline.h"
#include "core/status.h"

#include <exception>
#include <optional>

namespace tamvero {

namespace {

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

int run_load(RunState& rs, const QString& path, const QByteArray* given, Panes& panes, QcTable& table,
             LoadSide* side) {
    reset_run_state(rs);
    table.clear();
    empty_pane(panes, Pane::Samples);
    empty_pane(panes, Pane::Qc);

    const WarningSink sink = pane_sink(panes);
    if (side != nullptr) {
        side->calls.clear();
    }
    // Handed to the side only when the analysis ends with SUCCESS.
    CallDetails calls;

    // The one routing rule, after the reader and after every stage: SUCCESS goes on; any other
    // code ends the load with a clean QC table and the record's message.
    auto goes_on = [&](const StatusRecord& record) {
        rs.LAST_ERROR = record.error;
        if (record.error == SUCCESS) {
            return true;
        }
        table.draw_clean();
        sink(record);
        return false;
    };

    const std::optional<StatusRecord> read = guarded_read(rs, path, given, sink, side);
    if (!read) {
        rs.LAST_ERROR = NOT_YET_ANALYZED;
        table.draw_clean();
        StatusRecord failure;
        failure.error = DATAFILE_LOAD_ERROR;
        sink(failure);
        return rs.LAST_ERROR;
    }
    if (!goes_on(*read) || !goes_on(check_loaded_data(rs, sink))) {
        return rs.LAST_ERROR;
    }
    // The control wells as the IPC check meets them: the later stages remove the wells of the
    // targets a control failed on, and the failures are told from them.
    const ControlWells controls = control_wells(rs);
    if (!goes_on(check_wells_ipc(rs, sink, &calls)) || !goes_on(check_replays(rs, sink)) ||
        !goes_on(check_ntc_pko(rs, sink))) {
        return rs.LAST_ERROR;
    }
    compute_cpcq(rs);
    if (!goes_on(do_analyze_pko(rs, sink))) {
        return rs.LAST_ERROR;
    }
    do_samples_analyze(rs, sink, &calls);
    draw_qc_results(rs, table, sink);
    if (std::optional<DataNotice> fewer = fewer_replicates_notice(rs, calls)) {
        rs.data_notices.push_back(std::move(*fewer));
    }
    rs.qc_failures = find_qc_failures(rs, controls);
    if (side != nullptr) {
        side->calls = std::move(calls);
    }
    return rs.LAST_ERROR;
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
    run_load(rs, request.path, request.bytes ? &*request.bytes : nullptr, tee, table, &side);
    Outcome o = outcome_of(rs);
    o.samples_pane = tee.texts.samples;
    o.qc_pane = tee.texts.qc;
    o.source = std::move(side.source);
    o.raw = std::move(side.raw);
    o.curves = std::move(side.curves);
    o.calls = std::move(side.calls);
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
