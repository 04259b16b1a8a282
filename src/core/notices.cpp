#include "core/notices.h"

#include "core/call.h"
#include "core/catalogue.h"
#include "core/text.h"

#include <QHash>

#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace tamvero {

namespace {

// A list for a notice's text: a long one names its first entries and says how many more there
// are (the notice's lines and wells keep them all). Only the entries it names are formatted.
constexpr qsizetype LISTED_IN_TEXT = 20;

void add_listed(QString& text, const QString& part) {
    if (!text.isEmpty()) {
        text += QStringLiteral(", ");
    }
    text += part;
}

QString listed_text(const QString& named, qsizetype count) {
    if (count <= LISTED_IN_TEXT) {
        return named;
    }
    return named + QStringLiteral(" и ещё %1").arg(count - LISTED_IN_TEXT);
}

class Listing {
  public:
    // Whether the next entry is named; every entry is counted either way.
    bool names_next() { return ++count_ <= LISTED_IN_TEXT; }
    void add(const QString& part) { add_listed(text_, part); }
    QString text() const { return listed_text(text_, count_); }

  private:
    QString text_;
    qsizetype count_ = 0;
};

// The same for parts already formatted.
QString listed(const QStringList& parts) {
    Listing listing;
    for (const QString& part : parts) {
        if (listing.names_next()) {
            listing.add(part);
        }
    }
    return listing.text();
}

QString lines_text(const std::vector<qint64>& lines) {
    Listing listing;
    for (qint64 line : lines) {
        if (listing.names_next()) {
            listing.add(QString::number(line));
        }
    }
    return listing.text();
}

// The notice points at the well once (seen holds the wells it points at) and at the line (0:
// none); sort_lines puts the lines in order once every entry is in.
void point_at(DataNotice& notice, QSet<QString>& seen, const QString& well, qint64 line) {
    if (!seen.contains(well)) {
        seen.insert(well);
        notice.wells.push_back(well);
    }
    if (line > 0) {
        notice.lines.push_back(line);
    }
}
void sort_lines(DataNotice& notice) {
    if (!std::is_sorted(notice.lines.begin(), notice.lines.end())) {
        std::sort(notice.lines.begin(), notice.lines.end());
    }
    notice.lines.erase(std::unique(notice.lines.begin(), notice.lines.end()), notice.lines.end());
}

// "A1 (FAM, строка 12)" for every entry; the notice points at each well once and at each line.
DataNotice well_channel_notice(const char* code, const std::vector<WellChannel>& entries,
                               const QString& text) {
    WellChannelRows rows;
    QHash<QString, std::size_t> keys;
    for (const WellChannel& e : entries) {
        const std::size_t key = keys.emplace(e.well, std::size_t(keys.size())).value();
        rows.add(key, e.well, e.channel, e.line);
    }
    return rows.take_notice(code, text);
}

} // namespace

DataNotice incomplete_last_line_notice(const CutRow& cut) {
    DataNotice notice;
    notice.code = QString::fromLatin1(NOTICE_INCOMPLETE_LAST_LINE);
    notice.lines = {cut.line};
    // Whatever stood after the cut is unknown to the program: it cannot show that nothing was lost.
    notice.may_change_results = true;
    notice.text =
        QStringLiteral("Последняя строка файла (строка %1) оборвана: в ней нет конца строки и меньше "
                       "ячеек, чем в строке заголовка, поэтому она не прочитана. Файл мог быть "
                       "обрезан: строки после неё, если они были, программе неизвестны, и образцы из "
                       "них в результаты не вошли.")
            .arg(cut.line);
    if (!cut.well.isEmpty()) {
        notice.wells = {cut.well};
        QStringList whose;
        if (!cut.sample.isEmpty()) {
            whose.push_back(QStringLiteral("образец «%1»").arg(cut.sample));
        }
        if (!cut.target.isEmpty()) {
            whose.push_back(QStringLiteral("мишень %1").arg(targets_names_for_report(cut.target)));
        }
        notice.text +=
            QStringLiteral(" Лунка этой строки: %1%2.")
                .arg(cut.well, whose.isEmpty()
                                   ? QString()
                                   : QStringLiteral(" (%1)").arg(whose.join(QStringLiteral(", "))));
        if (!cut.sample.isEmpty()) {
            notice.cells.push_back(NoticeCell{cut.sample, cut.target});
        }
    }
    return notice;
}

