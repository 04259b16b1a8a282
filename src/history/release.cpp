/*
 * Decides what may happen to a recorded analysis and what its outputs say of it, working purely on
 * the records, policy and trend passed in. A release goes through release_demands first; its
 * result is then given to release_refusal and, once that returns an empty string, to
 * acknowledgements_json. Withdrawal and correction have their own refusal functions, and all three
 * share state_refusal for the allowed moves between states. State lists must be oldest first,
 * because the last entry is taken as the current state. For printing, release_mark gathers the
 * details and asks output_status for the status.
 */
#include "history/release.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace tamvero::history {

namespace {

// Ties a state to its stored key and to the words shown to the user. The key is read as Latin-1
// and must stay ASCII; the text is UTF-8.
struct StateName {
    State state;
    const char* key;
    const char* text;
};

// A new State needs a row here: without one state_key and state_text return an empty string, and
// state_of_key does not recognise its key.
const StateName STATE_NAMES[] = {
    {State::Recorded, "recorded", "предварительные (не выпущены)"},
    {State::Released, "released", "выпущены"},
    {State::Withdrawn, "withdrawn", "отозваны"},
    {State::Corrected, "corrected", "исправлены (заменены более поздним анализом)"},
};

// Why an analysis in this state cannot be released, withdrawn or corrected now.
QString state_refusal(qint64 id, State current, State wanted) {
    // The allowed moves are Recorded to Released, then Released to Withdrawn or Corrected. The
    // last two are final, as neither branch lets an analysis leave them.
    if (wanted == State::Released) {
        return current == State::Recorded
                   ? QString()
                   : QStringLiteral("Результаты анализа № %1 уже %2: выпустить их ещё раз нельзя.")
                         .arg(id)
                         .arg(state_text(current));
    }
    return current == State::Released
               ? QString()
               : QStringLiteral("Результаты анализа № %1 %2: отозвать или исправить можно только выпущенные.")
                     .arg(id)
                     .arg(state_text(current));
}

} // namespace

QString state_key(State state) {
    for (const StateName& n : STATE_NAMES) {
        if (n.state == state) {
            return QString::fromLatin1(n.key);
        }
    }
    return {};
}

// An unknown key gives nothing rather than a default state, so the caller has to decide what to do
// with it.
std::optional<State> state_of_key(const QString& key) {
    for (const StateName& n : STATE_NAMES) {
        if (key == QLatin1String(n.key)) {
            return n.state;
        }
    }
    return std::nullopt;
}

QString state_text(State state) {
    for (const StateName& n : STATE_NAMES) {
        if (n.state == state) {
            return QString::fromUtf8(n.text);
        }
    }
    return {};
}

State current_state(const std::vector<StateRecord>& states) {
    return states.empty() ? State::Recorded : states.back().state;
}

ReleaseDemands release_demands(const AnalysisRecord& analysis, const Policy& policy,
                               const std::vector<trend::Series>& trend) {
    ReleaseDemands out;
    const QJsonArray notices = notices_of(analysis);
    // The number is the position among all notices, starting at 1, not among those that matter for
    // release. If the first and third of three may change the results, the demands carry 1 and 3.
    for (qsizetype i = 0; i < notices.size(); ++i) {
        const QJsonObject n = notices[i].toObject();
        if (n.value(QStringLiteral("may_change_results")).toBool()) {
            out.notices.emplace_back(static_cast<int>(i + 1), n.value(QStringLiteral("text")).toString());
        }
    }
    // These lines are there to be shown: release_refusal does not look at them, so a failed
    // control does not hold a release by itself.
    for (const QJsonValue& v : qc_failures_of(analysis)) {
        const QJsonObject f = v.toObject();
        out.failed_controls.push_back(QStringLiteral("%1: контроль %2: %3")
                                          .arg(f.value(QStringLiteral("target")).toString(),
                                               f.value(QStringLiteral("control")).toString(),
                                               f.value(QStringLiteral("rule")).toString()));
    }
    if (policy.westgard_holds_release) {
        // Only the rejections hold a release: 1-2s asks for a look.
        std::vector<trend::Series> rejections = trend;
        // The filter works on a copy, as trend belongs to the caller. It has to run before
        // run_violations, which would otherwise be given the warnings along with the rejections.
        for (trend::Series& s : rejections) {
            for (trend::Point& p : s.points) {
                std::erase_if(p.violations, [](trend::Rule r) { return trend::is_warning(r); });
            }
        }
        out.westgard = trend::run_violations(rejections, analysis.id);
    }
    return out;
}

