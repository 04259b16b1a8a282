// The call's vocabulary: the marks as the cells print them, the numbers as the protocols and the
// tooltips write them, and the sentence of every rule in a cell of the LIS table and in a tooltip.
#include "core/call.h"

#include <QString>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <vector>

using namespace tamvero;

[[maybe_unused]] static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

TEST(CallMarks, EachMarkIsItsCellTextAndNoLookAlikeIsAMark) {
    struct Case {
        Mark mark;
        QString text;
    };
    const Case marks[] = {
        {Mark::Mut, QStringLiteral("M")},                 // Latin M
        {Mark::Ref, QStringLiteral("P")},                 // Latin P
        {Mark::Failure, QStringLiteral("\u041D/\u041E")}, // Cyrillic Н, solidus, Cyrillic О
        {Mark::NotLoaded, QStringLiteral("\u2014")},      // em dash
    };
    for (const Case& c : marks) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(mark_text(c.mark), c.text);
        EXPECT_EQ(mark_of(c.text), c.mark);
    }
    const QString not_marks[] = {
        QStringLiteral("\u0420"),       // the legend's Cyrillic Р
        QStringLiteral("\u041C"),       // Cyrillic М
        QStringLiteral("H/O"),          // Latin H/O
        QStringLiteral("\u041A\u041F"), // КП, a control mark
        QStringLiteral("-"),
        QStringLiteral("m"),
        QString(),
    };
    for (const QString& text : not_marks) {
        EXPECT_EQ(mark_of(text), std::nullopt) << text.toStdString();
    }
}

TEST(CallNumbers, CqDcqAndLimitsWithTheDecimalComma) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        QString written;
        QString expected;
    };
    const Case cases[] = {
        // A Cq as read: two decimals; the stored 255 of a well without a Cq is never shown.
        {"cq", cq_text(31.2), QStringLiteral("31,20")},
        {"cq rounded", cq_text(33.456), QStringLiteral("33,46")},
        {"cq zero", cq_text(0.0), QStringLiteral("0,00")},
        {"no cq", cq_text(255.0), QStringLiteral("нет Cq")},
        {"next to 255", cq_text(254.999), QStringLiteral("255,00")},
        {"fine cq", cq_text(31.2, Precision::Fine), QStringLiteral("31,20")},
        {"fine cq, third decimal", cq_text(26.305, Precision::Fine), QStringLiteral("26,305")},
        {"fine no cq", cq_text(255.0, Precision::Fine), QStringLiteral("нет Cq")},
        {"curve label", cq_label(31.2), QStringLiteral("Cq 31,20")},
        {"curve label, no cq", cq_label(255.0), QStringLiteral("нет Cq")},
        // A ΔCq: the stand-in means nothing for it; a negative one keeps the hyphen-minus the
        // LIS table and the tooltips have always written.
        {"dcq", dcq_text(0.9), QStringLiteral("0,90")},
        {"negative dcq", dcq_text(-1.5), QStringLiteral("-1,50")},
        {"dcq of 255", dcq_text(255.0), QStringLiteral("255,00")},
        {"fine dcq", dcq_text(5.95, Precision::Fine), QStringLiteral("5,95")},
        {"fine negative dcq", dcq_text(-1.004, Precision::Fine), QStringLiteral("-1,004")},
        {"fine dcq, a third decimal of 0 dropped", dcq_text(4.9004, Precision::Fine), QStringLiteral("4,90")},
        {"fine no number", dcq_text(nan, Precision::Fine), QStringLiteral("—")},
        // The kit's limits as written.
        {"limit", threshold_text(33.5), QStringLiteral("33,5")},
        {"whole limit", threshold_text(30.0), QStringLiteral("30")},
        {"negative limit", threshold_text(-1.0), QStringLiteral("-1")},
        // Lists.
        {"cq list", cq_list_text({27.0, 255.0}), QStringLiteral("27,00; нет Cq")},
        {"dcq list", dcq_list_text({2.0, -1.5}), QStringLiteral("2,00; -1,50")},
        {"fine cq list", cq_list_text({25.0, 25.2}, Precision::Fine), QStringLiteral("25,00; 25,20")},
        {"empty list", cq_list_text({}), QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.written, c.expected) << c.what;
    }
}

