// The chain's encoding byte for byte, as README's "The hash chain" fixes it: every history ever
// written is verified against it, so it may never change. The expected bytes and hashes were
// worked out from that description with Python's struct and hashlib, not with this code.
#include "history/chain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tamvero::history;

namespace {

struct Encoded {
    const char* what;
    QByteArray encoding;
    const char* hex;
};

TEST(ChainEncoding, EachKindOfValueHasItsTagAndBigEndianLength) {
    const std::vector<Encoded> cases = {
        {"NULL", chain::null_value(), "00"},
        {"a negative integer, two's complement", chain::integer(-2), "01fffffffffffffffe"},
        {"a text, its UTF-8 length", chain::text(QStringLiteral("Ж")), "020000000000000002d096"},
        {"zero bytes", chain::bytes(QByteArray("", 0)), "030000000000000000"},
        {"a list of an integer and NULL", chain::list({chain::integer(1), chain::null_value()}),
         "04000000000000000201000000000000000100"},
    };
    for (const Encoded& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.encoding.toHex().toStdString(), std::string(c.hex));
    }
}

TEST(ChainEncoding, FieldDigestsContentAndLinkHashAreAsDescribed) {
    const QStringList digests = chain::field_digests(
        {{"note", chain::text(QStringLiteral("Цепочка"))}, {"kit_lot", chain::null_value()}});
    EXPECT_EQ(
        digests,
        (QStringList{QStringLiteral("c3ad10704cc4662b4bc8501aaf5f6df89210182ed585274272b92b6e5950d651"),
                     QStringLiteral("6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d")}));
    const QString content = chain::content_hash(digests);
    EXPECT_EQ(content, QStringLiteral("a33d2c2e4e8daf67e9cf00f411f5f481761116ac0cd973f327ccab81b828ec3e"));
    EXPECT_EQ(chain::link_hash(1, QStringLiteral("schema"), 4, QStringLiteral("2024-05-14T10:00:00.000Z"),
                               QStringLiteral("note"), content, chain::GENESIS),
              QStringLiteral("4858cfd7706a489e29c85b7a48b9610428ef4de1d9e3ab38e82999b5f1143b8b"));
}

} // namespace
