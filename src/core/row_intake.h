// What every reader of an export does with its data rows, whatever the file looks like: the
// intake of one row (well id check, channel filter, Cq rules, target search, blank samples) and
// the checks after the last row. The table reader finds its rows by a header line, the RDML
// reader builds one row from each data element; both hand them here, so the rules live once.
#pragma once

#include "core/notices.h"
#include "core/run_state.h"
#include "core/status.h"
#include "core/text.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace tamvero {

// The five cells of one data row as the file writes them (the intake trims them).
struct RowCells {
    QStringView well;
    QStringView dye;
    QStringView sample;
    QStringView target;
    QStringView cq;
};

// What the intake made of a row it stored in a well record.
struct StoredRow {
    QString well;    // as read
    QString channel; // as read ("FAM", "VIC", "fam"...)
    QString sample;  // "PKO" and "NTC" for the control names; empty for a blank sample
    QString target;  // the target key
    double cq = 0.0; // 255 for a row without a Cq
};

// The required columns as the user knows them, in field order; the argument of the message that
// no header line was found.
QString data_fields_for_report();
// The same, one column an entry.
QStringList data_field_names_for_report();

// The intake of the rows of one read, in the order the file gives them. The run state must have
// been reset before the first row.
class RowIntake {
  public:
    // Takes one data row into the run state. Returns the record that ends the read at once (55,
    // 42, 54), or nothing when the read goes on. When the row was stored in its well record and
    // stored is not null, stored tells what was stored.
    // line is where the row stands in the file (0 when it stands on no line), for the notices.
    std::optional<StatusRecord> take(RunState& rs, const RowCells& cells, StoredRow* stored = nullptr,
                                     qint64 line = 0);

    // The notices of what the rows of the read gave twice or gave apart: the rows that gave a
    // well and channel that an earlier row had given (the later row replaced the earlier one),
    // and the rows that named another sample than the first row of their well.
    void raise_notices(RunState& rs);

    // The checks after the last row: reports go to the sink as they are met; the returned record
    // ends the read.
    // When rows gave a well and channel twice, the run state also gets the reading in which every
    // such well and channel keeps its first row, finished the same way (RunState::earlier_rows).
    StatusRecord finish(RunState& rs, const WarningSink& sink);

  private:
    StatusRecord finish_rows(RunState& rs, const WarningSink& sink) const;
    // The first refusal of the target texts read: texts that name none of the assay's targets,
    // then targets read on a channel not their own.
    std::optional<StatusRecord> target_refusal() const;

    // search_target for the rows of the reads of one thread. Exports repeat a handful of target
    // texts on every row and every export of a kit the same ones; the answers for the texts met
    // last are kept, and the cache is dropped when it grows, so ever new texts cost no memory
    // here. The answers come from the catalogue alone.
    class TargetCache {
      public:
        std::optional<QString> search(QStringView text);

      private:
        static constexpr std::size_t FEW_TEXTS = 16;
        std::vector<QString> keys_;
        std::vector<std::optional<QString>> found_; // the answers for the first FEW_TEXTS keys
        QHash<QStringView, std::optional<QString>> cache_;
    };

    // The texts of one read, each met once: a well, a channel or a sample cell that comes again
    // is looked up by its characters and shares the string made the first time, so a row
    // allocates nothing for the texts a run repeats. What the intake made of a text is kept
    // beside it.
    template <typename V> class TextTable {
      public:
        // The text's place in the table, or -1. A table of a few texts is walked, not hashed.
        qsizetype find(QStringView text) const {
            if (texts_.size() <= FEW_TEXTS) {
                for (std::size_t i = 0; i < texts_.size(); ++i) {
                    if (same_text(texts_[i], text)) {
                        return qsizetype(i);
                    }
                }
                return -1;
            }
            return index_.value(text, -1);
        }
        qsizetype add(QStringView text, V value) {
            // The hash is keyed by views into the texts the table owns; a QString's characters
            // stay where they are when the QString itself moves.
            texts_.push_back(text.toString());
            values_.push_back(std::move(value));
            const qsizetype at = qsizetype(values_.size() - 1);
            index_.insert(QStringView(texts_.back()), at);
            return at;
        }
        // Room for n texts, so that filling the table up to them moves nothing.
        void reserve(std::size_t n) {
            texts_.reserve(n);
            values_.reserve(n);
            index_.reserve(qsizetype(n));
        }
        std::size_t size() const { return texts_.size(); }
        V& value(qsizetype at) { return values_[std::size_t(at)]; }
        const QString& text(qsizetype at) const { return texts_[std::size_t(at)]; }

      private:
        static constexpr std::size_t FEW_TEXTS = 8;
        std::vector<QString> texts_;
        std::vector<V> values_;
        QHash<QStringView, qsizetype> index_;
    };
    struct WellText {
        bool valid = false;
        // The channels (their places in the table of channel texts) whose first row is kept in
        // earliest_: a handful.
        std::vector<qsizetype> repeated_channels;
        // The well's record in the run state, found when wells_added_ stood at wells_then.
        WellRecord* record = nullptr;
        std::size_t wells_then = 0;
        qsizetype next = -1; // the well text of the row that followed this well's rows last
    };
    struct ChannelText {
        QString channel; // FAM or HEX when the text names one of them, else empty
    };
    struct SampleText {
        QString sample; // the sample as stored: "PKO"/"NTC" for the control names
    };
    // The first row of a well and channel that later rows gave again.
    struct EarliestRow {
        qsizetype well;
        qsizetype channel;
        ChannelEntry entry;
    };

    NameSet pure_wells_set_;
    NameSet not_our_target_set_;
    NameSet wrong_target_channel_set_;
    TextTable<WellText> wells_;
    TextTable<ChannelText> channels_;
    TextTable<SampleText> samples_;
    // The target keys already in the run state's FAM targets and in the wrong-channel set: a
    // handful, checked before the ordered sets are searched.
    // The places of the last row's well and sample texts (-1: none yet).
    qsizetype last_well_ = -1;
    qsizetype last_sample_ = -1;
    // The wells added to the run state so far.
    std::size_t wells_added_ = 0;
    std::vector<QString> fam_targets_seen_;
    std::vector<QString> wrong_channel_seen_;
    WellChannelRows repeated_rows_;
    std::vector<EarliestRow> earliest_;
    std::vector<SampleClash> sample_clashes_;
};

} // namespace tamvero
