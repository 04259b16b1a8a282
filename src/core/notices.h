// What the reader and the analysis found beside the verdicts, for whoever reads the results:
// data notices (the file was cut, lines were skipped, wells were given twice, the names may be
// garbled, a call rests on fewer wells than the others, wells the instrument excluded) and the
// targets that failed the run's controls. Neither changes a call, a mark or a message of the
// panes; they travel on a channel of their own.
#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <optional>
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
inline constexpr char NOTICE_SAMPLE_DIFFERS_BY_CHANNEL[] = "sample_differs_by_channel";
inline constexpr char NOTICE_INVISIBLE_CHARACTERS[] = "invisible_characters_in_names";

// A result cell a notice concerns: a test sample and a target key.
struct NoticeCell {
    QString sample;
    QString target;
    bool operator==(const NoticeCell&) const = default;
};

struct DataNotice {
    QString code;              // one of the NOTICE_ codes
    QString text;              // what it means, in Russian, for the user
    std::vector<qint64> lines; // line numbers of the file (from 1) it points at, ascending
    QStringList wells;         // well ids it points at, as the file writes them, in the text's order
    // Whether what the notice tells may have changed a result or a QC mark: shown by the program
    // (another reading of the file gives another mark), or not ruled out by it (rows it could not
    // read, names it may have read wrongly). False only where the program has nothing to show.
    bool may_change_results = false;
    // The result cells it concerns, in the result table's order (sample, then target).
    std::vector<NoticeCell> cells;
};
using DataNotices = std::vector<DataNotice>;

// The notices of the readers.
// The cells of the cut last line that it holds whole (each but the last it holds); the
// well's sample and target as the other rows of the well name them, when there are any.
struct CutRow {
    qint64 line = 0;
    QString well;
    QString sample; // the run's name ("PKO", "NTC" for the controls)
    QString target; // the target key
};
// The file's last line has no line end and fewer cells than the header line: it was not read.
DataNotice incomplete_last_line_notice(const CutRow& cut);
// Lines between data rows with another number of cells than the header line were skipped.
DataNotice skipped_lines_notice(const std::vector<qint64>& lines);
// One row's well id and channel text as read, and its line (0 for a row on no line).
struct WellChannel {
    QString well;
    QString channel;
    qint64 line = 0;
};
// Rows of wells and channels gathered one by one for a notice that lists them: a file may repeat
// its wells a million times, so a row keeps its line and nothing else, each well is kept once,
// and only the rows the notice's text names are formatted.
class WellChannelRows {
  public:
    // well_key is one small number for each well text (where the reader keeps it): the rows of a
    // well find it without comparing its text.
    void add(std::size_t well_key, const QString& well, const QString& channel, qint64 line);
    bool empty() const { return count_ == 0; }
    // The notice of the rows: code, text with "%1" for the list; the rows are let go.
    DataNotice take_notice(const char* code, const QString& text);

  private:
    std::vector<bool> seen_;
    QStringList wells_;
    std::vector<qint64> lines_;
    QString named_;
    qsizetype count_ = 0;
};
// Wells and channels that came in more than one row; the later row was used. One row for every
// later row.
DataNotice repeated_wells_notice(WellChannelRows&& repeated);
// A row of a well that names another sample than the well's first row: the well was taken as
// the first row's sample.
struct SampleClash {
    QString well;
    QString channel;
    qint64 line = 0;
    QString first_sample; // as the well's first row names it
    QString sample;       // as this row names it
};
DataNotice sample_differs_by_channel_notice(const std::vector<SampleClash>& clashes);
// Sample names holding a line break, a tab or a character that shows nothing (zero width,
// bidirectional controls): on paper and on screen they read as another name.
DataNotice invisible_characters_notice(const QStringList& names);
// The name with each such character written as <U+XXXX>, "\n", "\t"; empty when it has none.
QString shown_invisibles(const QString& name);
// A text decoded as Windows-1251 whose bytes are valid UTF-8 with multi-byte sequences: its
// UTF-8 reading; nothing otherwise.
std::optional<QString> utf8_reading_of_cp1251(const QString& text);
// Names read from a Windows-1251 file that read otherwise as UTF-8: each with its two readings.
struct DoubleReading {
    QString as_read;
    QString as_utf8;
};
// Names them on the notice of the Windows-1251 reading, raised here when the file had none.
void name_double_readings(DataNotices& notices, const std::vector<DoubleReading>& names);