DataNotice skipped_lines_notice(const std::vector<qint64>& lines) {
    DataNotice notice;
    notice.code = QString::fromLatin1(NOTICE_SKIPPED_LINES);
    notice.lines = lines;
    // A skipped line may have been a well's row.
    notice.may_change_results = true;
    notice.text = QStringLiteral("Строки среди данных, в которых другое число ячеек, чем в строке заголовка, "
                                 "пропущены: %1. Если это были строки лунок, результаты по ним отсутствуют "
                                 "или неполны.")
                      .arg(lines_text(lines));
    return notice;
}

void WellChannelRows::add(std::size_t well_key, const QString& well, const QString& channel, qint64 line) {
    if (well_key >= seen_.size()) {
        seen_.resize(well_key + 1, false);
    }
    if (!seen_[well_key]) {
        seen_[well_key] = true;
        wells_.push_back(well);
    }
    if (line > 0) {
        lines_.push_back(line);
    }
    if (++count_ > LISTED_IN_TEXT) {
        return;
    }
    add_listed(named_, line > 0
                           ? QStringLiteral("%1 (%2, строка %3)").arg(well, channel, QString::number(line))
                           : QStringLiteral("%1 (%2)").arg(well, channel));
}

DataNotice WellChannelRows::take_notice(const char* code, const QString& text) {
    DataNotice notice;
    notice.code = QString::fromLatin1(code);
    notice.wells = std::move(wells_);
    notice.lines = std::move(lines_);
    sort_lines(notice);
    notice.text = text.arg(listed_text(named_, count_));
    *this = WellChannelRows();
    return notice;
}

DataNotice repeated_wells_notice(WellChannelRows&& repeated) {
    return repeated.take_notice(NOTICE_REPEATED_WELLS,
                                QStringLiteral("Лунки заданы в файле более одного раза: %1. Для каждой "
                                               "использована последняя строка, прежние отброшены."));
}

void state_earlier_rows_effect(DataNotice& notice, const EarlierRowsReading& reading) {
    QString effect;
    if (reading.later_passed && !reading.earlier_passed) {
        effect = QStringLiteral("С прежними строками анализ не был бы завершён.");
    } else if (!reading.later_passed && reading.earlier_passed) {
        effect = QStringLiteral("С прежними строками анализ был бы завершён и дал бы результаты.");
    } else if (reading.changes.empty()) {
        effect = reading.later_passed
                     ? QStringLiteral("С прежними строками ни один результат и ни одна отметка контроля "
                                      "качества не меняются.")
                     : QStringLiteral("С прежними строками анализ тоже не завершается.");
    } else {
        QStringList parts;
        for (const MarkChange& c : reading.changes) {
            auto mark = [](const QString& m) {
                return m.isEmpty() ? QStringLiteral("нет") : QStringLiteral("«%1»").arg(m);
            };
            const bool control = is_control_sample(c.sample);
            parts.push_back(QStringLiteral("%1%2 / %3: %4 по последней строке, %5 по прежней")
                                .arg(control ? QStringLiteral("контроль ") : QString(), c.sample,
                                     targets_names_for_report(c.target), mark(c.later), mark(c.earlier)));
            if (!control) {
                notice.cells.push_back(NoticeCell{c.sample, c.target});
            }
        }
        effect = QStringLiteral("С прежними строками меняются результаты: %1.").arg(listed(parts));
    }
    notice.may_change_results = reading.later_passed != reading.earlier_passed || !reading.changes.empty();
    notice.text += QLatin1Char(' ') + effect;
}

DataNotice utf8_read_as_cp1251_notice(qint64 offset, qint64 line) {
    DataNotice notice;
    notice.code = QString::fromLatin1(NOTICE_UTF8_READ_AS_CP1251);
    notice.lines = {line};
    notice.text =
        QStringLiteral("Файл прочитан в кодировке Windows-1251, хотя в нём есть последовательности "
                       "UTF-8: первый байт, недопустимый в UTF-8, стоит на смещении %1 (строка %2). "
                       "Имена образцов и мишеней могут быть искажены.")
            .arg(offset)
            .arg(line);
    notice.may_change_results = true;
    return notice;
}

DataNotice excluded_wells_notice(const std::vector<WellChannel>& excluded) {
    DataNotice notice =
        well_channel_notice(NOTICE_EXCLUDED_WELLS, excluded,
                            QStringLiteral("Лунки, исключённые прибором, прочитаны без Cq: %1. Результат по "
                                           "лунке без Cq может отличаться от результата по её данным."));
    notice.may_change_results = true;
    return notice;
}