// The checks run in a fixed order and the first that fails gives the message, so a user may meet
// several refusals one after another. The demands must come from release_demands for the same
// analysis and policy.
QString release_refusal(const AnalysisRecord& analysis, const Policy& policy, const QString& releaser,
                        const std::vector<StateRecord>& states, const ReleaseDemands& demands,
                        const ReleaseRequest& request) {
    if (const QString why = state_refusal(analysis.id, current_state(states), State::Released);
        !why.isEmpty()) {
        return why;
    }
    if (analysis.last_error != SUCCESS) {
        return QStringLiteral(
                   "Анализ № %1 завершился ошибкой (LAST_ERROR = %2): его результаты не выпускаются.")
            .arg(analysis.id)
            .arg(analysis.last_error);
    }
    // An empty author, as in records made before authors were kept, cannot be compared with the
    // releaser, so the rule applies only where the author is known.
    if (!policy.self_release_allowed && !analysis.author.isEmpty() && analysis.author == releaser) {
        return QStringLiteral(
                   "Анализ № %1 записан вами (%2): по политике лаборатории его результаты выпускает "
                   "другой сотрудник.")
            .arg(analysis.id)
            .arg(releaser);
    }
    for (const auto& [number, text] : demands.notices) {
        // Each demanded number must be among those acknowledged; extra numbers in the request are
        // ignored. With demands 1 and 3 and a request of 1 and 2, the refusal names 3.
        if (std::find(request.acknowledged_notices.begin(), request.acknowledged_notices.end(), number) ==
            request.acknowledged_notices.end()) {
            return QStringLiteral(
                       "Не подтверждено замечание к данным № %1, которое может изменить результаты: "
                       "«%2». Прочтите его и подтвердите (--acknowledge-notice %1).")
                .arg(number)
                .arg(text);
        }
    }
    // The policy need not be asked again: westgard is filled only when it holds releases on
    // rejections. An action made of blanks counts as missing.
    if (!demands.westgard.isEmpty() && request.corrective_action.trimmed().isEmpty()) {
        return QStringLiteral(
                   "Постановка нарушила правила Вестгарда (%1): по политике лаборатории выпуск "
                   "возможен только с описанием корректирующего действия (--corrective-action ТЕКСТ).")
            .arg(demands.westgard.join(QStringLiteral("; ")));
    }
    return {};
}

