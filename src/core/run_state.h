// Everything the program knows about the export file that was loaded last.
// One struct, members named as the analysis names them; operations are plain functions that
// take it by reference.
#pragma once

#include "core/notices.h"
#include "core/ordered_map.h"
#include "core/status.h"
#include "core/text.h"

#include <QDate>
#include <QMap>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tamvero {

struct ChannelEntry {
    QString target; // a target key of the catalogue
    double cq = 0.0;
};

// The channels of one well, keyed exactly as the file writes them ("FAM", "VIC", "fam"...), in
// the order of QString's operator< on the keys. A well has two, rarely a few more: they stand in
// the record itself and are found by comparing their texts, so a well costs no allocation of its
// own and a lookup no tree walk.
class WellChannels {
  public:
    struct Entry {
        QString key;
        ChannelEntry value;
    };
    template <typename E, typename V> class Iterator {
      public:
        explicit Iterator(E* at) : at_(at) {}
        const QString& key() const { return at_->key; }
        V& value() const { return at_->value; }
        V& operator*() const { return at_->value; }
        V* operator->() const { return &at_->value; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const Iterator&) const = default;

      private:
        E* at_;
    };
    using iterator = Iterator<Entry, ChannelEntry>;
    using const_iterator = Iterator<const Entry, const ChannelEntry>;

    iterator begin() { return iterator(entries_.data()); }
    iterator end() { return iterator(entries_.data() + entries_.size()); }
    const_iterator begin() const { return cbegin(); }
    const_iterator end() const { return cend(); }
    const_iterator cbegin() const { return const_iterator(entries_.data()); }
    const_iterator cend() const { return const_iterator(entries_.data() + entries_.size()); }
    qsizetype size() const { return entries_.size(); }

    iterator find(QStringView key) { return iterator(entries_.data() + index_of(key)); }
    const_iterator constFind(QStringView key) const {
        return const_iterator(entries_.data() + index_of(key));
    }
    // Inserts or replaces.
    void insert(const QString& key, ChannelEntry value) {
        qsizetype at = index_of(key);
        if (at < entries_.size()) {
            entries_[at].value = std::move(value);
            return;
        }
        at = 0;
        while (at < entries_.size() && entries_[at].key < key) {
            ++at;
        }
        entries_.insert(at, Entry{key, std::move(value)});
    }

  private:
    // The place of the key, or size() when it is not there.
    qsizetype index_of(QStringView key) const {
        qsizetype at = 0;
        while (at < entries_.size() && !same_key(entries_[at].key, key)) {
            ++at;
        }
        return at;
    }
    // Compared in place: every stage asks each well for its FAM and VIC rows.
    static bool same_key(const QString& a, QStringView b) {
        return a.size() == b.size() && std::equal(a.constData(), a.constData() + a.size(), b.data());
    }
    QVarLengthArray<Entry, 2> entries_;
};

struct WellRecord {
    QString SAMPLE; // the sample name of the first stored row of the well
    // One entry per channel text.
    WellChannels channels;

    const ChannelEntry* channel(const QString& text) const {
        auto it = channels.constFind(text);
        return it == channels.cend() ? nullptr : &*it;
    }
    // The FAM entry; every well left after a successful read has one.
    const ChannelEntry& fam() const { return *channel(QStringLiteral("FAM")); }
    const ChannelEntry& vic() const { return *channel(QStringLiteral("VIC")); }
};

using TargetMarks = std::map<QString, QString>;                  // target key -> mark
using TargetCqs = SmallOrderedMap<QString, std::vector<double>>; // target key -> Cq list, first-well order

struct EarlierRows;

struct RunState {
    // Well table: well id as read -> record, in the order the ids first occur in the file.
    OrderedMap<QString, WellRecord> d_res;

    NameSet all_samples_set;
    NameSet fam_targets_set;
    NameSet target_with_epmty_sample_set;

    // sample -> target -> Cq values, one per well, in well order; rebuilt from d_res on demand.
    OrderedMap<QString, TargetCqs> sample_target_cqs_dict;
    // The state of d_res it was built from: while d_res keeps it, it needs no rebuilding.
    MapStamp sample_target_cqs_built_from;

    std::map<QString, TargetMarks, CodePointLess> sample_target_result_dict; // sample -> marks
    std::map<QString, TargetMarks> qc_tagert_result_dict;                    // "PKO"/"NTC" -> marks

    TargetCqs pko_dict;
    OrderedMap<QString, double> sample_o_cpcq_dict;
    OrderedMap<QString, double> pko_target_cpcq_dict;
    OrderedMap<QString, double> pko_target_dmo_dict;

    std::vector<QString> good_targets_list;
    NameSet poor_targets_set;
    std::vector<QString> good_samples_list;

    // What the reader and the load found beside the verdicts (core/notices.h): the data notices in
    // the order they were raised, and, after a load that ended with SUCCESS, the targets that
    // failed the run's controls (or PKO's failure on O that ended the load).
    DataNotices data_notices;
    QcFailures qc_failures;
    // The day the run ended, when the export states it in a form that can be read one way only.
    std::optional<QDate> run_date;

    bool NO_NTC_OCCURRED = false;
    bool NO_REPETITIONS_PKO_OCCURRED = false;
    int LAST_ERROR = NOT_YET_ANALYZED;

    // Remembered between loads; the reset leaves them alone.
    QString load_dir = QStringLiteral("./");
    QString save_dir = QStringLiteral("./");
    QString name_oper;
    QString date_exp;
    // Set by the reader when rows gave a well and channel twice: the reading in which every such
    // well and channel keeps its first row instead of its last, for the load to analyse as well.
    std::shared_ptr<EarlierRows> earlier_rows;
};

// The run state and the reader's record of that reading, the rows read and finished as the file's
// own were.
struct EarlierRows {
    RunState rs;
    StatusRecord read;
};

// The run-state reset: every table emptied, both flags false, LAST_ERROR back to
// NOT_YET_ANALYZED. The remembered folders, operator and date stay.
void reset_run_state(RunState& rs);

} // namespace tamvero
