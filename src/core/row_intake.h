// What every reader of an export does with its data rows, whatever the file looks like: the
// intake of one row (well id check, channel filter, Cq rules, target search, blank samples) and
// the checks after the last row. The table reader finds its rows by a header line, the RDML
// reader builds one row from each data element; both hand them here, so the rules live once.
#pragma once

#include "core/notices.h"
#include "core/run_state.h"
#include "core/status.h"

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

    // The rows that gave a well and channel that an earlier row had given: the later row
    // replaced the earlier one. In the order they came.
    const std::vector<WellChannel>& repeated_rows() const { return repeated_rows_; }
    // The rows that named another sample than the first row of their well.
    const std::vector<SampleClash>& sample_clashes() const { return sample_clashes_; }
    // The notices of both: what the rows of the read gave twice or gave apart.
    void raise_notices(RunState& rs) const;

    // The checks after the last row: reports go to the sink as they are met; the returned record
    // ends the read.
    StatusRecord finish(RunState& rs, const WarningSink& sink);

  private:
    // The first refusal of the target texts read: texts that name none of the assay's targets,
    // then targets read on a channel not their own.
    std::optional<StatusRecord> target_refusal() const;

    // search_target for the rows of one read. Exports repeat a handful of target texts on every
    // row; the answers for the texts met last are kept, and the cache is dropped when it grows,
    // so a file of ever new texts costs no memory here.
    class TargetCache {
      public:
        std::optional<QString> search(QStringView text);

      private:
        std::vector<QString> keys_;
        QHash<QStringView, std::optional<QString>> cache_;
    };

    // The texts of one read, each met once: a well, a channel or a sample cell that comes again
    // is looked up by its characters and shares the string made the first time, so a row
    // allocates nothing for the texts a run repeats. What the intake made of a text is kept
    // beside it.
    template <typename V> class TextTable {
      public:
        V* find(QStringView text) {
            const auto it = index_.constFind(text);
            return it == index_.cend() ? nullptr : &values_[std::size_t(*it)];
        }
        V& add(QStringView text, V value) {
            // The hash is keyed by views into the texts the table owns; a QString's characters
            // stay where they are when the QString itself moves.
            texts_.push_back(text.toString());
            values_.push_back(std::move(value));
            index_.insert(QStringView(texts_.back()), qsizetype(values_.size() - 1));
            return values_.back();
        }
        const QString& text_of(const V& value) const { return texts_[std::size_t(&value - values_.data())]; }

      private:
        std::vector<QString> texts_;
        std::vector<V> values_;
        QHash<QStringView, qsizetype> index_;
    };
    struct WellText {
        bool valid = false;
        QString upper; // upper-cased, for the message of an empty target
    };
    struct ChannelText {
        QString channel; // FAM or HEX when the text names one of them, else empty
    };
    struct SampleText {
        QString sample; // the sample as stored: "PKO"/"NTC" for the control names
    };

    NameSet pure_wells_set_;
    NameSet not_our_target_set_;
    NameSet wrong_target_channel_set_;
    TargetCache targets_;
    TextTable<WellText> wells_;
    TextTable<ChannelText> channels_;
    TextTable<SampleText> samples_;
    // The target keys already in the run state's FAM targets and in the wrong-channel set: a
    // handful, checked before the ordered sets are searched.
    std::vector<QString> fam_targets_seen_;
    std::vector<QString> wrong_channel_seen_;
    std::vector<WellChannel> repeated_rows_;
    std::vector<SampleClash> sample_clashes_;
};

} // namespace tamvero
