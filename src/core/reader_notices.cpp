/*
 * Builds the Russian texts that tell the user what is wrong with a loaded table and how to get a
 * readable one. Each public function composes one complete text and passes it to notice_of, which
 * packs it with its code and line into a DataNotice. Nothing is kept between calls.
 */
#include "core/reader_notices.h"

namespace tamvero {

namespace {

// Names from the file, quoted; a long list is cut after `most` with the number left.
QString quoted_list(const QStringList& names, qsizetype most) {
    QStringList shown;
    for (qsizetype i = 0; i < names.size() && i < most; ++i) {
        shown.push_back(QStringLiteral("«%1»").arg(names[i]));
    }
    QString text = shown.join(QStringLiteral(", "));
    // With most at 12, a list of 14 names shows the first 12 and ends in "и ещё 2".
    if (names.size() > most) {
        text += QStringLiteral(" и ещё %1").arg(names.size() - most);
    }
    return text;
}

// A line of 0 or less leaves lines empty, for a notice about the file as a whole.
DataNotice notice_of(const char* code, QString text, qint64 line) {
    DataNotice notice;
    notice.code = QString::fromLatin1(code);
    notice.text = std::move(text);
    if (line > 0) {
        notice.lines.push_back(line);
    }
    return notice;
}

} // namespace

DataNotice header_fields_missing_notice(qint64 line, const QStringList& missing,
                                        const QStringList& unmatched) {
    // The endings follow the count: one missing column gives "не найден столбец", several give "не
    // найдены столбцы".
    QString text = QStringLiteral("Строка %1 похожа на строку заголовка, но в ней не найден%2 столб%3 %4")
                       .arg(line)
                       .arg(missing.size() == 1 ? QString() : QStringLiteral("ы"))
                       .arg(missing.size() == 1 ? QStringLiteral("ец") : QStringLiteral("цы"))
                       .arg(missing.join(QStringLiteral(", ")));
    if (!unmatched.isEmpty()) {
        // Both values go in through one arg call, so a "%1" inside a cell text is not substituted
        // in turn.
        text += QStringLiteral("; вместо %1 в ней: %2")
                    .arg(missing.size() == 1 ? QStringLiteral("него") : QStringLiteral("них"),
                         quoted_list(unmatched, 12));
    }
    text += QStringLiteral(". Переименуйте столбец в экспорте или повторите экспорт согласно инструкции.");
    return notice_of(NOTICE_HEADER_FIELDS_MISSING, text, line);
}

DataNotice semicolon_separated_notice(qint64 line) {
    return notice_of(
        NOTICE_SEMICOLON_SEPARATED,
        QStringLiteral("Столбцы файла разделены точкой с запятой («;», строка заголовка %1): так "
                       "сохраняет таблицу русский Excel или LibreOffice. Сохраните файл с "
                       "разделителем «,» (CSV) или как текст с разделителями-табуляциями (.txt) "
                       "и загрузите его снова.")
            .arg(line),
        line);
}

DataNotice other_kit_export_notice(const QStringList& targets) {
    return notice_of(
        NOTICE_OTHER_KIT_EXPORT,
        QStringLiteral("Ни одна мишень файла не относится к этому набору (в файле: %1): похоже, это "
                       "экспорт запуска другого набора реагентов. Загрузите экспорт запуска набора "
                       "EGFR.")
            .arg(quoted_list(targets, 8)),
        0);
}

} // namespace tamvero
