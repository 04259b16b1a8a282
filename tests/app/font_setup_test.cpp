// The window tests run under two font set-ups (tests/app/fonts): each run checks that "helvetica",
// the family the window's panes and QC table ask for, is what the set-up's name says.
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString kUrwSans = QStringLiteral("Nimbus Sans");

// Qt names a family that several foundries make with the foundry: "Nimbus Sans [urw]".
bool urw_sans(const QString& family) {
    return family == kUrwSans || family.startsWith(kUrwSans + QStringLiteral(" ["));
}

bool urw_sans_installed() {
    const QStringList families = QFontDatabase::families();
    return std::any_of(families.begin(), families.end(), urw_sans);
}

QString helvetica() {
    QFont font(QStringLiteral("helvetica"), 10);
    font.setStyleHint(QFont::Helvetica);
    return QFontInfo(font).family();
}

TEST(FontSetUp, HelveticaIsTheFamilyOfTheChosenSetUp) {
    const QString setup = qEnvironmentVariable("TAMVERO_TEST_FONTS");
    if (setup == QStringLiteral("with-urw-fonts")) {
        if (!urw_sans_installed()) {
            GTEST_SKIP() << "fonts-urw-base35 is not installed (scripts/install-deps installs it)";
        }
        EXPECT_TRUE(urw_sans(helvetica())) << helvetica().toStdString();
    } else if (setup == QStringLiteral("without-urw-fonts")) {
        EXPECT_FALSE(urw_sans_installed());
        EXPECT_FALSE(urw_sans(helvetica())) << helvetica().toStdString();
    } else {
        GTEST_SKIP() << "run outside ctest: the machine's own fonts, no set-up chosen";
    }
}

} // namespace
