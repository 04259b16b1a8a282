// The front of the history: opening one (the connection, then the schema) and handing each
// operation to the part that does it: store.cpp writes and reads the records, chain_links.cpp the
// links of the chain, verify.cpp proves the whole history, schema.cpp and guards.cpp keep the
// tables as this version makes them, postgres_roles.cpp sets a lab's server up.
#include "history/history.h"

#include "history/chain_links.h"
#include "history/connection.h"
#include "history/identity.h"
#include "history/outbox.h"
#include "history/schema.h"
#include "history/store.h"
#include "history/trend_store.h"
#include "history/verify.h"

#include "core/catalogue.h"

#include <QDir>

#include <algorithm>
#include <iterator>
#include <set>

namespace tamvero::history {

History::History(const Location& location, Access access)
    : location_(location), connection_(std::make_unique<Connection>(
                               location, access == Access::Read ? OpenMode::Read : OpenMode::Write)) {}

History::~History() = default;

std::unique_ptr<History> History::open(const QString& text, QString* error, Access access) {
    const ParsedLocation parsed = parse_location(text);
    if (!parsed.location) {
        if (error != nullptr) {
            *error = parsed.error;
        }
        return nullptr;
    }
    return open(*parsed.location, error, access);
}

std::unique_ptr<History> History::open(const Location& location, QString* error, Access access) {
    const QString where =
        location.kind == Location::Kind::Postgres
            ? QStringLiteral("базу истории %1").arg(location.display)
            : QStringLiteral("файл истории %1").arg(QDir::toNativeSeparators(location.sqlite_path));
    auto fail = [&](const QString& why) -> std::unique_ptr<History> {
        if (error != nullptr) {
            *error = QStringLiteral("Не удалось открыть %1: %2").arg(where, why);
        }
        return nullptr;
    };
    const QString unopenable =
        prepare_location(location, access == Access::Read ? OpenMode::Read : OpenMode::Write);
    if (!unopenable.isEmpty()) {
        return fail(unopenable);
    }
    std::unique_ptr<History> history(new History(location, access));
    if (!history->connection_->open(history->error_) ||
        !schema::prepare(*history->connection_, access, &history->version_, history->notices_,
                         history->error_)) {
        return fail(history->error_);
    }
    return history;
}

std::optional<qint64> History::record_load(const AnalysisRecord& record, QDateTime* recorded_at) {
    return store::record_load(*connection_, version_, record, error_, recorded_at);
}

std::optional<qint64> History::record_written_file(const WrittenFile& file) {
    return store::record_written_file(*connection_, version_, file, error_);
}

std::optional<qint64> History::record_kit_lot(qint64 analysis_id, const QString& kit_lot) {
    return store::record_kit_lot(*connection_, version_, analysis_id, kit_lot, error_);
}

std::optional<qint64> History::queue_message(qint64 analysis_id, qint64 written_file_id,
                                             const QString& control_id, const QString& destination,
                                             const QByteArray& message, bool* queued) {
    return history::outbox::queue(*connection_, version_, analysis_id, written_file_id, control_id,
                                  destination, message, queued, error_);
}

std::optional<qint64> History::record_sending(qint64 message_id, const QString& outcome,
                                              const QString& detail) {
    return history::outbox::append(*connection_, version_, message_id, outcome, detail, error_);
}

std::optional<std::vector<OutboxMessage>> History::outbox_messages(bool pending_only) {
    return history::outbox::messages(connection_->db(), version_, pending_only, error_);
}

std::optional<std::map<qint64, QString>> History::sending_states() {
    return history::outbox::sending_states(connection_->db(), version_, error_);
}

std::optional<std::pair<qint64, qint64>> History::written_message_file(const QString& sha256) {
    return history::outbox::written_file_with(connection_->db(), sha256, error_);
}

std::optional<std::vector<AnalysisRecord>> History::list(const Filter& filter) {
    return store::list(connection_->db(), connection_->pg(), version_, filter, error_);
}

std::optional<std::vector<qint64>> History::analysis_ids() {
    return store::analysis_ids(connection_->db(), error_);
}

std::optional<AnalysisRecord> History::analysis(qint64 id) {
    return store::analysis(connection_->db(), version_, id, error_);
}

std::optional<std::vector<WrittenFile>> History::written_files(qint64 analysis_id) {
    return store::written_files(connection_->db(), version_, analysis_id, error_);
}

std::optional<std::vector<trend::RecordedRun>> History::trend_runs(const trend::Options& options) {
    if (version_ < 6) {
        // A history read as it lies, written before the trend had rows of its own.
        return store::trend_runs(connection_->db(), connection_->pg(), version_, options.targets, error_);
    }
    return trend_store::runs(connection_->db(), options, error_);
}

std::optional<QStringList> History::trend_targets() {
    if (version_ >= 6) {
        return trend_store::targets(connection_->db(), error_);
    }
    const auto runs = trend_runs();
    if (!runs) {
        return std::nullopt;
    }
    NameSet found;
    for (const trend::RecordedRun& run : *runs) {
        for (const auto& entry : run.controls.pko_cqs) {
            found.insert(entry.first);
        }
        found.insert(run.controls.ntc_amplified.begin(), run.controls.ntc_amplified.end());
    }
    return get_targets_in_etalon_order(found);
}

std::optional<bool> History::trend_runs_before(const QString& target, const QDateTime& moment) {
    if (version_ >= 6) {
        return trend_store::any_before(connection_->db(), target, moment, error_);
    }
    trend::Options options;
    options.targets = {target};
    const auto runs = trend_runs(options);
    if (!runs) {
        return std::nullopt;
    }
    return std::any_of(runs->begin(), runs->end(), [&](const trend::RecordedRun& run) {
        return run.recorded_at < moment &&
               (run.controls.pko_cqs.count(target) != 0 || run.controls.ntc_amplified.count(target) != 0);
    });
}

std::optional<std::pair<qint64, QDateTime>> History::earlier_load(const QString& sha256, qint64 id) {
    error_.clear();
    const auto e = trend_store::first_load(connection_->db(), sha256, id, error_);
    if (!e) {
        return std::nullopt;
    }
    return std::pair{e->id, e->recorded_at};
}

std::optional<ChainReport> History::verify(const std::function<void(const Verification&)>& each_verified,
                                           const QString& expected_head) {
    return verify_history(connection_->db(), &connection_->location(), connection_->pg(), version_,
                          each_verified, expected_head, error_);
}

std::optional<QString> History::identity() {
    if (!connection_->pg()) {
        return os_author();
    }
    Statement q(connection_->db(), QStringLiteral("SELECT session_user::text"), error_);
    if (!q.exec() || !q.query().next()) {
        return std::nullopt;
    }
    return q.query().value(0).toString();
}

std::optional<Policy> History::policy() {
    return store::policy(connection_->db(), version_, error_);
}

std::optional<qint64> History::record_policy(const Policy& policy) {
    return store::record_policy(*connection_, version_, policy, error_);
}

std::optional<std::vector<StateRecord>> History::states(qint64 analysis_id) {
    auto all = store::states(connection_->db(), version_, analysis_id, error_);
    if (all) {
        std::erase_if(*all, [analysis_id](const StateRecord& s) { return s.analysis_id != analysis_id; });
    }
    return all;
}

namespace {

// The analysis id with its states, under the write lock or outside it; the refusal's text when it
// is not there or cannot be read.
struct Subject {
    std::optional<AnalysisRecord> analysis;
    std::vector<StateRecord> states;
    QString why;
};

Subject subject(const QSqlDatabase& db, int version, qint64 id) {
    Subject out;
    QString error;
    out.analysis = store::analysis(db, version, id, error);
    if (!out.analysis) {
        out.why = error.isEmpty() ? QStringLiteral("в истории нет записи № %1").arg(id) : error;
        return out;
    }
    const auto states = store::states(db, version, id, error);
    if (!states) {
        out.why = error;
        out.analysis.reset();
        return out;
    }
    std::copy_if(states->begin(), states->end(), std::back_inserter(out.states),
                 [id](const StateRecord& s) { return s.analysis_id == id; });
    return out;
}

std::optional<ReleaseDemands> demands_of(const QSqlDatabase& db, bool pg, int version,
                                         const AnalysisRecord& a, const Policy& policy, QString& error) {
    std::vector<trend::Series> trend;
    if (policy.westgard_holds_release) {
        auto runs = store::trend_runs(db, pg, version, {}, error);
        if (!runs) {
            return std::nullopt;
        }
        trend = trend::build_trend(std::move(*runs));
    }
    return release_demands(a, policy, trend);
}

} // namespace

std::optional<ReleaseDemands> History::release_demands(qint64 analysis_id) {
    const Subject s = subject(connection_->db(), version_, analysis_id);
    const auto p = policy();
    if (!s.analysis || !p) {
        if (!s.why.isEmpty()) {
            error_ = s.why;
        }
        return std::nullopt;
    }
    return demands_of(connection_->db(), connection_->pg(), version_, *s.analysis, *p, error_);
}

std::optional<qint64> History::release(const ReleaseRequest& request) {
    const auto releaser = identity();
    if (!releaser) {
        return std::nullopt;
    }
    StateRecord state;
    state.analysis_id = request.analysis_id;
    state.state = State::Released;
    state.comment = request.comment.trimmed();
    return store::record_state(
        *connection_, version_, state,
        [&](const QSqlDatabase& db) -> QString {
            const Subject s = subject(db, version_, request.analysis_id);
            if (!s.analysis) {
                return s.why;
            }
            QString error;
            const auto p = store::policy(db, version_, error);
            const auto demands =
                p ? demands_of(db, connection_->pg(), version_, *s.analysis, *p, error) : std::nullopt;
            if (!demands) {
                return error;
            }
            if (const QString why = release_refusal(*s.analysis, *p, *releaser, s.states, *demands, request);
                !why.isEmpty()) {
                return why;
            }
            state.acknowledgements = acknowledgements_json(*demands, request);
            state.self_release = !s.analysis->author.isEmpty() && s.analysis->author == *releaser;
            return {};
        },
        error_);
}

std::optional<qint64> History::withdraw(qint64 analysis_id, const QString& reason) {
    StateRecord state;
    state.analysis_id = analysis_id;
    state.state = State::Withdrawn;
    state.reason = reason.trimmed();
    return store::record_state(
        *connection_, version_, state,
        [&](const QSqlDatabase& db) -> QString {
            const Subject s = subject(db, version_, analysis_id);
            return s.analysis ? withdrawal_refusal(*s.analysis, s.states, reason) : s.why;
        },
        error_);
}

std::optional<qint64> History::correct(qint64 analysis_id, qint64 replacement_id, const QString& reason) {
    StateRecord state;
    state.analysis_id = analysis_id;
    state.state = State::Corrected;
    state.replaced_by = replacement_id;
    state.reason = reason.trimmed();
    return store::record_state(
        *connection_, version_, state,
        [&](const QSqlDatabase& db) -> QString {
            const Subject s = subject(db, version_, analysis_id);
            const Subject r = subject(db, version_, replacement_id);
            if (!s.analysis) {
                return s.why;
            }
            if (!r.analysis) {
                return r.why;
            }
            return correction_refusal(*s.analysis, s.states, *r.analysis, r.states, reason);
        },
        error_);
}

std::optional<ReleaseStatus> History::release_status(qint64 analysis_id) {
    const auto p = policy();
    const Subject s = subject(connection_->db(), version_, analysis_id);
    if (!p || !s.analysis) {
        if (!s.why.isEmpty()) {
            error_ = s.why;
        }
        return std::nullopt;
    }
    ReleaseStatus out;
    out.release_required = p->release_required;
    out.state = current_state(s.states);
    out.author = s.analysis->author;
    for (const StateRecord& r : s.states) {
        if (r.state == State::Released) {
            out.release = r;
        } else {
            out.ending = r;
        }
    }
    const auto all = store::states(connection_->db(), version_, analysis_id, error_);
    if (!all) {
        return std::nullopt;
    }
    for (const StateRecord& r : *all) {
        if (r.state == State::Corrected && r.replaced_by == analysis_id) {
            out.replaces = r;
            const auto replaced = store::analysis(connection_->db(), version_, r.analysis_id, error_);
            if (replaced) {
                out.replaced_recorded_at = replaced->moment;
            }
        }
    }
    error_.clear();
    return out;
}

std::optional<std::vector<AnalysisRecord>> History::pending() {
    auto all = list();
    if (!all) {
        return std::nullopt;
    }
    const auto states = store::states(connection_->db(), version_, std::nullopt, error_);
    if (!states) {
        return std::nullopt;
    }
    std::set<qint64> with_state;
    for (const StateRecord& s : *states) {
        with_state.insert(s.analysis_id);
    }
    std::erase_if(*all, [&with_state](const AnalysisRecord& r) {
        return r.last_error != SUCCESS || with_state.contains(r.id);
    });
    return all;
}

std::optional<std::pair<qint64, QString>> History::head() {
    if (version_ < 2) {
        return std::pair<qint64, QString>{0, {}};
    }
    return chain::last_link(connection_->db(), error_);
}

QString earlier_load_text(const QString& file_name, qint64 id, const QDateTime& recorded_at) {
    return QStringLiteral("Файл %1 уже анализировался: № %2, %3")
        .arg(file_name, QString::number(id),
             recorded_at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

} // namespace tamvero::history
