#include "core/run_date.h"

#include "core/text.h"

namespace tamvero {

namespace {

// The number that min_digits to max_digits ASCII digits spell; nothing for any other text.
std::optional<int> number_of(QStringView digits, qsizetype min_digits, qsizetype max_digits) {
    if (digits.size() < min_digits || digits.size() > max_digits) {
        return std::nullopt;
    }
    int n = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        n = n * 10 + (c.unicode() - u'0');
    }
    return n;
}

// Three parts split at sep: the numbers of the given widths, as a date that exists.
std::optional<QDate> date_of_parts(QStringView text, QChar sep, bool year_first) {
    const qsizetype first = text.indexOf(sep);
    const qsizetype second = first < 0 ? -1 : text.indexOf(sep, first + 1);
    if (second < 0 || text.indexOf(sep, second + 1) >= 0) {
        return std::nullopt;
    }
    const QStringView a = text.first(first);
    const QStringView b = text.sliced(first + 1, second - first - 1);
    const QStringView c = text.sliced(second + 1);
    const std::optional<int> year = year_first ? number_of(a, 4, 4) : number_of(c, 4, 4);
    const std::optional<int> month = number_of(b, 1, 2);
    const std::optional<int> day = year_first ? number_of(c, 1, 2) : number_of(a, 1, 2);
    if (!year || !month || !day || *year == 0) {
        return std::nullopt;
    }
    const QDate date(*year, *month, *day);
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

} // namespace

std::optional<QDate> dotted_date_of(QStringView text) {
    return date_of_parts(text, u'.', false);
}

std::optional<QDate> run_date_of(QStringView text) {
    text = trim_unicode_view(text);
    qsizetype end = 0;
    while (end < text.size() && text.at(end) != u' ' && text.at(end) != u'T') {
        ++end;
    }
    const QStringView word = text.first(end);
    if (const std::optional<QDate> iso = date_of_parts(word, u'-', true)) {
        return iso;
    }
    return dotted_date_of(word);
}

std::optional<QDate> run_end_time_of_line(QStringView line, QChar delimiter) {
    QStringView rest = trim_unicode_view(line);
    if (rest.startsWith(u'*')) {
        rest = trim_unicode_view(rest.sliced(1));
    }
    static const QString name = QStringLiteral("Experiment Run End Time");
    if (!rest.startsWith(name, Qt::CaseInsensitive)) {
        return std::nullopt;
    }
    rest = trim_unicode_view(rest.sliced(name.size()));
    if (rest.startsWith(u'=') || rest.startsWith(delimiter)) {
        rest = rest.sliced(1);
        // A CSV line goes on with empty cells (or the value's quotes).
        const qsizetype cell_end = rest.indexOf(delimiter);
        QStringView value = trim_unicode_view(cell_end < 0 ? rest : rest.first(cell_end));
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
            value = value.sliced(1, value.size() - 2);
        }
        return run_date_of(value);
    }
    return std::nullopt;
}

} // namespace tamvero
