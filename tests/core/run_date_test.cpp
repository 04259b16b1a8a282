// The run's date as the exports state it, and a date typed day first with dots.
#include "core/run_date.h"

#include "core/load.h"
#include "core/save_rules.h"

#include <gtest/gtest.h>

namespace tamvero {
namespace {

// Rows with a day must give it whatever time, offset or zone word follows. The others must give no
// date at all, even where a person could work one out.
TEST(RunDate, ReadsTheFormsThatNameOneDayOnly) {
    struct Case {
        const char* text;
        QDate want; // invalid: nothing
    };
    // The day is taken as written: the +03:00 offset does not shift it, and "16:02:11 PM" does not
    // spoil it. 05/14/2024 gives nothing although 14 cannot be a month. 29.02 exists in 2024 but
    // not in 2023.
    const Case cases[] = {
        {"2024-05-14T16:42:18", QDate(2024, 5, 14)}, // an RDML dateTime
        {"2024-05-14T16:42:18+03:00", QDate(2024, 5, 14)},
        {"2024-05-14 16:02:11 PM MSK", QDate(2024, 5, 14)},
        {"14.05.2024 16:42:18 MSK", QDate(2024, 5, 14)},
        {"  1.5.2024 ", QDate(2024, 5, 1)},
        {"2024-5-1", QDate(2024, 5, 1)},
        {"29.02.2024", QDate(2024, 2, 29)},
        // Either day first or month first: no guess.
        {"05-06-2024 10:00:00", {}},
        {"05/14/2024 16:02:11 PM", {}},
        {"14.05.24", {}},
        {"31.02.2024", {}},
        {"29.02.2023", {}},
        {"2024-13-01", {}},
        {"0000-01-01", {}},
        {"Not Started", {}},
        {"", {}},
        {"１４.05.2024", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QDate> got = run_date_of(QString::fromUtf8(c.text));
        // No result becomes a null QDate, which equals the {} in a row.
        EXPECT_EQ(got.value_or(QDate()), c.want);
    }
}

TEST(RunDate, TakesTheRunEndTimeLineOfAPreamble) {
    struct Case {
        const char* line;
        char delimiter;
        QDate want;
    };
    // The label decides, not the presence of a date: the start time and the experiment name both
    // hold 2024-05-14 in some form and must give nothing. Tab rows join label and value with " =
    // ", comma rows keep them in separate cells, where quotes around the value must not hide the
    // date.
    const Case cases[] = {
        {"* Experiment Run End Time = 14.05.2024 16:42:18 MSK", '\t', QDate(2024, 5, 14)},
        {"* Experiment Run End Time = 2024-05-14 16:02:11 PM MSK", '\t', QDate(2024, 5, 14)},
        {"Experiment Run End Time,2024-05-14 16:02:11,,,,", ',', QDate(2024, 5, 14)},
        {"Experiment Run End Time,\"14.05.2024 16:42\",,", ',', QDate(2024, 5, 14)},
        {"Experiment Run End Time,Not Started,,,,,,", ',', {}},
        {"* Experiment Run Start Time = 14.05.2024 14:02:18 MSK", '\t', {}},
        {"* Experiment Name = EGFR_2024-05-14", '\t', {}},
        {"A1\tPKO\tO\tUNKNOWN\tFAM\tNFQ-MGB\t24.12", '\t', {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<QDate> got = run_end_time_of_line(QString::fromUtf8(c.line), QChar(c.delimiter));
        EXPECT_EQ(got.value_or(QDate()), c.want);
    }
}

// What a load of an export leaves for the calendar, whether the analysis passes or not.
TEST(RunDate, ComesWithTheOutcomeOfALoad) {
    struct Case {
        const char* file;
        QDate want;
    };
    // Each path starts with a slash because it is appended to the test data root.
    const Case cases[] = {
        {"/notices/ntc_on_l858r.txt", QDate(2024, 5, 14)},                  // 14.05.2024 16:42:18 MSK
        {"/reader_notices/quantstudio_results_ct.txt", QDate(2024, 5, 14)}, // refused, dated all the same
        {"/reader_notices/stepone_other_kit.csv", {}},                      // Not Started
        {"/app/passing.txt", {}},                                           // no such line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome o = load(LoadRequest{QStringLiteral(TAMVERO_TEST_DATA) + QString::fromUtf8(c.file)});
        // Only the date is compared, so refused and accepted files can share this loop.
        EXPECT_EQ(o.run_date.value_or(QDate()), c.want);
    }
}

// A hint is due only for day.month.year with dots, a four-digit year and a day that exists. It
// quotes the text as typed but pads the result, so 1.5.2024 becomes 2024-05-01.
TEST(DateFormHint, ShowsADottedDateInTheFieldsForm) {
    struct Case {
        const char* typed;
        const char* hint; // nullptr: none
    };
    const Case cases[] = {
        {"14.05.2024", "Введено 14.05.2024 — в формате ГГГГ-ММ-ДД это 2024-05-14."},
        {"1.5.2024", "Введено 1.5.2024 — в формате ГГГГ-ММ-ДД это 2024-05-01."},
        {"31.02.2024", nullptr}, // no such day
        {"14.05.24", nullptr},
        {"14/05/2024", nullptr},
        {"05-14-2024", nullptr},
        {"2024-05-14", nullptr}, // nothing to refuse
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::optional<QString> hint = date_form_hint(QString::fromUtf8(c.typed));
        if (c.hint == nullptr) {
            // The message is evaluated only when the expectation fails, that is when hint holds a
            // value, so the dereference is valid.
            EXPECT_FALSE(hint.has_value()) << hint->toStdString();
        } else {
            EXPECT_EQ(hint.value_or(QString()), QString::fromUtf8(c.hint));
        }
    }
}

} // namespace
} // namespace tamvero
