// Review and release: the lab's policy kept in the history, each analysis's states after it was
// recorded (released by a second person, then perhaps withdrawn or corrected by a later analysis
// of the same samples), the rules a release is held to, and the state every output reads.
#pragma once

#include "core/qc_trend.h"
#include "core/release_mark.h"
#include "history/record.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tamvero::history {

// The lab's policy as its last record says; a history without one has the defaults, under which
// the program behaves as it always did.
struct Policy {
    bool release_required = false;
    bool self_release_allowed = false;
    bool westgard_holds_release = false;
    qint64 id = 0; // 0: never set
    QString author;
    QDateTime moment;
};

enum class State { Recorded, Released, Withdrawn, Corrected };
// "recorded", "released", "withdrawn", "corrected": as analysis_states keeps them.
QString state_key(State state);
std::optional<State> state_of_key(const QString& key);
// "предварительные (не выпущены)", "выпущены", "отозваны", "исправлены".
QString state_text(State state);

// One appended state of an analysis.
struct StateRecord {
    qint64 id = 0;
    qint64 analysis_id = 0;
    State state = State::Released;
    std::optional<qint64> replaced_by; // corrected: the later analysis that replaces it
    QString reason;                    // withdrawn, corrected
    QString comment;                   // released
    QString acknowledgements;          // released: compact JSON of what the releaser acknowledged
    bool self_release = false;         // released by the analysis's own author (the policy allowed it)
    QString author;
    QDateTime moment; // UTC
};

// What a release of an analysis asks its releaser to acknowledge one by one: every data notice
// that may change the results (its number as the protocols print it, and its text), the Westgard
// rejections of the run (when the policy holds a release on them), and the failed controls to be
// shown.
struct ReleaseDemands {
    std::vector<std::pair<int, QString>> notices;
    QStringList westgard;
    QStringList failed_controls;
};
ReleaseDemands release_demands(const AnalysisRecord& analysis, const Policy& policy,
                               const std::vector<trend::Series>& trend);

// What the releaser says: the notices acknowledged (their numbers), the corrective action taken
// on a Westgard rejection, a comment.
struct ReleaseRequest {
    qint64 analysis_id = 0;
    std::vector<int> acknowledged_notices;
    QString corrective_action;
    QString comment;
};

// Why the release is refused, in the user's words; empty when it may be made.
QString release_refusal(const AnalysisRecord& analysis, const Policy& policy, const QString& releaser,
                        const std::vector<StateRecord>& states, const ReleaseDemands& demands,
                        const ReleaseRequest& request);
// The acknowledgements as they are recorded with the release.
QString acknowledgements_json(const ReleaseDemands& demands, const ReleaseRequest& request);

// Why a withdrawal or a correction of analysis (by replacement, with the analysis that replaces
// it) is refused; empty when it may be recorded.
QString withdrawal_refusal(const AnalysisRecord& analysis, const std::vector<StateRecord>& states,
                           const QString& reason);
QString correction_refusal(const AnalysisRecord& analysis, const std::vector<StateRecord>& states,
                           const AnalysisRecord& replacement,
                           const std::vector<StateRecord>& replacement_states, const QString& reason);

// The state of an analysis as every output reads it.
struct ReleaseStatus {
    bool release_required = false;
    State state = State::Recorded;
    QString author;                     // who recorded the analysis
    std::optional<StateRecord> release; // its release
    std::optional<StateRecord> ending;  // its withdrawal or correction
    // The correction this analysis is the replacement of: the replaced analysis's state record,
    // and when that analysis was recorded.
    std::optional<StateRecord> replaces;
    QDateTime replaced_recorded_at;
};
// The latest state of the records (oldest first); Recorded when there are none.
State current_state(const std::vector<StateRecord>& states);

// The mark every output of analysis_id prints, from its status.
ReleaseMark release_mark(const ReleaseStatus& status, qint64 analysis_id);
// What an output of the analysis says of its results (AsAlways when no release is required).
OutputStatus output_status(const ReleaseStatus& status);

} // namespace tamvero::history
