/*
 * Turns a ReleaseMark, or its status alone, into what outputs show: a FHIR code, a Russian status
 * word and the protocol's release lines. The three public functions switch over the same
 * OutputStatus and keep no state, so a new status needs a decision in each. AsAlways yields
 * "final", an empty word and no lines.
 */
#include "core/release_mark.h"

namespace tamvero {

namespace {

// The moment is converted before it is formatted: 15:30 at UTC+3 prints as 12:30 UTC.
QString utc_minutes(const QDateTime& moment) {
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QStringLiteral(" UTC");
}

// A footer line keeps to the page's width: a long reason is cut (the history keeps it whole).
QString short_text(const QString& text) {
    // Line breaks and runs of spaces become single spaces before the length is measured. 90
    // characters stay whole; 91 become the first 89 and an ellipsis.
    constexpr qsizetype most = 90;
    const QString one_line = text.simplified();
    return one_line.size() <= most ? one_line : one_line.left(most - 1) + QChar(0x2026);
}

QString account(const QString& who) {
    return who.isEmpty() ? QStringLiteral("не записана") : who;
}

} // namespace

QString fhir_status(OutputStatus status) {
    switch (status) {
    case OutputStatus::Preliminary:
        return QStringLiteral("preliminary");
    case OutputStatus::Corrected:
        return QStringLiteral("corrected");
    case OutputStatus::EnteredInError:
        return QStringLiteral("entered-in-error");
    case OutputStatus::Replaced:
        return QStringLiteral("cancelled");
    // AsAlways shares the value of Final, since a FHIR status cannot be left blank as the CSV word
    // can.
    case OutputStatus::AsAlways:
    case OutputStatus::Final:
        break;
    }
    return QStringLiteral("final");
}

QString status_word(OutputStatus status) {
    switch (status) {
    case OutputStatus::Preliminary:
        return QStringLiteral("предварительные");
    case OutputStatus::Final:
        return QStringLiteral("выпущены");
    case OutputStatus::Corrected:
        return QStringLiteral("исправлены");
    case OutputStatus::EnteredInError:
        return QStringLiteral("отозваны");
    case OutputStatus::Replaced:
        return QStringLiteral("заменены");
    case OutputStatus::AsAlways:
        break;
    }
    return {};
}

// The heading that changes how the results are read comes first, then who performed the analysis,
// then who released it.
QStringList release_lines(const ReleaseMark& mark, const QString& operator_name) {
    QStringList out;
    const QString performed = QStringLiteral("Анализ № %1 выполнил: %2 (учётная запись %3)")
                                  .arg(mark.analysis_id)
                                  .arg(operator_name, account(mark.author));
    // Built for every status but added only for Corrected and Final, so unset release fields never
    // reach the other outputs.
    const QString released =
        QStringLiteral("Проверил и выпустил: %1, %2%3")
            .arg(account(mark.releaser), utc_minutes(mark.released_at),
                 mark.self_release ? QStringLiteral(" (выпущено автором анализа)") : QString());
    switch (mark.status) {
    case OutputStatus::AsAlways:
        break;
    case OutputStatus::Preliminary:
        out.push_back(QStringLiteral("Предварительные результаты: не выпущены"));
        break;
    case OutputStatus::Corrected:
        out.push_back(QStringLiteral("ИСПРАВЛЕННЫЙ ПРОТОКОЛ: заменяет протокол по анализу № %1 от %2")
                          .arg(mark.replaces.value_or(0))
                          .arg(utc_minutes(mark.replaced_recorded_at)));
        out.push_back(QStringLiteral("Причина исправления: ") + short_text(mark.correction_reason));
        out.push_back(performed);
        out.push_back(released);
        break;
    case OutputStatus::Final:
        out.push_back(performed);
        out.push_back(released);
        break;
    case OutputStatus::EnteredInError:
        out.push_back(QStringLiteral("РЕЗУЛЬТАТЫ ОТОЗВАНЫ: ") + short_text(mark.ending_reason));
        out.push_back(performed);
        break;
    case OutputStatus::Replaced:
        // The number is filled in before the free text, so a percent sign in the reason cannot be
        // taken for a placeholder.
        out.push_back(QStringLiteral("РЕЗУЛЬТАТЫ ЗАМЕНЕНЫ анализом № %1: %2")
                          .arg(mark.replaced_by.value_or(0))
                          .arg(short_text(mark.ending_reason)));
        out.push_back(performed);
        break;
    }
    return out;
}

} // namespace tamvero
