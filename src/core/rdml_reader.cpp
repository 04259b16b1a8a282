#include "core/rdml_reader.h"

#include "core/notices.h"
#include "core/row_intake.h"
#include "core/run_date.h"
#include "core/text.h"
#include "core/zip_reader.h"

#include <QBuffer>
#include <QHash>
#include <QIODevice>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <climits>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace tamvero {

namespace {

const QString RDML_NAMESPACE = QStringLiteral("http://www.rdml.org");

bool name_ends_with(const QString& path, QLatin1String ending) {
    return path.endsWith(ending, Qt::CaseInsensitive);
}

bool looks_like_zip(const QByteArray& bytes) {
    return bytes.startsWith("PK");
}

// Whether the root element of the document is named rdml (in any namespace). A document type
// ends the look at once: its name stands for the root, and nothing it declares is expanded.
bool root_is_rdml(QXmlStreamReader& x) {
    while (!x.atEnd()) {
        switch (x.readNext()) {
        case QXmlStreamReader::DTD:
            return x.dtdName() == QLatin1String("rdml");
        case QXmlStreamReader::StartElement:
            return x.name() == QLatin1String("rdml");
        case QXmlStreamReader::Invalid:
            return false;
        default:
            break;
        }
    }
    return false;
}

bool has_rdml_root(const QByteArray& xml) {
    QXmlStreamReader x(xml);
    return root_is_rdml(x);
}

// Follows the bytes of an XML document just closely enough to tell where each piece that the XML
// reader holds whole begins and ends: a text, a tag, a comment, a CDATA section, a processing
// instruction. A declaration (a document type) is never read, so it runs to the end.
class PieceMeter {
  public:
    // Takes the next bytes; false once a piece is longer than the limit.
    bool take(const char* data, qint64 n) {
        for (qint64 i = 0; i < n; ++i) {
            const char c = data[i];
            if (state_ == State::Text && c == '<') {
                state_ = State::Open; // a new piece
                length_ = 1;
                continue;
            }
            if (++length_ > RDML_MAX_PIECE_BYTES) {
                return false;
            }
            step(c);
        }
        return true;
    }

  private:
    enum class State { Text, Open, Bang, Comment, Cdata, Instruction, Tag, Declaration };

    void step(char c) {
        switch (state_) {
        case State::Text:
            break;
        case State::Open:
            if (c == '!') {
                state_ = State::Bang;
                opening_.clear();
            } else if (c == '?') {
                state_ = State::Instruction;
                closing_ = 0;
            } else {
                state_ = State::Tag;
                quote_ = 0;
                step(c);
            }
            break;
        case State::Bang: {
            static const QByteArray comment("--");
            static const QByteArray cdata("[CDATA[");
            opening_ += c;
            closing_ = 0;
            if (opening_ == comment) {
                state_ = State::Comment;
            } else if (opening_ == cdata) {
                state_ = State::Cdata;
            } else if (!comment.startsWith(opening_) && !cdata.startsWith(opening_)) {
                state_ = State::Declaration;
            }
            break;
        }
        case State::Comment:
            end_after(c, '-', 2);
            break;
        case State::Cdata:
            end_after(c, ']', 2);
            break;
        case State::Instruction:
            end_after(c, '?', 1);
            break;
        case State::Tag:
            if (quote_ != 0) {
                quote_ = c == quote_ ? 0 : quote_;
            } else if (c == '"' || c == '\'') {
                quote_ = c;
            } else if (c == '>') {
                end_piece();
            }
            break;
        case State::Declaration:
            break;
        }
    }

    // Ends the piece at a '>' right after `count` or more of `mark` ("-->", "]]>", "?>").
    void end_after(char c, char mark, int count) {
        if (c == mark) {
            ++closing_;
            return;
        }
        if (c == '>' && closing_ >= count) {
            end_piece();
        }
        closing_ = 0;
    }

    void end_piece() {
        state_ = State::Text;
        length_ = 0;
    }

