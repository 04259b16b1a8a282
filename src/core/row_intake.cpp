#include "core/row_intake.h"

#include "core/catalogue.h"
#include "core/text.h"

#include <QStringList>

#include <algorithm>
#include <memory>
#include <utility>

namespace tamvero {

namespace {

bool is_ascii(QStringView s) {
    for (QChar c : s) {
        if (c.unicode() >= 0x80) {
            return false;
        }
    }
    return true;
}

// Texts that stand for a missing Cq, compared in upper case. An ASCII text upper-cases letter by
// letter; any other goes through the full mapping.
bool is_empty_cq_text(QStringView cq) {
    if (cq.isEmpty()) {
        return true;
    }
    // A text that starts with a digit keeps it in upper case: it names no missing Cq.
    if (cq[0] >= u'0' && cq[0] <= u'9') {
        return false;
    }
    // A number, the common case, is told by its length when it is not 3 or 12 units long; no
    // upper-case mapping changes the length of an ASCII text.
    if (is_ascii(cq)) {
        if (cq.size() != 3 && cq.size() != 12) {
            return false;
        }
        return cq.compare(QLatin1String("NAN"), Qt::CaseInsensitive) == 0 ||
               cq.compare(QLatin1String("UNDETERMINED"), Qt::CaseInsensitive) == 0 ||
               cq.compare(QLatin1String("N/A"), Qt::CaseInsensitive) == 0;
    }
    const QString u = upper(cq);
    return u == QLatin1String("NAN") || u == QLatin1String("UNDETERMINED") || u == QLatin1String("N/A");
}

// A well id: a row letter A..H and a column 1..9, 01..09, 10, 11 or 12, after upper-casing.
bool is_valid_upper_well_id(QStringView upper_id) {
    const qsizetype n = upper_id.size();
    if (n < 2 || n > 3) {
        return false;
    }
    const char16_t row = upper_id[0].unicode();
    if (row < u'A' || row > u'H') {
        return false;
    }
    const char16_t c1 = upper_id[1].unicode();
    if (n == 2) {
        return c1 >= u'1' && c1 <= u'9';
    }
    const char16_t c2 = upper_id[2].unicode();
    if (c1 == u'0') {
        return c2 >= u'1' && c2 <= u'9';
    }
    return c1 == u'1' && c2 >= u'0' && c2 <= u'2';
}

bool is_valid_well_id(QStringView id) {
    // An ASCII id of two or three characters upper-cases letter by letter in place.
    if (id.size() >= 2 && id.size() <= 3 && is_ascii(id)) {
        char16_t units[3];
        for (qsizetype i = 0; i < id.size(); ++i) {
            const char16_t u = id[i].unicode();
            units[i] = u >= u'a' && u <= u'z' ? char16_t(u - (u'a' - u'A')) : u;
        }
        return is_valid_upper_well_id(QStringView(units, id.size()));
    }
    return is_valid_upper_well_id(upper(id));
}

void report(const WarningSink& sink, const StatusRecord& record) {
    if (sink) {
        sink(record);
    }
}

StatusRecord record_of(int code) {
    StatusRecord r;
    r.error = code;
    return r;
}

QString quoted(const QString& s) {
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// The wells of a 96-well plate, A1 to H12: what a run holds but for a few written otherwise.
constexpr std::size_t WELLS_OF_A_PLATE = 96;

} // namespace

// The required columns as the user knows them, in field order. The т of "Cт" is Cyrillic.
QStringList data_field_names_for_report() {
    return QStringList{
        QStringLiteral("\"Лунка\" (Well)"),
        QStringLiteral("\"Флуорофор\" (Fluorophore/Reporter)"),
        QStringLiteral("\"Имя пробы\" (Sample Name)"),
        QStringLiteral("\"Имя мишени\" (Target Name)"),
        QStringLiteral("\"Cq\"/\"C\u0442\""),
    };
}

QString data_fields_for_report() {
    return data_field_names_for_report().join(QStringLiteral(", "));
}

std::optional<QString> RowIntake::TargetCache::search(QStringView text) {
    // A run names a handful of targets: they are found by their characters before any hashing.
    const std::size_t few = std::min<std::size_t>(keys_.size(), FEW_TEXTS);
    for (std::size_t i = 0; i < few; ++i) {
        if (same_text(keys_[i], text)) {
            return found_[i];
        }
    }
    const auto it = cache_.constFind(text);
    if (it != cache_.cend()) {
        return *it;
    }
    if (keys_.size() >= 256) {
        cache_.clear();
        keys_.clear();
        found_.clear();
    }
    // The hash is keyed by views into texts the cache owns; a QString's characters stay where
    // they are when the QString itself moves.
    keys_.push_back(text.toString());
    std::optional<QString> found = search_target(keys_.back());
    cache_.insert(QStringView(keys_.back()), found);
    if (found_.size() < FEW_TEXTS) {
        found_.push_back(found);
    }
    return found;
}

std::optional<StatusRecord> RowIntake::take(RunState& rs, const RowCells& cells, StoredRow* stored,
                                            qint64 line) {
    const QStringView well_view = trim_cell(cells.well);
    const QStringView dye = trim_cell(cells.dye);
    const QStringView sample_text = trim_cell(cells.sample);
    const QStringView target_text = trim_cell(cells.target);
    const QStringView cq_text = trim_cell(cells.cq);

    // The rows of a well mostly follow one another, and a file that gives its wells again gives
    // them in the same order: the last row's well, then the well that followed it the last time,
    // are compared before anything is looked up.
    qsizetype well_at = -1;
    if (last_well_ >= 0) {
        const qsizetype next = wells_.value(last_well_).next;
        if (same_text(wells_.text(last_well_), well_view)) {
            well_at = last_well_;
        } else if (next >= 0 && same_text(wells_.text(next), well_view)) {
            well_at = next;
        }
    }
    if (well_at < 0) {
        well_at = wells_.find(well_view);
    }
    if (well_at < 0) {
        if (wells_.size() == 0) {
            wells_.reserve(WELLS_OF_A_PLATE);
        }
        well_at = wells_.add(well_view, WellText{is_valid_well_id(well_view), {}, nullptr, 0, -1});
    }
    if (last_well_ >= 0 && last_well_ != well_at) {
        wells_.value(last_well_).next = well_at;
    }
    last_well_ = well_at;
    WellText& well_text = wells_.value(well_at);
    if (!well_text.valid) {
        StatusRecord r = record_of(WRONG_WELL_ID_READ_ERROR);
        r.value = well_view.toString();
        return r;
    }
    qsizetype channel_at = channels_.find(dye);
    if (channel_at < 0) {
        const QString u = upper(dye);
        channel_at = channels_.add(dye, ChannelText{u == FAM ? FAM : u == HEX ? HEX : QString()});
    }
    const QString& channel = channels_.value(channel_at).channel;
    if (channel.isEmpty()) {
        return std::nullopt;
    }
    // A missing Cq is read as the text "255".
    const std::optional<double> cq = parse_cq(is_empty_cq_text(cq_text) ? QStringView(u"255") : cq_text);
    if (!cq) {
        StatusRecord r = record_of(WRONG_CQ_READED_ERROR);
        r.value = well_view.toString();
        return r;
    }
    if (target_text.isEmpty()) {
        StatusRecord r = record_of(TARGET_NAME_EMPTY_ERROR);
        r.value = upper(well_view);
        return r;
    }
    static thread_local TargetCache targets;
    const std::optional<QString> target = targets.search(target_text);
    if (!target) {
        not_our_target_set_.insert(target_text.toString());
        return std::nullopt;
    }
    const auto first_time = [](std::vector<QString>& seen, const QString& key) {
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            return false;
        }
        seen.push_back(key);
        return true;
    };
    if (channel_of_target(*target) != channel && first_time(wrong_channel_seen_, *target)) {
        wrong_target_channel_set_.insert(*target);
    }
    if (channel == FAM && first_time(fam_targets_seen_, *target)) {
        rs.fam_targets_set.insert(*target);
    }
    const QString& well = wells_.text(well_at);
    qsizetype sample_at = last_sample_ >= 0 && same_text(samples_.text(last_sample_), sample_text)
                              ? last_sample_
                              : samples_.find(sample_text);
    if (sample_at < 0) {
        QString sample = sample_text.toString();
        if (!sample.isEmpty()) {
            if (match_ntc(sample)) {
                sample = SAMPLE_NTC;
            } else if (match_pko(sample)) {
                sample = SAMPLE_PKO;
            }
            rs.all_samples_set.insert(sample);
        }
        sample_at = samples_.add(sample_text, SampleText{std::move(sample)});
    }
    last_sample_ = sample_at;
    const QString& sample = samples_.value(sample_at).sample;
    if (sample.isEmpty()) {
        pure_wells_set_.insert(well);
    }
    // A well's record stays where it is until a well is added, which only this finding does: the
    // record found for the well text is kept with it while no well has been added since.
    WellRecord* record = nullptr;
    if (well_text.record != nullptr && well_text.wells_then == wells_added_) {
        record = well_text.record;
        rs.d_res.note_change();
    } else {
        record = rs.d_res.find(well);
    }
    const QString& channel_as_read = channels_.text(channel_at);
    if (!record) {
        if (wells_added_ == 0) {
            rs.d_res.reserve(WELLS_OF_A_PLATE);
        }
        record = &rs.d_res[well];
        record->SAMPLE = sample;
        ++wells_added_;
    } else if (record->SAMPLE != sample) {
        sample_clashes_.push_back(SampleClash{well, channel_as_read, line, record->SAMPLE, sample});
    }
    auto entry = record->channels.find(channel_as_read);
    if (entry != record->channels.end()) {
        repeated_rows_.add(std::size_t(well_at), well, channel_as_read, line);
        std::vector<qsizetype>& kept = well_text.repeated_channels;
        if (std::find(kept.begin(), kept.end(), channel_at) == kept.end()) {
            kept.push_back(channel_at);
            earliest_.push_back(EarliestRow{well_at, channel_at, *entry});
        }
        *entry = ChannelEntry{*target, *cq};
    } else {
        record->channels.insert(channel_as_read, ChannelEntry{*target, *cq});
    }
    well_text.record = record;
    well_text.wells_then = wells_added_;
    if (stored != nullptr) {
        *stored = StoredRow{well, channel_as_read, sample, *target, *cq};
    }
    return std::nullopt;
}

void RowIntake::raise_notices(RunState& rs) {
    if (!repeated_rows_.empty()) {
        rs.data_notices.push_back(repeated_wells_notice(std::move(repeated_rows_)));
    }
    if (!sample_clashes_.empty()) {
        rs.data_notices.push_back(sample_differs_by_channel_notice(sample_clashes_));
    }
}

namespace {

// The QC table and the samples' marks of the wells that stay: every target of a loaded well starts
// as a failure until the stages judge it. Returns the FAM targets of those wells.
NameSet mark_loaded_wells(RunState& rs) {
    for (const QString& control : QC_LIST) {
        TargetMarks& marks = rs.qc_tagert_result_dict[control];
        for (const QString& key : qc_table_columns_ordered_list) {
            marks[key] = QC_NOT_LOADED;
        }
    }

    // The wells of the blank-sample targets go first; the others are walked in place.
    if (!rs.target_with_epmty_sample_set.empty()) {
        for (const QString& id : rs.d_res.keys()) {
            if (rs.target_with_epmty_sample_set.count(rs.d_res.find(id)->fam().target) != 0) {
                rs.d_res.remove(id);
            }
        }
    }
    TargetMarks not_loaded;
    for (const QString& key : rs.fam_targets_set) {
        not_loaded.emplace_hint(not_loaded.end(), key, QC_NOT_LOADED);
    }
    NameSet real_fam_targets;
    std::vector<QString> targets_seen; // the handful of targets already in real_fam_targets
    // The wells of a sample mostly stand together: the last sample's marks are kept at hand.
    const QString* last_sample = nullptr;
    TargetMarks* last_marks = nullptr;
    for (const auto& e : rs.d_res) {
        const WellRecord& well = e.value;
        const QString& target = well.fam().target;
        if (last_sample == nullptr || *last_sample != well.SAMPLE) {
            auto entry = rs.sample_target_result_dict.find(well.SAMPLE);
            if (entry == rs.sample_target_result_dict.end()) {
                entry = rs.sample_target_result_dict.emplace(well.SAMPLE, not_loaded).first;
            }
            last_sample = &well.SAMPLE;
            last_marks = &entry->second;
        }
        (*last_marks)[target] = QC_FAILURE;
        if (std::find(targets_seen.begin(), targets_seen.end(), target) == targets_seen.end()) {
            targets_seen.push_back(target);
            real_fam_targets.insert(target);
        }
        if (is_control_sample(well.SAMPLE)) {
            rs.qc_tagert_result_dict[well.SAMPLE][target] = QC_FAILURE;
        }
    }
    return real_fam_targets;
}

} // namespace

std::optional<StatusRecord> RowIntake::target_refusal() const {
    if (!not_our_target_set_.empty()) {
        // Each text in double quotation marks, joined by "," with no space, in code-point order.
        qsizetype length = 0;
        for (const QString& t : not_our_target_set_) {
            length += t.size() + 3;
        }
        StatusRecord r = record_of(WRONG_TARGET_FOUND_ERROR);
        r.targets.reserve(length);
        for (const QString& t : not_our_target_set_) {
            if (!r.targets.isEmpty()) {
                r.targets += QLatin1Char(',');
            }
            r.targets += QLatin1Char('"');
            r.targets += t;
            r.targets += QLatin1Char('"');
        }
        return r;
    }
    if (!wrong_target_channel_set_.empty()) {
        QStringList names;
        for (const QString& key : wrong_target_channel_set_) {
            names.push_back(quoted(upper(targets_names_for_report(key))));
        }
        StatusRecord r = record_of(WRONG_CHANNEL_FOR_TARGET_FOUND_ERROR);
        r.targets = names.join(QStringLiteral(", "));
        return r;
    }
    return std::nullopt;
}

StatusRecord RowIntake::finish(RunState& rs, const WarningSink& sink) {
    if (!earliest_.empty()) {
        // The rows differ only where later rows replaced earlier ones; the notices tell the
        // stages nothing and stay with the reading the user sees.
        DataNotices notices = std::move(rs.data_notices);
        auto earlier = std::make_shared<EarlierRows>(EarlierRows{rs, {}});
        rs.data_notices = std::move(notices);
        for (const EarliestRow& row : earliest_) {
            *earlier->rs.d_res.find(wells_.text(row.well))->channels.find(channels_.text(row.channel)) =
                row.entry;
        }
        earlier->read = finish_rows(earlier->rs, {});
        rs.earlier_rows = std::move(earlier);
    }
    return finish_rows(rs, sink);
}

StatusRecord RowIntake::finish_rows(RunState& rs, const WarningSink& sink) const {
    if (std::optional<StatusRecord> refusal = target_refusal()) {
        return *refusal;
    }

    // A well without its FAM or VIC row cannot be judged. A well with a row without a sample name
    // takes its FAM target down with it.
    std::vector<QString> blank_wells;
    const auto remove_blank_wells = [&] {
        for (const QString& id : blank_wells) {
            rs.d_res.remove(id);
        }
    };
    for (const auto& e : rs.d_res) {
        const WellRecord& well = e.value;
        if (!well.channel(FAM) || !well.channel(HEX)) {
            remove_blank_wells();
            StatusRecord r = record_of(NO_CHANNEL_FOUND_ERROR);
            r.value = e.key;
            return r;
        }
        // Ids are compared as read, in whatever letter case: a well read as "a1" whose rows lack a
        // sample name is as blank as one read as "A1".
        if (!pure_wells_set_.empty() && pure_wells_set_.count(e.key) != 0) {
            rs.target_with_epmty_sample_set.insert(well.fam().target);
            blank_wells.push_back(e.key);
        }
    }
    remove_blank_wells();

    const NameSet real_fam_targets = mark_loaded_wells(rs);

    const bool has_o = real_fam_targets.count(TARGET_O) != 0;
    const bool too_few = real_fam_targets.size() < 2;

    if (!rs.target_with_epmty_sample_set.empty()) {
        QStringList names;
        for (const QString& key : get_targets_in_etalon_order(rs.target_with_epmty_sample_set)) {
            names.push_back(quoted(targets_names_for_report(key)));
        }
        StatusRecord r = record_of(SAMPLE_NAME_EMPTY_ERROR);
        r.targets = names.join(QStringLiteral(", "));
        report(sink, r);
        if (rs.target_with_epmty_sample_set.count(TARGET_O) != 0 || too_few) {
            return record_of(QC_COMMON_ERROR);
        }
    }

    bool critical_error_occured = false;
    if (too_few || !has_o) {
        StatusRecord r = record_of(TOO_FEW_TARGETS_LOADED_ERROR);
        // The O of these texts is the Latin letter.
        if (!has_o && too_few) {
            r.values = QStringLiteral("O и/или по анализируемому участку ДНК");
        } else if (!has_o) {
            r.values = TARGET_O;
        } else {
            r.values = QStringLiteral("по анализируемому участку ДНК");
        }
        report(sink, r);
        critical_error_occured = true;
    }

    const TargetMarks& ntc_marks = rs.qc_tagert_result_dict[SAMPLE_NTC];
    for (const QString& target : real_fam_targets) {
        const auto mark = ntc_marks.find(target);
        if (mark != ntc_marks.end() && mark->second == QC_NOT_LOADED) {
            rs.NO_NTC_OCCURRED = true;
            report(sink, record_of(NO_NTC_FOUND_ERROR));
            break;
        }
    }

    if (rs.all_samples_set.count(SAMPLE_PKO) == 0) {
        critical_error_occured = true;
        StatusRecord r = record_of(NO_NTC_PKO_FOUND_ERROR);
        r.samples = quoted(SAMPLE_PKO);
        report(sink, r);
    }

    if (critical_error_occured) {
        return record_of(QC_COMMON_ERROR);
    }

    for (const QString& key : rs.target_with_epmty_sample_set) {
        rs.poor_targets_set.insert(key);
    }
    return record_of(SUCCESS);
}

} // namespace tamvero
