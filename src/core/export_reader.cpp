#include "core/export_reader.h"

#include "core/reader_notices.h"

#include "core/catalogue.h"
#include "core/file_check.h"
#include "core/notices.h"
#include "core/rdml_reader.h"
#include "core/row_intake.h"
#include "core/run_date.h"
#include "core/text.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <new>
#include <utility>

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
        ++number_;
        ended_ = end < n;
        return true;
    }
    // The number of the line handed out last (from 1), and whether it had a line end.
    qint64 number() const { return number_; }
    bool ended() const { return ended_; }

  private:
    QStringView text_;
    qsizetype pos_ = 0;
    qint64 number_ = 0;
    bool ended_ = false;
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
        ++number_;
        ended_ = end < n;
        return true;
    }
    qint64 number() const { return number_; }
    bool ended() const { return ended_; }

  private:
    QByteArray bytes_;
    ExportEncoding encoding_;
    QString buffer_;
    qsizetype pos_ = 0;
    qint64 number_ = 0;
    bool ended_ = false;
};

// Calls f(index, cell) for every cell of the line; quotation marks are ordinary characters.
template <typename F> void for_each_cell(QStringView line, QChar delimiter, F&& f) {
    qsizetype start = 0;
    for (qsizetype index = 0;; ++index) {
        const qsizetype end = line.indexOf(delimiter, start);
        if (end < 0) {
            f(index, line.sliced(start));
            return;
        }
        f(index, line.sliced(start, end - start));
        start = end + 1;
    }
}

qsizetype cell_count(QStringView line, QChar delimiter) {
    // Data rows are short: a plain walk beats the set-up of a vectorised search.
    const char16_t d = delimiter.unicode();
    const char16_t* data = line.utf16();
    qsizetype cells = 1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        cells += data[i] == d;
    }
    return cells;
}