// What the analysis gives when every repeated well and channel keeps its earliest row instead of
// its last: the marks that differ from those of the last rows.
struct MarkChange {
    QString sample; // a test sample, or "PKO" / "NTC" for a mark of the QC table
    QString target; // the target key
    QString later;  // the mark by the last rows (as the cells print it; empty: no such cell)
    QString earlier;
};
struct EarlierRowsReading {
    bool later_passed = false;
    bool earlier_passed = false;
    std::vector<MarkChange> changes;
};
// Says on the notice of repeated wells what keeping the earlier rows changes, or that it changes
// nothing; the changed result cells become the notice's cells.
void state_earlier_rows_effect(DataNotice& notice, const EarlierRowsReading& reading);

// The file was read as Windows-1251 although it is mostly UTF-8: offset (from 0) of the first
// byte that is not UTF-8, and the line it stands on.
DataNotice utf8_read_as_cp1251_notice(qint64 offset, qint64 line);
// RDML rows the instrument marked excluded, read without a Cq.
DataNotice excluded_wells_notice(const std::vector<WellChannel>& excluded);
// An RDML zip of more members than the reader looks at (limit): the file was not read.
DataNotice too_many_zip_members_notice(qint64 members, qint64 limit);

// How a notice is introduced wherever it is listed: "Замечание к данным файла", with
// "(может изменить результаты)" for one that may have changed a result.
QString notice_lead(const DataNotice& notice);
// A notice in a numbered list, as the protocols, the LIS exports and the window print it:
// "2) (может изменить результаты) Лунки заданы ...".
QString numbered_notice_text(const DataNotice& notice, int number);
// For a result cell that notices concern: "Этот результат могут изменить замечания к данным
// файла: 1, 3." (numbered from 1 in the notices' order); empty when none does.
QString cell_concern_text(const DataNotices& notices, const QString& sample, const QString& target);
// The mark beside a result cell that notices concern.
inline constexpr char16_t NOTICE_CELL_MARK = u'*';

// The control rules a target can fail on, in the order the analysis applies them.
enum class QcRule {
    NoPkoWell,          // PKO has no well of the target
    IpcOutOfRange,      // a control well's IPC Cq is not above 0 and up to VIC_IPC_CQ_THRESHOLD
    NtcAmplified,       // an NTC Cq is not above NTC_CQ_THRESHOLD
    PkoOMeanAboveLimit, // the mean PKO Cq of O is above PKO_CPCQ_O_THRESHOLD: no target is analysed
    PkoOSpread,         // the PKO replicates of O differ by more than 1: no target is analysed
    PkoSpread,          // the PKO replicates of the target differ by more than 2
    PkoDcqOutOfRange,   // the PKO dCq of the target lies outside its reference range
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
    // For PkoDcqOutOfRange: a PKO well of the target had no Cq, so the dCq stands for none.
    bool without_cq = false;
    // For PkoOMeanAboveLimit: the mean of the values, the figure the limit was compared with.
    std::optional<double> mean = std::nullopt;
};
using QcFailures = std::vector<QcFailure>;

// The rule in the protocols' words, limits included, e.g. "Cq NTC не больше 45".
QString qc_rule_text(const QcFailure& failure);

// The values of a failure as the protocols print them: two decimals, joined by "; ".
QString qc_values_text(const QcFailure& failure);

// What the failure leaves of the analysis, as a sentence: the target's results "—" and the
// target to be repeated; for O, to which every target is compared, no analysis at all.
QString qc_failure_consequence_text(const QcFailure& failure);

// The whole statement for one failure, in one sentence without the target, e.g.
// "контроль NTC: Cq NTC не больше 45 (33,10)".
QString qc_failure_text(const QcFailure& failure);

// The JSON of the command line and of the history: [{"code", "text", "lines", "wells",
// "may_change_results", "result_cells": [{"sample", "target"}...]}...] and
// [{"target", "control", "rule", "values"}...] (target the key, rule qc_rule_text, values
// numbers as computed). notices_from_json reads the first back; what it cannot read it skips.
QJsonArray notices_json(const DataNotices& notices);
DataNotices notices_from_json(const QJsonArray& array);
QJsonArray qc_failures_json(const QcFailures& failures);

} // namespace tamvero
