#include "core/save_rules.h"

#include "core/run_date.h"
#include "core/text.h"

#include <QStringList>

namespace tamvero {

const QString SAVE_REFUSAL_TITLE = QStringLiteral("Сохранить результаты");
const QString SAVE_REFUSAL_NOT_ANALYSED = QStringLiteral(
    "Не прошел контроль качества ПЦР или не анализировались данные. Вывести результаты невозможно.");
const QString SAVE_REFUSAL_EMPTY_PER_SAMPLE =
    QStringLiteral("Не заполнены поля \"Оператор\" и/или \"Дата проведения исследования\"");
const QString SAVE_REFUSAL_EMPTY_SUMMARY =
    QStringLiteral("Не заполнены поля \"Оператор\" и\\или \"Дата проведения исследования\"");
const QString SAVE_REFUSAL_BAD_DATE = QStringLiteral(
    "Не верный формат поля \"Дата проведения исследования\"\nВведите дату в формате \"ГГГГ-ММ-ДД\"");
const QString SAVE_REFUSAL_FUTURE_DATE = QStringLiteral(
    "Дата в поле \"Дата проведения исследования\" еще не наступила\nВведите дату проведения исследования, "
    "не позже сегодняшней");

namespace {

bool is_ascii_digit(QChar c) {
    return c >= u'0' && c <= u'9';
}

int digits_value(QStringView s) {
    int v = 0;
    for (QChar c : s) {
        v = v * 10 + (c.unicode() - u'0');
    }
    return v;
}

bool all_digits(QStringView s) {
    for (QChar c : s) {
        if (!is_ascii_digit(c)) {
            return false;
        }
    }
    return !s.isEmpty();
}

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

} // namespace

bool valid_date(const QString& date_str) {
    // Only the ASCII digits 0 to 9 count as digits.
    const QStringView s(date_str);
    const qsizetype first = s.indexOf(u'-');
    if (first != 4) {
        return false;
    }
    const qsizetype second = s.indexOf(u'-', first + 1);
    if (second < 0) {
        return false;
    }
    const QStringView year = s.first(4);
    const QStringView month = s.sliced(first + 1, second - first - 1);
    const QStringView day = s.sliced(second + 1);
    if (!all_digits(year) || !all_digits(month) || month.size() > 2) {
        return false;
    }
    int d = 0;
    if (day.size() == 2 && day.at(0) == u' ') {
        if (!is_ascii_digit(day.at(1)) || day.at(1) == u'0') {
            return false;
        }
        d = digits_value(day.sliced(1));
    } else {
        if (!all_digits(day) || day.size() > 2) {
            return false;
        }
        d = digits_value(day);
    }
    const int y = digits_value(year);
    const int m = digits_value(month);
    if (y == 0 || m < 1 || m > 12 || d < 1) {
        return false;
    }
    return d <= days_in_month(y, m);
}

std::optional<QDate> test_date_of(const QString& date_str) {
    if (!valid_date(date_str)) {
        return std::nullopt;
    }
    // valid_date has checked the shape: YYYY-M[M]-D[D], the day perhaps as a space and a digit.
    const QStringList parts = date_str.split(u'-');
    return QDate(parts[0].toInt(), parts[1].toInt(), parts[2].trimmed().toInt());
}

bool date_after_today(const QString& date_str) {
    const std::optional<QDate> date = test_date_of(date_str);
    return date && *date > QDate::currentDate();
}

std::optional<QString> date_form_hint(const QString& date_exp) {
    if (valid_date(date_exp)) {
        return std::nullopt;
    }
    const std::optional<QDate> dotted = dotted_date_of(date_exp);
    if (!dotted) {
        return std::nullopt;
    }
    return QStringLiteral("Введено %1 — в формате ГГГГ-ММ-ДД это %2.")
        .arg(date_exp, dotted->toString(QStringLiteral("yyyy-MM-dd")));
}

std::optional<QString> save_refusal(bool analysed, const SaveRequest& trimmed, ReportKind kind) {
    if (!analysed) {
        return SAVE_REFUSAL_NOT_ANALYSED;
    }
    if (trimmed.name_oper.isEmpty() || trimmed.date_exp.isEmpty()) {
        return kind == ReportKind::PerSample ? SAVE_REFUSAL_EMPTY_PER_SAMPLE : SAVE_REFUSAL_EMPTY_SUMMARY;
    }
    if (!valid_date(trimmed.date_exp)) {
        return SAVE_REFUSAL_BAD_DATE;
    }
    if (date_after_today(trimmed.date_exp)) {
        return SAVE_REFUSAL_FUTURE_DATE;
    }
    return std::nullopt;
}

std::optional<QString> check_operator_and_date(const QString& operator_name, const QString& date_field,
                                               ReportKind kind) {
    return save_refusal(true, SaveRequest{trim_unicode(operator_name), trim_unicode(date_field)}, kind);
}

SaveCheck check_save_request(const Outcome& outcome, const QString& operator_name, const QString& date_field,
                             ReportKind kind) {
    SaveCheck out;
    if (outcome.passed()) {
        out.request = {trim_unicode(operator_name), trim_unicode(date_field)};
    }
    out.refusal = save_refusal(outcome.passed(), out.request, kind);
    return out;
}

} // namespace tamvero
