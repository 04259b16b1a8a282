#include "core/catalogue.h"
#include "core/text.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace tamvero;

TEST(Catalogue, EtalonOrderKeepsCatalogueOrderDropsOthersAndDuplicates) {
    struct Case {
        std::vector<QString> in;
        QStringList out;
    };
    const std::vector<Case> cases = {
        {{"IPC", "EGFREX20INS", "O", "EGFREX18G719X"}, {"O", "EGFREX18G719X", "EGFREX20INS"}},
        {{"EGFREX20INS", "EGFREX20S768I", "EGFREX20C797X", "EGFREX20T790M"},
         {"EGFREX20T790M", "EGFREX20S768I", "EGFREX20C797X", "EGFREX20INS"}},
        {{"EGFREX19DELX", "EGFREX19DELX"}, {"EGFREX19DELX"}},
        {{}, {}},
        {{"egfrex19delx", "X"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_targets_in_etalon_order(c.in), c.out);
    }
    const NameSet set = {"EGFREX21L861Q", "O"};
    EXPECT_EQ(get_targets_in_etalon_order(set), (QStringList{"O", "EGFREX21L861Q"}));
}

TEST(Catalogue, RangesIncludeTheirBounds) {
    const auto g719x = targets_dmo_etalon_range("EGFREX18G719X");
    ASSERT_TRUE(g719x);
    EXPECT_EQ(g719x->min, 3.0);
    const auto ins = targets_dmo_etalon_range("EGFREX20INS");
    ASSERT_TRUE(ins);
    EXPECT_EQ(ins->max, 15.0);
    EXPECT_FALSE(targets_dmo_etalon_range("O"));
}

TEST(Catalogue, MarksAreTheExactCharacters) {
    EXPECT_EQ(QC_REF, QString(QChar(0x50)));  // Latin P, not Cyrillic Р
    EXPECT_EQ(QC_MUT, QString(QChar(0x4D)));
    EXPECT_EQ(QC_FAILURE, QString::fromUtf16(u"\u041D/\u041E"));
    EXPECT_EQ(QC_DONE, QString::fromUtf16(u"\u041A\u041F"));
    EXPECT_EQ(QC_NOT_LOADED, QString::fromUtf16(u"\u2014"));
    EXPECT_EQ(HEX, "VIC");
}

TEST(Catalogue, CaptionsAndRegions) {
    EXPECT_EQ(targets_names_for_report_table("EGFREX18G719X", CaptionLayout::compact), "EGFR ex18<br />G719X");
    EXPECT_EQ(targets_names_for_report_table("EGFREX20INS", CaptionLayout::wide), "EGFR ex20 ins");
    EXPECT_EQ(target_researched_region_for_report("EGFREX18G719X", RegionLayout::wide), "chr7:55174010-55174018");
    EXPECT_EQ(target_researched_region_for_report("EGFREX18G719X", RegionLayout::medium),
              "chr7: 55174010-<br />55174018");
    EXPECT_EQ(target_researched_region_for_report("EGFREX18G719X", RegionLayout::compact),
              "chr7:<br />55174010-<br />55174018");
    EXPECT_EQ(targets_names_for_qc_table("O"), "O\n");
    EXPECT_EQ(targets_names_for_qc_table("EGFREX20C797X"), "EGFR ex20\nC797X");
}

TEST(Catalogue, NamePatterns) {
    for (const char16_t* s : {u"O", u"o", u"\u041E", u"\u043E", u"0"}) {
        EXPECT_TRUE(match_o(QString::fromUtf16(s)));
    }
    for (const char16_t* s : {u"OO", u"", u"Q", u"\u00D8"}) {
        EXPECT_FALSE(match_o(QString::fromUtf16(s)));
    }
    EXPECT_TRUE(match_ntc("nTc"));
    EXPECT_FALSE(match_ntc("NTC1"));
    EXPECT_TRUE(match_pko("pKo"));
    EXPECT_FALSE(match_pko(QString::fromUtf16(u"\u0420K\u041E"))); // Cyrillic Р and О
    EXPECT_EQ(repl(QChar(0x0440)), QChar('P'));
    EXPECT_EQ(repl(QChar(0x0422)), QChar(0x0422)); // Cyrillic Т stays
}