    State state_ = State::Text;
    qint64 length_ = 0;  // bytes of the current piece so far
    QByteArray opening_; // what follows "<!" while it is not yet known what it opens
    char quote_ = 0;     // the quote of an open attribute value
    int closing_ = 0;    // how many of the closing marks were just seen
};

// The bytes of one XML document on their way from their source to the XML reader: at most limit
// bytes are passed on, and each piece is metered until metering stops. A source that fails, or
// holds more, fails the device.
class DocumentDevice : public QIODevice {
  public:
    DocumentDevice(QIODevice& source, qint64 limit) : source_(source), limit_(limit) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    bool atEnd() const override { return ended_ || failed_; }

    qint64 total() const { return total_; }

    // Reads the rest unmetered; false when the device has failed.
    bool drain() {
        metered_ = false;
        std::array<char, 1 << 16> buffer{};
        while (!atEnd()) {
            readData(buffer.data(), qint64(buffer.size()));
        }
        return !failed_;
    }

  protected:
    qint64 readData(char* data, qint64 max) override {
        if (failed_ || ended_) {
            return failed_ ? -1 : 0;
        }
        const qint64 n = source_.read(data, max);
        if (n == 0) {
            ended_ = true;
            return 0;
        }
        total_ += std::max<qint64>(n, 0);
        if (n < 0 || total_ > limit_ || (metered_ && !meter_.take(data, n))) {
            failed_ = true;
            return -1;
        }
        return n;
    }

    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QIODevice& source_;
    qint64 limit_;
    qint64 total_ = 0;
    PieceMeter meter_;
    bool metered_ = true;
    bool ended_ = false;
    bool failed_ = false;
};

// Where the RDML document of a file is: the file itself, or one member of the zip (its entry in
// the central directory, so that the member is opened again at once, without a walk over the
// entries before it).
struct DocumentPlace {
    bool zipped = false;
    ZipEntry entry;
};

// One pass over the document, inflated as it is read when it is a zip member.
class DocumentPass {
  public:
    // False when the member cannot be opened.
    bool open(const QByteArray& bytes, const DocumentPlace& place) {
        if (!place.zipped) {
            buffer_.setData(bytes);
            if (!buffer_.open(QIODevice::ReadOnly)) {
                return false;
            }
            device_ = std::make_unique<DocumentDevice>(buffer_, qint64(bytes.size()));
            return true;
        }
        member_ = std::make_unique<ZipMemberDevice>(bytes, place.entry);
        if (!member_->valid()) {
            return false;
        }
        device_ = std::make_unique<DocumentDevice>(*member_, qint64(place.entry.size));
        return true;
    }

    QIODevice& device() { return *device_; }

    // Reads what the XML reader left and tells whether the whole document came through intact:
    // no more and no fewer bytes than the member declares, and its checksum holds.
    bool finish() {
        if (!device_->drain()) {
            return false;
        }
        return !member_ || member_->intact();
    }

