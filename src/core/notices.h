// What the reader and the analysis found beside the verdicts, for whoever reads the results:
// data notices (the file was cut, lines were skipped, wells were given twice, the names may be
// garbled, a call rests on fewer wells than the others, wells the instrument excluded) and the
// targets that failed the run's controls. Neither changes a call, a mark or a message of the
// panes; they travel on a channel of their own.
#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace tamvero {

// Codes of the data notices: stable ASCII words that programs may branch on.
inline constexpr char NOTICE_INCOMPLETE_LAST_LINE[] = "incomplete_last_line";
inline constexpr char NOTICE_SKIPPED_LINES[] = "skipped_lines";
inline constexpr char NOTICE_REPEATED_WELLS[] = "repeated_wells";
inline constexpr char NOTICE_UTF8_READ_AS_CP1251[] = "utf8_read_as_cp1251";
inline constexpr char NOTICE_FEWER_REPLICATES[] = "fewer_replicates";
inline constexpr char NOTICE_EXCLUDED_WELLS[] = "excluded_wells";
inline constexpr char NOTICE_TOO_MANY_ZIP_MEMBERS[] = "too_many_zip_members";

struct DataNotice {
    QString code;              // one of the NOTICE_ codes
    QString text;              // what it means, in Russian, for the user
    std::vector<qint64> lines; // line numbers of the file (from 1) it points at, ascending
    QStringList wells;         // well ids it points at, as the file writes them, in the text's order
};
using DataNotices = std::vector<DataNotice>;

// The notices of the readers.
// The file's last line has no line end and fewer cells than the header line: it was not read.
// well is its well cell when it has one.
DataNotice incomplete_last_line_notice(qint64 line, const QString& well);
// Lines between data rows with another number of cells than the header line were skipped.
DataNotice skipped_lines_notice(const std::vector<qint64>& lines);
// One row's well id and channel text as read, and its line (0 for a row on no line).
struct WellChannel {
    QString well;
    QString channel;
    qint64 line = 0;
};
// Wells and channels that came in more than one row; the later row was used. One entry for
// every later row.
DataNotice repeated_wells_notice(const std::vector<WellChannel>& repeated);
// The file was read as Windows-1251 although it is mostly UTF-8: offset (from 0) of the first
// byte that is not UTF-8, and the line it stands on.
DataNotice utf8_read_as_cp1251_notice(qint64 offset, qint64 line);
// RDML rows the instrument marked excluded, read without a Cq.
DataNotice excluded_wells_notice(const std::vector<WellChannel>& excluded);
// An RDML zip of more members than the reader looks at (limit): the file was not read.
DataNotice too_many_zip_members_notice(qint64 members, qint64 limit);

// The control rules a target can fail on, in the order the analysis applies them.
enum class QcRule {
    NoPkoWell,        // PKO has no well of the target
    IpcOutOfRange,    // a control well's IPC Cq is not above 0 and up to VIC_IPC_CQ_THRESHOLD
    NtcAmplified,     // an NTC Cq is not above NTC_CQ_THRESHOLD
    PkoSpread,        // the PKO replicates of the target differ by more than 2
    PkoDcqOutOfRange, // the PKO dCq of the target lies outside its reference range
};

// One target that left the analysis because a control sample failed on it.
struct QcFailure {
    QString target;  // target key
    QString control; // "PKO" or "NTC"
    QcRule rule = QcRule::NoPkoWell;
    // What the rule looked at: the IPC Cq of the failed control wells, the NTC Cq values, the
    // PKO Cq values, or the one PKO dCq; empty when PKO had no well.
    std::vector<double> values;
    // The reference range of the target's dCq, for PkoDcqOutOfRange.
    double range_min = 0.0;
    double range_max = 0.0;
};
using QcFailures = std::vector<QcFailure>;

// The rule in the protocols' words, limits included, e.g. "Cq NTC не больше 45".
QString qc_rule_text(const QcFailure& failure);

// The values of a failure as the protocols print them: two decimals, joined by "; ".
QString qc_values_text(const QcFailure& failure);

// The whole statement for one failure, in one sentence without the target, e.g.
// "контроль NTC: Cq NTC не больше 45 (33,10)".
QString qc_failure_text(const QcFailure& failure);

// The JSON of the command line and of the history: [{"code", "text", "lines", "wells"}...] and
// [{"target", "control", "rule", "values"}...] (target the key, rule qc_rule_text, values
// numbers as computed). notices_from_json reads the first back; what it cannot read it skips.
QJsonArray notices_json(const DataNotices& notices);
DataNotices notices_from_json(const QJsonArray& array);
QJsonArray qc_failures_json(const QcFailures& failures);

} // namespace tamvero