TEST(CallRules, EachRuleHasOneSentenceInTheLisTableAndInTheTooltip) {
    struct Case {
        const char* what;
        CallDetail detail;
        QString in_cell;
        QString in_tooltip;
    };
    const Case cases[] = {
        {"agreed",
         {.rule = CallRule::Agreed, .target_cqs = {26.0, 26.3}, .dcqs = {0.9, 1.2}, .limit = 5.95},
         QStringLiteral("Все повторы согласны: ΔCq от \u22121 до ΔCq PKO (5,95) включительно — «M», выше ΔCq "
                        "PKO — «P»."),
         QStringLiteral("Все повторы согласны: ΔCq от \u22121 до ΔCq PKO (5,95) включительно — «M», выше ΔCq "
                        "PKO — «P».")},
        {"single replicate",
         {.rule = CallRule::Agreed, .target_cqs = {31.0}, .limit = 4.9},
         QStringLiteral(
             "Один повтор: ΔCq от \u22121 до ΔCq PKO (4,90) включительно — «M», выше ΔCq PKO — «P»."),
         QStringLiteral(
             "Один повтор: ΔCq от \u22121 до ΔCq PKO (4,90) включительно — «M», выше ΔCq PKO — «P».")},
        {"replicates disagree",
         {.rule = CallRule::ReplicatesDisagree, .dcqs = {2.0, 8.0}, .limit = 5.95},
         QStringLiteral(
             "Повторы расходятся: ΔCq одного не выше ΔCq PKO (5,95), другого выше (ΔCq: 2,00; 8,00)."),
         QStringLiteral("Повторы расходятся: ΔCq одного не выше ΔCq PKO (5,95), другого выше.")},
        {"no limit known",
         {.rule = CallRule::ReplicatesDisagree, .dcqs = {2.0, 8.0}},
         QStringLiteral(
             "Повторы расходятся: ΔCq одного не выше ΔCq PKO (?), другого выше (ΔCq: 2,00; 8,00)."),
         QStringLiteral("Повторы расходятся: ΔCq одного не выше ΔCq PKO (?), другого выше.")},
        // The rule's minus is U+2212; the ΔCq's own sign stays a hyphen-minus.
        {"below -1",
         {.rule = CallRule::DcqBelowMinusOne, .dcqs = {-1.5}},
         QStringLiteral("ΔCq повтора ниже \u22121 (ΔCq: -1,50)."),
         QStringLiteral("ΔCq повтора ниже \u22121.")},
        {"O too late",
         {.rule = CallRule::OTooLate, .o_mean = 34.1, .limit = 33.5},
         QStringLiteral("Среднее Cq O образца (34,10) выше 33,5: образец не анализируется."),
         QStringLiteral("Среднее Cq O образца выше 33,50: образец не анализируется.")},
        {"failed IPC",
         {.rule = CallRule::FailedIpc, .limit = 30.0, .ipc_cqs = {255.0}},
         QStringLiteral(
             "Лунки образца по этой мишени не прошли контроль IPC (Cq VIC должен быть больше 0 и не "
             "больше 30; Cq VIC: нет Cq)."),
         QStringLiteral(
             "Лунки образца по этой мишени не прошли контроль IPC (Cq VIC должен быть больше 0 и не "
             "больше 30,00).")},
        {"failed IPC on O",
         {.rule = CallRule::FailedIpcOnO, .limit = 30.0, .ipc_cqs = {31.5, 0.0}},
         QStringLiteral(
             "Лунки O образца не прошли контроль IPC (Cq VIC должен быть больше 0 и не больше 30; Cq "
             "VIC: 31,50; 0,00): образец исключён из анализа."),
         QStringLiteral("Лунки O образца не прошли контроль IPC (Cq VIC должен быть больше 0 и не больше "
                        "30,00): образец исключён из анализа.")},
        {"target excluded",
         {.rule = CallRule::TargetExcluded},
         QStringLiteral("Мишень исключена из анализа: контрольные образцы по ней не прошли проверку."),
         QStringLiteral(
             "Мишень исключена из анализа: контрольные образцы по ней не прошли проверку (см. 1.3).")},
        {"sample excluded",
         {.rule = CallRule::SampleExcluded},
         QStringLiteral("Образец или его лунки этой мишени исключены из анализа при контроле качества."),
         QStringLiteral(
             "Образец или его лунки этой мишени исключены из анализа при контроле качества (см. 1.1).")},
        {"not tested",
         {.rule = CallRule::NotTested},
         QStringLiteral("Образец по этой мишени не исследовался."),
         QStringLiteral("Образец по этой мишени не исследовался.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rule_sentence(c.detail, SentenceFor::Export), c.in_cell);
        EXPECT_EQ(rule_sentence(c.detail, SentenceFor::Tooltip), c.in_tooltip);
    }
}

} // namespace