// The number of cells of a line, and the cells the fields take, in one walk over the line;
// cell_fields gives the fields of each cell index up to the last one a field takes, as bits (a
// position taken over from an earlier candidate line may give two fields one cell). The fields
// are all set only when the line has a cell of that last index.
qsizetype split_row(QStringView line, QChar delimiter, const std::vector<unsigned>& cell_fields,
                    std::array<QStringView, NUM_LOADED_FIELDS>& raw) {
    const char16_t d = delimiter.unicode();
    const char16_t* data = line.utf16();
    const qsizetype n = line.size();
    qsizetype start = 0;
    std::size_t index = 0;
    for (qsizetype i = 0;; ++i) {
        if (i < n && data[i] != d) {
            continue;
        }
        if (index < cell_fields.size()) {
            if (const unsigned fields = cell_fields[index]) {
                for (std::size_t f = 0; f < raw.size(); ++f) {
                    if ((fields >> f) & 1U) {
                        raw[f] = line.sliced(start, i - start);
                    }
                }
            }
        }
        ++index;
        if (i == n) {
            return qsizetype(index);
        }
        start = i + 1;
    }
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

namespace {

// The header line: the number of its cells and the cell index of every field.
struct Header {
    qsizetype cells = -1;
    std::array<qsizetype, FIELD_COUNT> positions{-1, -1, -1, -1, -1};
};

// What the lines held when no header line was found: the candidate line that named the most
// required columns, and the first line that is a header line when split at ";".
struct HeaderMiss {
    qint64 line = 0;
    int named = 0;
    std::array<qsizetype, FIELD_COUNT> positions{-1, -1, -1, -1, -1};
    QStringList unmatched;
    qint64 semicolon_line = 0;
};

int named_fields(const HeaderScan& scan) {
    return static_cast<int>(
        std::count_if(scan.positions.begin(), scan.positions.end(), [](qsizetype p) { return p >= 0; }));
}

// Looks at a line that is no header line for what a refusal of the file could tell.
void note_miss(HeaderMiss& miss, QStringView line, qint64 number, QChar delimiter) {
    if (cell_count(line, delimiter) >= NUM_LOADED_FIELDS) {
        const HeaderScan scan = scan_candidate_line(line, delimiter);
        const int named = named_fields(scan);
        // A line naming one column by chance says nothing; one naming the export kind or most
        // of the columns is the header line the user meant.
        // Of equals the later: a full export's results come after its set-up sections.
        if ((scan.kind != DeviceId::None || named >= 3) && named >= miss.named) {
            miss.line = number;
            miss.named = named;
            miss.positions = scan.positions;
            miss.unmatched.clear();
            for_each_cell(line, delimiter, [&](qsizetype index, QStringView cell) {
                const QString text = trim_unicode(cell);
                if (!text.isEmpty() &&
                    std::find(scan.positions.begin(), scan.positions.end(), index) == scan.positions.end()) {
                    miss.unmatched.push_back(text);
                }
            });
        }
    }
    const QChar semicolon = QLatin1Char(';');
    if (miss.semicolon_line == 0 && delimiter != semicolon &&
        cell_count(line, semicolon) >= NUM_LOADED_FIELDS &&
        named_fields(scan_candidate_line(line, semicolon)) == FIELD_COUNT) {
        miss.semicolon_line = number;
    }
}

// The notices beside the refusal of a file without a header line.
void raise_miss_notices(RunState& rs, const HeaderMiss& miss) {
    if (miss.semicolon_line > 0) {
        rs.data_notices.push_back(semicolon_separated_notice(miss.semicolon_line));
        return;
    }
    if (miss.line > 0) {
        const QStringList names = data_field_names_for_report();
        QStringList missing;
        for (int f = 0; f < FIELD_COUNT; ++f) {
            if (miss.positions[f] < 0) {
                missing.push_back(names[f]);
            }
        }
        rs.data_notices.push_back(header_fields_missing_notice(miss.line, missing, miss.unmatched));
    }
}

// The target texts of the data rows, whatever their channel, for the notice that none is one of
// this kit's. Rows repeat a few texts: a text already kept is found among them by its characters
// and costs nothing more.
struct RowTargets {
    NameSet texts;
    std::vector<QString> seen; // the texts, in the order met
};
constexpr std::size_t MOST_ROW_TARGETS = 64;

void note_row_target(RowTargets& targets, QStringView cell) {
    const QStringView text = trim_cell(cell);
    if (text.isEmpty() || targets.texts.size() >= MOST_ROW_TARGETS ||
        std::any_of(targets.seen.begin(), targets.seen.end(),
                    [&](const QString& t) { return same_text(t, text); })) {
        return;
    }
    targets.seen.push_back(text.toString());
    targets.texts.insert(targets.seen.back());
}

// A refused file whose rows name targets, none of them this kit's: another kit's run. The
// internal control (IPC on VIC) is in every kit of its kind and tells nothing.
void raise_other_kit_notice(RunState& rs, const RowTargets& targets) {
    if (targets.texts.empty() || !rs.fam_targets_set.empty()) {
        return;
    }
    for (const QString& text : targets.texts) {
        const std::optional<QString> target = search_target(text);
        if (target && channel_of_target(*target) == FAM) {
            return;
        }
    }
    rs.data_notices.push_back(
        other_kit_export_notice(QStringList(targets.texts.begin(), targets.texts.end())));
}

// Takes lines until the header line has been found; nothing when the lines end before it (miss
// then says what came closest). The position map is never cleared: a later candidate line
// completes it with the positions that earlier candidate lines set. The run's date is taken from
// the preamble on the way.
template <typename Lines>
std::optional<Header> find_header(Lines& lines, QChar delimiter, HeaderMiss& miss,
                                  std::optional<QDate>& run_date) {
    Header header;
    QStringView line;
    while (lines.next(line)) {
        if (!run_date) {
            run_date = run_end_time_of_line(line, delimiter);
        }
        const qsizetype cells = cell_count(line, delimiter);
        if (cells < NUM_LOADED_FIELDS) {
            note_miss(miss, line, lines.number(), delimiter);
            continue;
        }
        const HeaderScan scan = scan_candidate_line(line, delimiter);
        if (scan.kind == DeviceId::None) {
            note_miss(miss, line, lines.number(), delimiter);
            continue;
        }
        bool complete = true;
        for (int f = 0; f < FIELD_COUNT; ++f) {
            if (scan.positions[f] >= 0) {
                header.positions[f] = scan.positions[f];
            }
            complete = complete && header.positions[f] >= 0;
        }
        if (complete) {
            header.cells = cells;
            return header;
        }
        note_miss(miss, line, lines.number(), delimiter);
    }
    return std::nullopt;
}

template <typename Lines>
std::optional<StatusRecord> read_lines(RunState& rs, Lines& lines, QChar delimiter, const WarningSink& sink) {
    HeaderMiss miss;
    const std::optional<Header> header = find_header(lines, delimiter, miss, rs.run_date);
    if (!header) {
        raise_miss_notices(rs, miss);
        StatusRecord r;
        r.error = NO_ALL_FIELDS_OR_WRONG_FILE_ERROR;
        r.value = data_fields_for_report();
        return r;
    }
    // A position taken over from an earlier, wider candidate line may lie beyond the cells of
    // every data row; the first data row then breaks the read off.
    qsizetype last_position = 0;
    for (qsizetype p : header->positions) {
        last_position = std::max(last_position, p);
    }
    const bool positions_fit = last_position < header->cells;

    // Data rows: every later line with the header's number of cells.
    RowIntake intake;
    RowTargets row_targets;
    std::array<QStringView, FIELD_COUNT> raw;
    QStringView line;
    // Lines skipped since the last data row: inside the data once another data row follows.
    std::vector<qint64> pending_skipped;
    std::vector<qint64> skipped_inside;
    bool seen_data_row = false;
    // The last line when it has no line end and fewer cells than the header line: a cut file.
    std::optional<CutRow> cut_line;
    // The notices go to the run state however the read ends.
    auto raise_notices = [&]() {
        if (!skipped_inside.empty()) {
            rs.data_notices.push_back(skipped_lines_notice(skipped_inside));
        }
        intake.raise_notices(rs);
        if (cut_line) {
            // The well's sample and target as its rows already read name them.
            if (const WellRecord* record = rs.d_res.find(cut_line->well)) {
                cut_line->sample = record->SAMPLE;
                if (const ChannelEntry* fam = record->channel(FAM)) {
                    cut_line->target = fam->target;
                }
            }
            rs.data_notices.push_back(incomplete_last_line_notice(*cut_line));
        }
    };
    // The fields of each cell index up to the last one a field takes, as bits.
    std::vector<unsigned> cell_fields(std::size_t(last_position) + 1, 0U);
    for (int f = 0; f < FIELD_COUNT; ++f) {
        cell_fields[std::size_t(header->positions[f])] |= 1U << f;
    }
    while (lines.next(line)) {
        const qsizetype cells = split_row(line, delimiter, cell_fields, raw);
        if (cells != header->cells) {
            if (!lines.ended() && cells < header->cells) {
                // The cells before the last one the line holds are whole; the last may be cut.
                CutRow cut{lines.number()};
                QString sample;
                QString target;
                for_each_cell(line, delimiter, [&](qsizetype index, QStringView cell) {
                    if (index == header->positions[F_ID]) {
                        cut.well = trim_unicode(cell);
                    }
                    if (index + 1 < cells && index == header->positions[F_SAMPLE]) {
                        sample = trim_unicode(cell);
                    }
                    if (index + 1 < cells && index == header->positions[F_TAR]) {
                        target = trim_unicode(cell);
                    }
                });
                cut.sample = match_ntc(sample) ? SAMPLE_NTC : match_pko(sample) ? SAMPLE_PKO : sample;
                cut.target = search_target(target).value_or(QString());
                cut_line = std::move(cut);
            } else if (seen_data_row && !trim_unicode_view(line).isEmpty()) {
                pending_skipped.push_back(lines.number());
            }
            continue;
        }
        if (!positions_fit) {
            return std::nullopt;
        }
        seen_data_row = true;
        skipped_inside.insert(skipped_inside.end(), pending_skipped.begin(), pending_skipped.end());
        pending_skipped.clear();
        note_row_target(row_targets, raw[F_TAR]);
        if (std::optional<StatusRecord> ended =
                intake.take(rs, RowCells{raw[F_ID], raw[F_DYE], raw[F_SAMPLE], raw[F_TAR], raw[F_CQ]},
                            nullptr, lines.number())) {
            raise_notices();
            return ended;
        }
    }
    raise_notices();
    StatusRecord finished = intake.finish(rs, sink);
    if (finished.error != SUCCESS) {
        raise_other_kit_notice(rs, row_targets);
    }
    return finished;
}

// The line (from 1) on which the byte at offset stands; lines end at LF, CR or CR LF.
qint64 line_of_offset(const QByteArray& bytes, qsizetype offset) {
    qint64 line = 1;
    const char* data = bytes.constData();
    for (qsizetype i = 0; i < offset && i < bytes.size(); ++i) {
        if (data[i] == '\n' || (data[i] == '\r' && (i + 1 >= bytes.size() || data[i + 1] != '\n'))) {
            ++line;
        }
    }
    return line;
}

} // namespace

std::optional<StatusRecord> egfr_csv_reader(RunState& rs, QStringView text, QChar delimiter,
                                            const WarningSink& sink) {
    TextLines lines(text);
    return read_lines(rs, lines, delimiter, sink);
}

std::optional<StatusRecord> read_data_bytes(RunState& rs, const QString& path, QByteArray bytes,
                                            const WarningSink& sink, AmplificationCurves* curves) {
    try {
        if (curves != nullptr) {
            *curves = AmplificationCurves{};
        }
        if (is_rdml_export(path, bytes)) {
            return read_rdml_bytes(rs, bytes, sink, curves);
        }
        const std::optional<ExportEncoding> encoding = export_encoding(bytes);
        if (!encoding) {
            return std::nullopt;
        }
        if (*encoding == ExportEncoding::Windows1251) {
            // A file that is mostly UTF-8 with a stray byte is read as Windows-1251, and every
            // name outside ASCII comes out garbled. A real Windows-1251 text holds few byte
            // pairs that happen to be UTF-8 and many bytes that are not.
            const Utf8Survey survey = survey_utf8(bytes);
            if (survey.multibyte_sequences > survey.invalid_bytes) {
                rs.data_notices.push_back(utf8_read_as_cp1251_notice(
                    survey.first_invalid, line_of_offset(bytes, survey.first_invalid)));
            }
        }
        // The bytes are decoded line by line as the reader walks them.
        ByteLines lines(std::move(bytes), *encoding);
        std::optional<StatusRecord> read = read_lines(rs, lines, delimiter_for_path(path), sink);
        if (*encoding == ExportEncoding::Windows1251) {
            // Names copied in from a UTF-8 source: each reads as another sample.
            std::vector<DoubleReading> doubles;
            for (const QString& name : rs.all_samples_set) {
                if (std::optional<QString> utf8 = utf8_reading_of_cp1251(name)) {
                    doubles.push_back(DoubleReading{name, *utf8});
                }
            }
            name_double_readings(rs.data_notices, doubles);
        }
        return read;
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
