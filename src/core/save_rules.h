// The checks a save runs before it asks for a file name, shared by the window's two save
// buttons, the LIS export and the command line.
#pragma once

#include "core/outcome.h"

#include <QDate>
#include <QString>

#include <optional>

namespace tamvero {

enum class ReportKind { PerSample, Summary };

// Title of every refusal box.
extern const QString SAVE_REFUSAL_TITLE;

// The refusal texts, in the order of the checks.
extern const QString SAVE_REFUSAL_NOT_ANALYSED;
extern const QString SAVE_REFUSAL_EMPTY_PER_SAMPLE; // "и/или"
extern const QString SAVE_REFUSAL_EMPTY_SUMMARY;    // "и\или"
extern const QString SAVE_REFUSAL_BAD_DATE;
// A test date after today (the computer's local date): no test has been run on it yet.
extern const QString SAVE_REFUSAL_FUTURE_DATE;

// True when the text is a test date: YYYY-M-D with a four-digit year other than 0000, a month
// 1..12 in one or two digits, a day in one or two digits or as a space and one digit, and a
// date that exists in the Gregorian calendar.
bool valid_date(const QString& date_str);

// The day a valid test date names; nothing for a text valid_date refuses.
std::optional<QDate> test_date_of(const QString& date_str);

// True for a valid test date after today's local date.
bool date_after_today(const QString& date_str);

// Beside the refusal of a malformed date: the day a trimmed date typed day first with dots
// (14.05.2024, as Russian forms write it) names, in the form the field asks for ("Введено
// 14.05.2024 — в формате ГГГГ-ММ-ДД это 2024-05-14."); nothing for any other text. The field
// keeps what was typed: the technician retypes it.
std::optional<QString> date_form_hint(const QString& date_exp);

struct SaveRequest {
    QString name_oper; // trimmed
    QString date_exp;  // trimmed, as typed
};

// The checks of the operator and date fields alone, in their order: the text of the first that
// fails, or nothing. The command line runs them before any analysis; check_save_request runs them
// after its analysis check.
std::optional<QString> check_operator_and_date(const QString& operator_name, const QString& date_field,
                                               ReportKind kind);

// The refusal checks in their order over fields already trimmed: the analysis passed, both
// fields filled, a test date, not after today. The text of the first that fails, or nothing.
std::optional<QString> save_refusal(bool analysed, const SaveRequest& trimmed, ReportKind kind);

// Runs the refusal checks in their order and returns the text of the first that fails, or the
// trimmed operator and date when none does (the trimmed texts are there as soon as the analysis
// check has passed; the window remembers them then).
struct SaveCheck {
    std::optional<QString> refusal;
    SaveRequest request;
};
SaveCheck check_save_request(const Outcome& outcome, const QString& operator_name, const QString& date_field,
                             ReportKind kind);

} // namespace tamvero
