// The date rule and the order in which a save is refused.
#include "core/save_rules.h"

#include "core/status.h"

#include "support/save_refusals.h"
#include <gtest/gtest.h>

namespace tamvero {
namespace {

// The year takes four digits, month and day one or two, and the day must exist in that month.
TEST(ValidDate, AcceptsTheDatesOfTheRule) {
    // In "2018-10- 5" a single space stands for the first digit of the day. 2000 is a leap year
    // because 400 divides it. The first and last rows of the range are 0001-01-01 and 9999-12-31.
    for (const char* d :
         {"2018-10-10", "2018-1-5", "2018-01-5", "2018-1-05", "2020-02-29", "2000-02-29", "2018-10- 5",
          "2018-12-31", "0001-01-01", "9999-12-31", "2019-02-28", "2018-04-30"}) {
        EXPECT_TRUE(valid_date(QString::fromUtf8(d))) << d;
    }
}

TEST(ValidDate, RejectsMalformedAndImpossibleDates) {
    // The space is allowed only before a one-digit day: "2018-10- 15" and "2018- 1-5" both fail.
    // Signs, "0x1" and full-width digits must fail too, so a lenient number parser would not do
    // here. Outer spaces are refused as well, since trimming belongs to check_save_request. 1900
    // is not a leap year: 100 divides it, 400 does not.
    for (const char* d : {"18-10-10",     "2018/10/10",  "10-10-2018",      "2018-13-01",
                          "2018-00-10",   "2018-010-10", "2018-10-00",      "2018-10-32",
                          "2018-04-31",   "2018-02-29",  "1900-02-29",      "0000-01-01",
                          "2018-10-  5",  "2018-10- 15", "2018-10- 0",      "",
                          "2018",         "2018-10",     "2018-10-",        "2018--10",
                          "2018-10-10-",  " 2018-10-10", "2018-10-10 ",     "2018-1 -5",
                          "2018- 1-5",    "20180-1-5",   "+018-1-5",        "2018-+1-5",
                          "2018-1-+5",    "2018-0x1-5",  "2018-1-5\n",      "2018\u20131-5",
                          "２０１８-1-5", "2018-1-５",   "2018-10-10T00:00"}) {
        EXPECT_FALSE(valid_date(QString::fromUtf8(d))) << d;
    }
}

using namespace expected;

struct RefusalCase {
    const char* what;
    int last_error;
    const char* operator_name;
    const char* date_field;
    ReportKind kind;
    const QString* refusal; // nullptr: accepted
};

// The order is analysis state, empty field, malformed or impossible date, then future date. Rows
// with two faults pin it: an empty operator with 10.10.2018 or 2099-01-01 is still refused for the
// empty field.
TEST(CheckSaveRequest, RefusesInTheOrderOfTheChecks) {
    // The report kind changes only the text for an empty field; the other refusals read the same
    // for both kinds. Ideographic and no-break spaces count as empty.
    const RefusalCase cases[] = {
        {"not analysed, fields empty", NOT_YET_ANALYZED, "", "", ReportKind::PerSample, &kNotAnalysed},
        {"failed analysis, fields filled", QC_COMMON_ERROR, "Иванов", "2018-10-10", ReportKind::Summary,
         &kNotAnalysed},
        {"operator empty, per sample", SUCCESS, "", "2018-10-10", ReportKind::PerSample, &kEmptyPerSample},
        {"operator empty, summary", SUCCESS, "", "2018-10-10", ReportKind::Summary, &kEmptySummary},
        {"operator of spaces only", SUCCESS, " \u3000\u00a0\t", "2018-10-10", ReportKind::Summary,
         &kEmptySummary},
        {"date empty", SUCCESS, "Иванов", "   ", ReportKind::PerSample, &kEmptyPerSample},
        {"operator empty and date malformed", SUCCESS, "", "10.10.2018", ReportKind::PerSample,
         &kEmptyPerSample},
        {"date malformed", SUCCESS, "Иванов", "10.10.2018", ReportKind::Summary, &kBadDate},
        {"date impossible", SUCCESS, "Иванов", "2018-02-29", ReportKind::PerSample, &kBadDate},
        {"date with spaces around", SUCCESS, "  Иванов ", " 2018-1-5\u2003", ReportKind::Summary, nullptr},
        // No test has been run on a day still to come.
        {"date after today", SUCCESS, "Иванов", "2099-01-01", ReportKind::Summary, &kFutureDate},
        {"date after today, per sample", SUCCESS, "Иванов", "9999-12-31", ReportKind::PerSample,
         &kFutureDate},
        {"operator empty and date after today", SUCCESS, "", "2099-01-01", ReportKind::Summary,
         &kEmptySummary},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome outcome;
        outcome.LAST_ERROR = c.last_error;
        const SaveCheck check = check_save_request(outcome, QString::fromUtf8(c.operator_name),
                                                   QString::fromUtf8(c.date_field), c.kind);
        if (c.refusal) {
            // The dereference below needs a value, so a missing refusal ends the whole test here
            // and later rows do not run.
            ASSERT_TRUE(check.refusal.has_value());
            EXPECT_EQ(*check.refusal, *c.refusal);
        } else {
            EXPECT_FALSE(check.refusal.has_value());
        }
    }
}

// Today's local date is the last one accepted.
TEST(CheckSaveRequest, TodayPassesAndTomorrowIsRefused) {
    // The other dates in this test are derived from this one reading of the clock.
    const QDate today = QDate::currentDate();
    const QString iso = today.toString(Qt::ISODate);
    const QString tomorrow = today.addDays(1).toString(Qt::ISODate);
    EXPECT_FALSE(check_operator_and_date(QStringLiteral("Иванов"), iso, ReportKind::Summary).has_value());
    // An empty optional never equals a text, so an accepted date fails here without a dereference.
    EXPECT_EQ(check_operator_and_date(QStringLiteral("Иванов"), tomorrow, ReportKind::Summary), kFutureDate);
    // One-digit month and day as typed.
    const QDate next_year(today.year() + 1, 1, 1);
    // If today is in 2025, the typed text is "2026-1- 1". It must pass the form rule first and
    // then be compared as a day, since its unpadded parts do not line up with an ISO text.
    EXPECT_EQ(check_operator_and_date(QStringLiteral("Иванов"),
                                      QStringLiteral("%1-1- 1").arg(next_year.year()), ReportKind::PerSample),
              kFutureDate);
}

// Trimming takes the no-break space at the front but leaves the inner space and the markup alone.
// The date stays 2018-1-5 and is not padded to 2018-01-05.
TEST(CheckSaveRequest, HandsOverTheTrimmedTextsAsTyped) {
    Outcome outcome;
    outcome.LAST_ERROR = SUCCESS;
    const SaveCheck check = check_save_request(outcome, QStringLiteral("\u00a0 Петров <b>П.</b> "),
                                               QStringLiteral(" 2018-1-5 "), ReportKind::PerSample);
    ASSERT_FALSE(check.refusal.has_value());
    EXPECT_EQ(check.request.name_oper, QStringLiteral("Петров <b>П.</b>"));
    EXPECT_EQ(check.request.date_exp, QStringLiteral("2018-1-5"));
}

TEST(CheckSaveRequest, NotAnalysedHandsOverNoTextsToRemember) {
    // A default Outcome counts as not analysed. Both texts would pass their own checks, so the
    // refusal can come only from the analysis state.
    const SaveCheck check = check_save_request(Outcome{}, QStringLiteral("новый"), QStringLiteral("2019-1-1"),
                                               ReportKind::Summary);
    EXPECT_EQ(check.refusal, SAVE_REFUSAL_NOT_ANALYSED);
    // The request stays empty on this refusal, so a caller must not take the operator or date from
    // it.
    EXPECT_TRUE(check.request.name_oper.isEmpty());
    EXPECT_TRUE(check.request.date_exp.isEmpty());
}

} // namespace
} // namespace tamvero
