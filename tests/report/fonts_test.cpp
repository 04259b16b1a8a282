// The report faces compiled into the program.
#include "report/fonts.h"

#include <QFontInfo>

#include <gtest/gtest.h>

namespace tamvero {
namespace {

TEST(ReportFonts, RegisteredFromTheProgramWithTheirLicence) {
    register_report_fonts(); // a second call changes nothing
    ASSERT_TRUE(report_fonts_registered()) << report_fonts_error().toStdString();
    EXPECT_TRUE(report_fonts_error().isEmpty());
    EXPECT_TRUE(report_font_licence().contains("SIL OPEN FONT LICENSE Version 1.1"));
    EXPECT_TRUE(report_font_licence().contains("Reserved Font Name \"Carlito\""));
}

TEST(ReportFonts, MarkupSelectsTheFaces) {
    struct Case {
        bool bold;
        bool italic;
        const char* style;
    };
    // Bold italic is the italic face: there is no bold-italic face and no synthetic bold.
    for (const Case& c : {Case{false, false, "Regular"}, Case{true, false, "Bold"},
                          Case{false, true, "Italic"}, Case{true, true, "Italic"}}) {
        const QFontInfo info(report_font(PDFFONTNAME, 11, c.bold, c.italic));
        EXPECT_EQ(info.family(), QStringLiteral("Carlito"));
        EXPECT_EQ(info.styleName(), QString::fromLatin1(c.style));
        EXPECT_EQ(info.bold(), c.bold && !c.italic);
        EXPECT_EQ(info.italic(), c.italic);
    }
    // Anything asking for the protocols' family by name gets the same faces.
    EXPECT_EQ(QFontInfo(QFont(PDFFONTNAME)).family(), QStringLiteral("Carlito"));
}

} // namespace
} // namespace tamvero
