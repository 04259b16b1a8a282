#include "core/notices.h"

#include "core/call.h"
#include "core/catalogue.h"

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
class Listing {
  public:
    // Whether the next entry is named; every entry is counted either way.
    bool names_next() { return ++count_ <= LISTED_IN_TEXT; }
    void add(const QString& part) {
        if (!text_.isEmpty()) {
            text_ += QStringLiteral(", ");
        }
        text_ += part;
    }
    QString text() const {
        if (count_ <= LISTED_IN_TEXT) {
            return text_;
        }
        return text_ + QStringLiteral(" и ещё %1").arg(count_ - LISTED_IN_TEXT);
    }

  private:
    QString text_;
    qsizetype count_ = 0;
};

QString lines_text(const std::vector<qint64>& lines) {
    Listing listing;
    for (qint64 line : lines) {
        if (listing.names_next()) {
            listing.add(QString::number(line));
        }
    }
    return listing.text();
}

// "A1 (FAM, строка 12)" for every entry; the notice points at each well once and at each line.
DataNotice well_channel_notice(const char* code, const std::vector<WellChannel>& entries,
                               const QString& text) {
    DataNotice notice;
    notice.code = QString::fromLatin1(code);
    Listing listing;
    QSet<QString> seen;
    notice.lines.reserve(entries.size());
    for (const WellChannel& e : entries) {
        if (!seen.contains(e.well)) {
            seen.insert(e.well);
            notice.wells.push_back(e.well);
        }
        if (e.line > 0) {
            notice.lines.push_back(e.line);
        }
        if (!listing.names_next()) {
            continue;
        }
        if (e.line > 0) {
            listing.add(QStringLiteral("%1 (%2, строка %3)").arg(e.well, e.channel).arg(e.line));
        } else {
            listing.add(QStringLiteral("%1 (%2)").arg(e.well, e.channel));
        }
    }
    if (!std::is_sorted(notice.lines.begin(), notice.lines.end())) {
        std::sort(notice.lines.begin(), notice.lines.end());
    }
    notice.lines.erase(std::unique(notice.lines.begin(), notice.lines.end()), notice.lines.end());
    notice.text = text.arg(listing.text());
    return notice;
}

} // namespace

DataNotice incomplete_last_line_notice(qint64 line, const QString& well) {
    DataNotice notice;
    notice.code = QString::fromLatin1(NOTICE_INCOMPLETE_LAST_LINE);
    notice.lines = {line};
    notice.text =
        QStringLiteral("Последняя строка файла (строка %1) оборвана: в ней нет конца строки и меньше "
                       "ячеек, чем в строке заголовка, поэтому она не прочитана. Файл мог быть "
                       "обрезан.")
            .arg(line);
    if (!well.isEmpty()) {
        notice.wells = {well};
        notice.text += QStringLiteral(" Лунка этой строки: %1.").arg(well);
    }
    return notice;
}

DataNotice skipped_lines_notice(const std::vector<qint64>& lines) {
    DataNotice notice;
    notice.code = QString::fromLatin1(NOTICE_SKIPPED_LINES);
    notice.lines = lines;
    notice.text = QStringLiteral("Строки среди данных, в которых другое число ячеек, чем в строке заголовка, "
                                 "пропущены: %1.")
                      .arg(lines_text(lines));
    return notice;
}

DataNotice repeated_wells_notice(const std::vector<WellChannel>& repeated) {
    return well_channel_notice(NOTICE_REPEATED_WELLS, repeated,
                               QStringLiteral("Лунки заданы в файле более одного раза: %1. Для каждой "
                                              "использована последняя строка, прежние отброшены."));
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
    return notice;
}

DataNotice excluded_wells_notice(const std::vector<WellChannel>& excluded) {
    return well_channel_notice(NOTICE_EXCLUDED_WELLS, excluded,
                               QStringLiteral("Лунки, исключённые прибором, прочитаны без Cq: %1."));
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
    case QcRule::PkoSpread:
        return QStringLiteral("разброс Cq повторов PKO больше 2");
    case QcRule::PkoDcqOutOfRange:
        return QStringLiteral("ΔCq PKO вне диапазона от %1 до %2")
            .arg(threshold_text(failure.range_min), threshold_text(failure.range_max));
    }
    return QString();
}

QString qc_values_text(const QcFailure& failure) {
    return cq_list_text(failure.values);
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
        out.push_back(QJsonObject{{QStringLiteral("code"), n.code},
                                  {QStringLiteral("text"), n.text},
                                  {QStringLiteral("lines"), lines},
                                  {QStringLiteral("wells"), QJsonArray::fromStringList(n.wells)}});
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