  private:
    QBuffer buffer_;
    std::unique_ptr<ZipMemberDevice> member_;
    std::unique_ptr<DocumentDevice> device_;
};

// Whether a member may be inflated at all: its declared sizes within the limits.
bool within_limits(const ZipEntry& entry, qsizetype zip_size) {
    const quint64 size = entry.size;
    if (size > quint64(RDML_MAX_MEMBER_BYTES)) {
        return false;
    }
    // A member cannot be larger on disk than the zip that holds it: sizes that say so are lies,
    // and with them the ratio below would mean nothing.
    if (entry.compressed_size > quint64(zip_size)) {
        return false;
    }
    return size == 0 || (entry.compressed_size != 0 &&
                         size / entry.compressed_size <= quint64(RDML_MAX_COMPRESSION_RATIO) &&
                         (size / entry.compressed_size != quint64(RDML_MAX_COMPRESSION_RATIO) ||
                          size % entry.compressed_size == 0));
}

// Whether an XML member other than rdml_data.xml has an rdml root; nothing when it breaks the
// limits or does not inflate cleanly.
std::optional<bool> member_is_rdml(const QByteArray& bytes, const ZipEntry& entry) {
    if (!within_limits(entry, bytes.size())) {
        return std::nullopt;
    }
    DocumentPass pass;
    if (!pass.open(bytes, DocumentPlace{true, entry})) {
        return std::nullopt;
    }
    bool rdml = false;
    {
        QXmlStreamReader x(&pass.device());
        rdml = root_is_rdml(x);
    }
    if (!pass.finish()) {
        return std::nullopt;
    }
    return rdml;
}

// The zip member that holds the RDML document: rdml_data.xml, else the one XML member whose root
// is rdml. One walk over the central directory; a zip of more than RDML_MAX_ZIP_MEMBERS entries is
// refused by their count, with a notice that says so.
std::optional<DocumentPlace> place_in_zip(RunState& rs, const QByteArray& bytes) {
    const std::optional<ZipDirectory> zip = ZipDirectory::find(bytes);
    if (!zip) {
        return std::nullopt;
    }
    if (zip->declared_entries() > quint64(RDML_MAX_ZIP_MEMBERS)) {
        const qint64 entries = qint64(std::min<quint64>(zip->declared_entries(), quint64(INT_MAX)));
        rs.data_notices.push_back(too_many_zip_members_notice(entries, RDML_MAX_ZIP_MEMBERS));
        return std::nullopt;
    }
    const std::optional<std::vector<ZipEntry>> entries = zip->entries();
    if (!entries) {
        return std::nullopt;
    }
    std::vector<const ZipEntry*> xml_members;
    for (const ZipEntry& entry : *entries) {
        if (entry.name == QLatin1String("rdml_data.xml")) {
            if (!within_limits(entry, bytes.size())) {
                return std::nullopt;
            }
            return DocumentPlace{true, entry};
        }
        if (name_ends_with(entry.name, QLatin1String(".xml"))) {
            xml_members.push_back(&entry);
        }
    }
    std::optional<DocumentPlace> found;
    for (const ZipEntry* entry : xml_members) {
        const std::optional<bool> rdml = member_is_rdml(bytes, *entry);
        if (!rdml) {
            return std::nullopt;
        }
        if (*rdml) {
            if (found) {
                return std::nullopt; // which of them is the run cannot be told
            }
            found = DocumentPlace{true, *entry};
        }
    }
    return found;
}

std::optional<DocumentPlace> place_document(RunState& rs, const QByteArray& bytes) {
    if (!looks_like_zip(bytes)) {
        return DocumentPlace{};
    }
    return place_in_zip(rs, bytes);
}

// The elements the reader looks at, by local name in the RDML namespace; Other for the rest and
// for every element of another namespace.
enum class Tag {
    Other,
    Rdml,
    Target,
    DyeId,
    Experiment,
    Run,
    RunDate,
    PcrFormat,
    Rows,
    Columns,
    RowLabel,
    ColumnLabel,
    React,
    Sample,
    Data,
    Tar,
    Cq,
    Excl,
    Adp,
    Cyc,
    Fluor,
};

Tag tag_of(const QXmlStreamReader& x) {
    if (x.namespaceUri() != RDML_NAMESPACE) {
        return Tag::Other;
    }
    static const std::array<std::pair<QLatin1String, Tag>, 20> names = {{
        {QLatin1String("rdml"), Tag::Rdml},
        {QLatin1String("target"), Tag::Target},
        {QLatin1String("dyeId"), Tag::DyeId},
        {QLatin1String("experiment"), Tag::Experiment},
        {QLatin1String("run"), Tag::Run},
        {QLatin1String("runDate"), Tag::RunDate},
        {QLatin1String("pcrFormat"), Tag::PcrFormat},
        {QLatin1String("rows"), Tag::Rows},
        {QLatin1String("columns"), Tag::Columns},
        {QLatin1String("rowLabel"), Tag::RowLabel},
        {QLatin1String("columnLabel"), Tag::ColumnLabel},
        {QLatin1String("react"), Tag::React},
        {QLatin1String("sample"), Tag::Sample},
        {QLatin1String("data"), Tag::Data},
        {QLatin1String("tar"), Tag::Tar},
        {QLatin1String("cq"), Tag::Cq},
        {QLatin1String("excl"), Tag::Excl},
        {QLatin1String("adp"), Tag::Adp},
        {QLatin1String("cyc"), Tag::Cyc},
        {QLatin1String("fluor"), Tag::Fluor},
    }};
    const QStringView name = x.name();
    for (const auto& [text, tag] : names) {
        if (name == text) {
            return tag;
        }
    }
    return Tag::Other;
}

// One data element as the document writes it.
struct DataElement {
    std::optional<QString> tar;
    std::optional<QString> cq;
    std::optional<QString> excl;
    std::vector<CurvePoint> points;
};

// The react a walk is in.
struct ReactState {
    qsizetype ordinal = -1; // counted from 0 in document order
    QString id;
    std::optional<QString> sample;  // the last sample met so far
    bool data_ended = false;        // one of its data elements has ended
    bool sample_after_data = false; // a sample element came after one of its data elements
};

// A run's pcrFormat: the layout, and the text that two runs must share.
struct RunFormat {
    PlateFormat plate;
    QString rows_text;
    QString columns_text;
    QString plain_text; // RDML 1.0 writes the format as text
    bool has_parts = false;
    QString run_date; // the run's runDate as written; no part of the format

