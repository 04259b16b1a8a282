// The vocabulary of a call: the mark a test sample gets for an EGFR target, the rule that gave
// it, the numbers behind it, the rows the protocols print, and the one way each of them is
// written as text. The outcome of a load (core/outcome.h) speaks it; the window, the tooltips,
// the curves, the notices, the protocols, the LIS exports, the history and the command line read
// it, and none of them sees the run state the analysis worked in.
#pragma once

#include "core/text.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace tamvero {

// The result mark of a test sample for one target.
enum class Mark {
    Mut,       // "M" (QC_MUT): a mutation was found
    Ref,       // "P" (QC_REF): the sequence matches the human reference genome
    Failure,   // "Н/О" (QC_FAILURE): the sample cannot be analysed for the target
    NotLoaded, // "—" (QC_NOT_LOADED): the sample was not tested for the target
};
// Every mark, in the order a reader looks for them: "M", "P", "Н/О", "—".
inline constexpr Mark ALL_MARKS[] = {Mark::Mut, Mark::Ref, Mark::Failure, Mark::NotLoaded};

// The mark as the result cells print it.
QString mark_text(Mark mark);
// The mark a result cell prints; nothing for any other text.
std::optional<Mark> mark_of(const QString& text);

// Why a test sample got its mark for a target: the rule of the stage that set it.
enum class CallRule {
    Agreed,             // "M" or "P": every replicate voted alike
    ReplicatesDisagree, // "Н/О": two replicates voted differently
    DcqBelowMinusOne,   // "Н/О": a replicate's ΔCq was below −1
    OTooLate,           // "Н/О": the sample's mean Cq of O was above EGFR_CPCQ_O_THRESHOLD
    FailedIpc,          // "Н/О": the sample's wells of the target failed the IPC check
    FailedIpcOnO,       // "Н/О": the sample's wells of O failed the IPC check
    TargetExcluded,     // "Н/О": the target left the analysis (its control samples failed)
    SampleExcluded,     // "Н/О": the sample left the analysis (no wells of O or of an EGFR target left)
    NotTested,          // "—": no well of the target for the sample, or a blank-sample target
};

// What the analysis computed for one test sample and one EGFR target, as the stage that set the
// mark computed it. Numbers a rule did not use stay empty.
struct CallDetail {
    Mark mark = Mark::NotLoaded;
    CallRule rule = CallRule::NotTested;
    std::vector<double> target_cqs; // the sample's Cq of the target, one per well, in well order
    std::vector<double> o_cqs;      // the sample's Cq of O, one per well, in well order
    std::optional<double> o_mean;   // the sample's mean Cq of O
    std::vector<double> dcqs;       // ΔCq of each replicate the walk reached, in well order
    std::vector<Mark> votes;        // each of those replicates' vote (M or P); one below −1 has none
    std::optional<double> limit;    // the value compared with: the PKO ΔCq of the target for the
                                    // replicate rule, EGFR_CPCQ_O_THRESHOLD for O too late,
                                    // VIC_IPC_CQ_THRESHOLD for a failed IPC
    std::vector<double> ipc_cqs;    // VIC Cq of the wells that failed the IPC check
};

// Test sample -> target key -> detail. Filled by the IPC check and the calling of a load that
// ends with SUCCESS; every cell of the result rows has an entry then.
using CallDetails = std::map<QString, std::map<QString, CallDetail>, CodePointLess>;

// One row of the summary protocol: a test sample and its marks, one per result target, as the
// result cells print them (the history keeps them so).
struct ResultRow {
    QString name;
    QStringList marks;
};

// ---- Numbers as text -----------------------------------------------------------------------

// How finely a number is written: as the protocols, the LIS table and the notices print it (two
// decimals), or as the window's tooltips show the numbers behind a call (three decimals, the
// third dropped when it is 0, so that a value just above a limit never reads as equal to it; "—"
// for a value that is no number). Both with the decimal comma.
enum class Precision { Printed, Fine };

// A Cq as read from the file; the stored 255 of a well without a Cq is "нет Cq".
QString cq_text(double cq, Precision precision = Precision::Printed);
// A Cq as a curve's label names it: "Cq 31,20", or "нет Cq".
QString cq_label(double cq);
// A ΔCq, or another value worked out from Cq values (the PKO ΔCq a replicate is compared with):
// no stand-in for a missing Cq applies to it.
QString dcq_text(double dcq, Precision precision = Precision::Printed);
// A ΔCq worked out from Cq values of which the file did not give one: "нет Cq", never the
// difference from the stored 255; the ΔCq as above otherwise.
QString dcq_text(double dcq, bool without_cq, Precision precision = Precision::Printed);
// A fixed limit of the kit's rules as it is written: "30", "33,5".
QString threshold_text(double value);
// Several of them, "; " between.
QString cq_list_text(const std::vector<double>& cqs, Precision precision = Precision::Printed);
QString dcq_list_text(const std::vector<double>& dcqs, Precision precision = Precision::Printed);

// The ΔCq of a call's replicate i (target Cq − the sample's mean Cq of O), and all of them.
QString replicate_dcq_text(const CallDetail& detail, std::size_t i, Precision precision = Precision::Printed);
QString replicate_dcqs_text(const CallDetail& detail, Precision precision = Precision::Printed);
// The sample's mean Cq of O; "нет Cq" when a well of O had none.
QString o_mean_text(const CallDetail& detail, Precision precision = Precision::Printed);

// ---- The rule as a sentence ----------------------------------------------------------------

// Where a rule's sentence stands: alone in a cell of the LIS table, with the numbers it speaks of
// inside it (printed precision, the kit's limits as written), or at the head of a cell's tooltip,
// whose lines below give the numbers and which points at the window's panes that say more.
enum class SentenceFor { Export, Tooltip };

// Why the detail's cell has its mark, in one sentence.
QString rule_sentence(const CallDetail& detail, SentenceFor where);

} // namespace tamvero