DataNotice sample_differs_by_channel_notice(const std::vector<SampleClash>& clashes) {
    DataNotice notice;
    notice.code = QString::fromLatin1(NOTICE_SAMPLE_DIFFERS_BY_CHANNEL);
    notice.may_change_results = true;
    // A file may repeat its wells thousands of times: only the clashes the text names are
    // formatted, and the samples already marked are found in a set.
    Listing listing;
    QSet<QString> marked;
    QSet<QString> wells;
    for (const SampleClash& c : clashes) {
        point_at(notice, wells, c.well, c.line);
        if (listing.names_next()) {
            const QString where = c.line > 0 ? QStringLiteral("в строке %1 (%2)").arg(c.line).arg(c.channel)
                                             : QStringLiteral("в строке %1").arg(c.channel);
            listing.add(QStringLiteral("%1: «%2» в первой строке, «%3» %4")
                            .arg(c.well, c.first_sample, c.sample, where));
        }
        for (const QString& sample : {c.first_sample, c.sample}) {
            if (!sample.isEmpty() && !marked.contains(sample)) {
                marked.insert(sample);
                notice.cells.push_back(NoticeCell{sample, QString()});
            }
        }
    }
    sort_lines(notice);
    notice.text =
        QStringLiteral("Строки одной лунки называют разные образцы: %1. Каждая лунка отнесена к образцу "
                       "её первой строки; проверьте, к какому образцу она относится.")
            .arg(listing.text());
    return notice;
}

