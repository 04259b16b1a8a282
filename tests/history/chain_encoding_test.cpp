// The chain's encoding byte for byte, as README's "The hash chain" fixes it, and the fields of each
// kind of record in their order: every history ever written is verified against it, so it may
// never change. The expected bytes and hashes were worked out from that description with Python's
// struct and hashlib, not with this code.
#include "chain_support.h"

#include "history/chain.h"
#include "history/chain_fields.h"
#include "history/chain_links.h"

#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tamvero::history;

namespace {

// One row of the table below: a label for failure messages, the encoding the code built, and the
// bytes expected of it as lower-case hex.
struct Encoded {
    const char* what;
    QByteArray encoding;
    const char* hex;
};

// The leading byte tells the kinds apart: 00 for NULL, 01 for an integer, 02 for a text, 03 for
// bytes, 04 for a list. All but NULL are followed by eight big-endian bytes, which hold the value
// itself for an integer, the size in bytes for a text or bytes, and the number of items for a
// list.
TEST(ChainEncoding, EachKindOfValueHasItsTagAndBigEndianLength) {
    // The list shows how values nest: 04, then 0000000000000002 for two items, then 01 with
    // 0000000000000001 for the integer, then 00 for NULL. The number is the count of items, not
    // the ten bytes they take. Likewise Ж is one UTF-16 unit but has length 2, for its UTF-8 bytes
    // d0 96. Zero bytes keep their tag and a zero length, so they cannot be taken for NULL.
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

// Follows the three steps by which a record enters the chain: each field's encoding gives a
// digest, the list of digests gives the content hash, and the content hash goes into the link hash
// together with the link's own data.
TEST(ChainEncoding, FieldDigestsContentAndLinkHashAreAsDescribed) {
    // The second digest is the SHA-256 of the single byte 00, the encoding of NULL. The name
    // kit_lot has no part in it: a NULL poor_targets further down gives the same digest. Since
    // names are not hashed, only a field's place in the list says which field it is.
    const QStringList digests = chain::field_digests(
        {{"note", chain::text(QStringLiteral("Цепочка"))}, {"kit_lot", chain::null_value()}});
    EXPECT_EQ(
        digests,
        (QStringList{QStringLiteral("c3ad10704cc4662b4bc8501aaf5f6df89210182ed585274272b92b6e5950d651"),
                     QStringLiteral("6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d")}));
    const QString content = chain::content_hash(digests);
    EXPECT_EQ(content, QStringLiteral("a33d2c2e4e8daf67e9cf00f411f5f481761116ac0cd973f327ccab81b828ec3e"));
    // The arguments are position, kind, record id, time, note, content hash and the hash of the
    // link before. A link at position 1 has none before it, so GENESIS stands in that place.
    EXPECT_EQ(chain::link_hash(1, QStringLiteral("schema"), 4, QStringLiteral("2024-05-14T10:00:00.000Z"),
                               QStringLiteral("note"), content, chain::GENESIS),
              QStringLiteral("4858cfd7706a489e29c85b7a48b9610428ef4de1d9e3ab38e82999b5f1143b8b"));
}

// A large text or export is hashed a piece at a time, never copied whole into its encoding: the
// digest must still be that of the whole encoding, also where a surrogate pair stands across the
// point at which the text is cut (its 65 536th code unit) and where the length takes more than two
// bytes. Expected: Python's hashlib over b"\x02" + len(u).to_bytes(8, "big") + u (u the text's
// UTF-8, 205 540 bytes) and over b"\x03" + length + bytes(i % 251 for i in range(200000)).
TEST(ChainEncoding, LargeValuesHashedInPiecesGiveTheWholeEncodingsDigest) {
    // The high surrogate is the 65 536th code unit and the low one the 65 537th, so a cut after 65
    // 536 units falls inside the pair. In UTF-8 the parts take 65 535 + 4 + 140 000 + 1 = 205 540
    // bytes, while the text has only 135 538 code units; a length taken from the code units would
    // give another digest.
    const QString text = QString(65535, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F600") +
                         QString(70000, QChar(0x0416)) + QLatin1Char('b');
    // The array starts uninitialised, so the loop has to set each byte before anything is hashed.
    QByteArray raw(200000, Qt::Uninitialized);
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // The period 251 does not divide a power of two: offset 65 536 holds 25, not 0. Pieces of
        // that size therefore differ from one another, and one that was skipped, repeated or
        // swapped would change the digest.
        raw[i] = static_cast<char>(i % 251);
    }
    // text_field and bytes_field are given the raw values, not an encoding made beforehand as in
    // the test above, so this takes the route on which field_digests does the hashing in pieces.
    EXPECT_EQ(
        chain::field_digests({chain::text_field("samples_pane", text), chain::bytes_field("raw", raw)}),
        (QStringList{QStringLiteral("2a8f8d72861686621f75a61e36da23cd525448dd77893927673d0a6bbe1f8143"),
                     QStringLiteral("ee4da01709bc99563de10b56c620c27a9647741c8a3ceaf36537c902d00bdcf3")}));
}

} // namespace

namespace {

using tamvero::testing::Backend;
using tamvero::testing::ChainHistory;

// One record of each kind, every field set, hashed as the program links it; the expected digests
// were worked out from README's encoding with Python's struct and hashlib, field by field (a
// digest list that leaves out a record's last field does not match).
class ChainFieldsByHand : public ChainHistory {};

// Puts in the rows by plain SQL with fixed ids and times, has the chain functions link them, then
// reads the stored digests back. The values must be constant, because a generated id or the
// current time would change the digests on each run.
TEST_P(ChainFieldsByHand, EveryFieldOfEveryKindOfRecordIsHashedAsDescribed) {
    auto h = open_history();
    ASSERT_TRUE(h);
    // Opening the history was needed only for its tables. It is let go here, and the rest of the
    // test works through the second connection.
    h.reset();
    QSqlDatabase db = scratch->second_connection();
    QSqlQuery q(db);
    // Rows and links share one transaction up to the COMMIT below. An ASSERT that fails in between
    // returns before it, so nothing half linked is committed.
    ASSERT_TRUE(q.exec("BEGIN"));
    // PostgreSQL refuses an explicit value for an identity column that is always generated unless
    // the INSERT carries this clause. SQLite does not know the clause, so there it is left empty.
    const QString overriding = pg() ? QStringLiteral(" OVERRIDING SYSTEM VALUE") : QString();
    // Both backends are held to the same expected digests, so each value, the author 'postgres'
    // included, has to reach the table alike on both.
    ASSERT_TRUE(q.prepare(
        "INSERT INTO analyses (id, recorded_at, source_path, file_name, file_size, sha256, program_name,"
        " program_version, program_revision, last_error, samples_pane, qc_pane, qc_marks, no_ntc,"
        " no_repetitions_pko, good_targets, poor_targets, result_targets, raw, kit_lot, notices, "
        "qc_failures, author)" +
        overriding +
        " VALUES (1, '2024-05-14T10:00:00.000Z', '/lab/run.txt', 'run.txt', 3, 'abc', 'Тамверо EGFR',"
        " '1.0', 'r1', 0, 'S', 'Q', '[]', 0, 1, '[\"O\"]', NULL, '[\"O\"]', ?, 'A-17', '[]',"
        " '[{\"x\":1}]', 'postgres')"));
    // Bound as a QByteArray, so that the column receives bytes; bytes and text have different
    // tags, and 'abc' hashed as a text would give another digest.
    q.addBindValue(QByteArray("abc"));
    ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    // These rows belong to analysis 1 and have to stand before link_analysis runs, since that call
    // is given only the id and must read the rest from the database. With two samples and two
    // controls, the digests also depend on the order in which the items are taken.
    for (const char* sql :
         {"INSERT INTO analysis_samples VALUES (1, 'Б'), (1, 'A')",
          "INSERT INTO result_rows VALUES (1, 0, 'A', '[\"+\"]')",
          "INSERT INTO control_values VALUES (1, 'O', 1, 0, '[24.1]'), (1, 'L858R', 0, 1, '[]')"}) {
        ASSERT_TRUE(q.exec(QString::fromUtf8(sql))) << sql << q.lastError().text().toStdString();
    }
    // reissue_of names the row's own id, which gives the field a value other than NULL: its digest
    // is that of the integer 1, the same as for id and analysis_id.
    ASSERT_TRUE(
        q.exec("INSERT INTO written_files (id, analysis_id, kind, path, sha256, operator_name, test_date,"
               " recorded_at, reissue_of, author, signer_sha256, signer_subject)" +
               overriding +
               " VALUES (1, 1, 'summary_pdf', 'p.pdf', 'def', 'Иванова', '2024-05-14',"
               " '2024-05-14T10:00:01.000Z', 1, 'postgres', '0f1e', 'CN=Иванова')"))
        << q.lastError().text().toStdString();
    QString error;
    ASSERT_TRUE(chain::link_analysis(db, SCHEMA_VERSION, 1, error)) << error.toStdString();
    ASSERT_TRUE(chain::link_written_file(db, SCHEMA_VERSION, 1, error)) << error.toStdString();
    ASSERT_TRUE(q.exec("INSERT INTO kit_lots VALUES (1, 1, 'B-02', '2024-05-14T10:00:03.000Z', 'postgres')"))
        << q.lastError().text().toStdString();
    ASSERT_TRUE(chain::link_kit_lot(db, SCHEMA_VERSION, 1, error)) << error.toStdString();
    const QString note =
        QStringLiteral("Восстановлены защитные триггеры истории: нет триггера analyses_no_update");
    // A repair has no row of its own, so its record id is 0 and its only field is the note. The
    // note is passed twice, once for the link itself and once as the field to be digested.
    ASSERT_TRUE(chain::append_link(db, QStringLiteral("repair"), 0,
                                   QStringLiteral("2024-05-14T10:00:02.000Z"), note,
                                   chain::field_digests(chain::note_fields(note)), error))
        << error.toStdString();
    ASSERT_TRUE(q.exec("COMMIT"));

    // The fields member holds the digests in field order, joined by single spaces, which is how
    // field_sha256 stores them.
    struct Expected {
        const char* kind;
        const char* fields;
        const char* content;
    };
    // Equal values give equal digests, which helps in finding one's place. The integer 1 is
    // f52f..., the integer 0 is a536..., the text '[]' is 996d... and the author 'postgres' is
    // a047.... An analysis has 26 digests: 19 columns from id to raw, then samples, result rows,
    // control values and kit lot, then notices, qc_failures and author.
    const Expected cases[] = {
        {"kit_lot",
         "f52f3a746c2545658e1c6add32e5410365553ebaaa0433f5f8bd90c6f85fd6e2 "
         "f52f3a746c2545658e1c6add32e5410365553ebaaa0433f5f8bd90c6f85fd6e2 "
         "783a858c1278fb8df095aab15914a5975ea346c1e5218fd0af3dbb27e9bcb90a "
         "59b74301ee406f76df91051ab12ee2c228399739996fe03e9b24485ae8540e48 "
         "a047db66655ca4c9727931b36bd71356029d625a9b56b363007b3348f70332f1",
         "e562beeadddbdd01761dc987606378884175776901f54fac45c9f4356c884119"},
        {"repair", "5403dbbf6c05d5299f74a64d341f2611c24cca5ac930f97971b29edb34cc1115",
         "3c85bd77c74d0af09be022a6df0e56a0fbcb6390fa48ecca45b53b58622b7555"},
        {"analysis",
         "f52f3a746c2545658e1c6add32e5410365553ebaaa0433f5f8bd90c6f85fd6e2 "
         "e33e3e64367bbf6a34b03965bcb27360f1fda3f5c1c6b272951aa8479f48a2a8 "
         "caf668f71b33bf7fd2414c986772ac207fbb1ce0e59ca285033df28815f485be "
         "644a5eb06d0290e4d1879de05644b1f373a8610b65b00b596250f38fc5835bea "
         "b4fd3368acff1684eb0d827d6717a342f730cd3692198f2a340401d376c32f65 "
         "101a3948f3a1a1d1f81e3f452d46924b00442d1fd698f0882ea0b926d70dc713 "
         "4ac48b04ae2d2e37a0ff69cf5140cda8cdaebe6a8288119ae07f350ae7ee9823 "
         "88f9f041caa4165e2bbde16048c0e6c4be46eb4f11e726a4de54d9012e68b9c9 "
         "7c0368aacc8932da270fbcca7a8abcd7e196bd16cca41ccf45f49078f9781bd4 "
         "a536aa3cede6ea3c1f3e0357c3c60e0f216a8c89b853df13b29daa8f85065dfb "
         "19b099335dabcf4161b35ff81ebe0b691c60ba1ea4d9b004b43849d1464368ac "
         "24880d384a7e650105c76eed6c0a6464e06766cbd2d9267d15e9d28a6ce1a234 "
         "996d254e42d8a5561f342227796c33552db5202b1875e49db3b39182b36f407b "
         "a536aa3cede6ea3c1f3e0357c3c60e0f216a8c89b853df13b29daa8f85065dfb "
         "f52f3a746c2545658e1c6add32e5410365553ebaaa0433f5f8bd90c6f85fd6e2 "
         "305e79753c4dea7f78b5819e4b22c0119c21718255b026b9dc7f8eb9e6b8227b "
         "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d "
         "305e79753c4dea7f78b5819e4b22c0119c21718255b026b9dc7f8eb9e6b8227b "
         "f28c80b1fea5426346b69f698e57d56e2af5d0efd28b34d184684cd204b271a3 "
         "a5b30cb0fefc2f82d40ad01d144fd4c4ecca4dce0ba44b4187e0b64bf6fe598c "
         "2a862ff4b9099e0b050cc23afb44ad33e61379dcb4d276b401bb049b1543ec1c "
         "73f6bbacd8e7f9ff4a6c463b264e651405ba3f272bdb6d224ceb7bbcdf80f288 "
         "0c90f744a490afc496248a577cc0848765eb06ff3823b9fb8e87f73c89c11812 "
         "996d254e42d8a5561f342227796c33552db5202b1875e49db3b39182b36f407b "
         "ff0ddfcb90972278db1b38042892e3732adb660f457408eb7e218b6722a6e11a "
         "a047db66655ca4c9727931b36bd71356029d625a9b56b363007b3348f70332f1",
         "54cb39b616b06e20788ae030220f689503289d333e08518ed49e5ee2dbfbf8f1"},
        {"written_file",
         "f52f3a746c2545658e1c6add32e5410365553ebaaa0433f5f8bd90c6f85fd6e2 "
         "f52f3a746c2545658e1c6add32e5410365553ebaaa0433f5f8bd90c6f85fd6e2 "
         "cc898259ff717b0d1669e65b9eb589ac679c6a49b4712815f147a0cad69c1dc0 "
         "4755c7afb36599aeb77f7392a4721c298033ffa72bcc6159060a0f8fdf63a850 "
         "cc052fd4e65d3d4b0b07e8838f4ea5493d04015ba19bccd538b760ad62f42f81 "
         "140c803612450b8451e8137bd6854daac5de386297af54dd304de5a4307cbe61 "
         "4df3e3275fb58ce256ceab89354894b305fe75210f35829c75480fffa1d11d40 "
         "2a89456f80c5abd0bfbd675e1070bb52ff5ab3cce2e8a6d8b558780bd573a7fc "
         "f52f3a746c2545658e1c6add32e5410365553ebaaa0433f5f8bd90c6f85fd6e2 "
         "a047db66655ca4c9727931b36bd71356029d625a9b56b363007b3348f70332f1 "
         "81f59c2ab6ec6f4129f4b7506fbc893494b881695cbba657b50acb4c41494323 "
         "bf14eddfd7d47201b536b43fda7367244fc60d68c05f1f8e048cc97a52c4fd0b",
         "eb9b9828f476b3b788263214551f54e66470e4c6e4f505bae3fdb14d705b4549"},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.kind);
        QSqlQuery link(db);
        // Choosing by kind passes over any links written when the history was opened. The link's
        // own sha256 is not compared, as it depends on the position and on the link before.
        ASSERT_TRUE(link.prepare("SELECT field_sha256, content_sha256 FROM record_chain WHERE kind = ?"));
        link.addBindValue(QString::fromLatin1(c.kind));
        ASSERT_TRUE(link.exec() && link.next()) << link.lastError().text().toStdString();
        // The field digests come first because a mismatch there shows which field differs; the
        // content hash can only tell that something does.
        EXPECT_EQ(link.value(0).toString().toStdString(), std::string(c.fields));
        EXPECT_EQ(link.value(1).toString().toStdString(), std::string(c.content));
    }
}

// One set of expected digests serves both backends, which holds them to the same hashing. SetUp
// skips the PostgreSQL run where no server is available.
INSTANTIATE_TEST_SUITE_P(Backends, ChainFieldsByHand, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         tamvero::testing::backend_name);

} // namespace
