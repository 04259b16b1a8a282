#include "core/export_reader.h"

#include "core/catalogue.h"
#include "core/text.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <array>
#include <new>
#include <utility>
#include <vector>

namespace tamvero {

namespace {

// The five fields of a data row, in the order of their labels.
enum Field { F_ID = 0, F_DYE = 1, F_SAMPLE = 2, F_TAR = 3, F_CQ = 4 };
constexpr int FIELD_COUNT = NUM_LOADED_FIELDS;

// data_fields_dict: normalised column names -> field. The four Cq names all begin with the
// Latin C; the second letters are Latin q, Cyrillic Т (from т), Cyrillic С and Latin Ñ.
const std::array<std::pair<QString, Field>, 15>& data_fields_dict() {
    static const std::array<std::pair<QString, Field>, 15> dict = {{
        {QStringLiteral("WELL"), F_ID},
        {QStringLiteral("ЛУНКА"), F_ID},
        {QStringLiteral("FLUOR"), F_DYE},
        {QStringLiteral("REPORTER"), F_DYE},
        {QStringLiteral("ФЛУОР"), F_DYE},
        {QStringLiteral("SAMPLENAME"), F_SAMPLE},
        {QStringLiteral("SAMPLE"), F_SAMPLE},
        {QStringLiteral("ПРОБА"), F_SAMPLE},
        {QStringLiteral("TARGETNAME"), F_TAR},
        {QStringLiteral("TARGET"), F_TAR},
        {QStringLiteral("МИШЕНЬ"), F_TAR},
        {QStringLiteral("CQ"), F_CQ},
        {QStringLiteral("C\u0422"), F_CQ}, // C + Cyrillic Т
        {QStringLiteral("C\u0421"), F_CQ}, // C + Cyrillic С
        {QStringLiteral("C\u00D1"), F_CQ}, // C + Ñ
    }};
    return dict;
}

int field_of(const QString& normalised) {
    for (const auto& [name, field] : data_fields_dict()) {
        if (name == normalised) {
            return field;
        }
    }
    return -1;
}

// The required columns as the user knows them, in field order. The т of "Cт" is Cyrillic.
QString data_fields_for_report() {
    return QStringList{
        QStringLiteral("\"Лунка\" (Well)"),
        QStringLiteral("\"Флуорофор\" (Fluorophore/Reporter)"),
        QStringLiteral("\"Имя пробы\" (Sample Name)"),
        QStringLiteral("\"Имя мишени\" (Target Name)"),
        QStringLiteral("\"Cq\"/\"C\u0442\""),
    }
        .join(QStringLiteral(", "));
}

// Texts that stand for a missing Cq, compared in upper case.
bool is_empty_cq_text(QStringView cq) {
    if (cq.isEmpty()) {
        return true;
    }
    const QString u = upper(cq);
    return u == QLatin1String("NAN") || u == QLatin1String("UNDETERMINED") || u == QLatin1String("N/A");
}

// A well id: a row letter A..H and a column 1..9, 01..09, 10, 11 or 12, after upper-casing.
bool is_valid_well_id(const QString& upper_id) {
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

// Line ends: LF, CR or CR LF, and no other character. The line end belongs to no line, and a
// text that ends with a line end has no empty last line. Both line sources below hand out each
// line as a view that stays valid only until the next call.
template <typename Unit> qsizetype line_end(const Unit* data, qsizetype from, qsizetype n) {
    while (from < n && data[from] != Unit('\n') && data[from] != Unit('\r')) {
        ++from;
    }
    return from;
}

template <typename Unit> qsizetype next_line_start(const Unit* data, qsizetype end, qsizetype n) {
    if (end + 1 < n && data[end] == Unit('\r') && data[end + 1] == Unit('\n')) {
        return end + 2;
    }
    return end + 1;
}

// The lines of a decoded text.
class TextLines {
  public:
    explicit TextLines(QStringView text) : text_(text) {}

    bool next(QStringView& line) {
        const qsizetype n = text_.size();
        if (pos_ >= n) {
            return false;
        }
        const char16_t* data = text_.utf16();
        const qsizetype end = line_end(data, pos_, n);
        line = text_.sliced(pos_, end - pos_);
        pos_ = next_line_start(data, end, n);
        return true;
    }

  private:
    QStringView text_;
    qsizetype pos_ = 0;
};

// The lines of a file's bytes, decoded one line at a time, so that the file is never held twice.
// LF and CR are single bytes that never occur inside a character of either encoding. The bytes
// are let go as soon as the last line has been handed out.
class ByteLines {
  public:
    ByteLines(QByteArray bytes, ExportEncoding encoding) : bytes_(std::move(bytes)), encoding_(encoding) {}

    bool next(QStringView& line) {
        const qsizetype n = bytes_.size();
        if (pos_ >= n) {
            bytes_ = QByteArray();
            buffer_ = QString();
            return false;
        }
        const char* data = bytes_.constData();
        const qsizetype end = line_end(data, pos_, n);
        decode_as(QByteArrayView(bytes_).sliced(pos_, end - pos_), encoding_, buffer_);
        line = buffer_;
        pos_ = next_line_start(data, end, n);
        return true;
    }

  private:
    QByteArray bytes_;
    ExportEncoding encoding_;
    QString buffer_;
    qsizetype pos_ = 0;
};

// Calls f(index, cell) for every cell of the line; quotation marks are ordinary characters.
template <typename F> void for_each_cell(QStringView line, QChar delimiter, F&& f) {
    const char16_t d = delimiter.unicode();
    const char16_t* data = line.utf16();
    const qsizetype n = line.size();
    qsizetype start = 0;
    qsizetype index = 0;
    for (qsizetype i = 0; i <= n; ++i) {
        if (i == n || data[i] == d) {
            f(index, line.sliced(start, i - start));
            ++index;
            start = i + 1;
        }
    }
}

qsizetype cell_count(QStringView line, QChar delimiter) {
    return line.count(delimiter) + 1;
}

// What one candidate line tells: the export kind it names and the fields its cells name.
struct HeaderScan {
    DeviceId kind = DeviceId::None;
    std::array<qsizetype, FIELD_COUNT> positions{-1, -1, -1, -1, -1};
};

HeaderScan scan_candidate_line(QStringView line, QChar delimiter) {
    HeaderScan scan;
    bool reporter = false;
    bool fluor = false;
    bool lunka = false;
    const QString lunka_name = QStringLiteral("ЛУНКА");
    for_each_cell(line, delimiter, [&](qsizetype index, QStringView cell) {
        const QString name = normalise_cell(cell);
        if (name == QLatin1String("REPORTER")) {
            reporter = true;
        } else if (name == QLatin1String("FLUOR")) {
            fluor = true;
        } else if (name == lunka_name) {
            lunka = true;
        }
        const int field = field_of(name);
        if (field >= 0) {
            scan.positions[static_cast<std::size_t>(field)] = index; // a later cell wins
        }
    });
    if (reporter) {
        scan.kind = DeviceId::ABI_7500;
    } else if (fluor) {
        scan.kind = DeviceId::CFX_96;
    } else if (lunka) {
        scan.kind = DeviceId::CFX_96_RUS;
    }
    return scan;
}

// search_target for the rows of one read. Exports repeat a handful of target texts on every
// row; the answers for the texts met last are kept, and the cache is dropped when it grows, so
// a file of ever new texts costs no memory here.
class TargetCache {
  public:
    std::optional<QString> search(QStringView text) {
        const auto it = cache_.constFind(text);
        if (it != cache_.cend()) {
            return *it;
        }
        if (keys_.size() >= 256) {
            cache_.clear();
            keys_.clear();
        }
        // The hash is keyed by views into texts the cache owns; a QString's characters stay where
        // they are when the QString itself moves.
        keys_.push_back(text.toString());
        std::optional<QString> found = search_target(keys_.back());
        cache_.insert(QStringView(keys_.back()), found);
        return found;
    }

  private:
    std::vector<QString> keys_;
    QHash<QStringView, std::optional<QString>> cache_;
};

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

} // namespace

QChar delimiter_for_path(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QStringView name = QStringView(path).sliced(slash + 1);
    // Leading dots belong to the name, not to an extension (".txt" alone has none).
    qsizetype first = 0;
    while (first < name.size() && name[first] == QLatin1Char('.')) {
        ++first;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < first) {
        return QLatin1Char(',');
    }
    const QStringView ext = name.sliced(dot);
    if (ext.compare(QLatin1String(".txt"), Qt::CaseInsensitive) == 0) {
        return QLatin1Char('\t');
    }
    return QLatin1Char(',');
}

DeviceId export_kind_of_line(QStringView line, QChar delimiter) {
    if (cell_count(line, delimiter) < NUM_LOADED_FIELDS) {
        return DeviceId::None;
    }
    return scan_candidate_line(line, delimiter).kind;
}

std::optional<QString> search_target(const QString& text) {
    QString swapped = text;
    for (QChar& c : swapped) {
        c = repl(c);
    }
    QString rest = normalise_cell(swapped);
    rest.replace(QLatin1String("EGFR"), QString());
    if (match_o(rest)) {
        return TARGET_O;
    }
    // Length in code points.
    if (QStringView(rest).toUcs4().size() < 3) {
        return std::nullopt;
    }
    std::optional<QString> found;
    for (const auto& entry : research_targets_channel_dict) {
        if (entry.first.contains(rest)) {
            if (found) {
                return std::nullopt; // names several targets
            }
            found = entry.first;
        }
    }
    return found;
}

namespace {

template <typename Lines>
std::optional<StatusRecord> read_lines(RunState& rs, Lines& lines, QChar delimiter, const WarningSink& sink) {
    QStringView line;

    // Header detection. The position map is never cleared: a later candidate line completes it
    // with the positions that earlier candidate lines set.
    std::array<qsizetype, FIELD_COUNT> data_fields_position_dict{-1, -1, -1, -1, -1};
    qsizetype HOW_MUCH_FIELDS = -1;
    while (lines.next(line)) {
        const qsizetype cells = cell_count(line, delimiter);
        if (cells < NUM_LOADED_FIELDS) {
            continue;
        }
        const HeaderScan scan = scan_candidate_line(line, delimiter);
        if (scan.kind == DeviceId::None) {
            continue;
        }
        bool complete = true;
        for (int f = 0; f < FIELD_COUNT; ++f) {
            if (scan.positions[f] >= 0) {
                data_fields_position_dict[f] = scan.positions[f];
            }
            complete = complete && data_fields_position_dict[f] >= 0;
        }
        if (complete) {
            HOW_MUCH_FIELDS = cells;
            break;
        }
    }
    if (HOW_MUCH_FIELDS < 0) {
        StatusRecord r = record_of(NO_ALL_FIELDS_OR_WRONG_FILE_ERROR);
        r.value = data_fields_for_report();
        return r;
    }
    // A position taken over from an earlier, wider candidate line may lie beyond the cells of
    // every data row; the first data row then breaks the read off.
    qsizetype last_position = 0;
    for (qsizetype p : data_fields_position_dict) {
        last_position = std::max(last_position, p);
    }
    const bool positions_fit = last_position < HOW_MUCH_FIELDS;

    // Working sets of this read.
    NameSet pure_wells_set;
    NameSet not_our_target_set;
    NameSet wrong_target_channel_set;
    TargetCache targets;

    // Data rows.
    std::array<QStringView, FIELD_COUNT> raw;
    while (lines.next(line)) {
        if (cell_count(line, delimiter) != HOW_MUCH_FIELDS) {
            continue;
        }
        if (!positions_fit) {
            return std::nullopt;
        }
        for_each_cell(line, delimiter, [&](qsizetype index, QStringView cell) {
            for (int f = 0; f < FIELD_COUNT; ++f) {
                if (data_fields_position_dict[f] == index) {
                    raw[f] = cell;
                }
            }
        });
        const QStringView well_view = trim_unicode_view(raw[F_ID]);
        const QStringView dye = trim_unicode_view(raw[F_DYE]);
        const QStringView sample_text = trim_unicode_view(raw[F_SAMPLE]);
        const QStringView target_text = trim_unicode_view(raw[F_TAR]);
        const QStringView cq_text = trim_unicode_view(raw[F_CQ]);

        const QString well_upper = upper(well_view);
        if (!is_valid_well_id(well_upper)) {
            StatusRecord r = record_of(WRONG_WELL_ID_READ_ERROR);
            r.value = well_view.toString();
            return r;
        }
        const QString channel = upper(dye);
        if (channel != FAM && channel != HEX) {
            continue;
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
            r.value = well_upper;
            return r;
        }
        const std::optional<QString> target = targets.search(target_text);
        if (!target) {
            not_our_target_set.insert(target_text.toString());
            continue;
        }
        if (channel_of_target(*target) != channel) {
            wrong_target_channel_set.insert(*target);
        }
        if (channel == FAM) {
            rs.fam_targets_set.insert(*target);
        }
        const QString well = well_view.toString();
        QString sample = sample_text.toString();
        if (sample.isEmpty()) {
            pure_wells_set.insert(well);
        } else {
            if (match_ntc(sample)) {
                sample = SAMPLE_NTC;
            } else if (match_pko(sample)) {
                sample = SAMPLE_PKO;
            }
            rs.all_samples_set.insert(sample);
        }
        WellRecord* record = rs.d_res.find(well);
        if (!record) {
            record = &rs.d_res[well];
            record->SAMPLE = sample;
        }
        record->channels.insert(dye.toString(), ChannelEntry{*target, *cq});
    }

    // Checks after the last line.
    if (!not_our_target_set.empty()) {
        // Each text in double quotation marks, joined by "," with no space, in code-point order.
        qsizetype length = 0;
        for (const QString& t : not_our_target_set) {
            length += t.size() + 3;
        }
        StatusRecord r = record_of(WRONG_TARGET_FOUND_ERROR);
        r.targets.reserve(length);
        for (const QString& t : not_our_target_set) {
            if (!r.targets.isEmpty()) {
                r.targets += QLatin1Char(',');
            }
            r.targets += QLatin1Char('"');
            r.targets += t;
            r.targets += QLatin1Char('"');
        }
        return r;
    }
    if (!wrong_target_channel_set.empty()) {
        QStringList names;
        for (const QString& key : wrong_target_channel_set) {
            names.push_back(quoted(upper(targets_names_for_report(key))));
        }
        StatusRecord r = record_of(WRONG_CHANNEL_FOR_TARGET_FOUND_ERROR);
        r.targets = names.join(QStringLiteral(", "));
        return r;
    }

    // A well without its FAM or VIC row cannot be judged. A well with a row without a sample name
    // takes its FAM target down with it.
    for (const QString& id : rs.d_res.keys()) {
        const WellRecord& well = *rs.d_res.find(id);
        if (!well.channel(FAM) || !well.channel(HEX)) {
            StatusRecord r = record_of(NO_CHANNEL_FOUND_ERROR);
            r.value = id;
            return r;
        }
        // Ids are compared as read, in whatever letter case: a well read as "a1" whose rows lack a
        // sample name is as blank as one read as "A1".
        if (pure_wells_set.count(id) != 0) {
            rs.target_with_epmty_sample_set.insert(well.fam().target);
            rs.d_res.remove(id);
        }
    }

    for (const QString& control : QC_LIST) {
        TargetMarks& marks = rs.qc_tagert_result_dict[control];
        for (const QString& key : qc_table_columns_ordered_list) {
            marks[key] = QC_NOT_LOADED;
        }
    }

    NameSet real_fam_targets;
    for (const QString& id : rs.d_res.keys()) {
        const WellRecord& well = *rs.d_res.find(id);
        const QString target = well.fam().target;
        if (rs.target_with_epmty_sample_set.count(target) != 0) {
            rs.d_res.remove(id);
            continue;
        }
        auto entry = rs.sample_target_result_dict.find(well.SAMPLE);
        if (entry == rs.sample_target_result_dict.end()) {
            TargetMarks marks;
            for (const QString& key : rs.fam_targets_set) {
                marks[key] = QC_NOT_LOADED;
            }
            entry = rs.sample_target_result_dict.emplace(well.SAMPLE, std::move(marks)).first;
        }
        entry->second[target] = QC_FAILURE;
        real_fam_targets.insert(target);
        if (is_control_sample(well.SAMPLE)) {
            rs.qc_tagert_result_dict[well.SAMPLE][target] = QC_FAILURE;
        }
    }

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

} // namespace

std::optional<StatusRecord> egfr_csv_reader(RunState& rs, QStringView text, QChar delimiter,
                                            const WarningSink& sink) {
    TextLines lines(text);
    return read_lines(rs, lines, delimiter, sink);
}

std::optional<QByteArray> read_whole_file(const QString& path) {
    try {
        // Only a regular file is read: opening a named pipe waits for a writer that may never
        // come, and a device such as /dev/zero never ends.
        if (!QFileInfo(path).isFile()) {
            return std::nullopt;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            return std::nullopt;
        }
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<StatusRecord> read_data_bytes(RunState& rs, const QString& path, QByteArray bytes,
                                            const WarningSink& sink) {
    try {
        const std::optional<ExportEncoding> encoding = export_encoding(bytes);
        if (!encoding) {
            return std::nullopt;
        }
        // The bytes are decoded line by line as the reader walks them.
        ByteLines lines(std::move(bytes), *encoding);
        return read_lines(rs, lines, delimiter_for_path(path), sink);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<StatusRecord> read_data_file(RunState& rs, const QString& path, const WarningSink& sink) {
    std::optional<QByteArray> bytes = read_whole_file(path);
    if (!bytes) {
        return std::nullopt;
    }
    return read_data_bytes(rs, path, std::move(*bytes), sink);
}

} // namespace tamvero