namespace {

bool is_line_break(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Zero width, word joiners, the byte-order mark, the soft hyphen and every bidirectional control:
// they print nothing, or move what follows.
bool is_invisible(char32_t c) {
    return c == 0xAD || c == 0x034F || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

} // namespace

QString shown_invisibles(const QString& name) {
    // Most names hold none of them, which a look at every unit tells: none is a surrogate.
    if (std::none_of(name.cbegin(), name.cend(), [](QChar u) {
            return u == QLatin1Char('\t') || is_line_break(u.unicode()) || is_invisible(u.unicode());
        })) {
        return QString();
    }
    QString out;
    bool found = false;
    for (char32_t c : name.toUcs4()) {
        if (c == U'\t') {
            out += QStringLiteral("\\t");
        } else if (c == U'\n') {
            out += QStringLiteral("\\n");
        } else if (is_line_break(c) || is_invisible(c)) {
            out += QStringLiteral("<U+%1>").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
        } else {
            out += QString::fromUcs4(&c, 1);
            continue;
        }
        found = true;
    }
    return found ? out : QString();
}

DataNotice invisible_characters_notice(const QStringList& names) {
    DataNotice notice;
    notice.code = QString::fromLatin1(NOTICE_INVISIBLE_CHARACTERS);
    QStringList parts;
    for (const QString& name : names) {
        parts.push_back(QStringLiteral("«%1»").arg(shown_invisibles(name)));
        notice.cells.push_back(NoticeCell{name, QString()});
    }
    notice.text = QStringLiteral("В именах образцов есть переводы строки, табуляции или невидимые знаки: %1. "
                                 "На экране и на бумаге такое имя читается как другое; ЛИС сопоставляет "
                                 "образцы по штрихкоду, сверьте эти имена с ним.")
                      .arg(listed(parts));
    return notice;
}

namespace {

// Windows-1251 as the reader decodes it, the other way: character -> byte.
const QHash<char16_t, char>& cp1251_bytes() {
    static const QHash<char16_t, char> table = [] {
        QHash<char16_t, char> t;
        for (int b = 0x80; b < 0x100; ++b) {
            const char byte = static_cast<char>(b);
            QString decoded;
            decode_as(QByteArrayView(&byte, 1), ExportEncoding::Windows1251, decoded);
            if (decoded.size() == 1 && decoded[0] != QChar::ReplacementCharacter) {
                t.insert(decoded[0].unicode(), byte);
            }
        }
        return t;
    }();
    return table;
}

} // namespace

std::optional<QString> utf8_reading_of_cp1251(const QString& text) {
    QByteArray bytes;
    bool multibyte = false;
    for (QChar ch : text) {
        if (ch.unicode() < 0x80) {
            bytes += static_cast<char>(ch.unicode());
            continue;
        }
        const auto it = cp1251_bytes().constFind(ch.unicode());
        if (it == cp1251_bytes().cend()) {
            return std::nullopt;
        }
        bytes += *it;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size();) {
        const int n = utf8_sequence_length(p, i, bytes.size());
        if (n == 0) {
            return std::nullopt;
        }
        multibyte = multibyte || n > 1;
        i += n;
    }
    if (!multibyte) {
        return std::nullopt;
    }
    return QString::fromUtf8(bytes);
}

void name_double_readings(DataNotices& notices, const std::vector<DoubleReading>& names) {
    if (names.empty()) {
        return;
    }
    QStringList parts;
    std::vector<NoticeCell> cells;
    for (const DoubleReading& n : names) {
        parts.push_back(QStringLiteral("«%1» (в UTF-8 — «%2»)").arg(n.as_read, n.as_utf8));
        cells.push_back(NoticeCell{n.as_read, QString()});
        cells.push_back(NoticeCell{n.as_utf8, QString()});
    }
    const QString sentence = QStringLiteral("Байты имён образцов %1 — текст UTF-8: программа взяла их чтение "
                                            "Windows-1251, и каждое такое имя — отдельный образец, а лунки "
                                            "образца с именем в UTF-8 могут быть неполными.")
                                 .arg(listed(parts));
    const QString code = QString::fromLatin1(NOTICE_UTF8_READ_AS_CP1251);
    auto it =
        std::find_if(notices.begin(), notices.end(), [&](const DataNotice& n) { return n.code == code; });
    if (it == notices.end()) {
        DataNotice notice;
        notice.code = code;
        notice.text = QStringLiteral("Файл прочитан в кодировке Windows-1251.");
        notices.push_back(std::move(notice));
        it = std::prev(notices.end());
    }
    it->text += QLatin1Char(' ') + sentence;
    it->may_change_results = true;
    it->cells.insert(it->cells.end(), cells.begin(), cells.end());
}

QString notice_lead(const DataNotice& notice) {
    return notice.may_change_results ? QStringLiteral("Замечание к данным файла (может изменить результаты)")
                                     : QStringLiteral("Замечание к данным файла");
}

QString numbered_notice_text(const DataNotice& notice, int number) {
    return notice.may_change_results
               ? QStringLiteral("%1) (может изменить результаты) %2").arg(number).arg(notice.text)
               : QStringLiteral("%1) %2").arg(number).arg(notice.text);
}

QString cell_concern_text(const DataNotices& notices, const QString& sample, const QString& target) {
    QStringList numbers;
    for (std::size_t i = 0; i < notices.size(); ++i) {
        const std::vector<NoticeCell>& cells = notices[i].cells;
        if (notices[i].may_change_results &&
            std::find(cells.begin(), cells.end(), NoticeCell{sample, target}) != cells.end()) {
            numbers.push_back(QString::number(i + 1));
        }
    }
    if (numbers.isEmpty()) {
        return QString();
    }
    return numbers.size() == 1 ? QStringLiteral("Этот результат может изменить замечание к данным файла %1.")
                                     .arg(numbers.front())
                               : QStringLiteral("Этот результат могут изменить замечания к данным файла %1.")
                                     .arg(numbers.join(QStringLiteral(", ")));
}

DataNotice too_many_zip_members_notice(qint64 members, qint64 limit) {
    DataNotice notice;
    notice.code = QString::fromLatin1(NOTICE_TOO_MANY_ZIP_MEMBERS);
    notice.text = QStringLiteral("В архиве RDML %1 файлов, а в архиве прогона их бывает не больше %2: "
                                 "файл не прочитан.")
                      .arg(members)
                      .arg(limit);
    return notice;
}

QString qc_rule_text(const QcFailure& failure) {
    switch (failure.rule) {
    case QcRule::NoPkoWell:
        return QStringLiteral("нет лунок PKO");
    case QcRule::IpcOutOfRange:
        return QStringLiteral("Cq IPC вне пределов (больше 0 и не больше %1)")
            .arg(threshold_text(VIC_IPC_CQ_THRESHOLD));
    case QcRule::NtcAmplified:
        return QStringLiteral("Cq NTC не больше %1").arg(threshold_text(NTC_CQ_THRESHOLD));
    case QcRule::PkoOMeanAboveLimit:
        return QStringLiteral("средний Cq PKO больше %1").arg(threshold_text(PKO_CPCQ_O_THRESHOLD));
    case QcRule::PkoOSpread:
        return QStringLiteral("разброс Cq повторов PKO больше 1");
    case QcRule::PkoSpread:
        return QStringLiteral("разброс Cq повторов PKO больше 2");
    case QcRule::PkoDcqOutOfRange:
        return QStringLiteral("ΔCq PKO вне диапазона от %1 до %2")
            .arg(threshold_text(failure.range_min), threshold_text(failure.range_max));
    }
    return QString();
}

QString qc_values_text(const QcFailure& failure) {
    if (failure.rule == QcRule::PkoDcqOutOfRange) {
        QStringList parts;
        for (double dcq : failure.values) {
            parts.push_back(dcq_text(dcq, failure.without_cq));
        }
        return parts.join(QStringLiteral("; "));
    }
    QString text = cq_list_text(failure.values);
    if (failure.mean) {
        const bool without_cq =
            std::find(failure.values.begin(), failure.values.end(), NO_CQ_VALUE) != failure.values.end();
        text += QStringLiteral("; среднее %1").arg(dcq_text(*failure.mean, without_cq));
    }
    return text;
}

QString qc_failure_consequence_text(const QcFailure& failure) {
    if (failure.target == TARGET_O) {
        return QStringLiteral("Все мишени сравниваются с Мишенью %1: анализ исследуемых образцов невозможен, "
                              "исследование нужно повторить.")
            .arg(targets_names_for_report(failure.target));
    }
    return QStringLiteral("Результаты по этой мишени — «%1», исследование по ней нужно повторить.")
        .arg(QC_FAILURE);
}

QString qc_failure_text(const QcFailure& failure) {
    QString text = QStringLiteral("контроль %1: %2").arg(failure.control, qc_rule_text(failure));
    const QString values = qc_values_text(failure);
    if (!values.isEmpty()) {
        text += QStringLiteral(" (%1)").arg(values);
    }
    return text;
}

QJsonArray notices_json(const DataNotices& notices) {
    QJsonArray out;
    for (const DataNotice& n : notices) {
        QJsonArray lines;
        for (qint64 line : n.lines) {
            lines.push_back(line);
        }
        QJsonArray cells;
        for (const NoticeCell& c : n.cells) {
            cells.push_back(
                QJsonObject{{QStringLiteral("sample"), c.sample}, {QStringLiteral("target"), c.target}});
        }
        out.push_back(QJsonObject{{QStringLiteral("code"), n.code},
                                  {QStringLiteral("text"), n.text},
                                  {QStringLiteral("lines"), lines},
                                  {QStringLiteral("wells"), QJsonArray::fromStringList(n.wells)},
                                  {QStringLiteral("may_change_results"), n.may_change_results},
                                  {QStringLiteral("result_cells"), cells}});
    }
    return out;
}

DataNotices notices_from_json(const QJsonArray& array) {
    DataNotices notices;
    for (const QJsonValue& v : array) {
        const QJsonObject o = v.toObject();
        if (!o.value(QStringLiteral("code")).isString() || !o.value(QStringLiteral("text")).isString()) {
            continue;
        }
        DataNotice n;
        n.code = o.value(QStringLiteral("code")).toString();
        n.text = o.value(QStringLiteral("text")).toString();
        for (const QJsonValue& line : o.value(QStringLiteral("lines")).toArray()) {
            n.lines.push_back(line.toInteger());
        }
        for (const QJsonValue& well : o.value(QStringLiteral("wells")).toArray()) {
            n.wells.push_back(well.toString());
        }
        n.may_change_results = o.value(QStringLiteral("may_change_results")).toBool();
        for (const QJsonValue& cell : o.value(QStringLiteral("result_cells")).toArray()) {
            const QJsonObject c = cell.toObject();
            n.cells.push_back(NoticeCell{c.value(QStringLiteral("sample")).toString(),
                                         c.value(QStringLiteral("target")).toString()});
        }
        notices.push_back(std::move(n));
    }
    return notices;
}

QJsonArray qc_failures_json(const QcFailures& failures) {
    QJsonArray out;
    for (const QcFailure& f : failures) {
        QJsonArray values;
        for (double v : f.values) {
            values.push_back(v);
        }
        out.push_back(QJsonObject{{QStringLiteral("target"), f.target},
                                  {QStringLiteral("control"), f.control},
                                  {QStringLiteral("rule"), qc_rule_text(f)},
                                  {QStringLiteral("values"), values}});
    }
    return out;
}

} // namespace tamvero