// Writes down the demanded notices, not the numbers in the request. The result is a true account
// of what was acknowledged only after release_refusal has accepted that same request.
QString acknowledgements_json(const ReleaseDemands& demands, const ReleaseRequest& request) {
    QJsonArray notices;
    for (const auto& [number, text] : demands.notices) {
        notices.push_back(QJsonObject{{QStringLiteral("number"), number}, {QStringLiteral("text"), text}});
    }
    QJsonObject json{{QStringLiteral("notices"), notices},
                     {QStringLiteral("westgard"), QJsonArray::fromStringList(demands.westgard)}};
    // The key is present only when there were rejections to answer; an action given without any is
    // not recorded.
    if (!demands.westgard.isEmpty()) {
        json.insert(QStringLiteral("corrective_action"), request.corrective_action.trimmed());
    }
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

// The state is checked before the reason, so nobody is asked for a reason for a withdrawal that
// could not be made anyway.
QString withdrawal_refusal(const AnalysisRecord& analysis, const std::vector<StateRecord>& states,
                           const QString& reason) {
    if (const QString why = state_refusal(analysis.id, current_state(states), State::Withdrawn);
        !why.isEmpty()) {
        return why;
    }
    return reason.trimmed().isEmpty() ? QStringLiteral("Укажите причину отзыва (--reason ТЕКСТ).")
                                      : QString();
}

QString correction_refusal(const AnalysisRecord& analysis, const std::vector<StateRecord>& states,
                           const AnalysisRecord& replacement,
                           const std::vector<StateRecord>& replacement_states, const QString& reason) {
    if (const QString why = state_refusal(analysis.id, current_state(states), State::Corrected);
        !why.isEmpty()) {
        return why;
    }
    if (reason.trimmed().isEmpty()) {
        return QStringLiteral("Укажите причину исправления (--reason ТЕКСТ).");
    }
    // Ids stand for the order of recording. The comparison includes equality, so an analysis
    // cannot replace itself.
    if (replacement.id <= analysis.id) {
        return QStringLiteral(
                   "Анализ № %1 записан не позже анализа № %2: исправить можно только более поздним.")
            .arg(replacement.id)
            .arg(analysis.id);
    }
    if (replacement.last_error != SUCCESS) {
        return QStringLiteral("Анализ № %1 завершился ошибкой (LAST_ERROR = %2): им нельзя исправить другой.")
            .arg(replacement.id)
            .arg(replacement.last_error);
    }
    // Compares the lists element by element, order included. This works as a comparison of sets
    // because sample_names is kept in code-point order.
    if (replacement.sample_names != analysis.sample_names) {
        return QStringLiteral("В анализе № %1 не те образцы, что в анализе № %2: исправление — повторный "
                              "анализ тех же образцов.")
            .arg(replacement.id)
            .arg(analysis.id);
    }
    // The replacement may be still unreleased or already released; only one that has itself been
    // withdrawn or corrected is turned down.
    const State replacement_state = current_state(replacement_states);
    if (replacement_state == State::Withdrawn || replacement_state == State::Corrected) {
        return QStringLiteral("Результаты анализа № %1 %2: им нельзя исправить другой.")
            .arg(replacement.id)
            .arg(state_text(replacement_state));
    }
    return {};
}

// When the policy requires no release, the recorded states are not consulted at all.
OutputStatus output_status(const ReleaseStatus& status) {
    if (!status.release_required) {
        return OutputStatus::AsAlways;
    }
    switch (status.state) {
    case State::Recorded:
        return OutputStatus::Preliminary;
    case State::Released:
        // Being a replacement matters only once released: until then the analysis is Preliminary
        // like any other, and if withdrawn later it is EnteredInError.
        return status.replaces ? OutputStatus::Corrected : OutputStatus::Final;
    case State::Withdrawn:
        return OutputStatus::EnteredInError;
    case State::Corrected:
        return OutputStatus::Replaced;
    }
    return OutputStatus::AsAlways;
}

// The three optional parts are copied independently of the status. A withdrawn analysis whose
// release is in the status therefore still names its releaser and moment beside the reason for its
// ending.
ReleaseMark release_mark(const ReleaseStatus& status, qint64 analysis_id) {
    ReleaseMark mark;
    mark.status = output_status(status);
    mark.analysis_id = analysis_id;
    mark.author = status.author;
    if (status.release) {
        mark.releaser = status.release->author;
        mark.released_at = status.release->moment;
        mark.self_release = status.release->self_release;
    }
    if (status.replaces) {
        mark.replaces = status.replaces->analysis_id;
        mark.replaced_recorded_at = status.replaced_recorded_at;
        mark.correction_reason = status.replaces->reason;
    }
    // Covers both endings; replaced_by is copied as it stands and has a value for a correction,
    // not for a withdrawal.
    if (status.ending) {
        mark.ending_reason = status.ending->reason;
        mark.replaced_by = status.ending->replaced_by;
    }
    return mark;
}

} // namespace tamvero::history
