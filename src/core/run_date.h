// Dates as the instruments' exports and the technicians write them: the day a run ended, read
// from an export's own text, and a date typed day first with dots, as Russian forms write it.
#pragma once

#include <QDate>
#include <QString>
#include <QStringView>

#include <optional>

namespace tamvero {

// A date written day first with dots, d.M.yyyy (one or two digits for the day and the month, four
// for the year, ASCII digits only), that exists in the Gregorian calendar; nothing otherwise.
// 14.05.2024 is 2024-05-14; 14.05.24 (which century?) and 14/05/2024 are nothing.
std::optional<QDate> dotted_date_of(QStringView text);

// The day an export's run date names, from its first word: yyyy-M-d (an RDML dateTime such as
// 2024-05-14T16:42:18, or an export written so) or d.M.yyyy (an export written in a Russian
// locale). Any other form gives nothing, a month-first form among them: 05-06-2024 can be read
// either way, and a calendar opened at a guessed day is worse than one opened at today.
std::optional<QDate> run_date_of(QStringView text);

// The run date of an export's preamble line "Experiment Run End Time = …" (the ABI text
// exports) or "Experiment Run End Time,…" (the CSV exports); nothing for any other line, and
// for a run date that is no date ("Not Started").
std::optional<QDate> run_end_time_of_line(QStringView line, QChar delimiter);

} // namespace tamvero