    QString key() const {
        if (!has_parts) {
            return QStringLiteral("text:") + plain_text;
        }
        return QStringLiteral("parts:") + rows_text + QLatin1Char('\n') + columns_text + QLatin1Char('\n') +
               plate.row_label + QLatin1Char('\n') + plate.column_label;
    }
};

int positive_number(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok && n > 0 ? n : 0;
}

bool has_path(const std::vector<Tag>& path, std::initializer_list<Tag> chain) {
    return path.size() == chain.size() && std::equal(chain.begin(), chain.end(), path.begin());
}

// Whether the innermost open element is a child of the chain.
bool has_parent(const std::vector<Tag>& path, std::initializer_list<Tag> chain) {
    return path.size() == chain.size() + 1 && std::equal(chain.begin(), chain.end(), path.begin());
}

// Whether the text of the innermost open element is read.
bool reads_text(const std::vector<Tag>& path, bool keep_points) {
    using T = Tag;
    if (path.empty()) {
        return false;
    }
    const Tag last = path.back();
    return has_path(path, {T::Rdml, T::Target, T::DyeId}) ||
           has_path(path, {T::Rdml, T::Experiment, T::Run, T::RunDate}) ||
           has_path(path, {T::Rdml, T::Experiment, T::Run, T::PcrFormat}) ||
           (has_parent(path, {T::Rdml, T::Experiment, T::Run, T::PcrFormat}) &&
            (last == T::Rows || last == T::Columns || last == T::RowLabel || last == T::ColumnLabel)) ||
           (has_parent(path, {T::Rdml, T::Experiment, T::Run, T::React, T::Data}) &&
            (last == T::Cq || last == T::Excl)) ||
           (keep_points && has_parent(path, {T::Rdml, T::Experiment, T::Run, T::React, T::Data, T::Adp}) &&
            (last == T::Cyc || last == T::Fluor));
}

// Walks the document element by element and hands the handler each part as it is complete:
//   root(ids_are_labels), target(id, dye) for each dye a target writes, run(format) at the end
//   of each run, data(element, react) at the end of each data element, react(react) at the
//   end of each react;
// the walk stops early once handler.done(). False when the document is not well-formed, carries
// a document type or an unresolved entity, nests too deep, has a value text too long, or its root
// is not rdml in the RDML namespace. keep_points: whether data elements carry their points.
template <typename Handler> bool walk_document(QIODevice& device, bool keep_points, Handler& handler) {
    using T = Tag;
    QXmlStreamReader x(&device);
    std::vector<Tag> path; // the open elements, the root first
    QString text;          // the characters since the last tag, of an element whose text is read
    bool keep_text = false;
    QString target_id;
    bool dye_by_attribute = false;
    RunFormat format;
    ReactState react;
    qsizetype reacts = 0;
    DataElement data;
    // The point of the open adp element, and which of its two values were read.
    CurvePoint point;
    bool has_cyc = false;
    bool has_fluor = false;
    bool root_seen = false;

    while (!x.atEnd() && !handler.done()) {
        switch (x.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return false;
        case QXmlStreamReader::StartElement: {
            const Tag tag = tag_of(x);
            if (!root_seen) {
                if (tag != T::Rdml) {
                    return false;
                }
                root_seen = true;
                handler.root(x.attributes().value(QLatin1String("version")).trimmed() ==
                             QLatin1String("1.0"));
                path.push_back(tag);
                break;
            }
            if (path.size() >= std::size_t(RDML_MAX_DEPTH)) {
                return false;
            }
            text.clear();
            path.push_back(tag);
            keep_text = reads_text(path, keep_points);
            if (has_path(path, {T::Rdml, T::Target})) {
                target_id = x.attributes().value(QLatin1String("id")).toString();
            } else if (has_path(path, {T::Rdml, T::Target, T::DyeId})) {
                // From RDML 1.1 the dye is an id attribute; RDML 1.0 writes it as text.
                dye_by_attribute = x.attributes().hasAttribute(QLatin1String("id"));
                if (dye_by_attribute) {
                    handler.target(target_id, x.attributes().value(QLatin1String("id")).toString());
                }
            } else if (has_path(path, {T::Rdml, T::Experiment, T::Run})) {
                format = RunFormat{};
            } else if (has_path(path, {T::Rdml, T::Experiment, T::Run, T::React})) {
                react = ReactState{};
                react.ordinal = reacts++;
                react.id = x.attributes().value(QLatin1String("id")).toString();
            } else if (has_path(path, {T::Rdml, T::Experiment, T::Run, T::React, T::Sample})) {
                react.sample = x.attributes().value(QLatin1String("id")).toString();
                react.sample_after_data = react.sample_after_data || react.data_ended;
            } else if (has_path(path, {T::Rdml, T::Experiment, T::Run, T::React, T::Data})) {
                data = DataElement{};
            } else if (has_path(path, {T::Rdml, T::Experiment, T::Run, T::React, T::Data, T::Tar})) {
                data.tar = x.attributes().value(QLatin1String("id")).toString();
            } else if (has_path(path, {T::Rdml, T::Experiment, T::Run, T::React, T::Data, T::Adp})) {
                point = CurvePoint{};
                has_cyc = false;
                has_fluor = false;
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (keep_text) {
                if (text.size() + x.text().size() > RDML_MAX_PIECE_BYTES) {
                    return false;
                }
                text += x.text();
            }
            break;
        case QXmlStreamReader::EndElement: {
            if (has_path(path, {T::Rdml, T::Target, T::DyeId})) {
                if (!dye_by_attribute) {
                    handler.target(target_id, text);
                }
            } else if (has_parent(path, {T::Rdml, T::Experiment, T::Run, T::PcrFormat})) {
                const Tag part = path.back();
                if (part == T::Rows) {
                    format.rows_text = text;
                    format.plate.rows = positive_number(text);
                } else if (part == T::Columns) {
                    format.columns_text = text;
                    format.plate.columns = positive_number(text);
                } else if (part == T::RowLabel) {
                    format.plate.row_label = text.trimmed();
                } else if (part == T::ColumnLabel) {
                    format.plate.column_label = text.trimmed();
                }
                format.has_parts = format.has_parts || part != T::Other;
            } else if (has_path(path, {T::Rdml, T::Experiment, T::Run, T::PcrFormat})) {
                format.plain_text = text.trimmed();
            } else if (has_path(path, {T::Rdml, T::Experiment, T::Run, T::RunDate})) {
                format.run_date = text.trimmed();
            } else if (has_path(path, {T::Rdml, T::Experiment, T::Run})) {
                handler.run(format);
            } else if (has_path(path, {T::Rdml, T::Experiment, T::Run, T::React})) {
                handler.react(react);
            } else if (has_path(path, {T::Rdml, T::Experiment, T::Run, T::React, T::Data})) {
                handler.data(std::move(data), react);
                data = DataElement{};
                react.data_ended = true;
            } else if (has_path(path, {T::Rdml, T::Experiment, T::Run, T::React, T::Data, T::Cq})) {
                data.cq = text;
            } else if (has_path(path, {T::Rdml, T::Experiment, T::Run, T::React, T::Data, T::Excl})) {
                data.excl = text;
            } else if (has_path(path, {T::Rdml, T::Experiment, T::Run, T::React, T::Data, T::Adp})) {
                if (keep_points && has_cyc && has_fluor) {
                    data.points.push_back(point);
                }
            } else if (keep_points &&
                       (has_path(path, {T::Rdml, T::Experiment, T::Run, T::React, T::Data, T::Adp, T::Cyc}) ||
                        has_path(path,
                                 {T::Rdml, T::Experiment, T::Run, T::React, T::Data, T::Adp, T::Fluor}))) {
                bool ok = false;
                const double value = text.trimmed().toDouble(&ok);
                if (ok && path.back() == T::Cyc) {
                    point.cycle = value;
                    has_cyc = true;
                } else if (ok) {
                    point.fluor = value;
                    has_fluor = true;
                }
            }
            text.clear();
            path.pop_back();
            keep_text = reads_text(path, keep_points);
            break;
        }
        default:
            break;
        }
    }
    if (handler.done()) {
        return true;
    }
    return !x.hasError() && root_seen;
}

// The first walk: whether the document is well-formed and whole, and what must be known of all
// of it before its first row is taken.
struct Survey {
    bool ids_are_labels = false;
    std::optional<RunFormat> first_run;
    bool formats_differ = false;
    QHash<QString, QString> target_dye; // target id -> dye id as written, the first one written
    qsizetype data_count = 0;
    bool react_without_sample = false;
    bool data_without_tar = false;
    // The react (by ordinal) whose last sample came after one of its data elements -> that sample.
    QHash<qsizetype, QString> late_samples;

    void root(bool labels) { ids_are_labels = labels; }
    void target(const QString& id, const QString& dye) {
        if (!target_dye.contains(id)) {
            target_dye.insert(id, dye);
        }
    }
    void run(const RunFormat& format) {
        if (!first_run) {
            first_run = format;
        } else if (format.key() != first_run->key()) {
            formats_differ = true;
        }
    }
    void data(DataElement&& element, const ReactState&) {
        ++data_count;
        data_without_tar = data_without_tar || !element.tar;
    }
    void react(const ReactState& r) {
        if (!r.sample) {
            react_without_sample = true;
        } else if (r.sample_after_data) {
            late_samples.insert(r.ordinal, *r.sample);
        }
    }
    bool done() const { return formats_differ; }
};

// Row and column labels: "ABC" counts A, B, ..., Z, AA, AB, ...; anything else counts 1, 2, ...
QString plate_label(int index, const QString& label) {
    if (label != QLatin1String("ABC")) {
        return QString::number(index + 1);
    }
    QString letters;
    int n = index + 1;
    while (n > 0) {
        const int digit = (n - 1) % 26;
        letters.prepend(QChar(u'A' + digit));
        n = (n - 1) / 26;
    }
    return letters;
}

bool is_excluded(const std::optional<QString>& excl) {
    if (!excl) {
        return false;
    }
    const QString t = excl->trimmed();
    return t.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0 && t != QLatin1String("0");
}

// The Cq cell of a data element: empty (no Cq) when it has no cq, writes -1, or is excluded.
QString cq_cell(const DataElement& data) {
    if (!data.cq || is_excluded(data.excl)) {
        return QString();
    }
    const std::optional<double> cq = parse_cq(trim_unicode_view(*data.cq));
    if (cq && *cq == -1.0) {
        return QString();
    }
    return *data.cq;
}

StatusRecord no_fields() {
    StatusRecord r;
    r.error = NO_ALL_FIELDS_OR_WRONG_FILE_ERROR;
    r.value = data_fields_for_report();
    return r;
}

// The second walk: each data element becomes a row of the intake, as the survey allows.
struct Feed {
    RunState& rs;
    const Survey& survey;
    AmplificationCurves* curves;
    RowIntake intake;
    std::optional<StatusRecord> ended;
    QHash<QString, qsizetype> curve_of_well_channel; // well + "\n" + channel -> index in curves
    // Rows the instrument excluded are read without a Cq; the notices say which, however the read
    // ends.
    std::vector<WellChannel> excluded;

    void root(bool) {}
    void target(const QString&, const QString&) {}
    void run(const RunFormat&) {}
    void react(const ReactState&) {}
    bool done() const { return ended.has_value(); }

    void raise_notices() {
        intake.raise_notices(rs);
        if (!excluded.empty()) {
            rs.data_notices.push_back(excluded_wells_notice(excluded));
        }
    }

    void data(DataElement&& data, const ReactState& react) {
        // Every run has the first run's format, or the survey would have stopped the read.
        const QString well = rdml_well_id(react.id, survey.first_run->plate, survey.ids_are_labels);
        const auto late = survey.late_samples.constFind(react.ordinal);
        const QString& sample = late != survey.late_samples.cend() ? *late : *react.sample;
        const QString dye = survey.target_dye.value(*data.tar);
        const QString cq = cq_cell(data);
        StoredRow stored;
        ended = intake.take(rs, RowCells{well, dye, sample, *data.tar, cq}, &stored);
        if (!ended && !stored.well.isEmpty() && is_excluded(data.excl)) {
            excluded.push_back(WellChannel{stored.well, stored.channel, 0});
        }
        if (ended || curves == nullptr || stored.well.isEmpty()) {
            return;
        }
        AmplificationCurve curve{stored.well,   stored.channel, stored.sample,
                                 stored.target, stored.cq,      std::move(data.points)};
        const QString key = stored.well + QLatin1Char('\n') + stored.channel;
        const auto found = curve_of_well_channel.constFind(key);
        if (found != curve_of_well_channel.cend()) {
            curves->curves[std::size_t(*found)] = std::move(curve); // a later row replaces the earlier
        } else {
            curve_of_well_channel.insert(key, qsizetype(curves->curves.size()));
            curves->curves.push_back(std::move(curve));
        }
    }
};

} // namespace

bool is_rdml_export(const QString& path, const QByteArray& bytes) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    if (name_ends_with(name, QLatin1String(".rdml")) || name_ends_with(name, QLatin1String(".rdm"))) {
        return true;
    }
    return name_ends_with(name, QLatin1String(".xml")) && !looks_like_zip(bytes) && has_rdml_root(bytes);
}

QString rdml_well_id(QStringView react_id, const PlateFormat& format, bool ids_are_labels) {
    if (ids_are_labels || format.columns <= 0) {
        return react_id.toString();
    }
    bool ok = false;
    const qlonglong id = react_id.trimmed().toLongLong(&ok);
    if (!ok || id <= 0 || id > qlonglong(1) << 30) {
        return react_id.toString();
    }
    const int row = int((id - 1) / format.columns);
    const int column = int((id - 1) % format.columns);
    return plate_label(row, format.row_label) + plate_label(column, format.column_label);
}

std::optional<StatusRecord> read_rdml_bytes(RunState& rs, const QByteArray& bytes, const WarningSink& sink,
                                            AmplificationCurves* curves) {
    if (curves != nullptr) {
        *curves = AmplificationCurves{};
        curves->from_rdml = true;
    }
    const std::optional<DocumentPlace> place = place_document(rs, bytes);
    if (!place) {
        return std::nullopt;
    }
    // The document is walked twice, inflated afresh each time, so that it is never held whole:
    // first to know that all of it can be read, then row by row into the intake.
    Survey survey;
    {
        DocumentPass pass;
        if (!pass.open(bytes, *place) || !walk_document(pass.device(), false, survey) ||
            survey.formats_differ || !pass.finish()) {
            return std::nullopt;
        }
    }
    if (survey.data_count == 0 || survey.react_without_sample || survey.data_without_tar) {
        return no_fields();
    }
    // The first run's date: where the window's calendar opens.
    rs.run_date = survey.first_run ? run_date_of(survey.first_run->run_date) : std::nullopt;
    Feed feed{rs, survey, curves, {}, std::nullopt, {}, {}};
    {
        DocumentPass pass;
        if (!pass.open(bytes, *place) || !walk_document(pass.device(), curves != nullptr, feed)) {
            return std::nullopt;
        }
    }
    feed.raise_notices();
    if (feed.ended) {
        return feed.ended;
    }
    return feed.intake.finish(rs, sink);
}

} // namespace tamvero
