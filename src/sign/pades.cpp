/*
 * Signs a finished PDF by appending to it, and checks the last signature a PDF carries. Signing
 * reads the newest trailer, finds the last page, gathers new and rewritten objects by number and
 * appends them with a cross-reference section. Only when every offset is fixed does it fill in the
 * byte range, hash the bytes around the hex string, build the CMS and write it into the room kept
 * for it; that order cannot be changed. Checking cuts the file at the same two points, hashes
 * again and compares the result with the digest stored in the CMS.
 */
#include "sign/pades.h"

#include "sign/key_impl.h"
#include "sign/timestamp.h"

#include "core/pdf_syntax.h"
#include "core/text.h"

#include <QRegularExpression>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace tamvero::sign {

namespace {

// Room for the CMS in the signature's /Contents: the signer's certificate and its chain, the
// signature and a time-stamp token with the authority's certificate fit several times over.
constexpr qsizetype CONTENTS_BYTES = 20000;
// Written first in /ByteRange, then overwritten by the real figures padded with spaces.
const QByteArray BYTE_RANGE_PLACEHOLDER = "[0 0000000000 0000000000 0000000000]";

// The freeing function is a template argument, so the deleter carries no state; unique_ptr does
// not call it for a null pointer.
template <typename T, void (*F)(T*)> struct Free {
    void operator()(T* p) const { F(p); }
};
template <typename T, void (*F)(T*)> using Owned = std::unique_ptr<T, Free<T, F>>;

// ---- Reading the file's last revision -------------------------------------------------------

// The references "N 0 R" of an array's text, in order.
std::vector<qint64> references(const QByteArray& array) {
    std::vector<qint64> out;
    // Only generation 0 is matched, the one object() writes: "[3 0 R 7 0 R]" gives 3 and 7.
    static const QRegularExpression ref(QStringLiteral("(\\d+)\\s+0\\s+R"));
    auto it = ref.globalMatch(QString::fromLatin1(array));
    while (it.hasNext()) {
        out.push_back(it.next().captured(1).toLongLong());
    }
    return out;
}

// The text of the array after key in a dictionary's body ("[ ... ]"), or nothing.
QByteArray array_after(const QByteArray& body, const QByteArray& key) {
    const qsizetype at = body.indexOf(key);
    if (at < 0) {
        return {};
    }
    // The array ends at the first ']' after its '[', so it must not contain another array. Both
    // positions are tested at the return, since a missing '[' leaves the search for ']' without a
    // meaningful start.
    const qsizetype open = body.indexOf('[', at);
    const qsizetype close = body.indexOf(']', open);
    return open < 0 || close < 0 ? QByteArray() : body.mid(open, close - open + 1);
}

// The figures of a trailer that the next revision must repeat or continue. -1 means the entry was
// not found.
struct Revision {
    qint64 size = -1;
    qint64 root = -1;
    qint64 info = -1;
    qint64 startxref = -1;
    QByteArray id; // "[<...> <...>]"
};

std::optional<Revision> last_revision(const QByteArray& pdf) {
    // An updated file holds several trailers; the last one is in force. A classic trailer has to
    // stand before the last startxref, otherwise nothing is returned and sign_pdf refuses the
    // file.
    const qsizetype trailer_at = pdf.lastIndexOf("trailer");
    const qsizetype startxref_at = pdf.lastIndexOf("startxref");
    if (trailer_at < 0 || startxref_at < trailer_at) {
        return std::nullopt;
    }
    const QByteArray trailer = pdf.mid(trailer_at, startxref_at - trailer_at);
    Revision r;
    r.size = pdf_number_after(trailer, "/Size");
    r.root = pdf_number_after(trailer, "/Root");
    r.info = pdf_number_after(trailer, "/Info");
    r.startxref = pdf_number_after(pdf.mid(startxref_at), "startxref");
    r.id = array_after(trailer, "/ID");
    // /Info may be missing and is then left out of the new trailer. The others are required,
    // because the new trailer is built from them.
    if (r.size < 0 || r.root < 0 || r.startxref < 0 || r.id.isEmpty()) {
        return std::nullopt;
    }
    return r;
}

// ---- Writing -----------------------------------------------------------------------------------

// "D:20240514123456+03'00'"
QByteArray pdf_date(const QDateTime& moment) {
    const int offset = moment.offsetFromUtc();
    // The sign is taken off before dividing, so that hours and minutes both come out positive:
    // -12600 seconds is 210 minutes and gives -03'30'.
    const int minutes = std::abs(offset) / 60;
    QByteArray zone = offset == 0 ? QByteArray("Z")
                                  : QByteArray(offset > 0 ? "+" : "-") +
                                        QByteArray::number(minutes / 60).rightJustified(2, '0') + "'" +
                                        QByteArray::number(minutes % 60).rightJustified(2, '0') + "'";
    return "D:" + moment.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + zone;
}

// The reverse of pdf_date. Without a match the result is an invalid QDateTime, which verify_pdf
// then counts as outside the certificate's validity.
QDateTime date_of_pdf(const QByteArray& text) {
    static const QRegularExpression re(
        QStringLiteral("^D:(\\d{4})(\\d{2})(\\d{2})(\\d{2})(\\d{2})(\\d{2})(Z|([+-])(\\d{2})'(\\d{2})'?)?"));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(text));
    if (!m.hasMatch()) {
        return {};
    }
    int offset = 0;
    // Group 8 is the sign, 9 the hours, 10 the minutes. With Z or no zone the sign is empty and
    // the offset stays 0, that is UTC; +03'00' gives (3 * 60 + 0) * 60 = 10800 seconds.
    if (!m.captured(8).isEmpty()) {
        offset = (m.captured(9).toInt() * 60 + m.captured(10).toInt()) * 60;
        offset = m.captured(8) == QLatin1String("-") ? -offset : offset;
    }
    return QDateTime(QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()),
                     QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()),
                     Qt::OffsetFromUTC, offset);
}

QByteArray der_of_attribute(X509_ATTRIBUTE* a) {
    // Given a null pointer, OpenSSL allocates the buffer itself, so it is copied and then released
    // with OPENSSL_free.
    unsigned char* der = nullptr;
    const int size = i2d_X509_ATTRIBUTE(a, &der);
    if (size <= 0) {
        return {};
    }
    QByteArray out(reinterpret_cast<const char*>(der), size);
    OPENSSL_free(der);
    return out;
}

// A DER length: one byte below 128, otherwise a byte 0x80 plus the count of length bytes, then
// those bytes with the highest first. 300 becomes 82 01 2C.
QByteArray der_length(qsizetype n) {
    if (n < 0x80) {
        return QByteArray(1, char(n));
    }
    QByteArray bytes;
    for (qsizetype v = n; v > 0; v >>= 8) {
        bytes.prepend(char(v & 0xFF));
    }
    return char(0x80 | bytes.size()) + bytes;
}

// The signed attributes as they are signed: a DER SET OF, its members in the order of their
// encodings (as OpenSSL writes them into the SignerInfo).
QByteArray signed_attribute_set(CMS_SignerInfo* si) {
    // Call this only when all signed attributes have been added: one added later would be in the
    // CMS but not in the signed bytes.
    std::vector<QByteArray> members;
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
        members.push_back(der_of_attribute(CMS_signed_get_attr(si, i)));
    }
    // DER orders a SET OF by the bytes of its members. memcmp compares them as unsigned, and where
    // one encoding is the beginning of the other the shorter goes first. Another order would give
    // bytes that a verifier does not rebuild, and the signature would fail.
    std::sort(members.begin(), members.end(), [](const QByteArray& a, const QByteArray& b) {
        const int c =
            std::memcmp(a.constData(), b.constData(), static_cast<size_t>(std::min(a.size(), b.size())));
        return c != 0 ? c < 0 : a.size() < b.size();
    });
    QByteArray content;
    for (const QByteArray& m : members) {
        content += m;
    }
    // 0x31 is the tag of a SET. The SignerInfo stores the attributes under a tag of its own, but
    // the signature is made over this form.
    return char(0x31) + der_length(content.size()) + content;
}

// Hashes the two pieces as if they were joined, which spares building a copy of the file without
// its /Contents string. Empty when OpenSSL fails.
QByteArray digest_of(const EVP_MD* md, const QByteArray& first, const QByteArray& second) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    Owned<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), first.constData(), static_cast<size_t>(first.size())) != 1 ||
        EVP_DigestUpdate(ctx.get(), second.constData(), static_cast<size_t>(second.size())) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out, &size) != 1) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(out), size);
}

// The CMS of a PAdES signature over content whose digest is given: detached SignedData, the
// signer's certificate and its chain, the signed attributes content-type, message-digest and
// signing-certificate-v2, and no signing-time (OpenSSL's own signing would add one, so the
// attributes are signed here). With a time-stamping authority, its token over the signature
// value as the unsigned attribute signature-time-stamp.
std::optional<QByteArray> cms_signature(const Key::Impl& key, const QByteArray& digest,
                                        const SignOptions& options, QString* error, QString* notice) {
    // CMS_PARTIAL keeps the structure open, so that the signer, the attributes and the signature
    // can be put in step by step; CMS_DETACHED leaves the document out of it.
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    // CMS_CADES makes OpenSSL add the signing-certificate attribute, and CMS_NOSMIMECAP keeps the
    // S/MIME capabilities out of the signed attributes. The returned signer belongs to cms and
    // must not be freed or used after it.
    CMS_SignerInfo* si = cms ? CMS_add1_signer(cms.get(), key.certificate, key.key, key.digest,
                                               flags | CMS_CADES | CMS_NOSMIMECAP)
                             : nullptr;
    if (si == nullptr) {
        *error = QStringLiteral("Подпись не составить: %1").arg(openssl_reason());
        return std::nullopt;
    }
    // For a null chain sk_X509_num gives -1, so a key that came without one skips the loop.
    for (int i = 0; i < sk_X509_num(key.chain); ++i) {
        CMS_add1_cert(cms.get(), sk_X509_value(key.chain, i));
    }
    // The content type is added only if it is not there yet, as it may occur only once. The
    // message digest is what ties the document to the signature: the key signs the attributes, not
    // the file.
    if ((CMS_signed_get_attr_by_NID(si, NID_pkcs9_contentType, -1) < 0 &&
         CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data),
                                     -1) != 1) ||
        CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest.constData(),
                                    static_cast<int>(digest.size())) != 1) {
        *error = QStringLiteral("Подпись не составить: %1").arg(openssl_reason());
        return std::nullopt;
    }
    // From here on the signed attributes must stay as they are.
    const QByteArray to_sign = signed_attribute_set(si);
    Owned<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
    size_t size = 0;
    // This first call has no output buffer and only asks how much room the signature may need. The
    // second call signs and sets size to the real length, which can be smaller.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, key.digest, nullptr, key.key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(to_sign.constData()),
                       static_cast<size_t>(to_sign.size())) != 1) {
        *error = QStringLiteral("Ключ не подписывает: %1").arg(openssl_reason());
        return std::nullopt;
    }
    // The buffer must come from OPENSSL_malloc, because ASN1_STRING_set0 below hands it to the
    // CMS, which later frees it with OpenSSL's own function.
    unsigned char* signature = static_cast<unsigned char*>(OPENSSL_malloc(size));
    if (signature == nullptr || EVP_DigestSign(ctx.get(), signature, &size,
                                               reinterpret_cast<const unsigned char*>(to_sign.constData()),
                                               static_cast<size_t>(to_sign.size())) != 1) {
        OPENSSL_free(signature);
        *error = QStringLiteral("Ключ не подписывает: %1").arg(openssl_reason());
        return std::nullopt;
    }
    // Ownership passes to the CMS here, so the later error returns must not free the signature.
    ASN1_STRING_set0(CMS_SignerInfo_get0_signature(si), signature, static_cast<int>(size));

    if (!options.tsa_url.isEmpty()) {
        // The token is made over the signature value, so it can be asked for only now. It goes
        // into an unsigned attribute and so leaves the signed bytes unchanged.
        const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
        const Timestamp stamp = request_timestamp(
            options.tsa_url, QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                        ASN1_STRING_length(value)));
        // Without a token the outcome depends on tsa_optional: either the authority's error
        // becomes a notice and the CMS is written without a stamp, or the whole signing fails. A
        // token that came but cannot be added is an error in both cases.
        if (stamp.token) {
            if (CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                              stamp.token->constData(),
                                              static_cast<int>(stamp.token->size())) != 1) {
                *error = QStringLiteral("Метку времени не добавить к подписи: %1").arg(openssl_reason());
                return std::nullopt;
            }
        } else if (options.tsa_optional) {
            *notice = stamp.error + QStringLiteral(" Подпись поставлена без метки времени.");
        } else {
            *error = stamp.error;
            return std::nullopt;
        }
    }
    unsigned char* der = nullptr;
    const int der_size = i2d_CMS_ContentInfo(cms.get(), &der);
    if (der_size <= 0) {
        *error = QStringLiteral("Подпись не записать: %1").arg(openssl_reason());
        return std::nullopt;
    }
    QByteArray out(reinterpret_cast<const char*>(der), der_size);
    OPENSSL_free(der);
    return out;
}

QByteArray object(qint64 number, const QByteArray& body) {
    return QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
}

} // namespace

// The clock time is printed in the moment's own zone, and the offset text after "UTC" tells which.
// All values go into one arg() call, so a "%2" inside a name is not taken for a placeholder.
QString visible_line(const CertificateInfo& certificate, const QDateTime& moment) {
    return QStringLiteral("Подписано электронной подписью: %1, сертификат %2, дата %3")
        .arg(certificate.name, certificate.serial,
             moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC") +
                 utc_offset_text(moment));
}

// Every failing return leaves ok false and pdf empty; both are set at the very end. The given
// bytes are copied and only added to.
Signed sign_pdf(const QByteArray& given, const Key& key, const SignOptions& options) {
    Signed out;
    const QString broken =
        QStringLiteral("Документ PDF не подписать: его строение не то, что пишет программа.");
    const std::optional<Revision> rev = last_revision(given);
    if (!rev) {
        out.error = broken;
        return out;
    }
    // The last page: down the page tree through the last kid.
    const QByteArray catalog = pdf_object_body(given, rev->root).trimmed();
    qint64 node = pdf_number_after(catalog, "/Pages");
    qint64 page = -1;
    // A node without /Kids is taken as the page. With /Kids [4 0 R 9 0 R] the walk goes on to
    // object 9; an empty list ends it with no page found. The limit of 32 levels stops a tree that
    // refers back to itself.
    for (int depth = 0; node >= 0 && depth < 32; ++depth) {
        const QByteArray body = pdf_object_body(given, node).trimmed();
        if (!body.contains("/Kids")) {
            page = node;
            break;
        }
        const std::vector<qint64> kids = references(array_after(body, "/Kids"));
        node = kids.empty() ? -1 : kids.back();
    }
    // The catalogue must end with ">>" because the form is inserted in front of that. The update
    // itself adds /AcroForm, so a file signed here is refused the second time.
    if (catalog.isEmpty() || !catalog.endsWith(">>") || catalog.contains("/AcroForm") || page < 0) {
        out.error = catalog.contains("/AcroForm")
                        ? QStringLiteral("Документ PDF уже подписан или содержит форму.")
                        : broken;
        return out;
    }
    const QByteArray page_body = pdf_object_body(given, page).trimmed();

    // /Size is one more than the highest object number in use, so it is the first free one. With
    // /Size 12 the new objects are 12, 13 and 14, and the new trailer says 15.
    const qint64 sig = rev->size;
    const qint64 field = sig + 1;
    const qint64 appearance = sig + 2;
    const QByteArray field_ref = QByteArray::number(field) + " 0 R";
    std::map<qint64, QByteArray> objects; // what the update writes, by object number

    // The page's annotations with the signature's widget among them.
    const qint64 annots_ref = pdf_number_after(page_body, "/Annots");
    const QByteArray annots_inline = array_after(page_body, "/Annots");
    // /Annots takes one of three shapes. If it refers to an array object, that object is rewritten
    // under its own number and the page stays untouched. If the array stands in the page, or there
    // is none, the page itself is rewritten.
    if (annots_ref >= 0 && !page_body.mid(page_body.indexOf("/Annots")).trimmed().startsWith("/Annots [")) {
        QByteArray annots = pdf_object_body(given, annots_ref).trimmed();
        if (!annots.startsWith('[') || !annots.endsWith(']')) {
            out.error = broken;
            return out;
        }
        annots.insert(annots.size() - 1, field_ref + ' ');
        objects[annots_ref] = annots;
    } else {
        QByteArray body = page_body;
        if (!annots_inline.isEmpty()) {
            const qsizetype at = body.indexOf(annots_inline);
            // The insertion goes just before the closing bracket, with a space to part it from the
            // last entry: "[5 0 R]" becomes "[5 0 R 13 0 R ]".
            body.insert(at + annots_inline.size() - 1, ' ' + field_ref + ' ');
        } else {
            body.insert(body.lastIndexOf(">>"), "/Annots [" + field_ref + "]\n");
        }
        objects[page] = body;
    }
    // The catalogue keeps its number, so /Root stays the same and the newer cross-reference entry
    // replaces the old one.
    QByteArray new_catalog = catalog;
    new_catalog.insert(new_catalog.lastIndexOf(">>"),
                       "/AcroForm << /Fields [" + field_ref + "] /SigFlags 3 >>\n");
    objects[rev->root] = new_catalog;

    const CertificateInfo& signer = key.certificate();
    // /ByteRange and /Contents get their full width now, /Contents as 40000 hex zeros for 20000
    // bytes. They are later overwritten in place, so no offset written in between moves.
    objects[sig] = "<<\n/Type /Sig\n/Filter /Adobe.PPKLite\n/SubFilter /ETSI.CAdES.detached\n/ByteRange " +
                   BYTE_RANGE_PLACEHOLDER + "\n/Contents <" + QByteArray(CONTENTS_BYTES * 2, '0') +
                   ">\n/M (" + pdf_date(options.moment) + ")\n/Name " + pdf_text_string(signer.name) +
                   "\n/Reason " + pdf_text_string(options.reason) + "\n>>";
    // Field and widget are one object. The object number in the field's name, such as Signature12,
    // sets it apart from fields named the same way in other objects.
    objects[field] = "<<\n/Type /Annot\n/Subtype /Widget\n/FT /Sig\n/T (" + QByteArray("Signature") +
                     QByteArray::number(sig) + ")\n/V " + QByteArray::number(sig) +
                     " 0 R\n/F 4\n/Rect [0 0 0 0]\n/P " + QByteArray::number(page) + " 0 R\n/AP << /N " +
                     QByteArray::number(appearance) + " 0 R >>\n>>";
    objects[appearance] =
        "<<\n/Type /XObject\n/Subtype /Form\n/BBox [0 0 0 0]\n/Length 0\n>>\nstream\n\nendstream";

    QByteArray pdf = given;
    // A line break is added when the file lacks one, so that the first new object starts on its
    // own line. Nothing before it changes, which keeps the offsets in the older cross-reference
    // tables true.
    if (!pdf.endsWith('\n')) {
        pdf += '\n';
    }
    std::map<qint64, qint64> offsets;
    for (const auto& [number, body] : objects) {
        // Taken before the object is appended, so the offset points at the first digit of "N 0
        // obj".
        offsets[number] = pdf.size();
        pdf += object(number, body);
    }
    const qint64 xref_at = pdf.size();
    pdf += "xref\n0 1\n0000000000 65535 f \n";
    // The object numbers need not follow one another, so each gets a subsection of one entry. An
    // entry must be exactly 20 bytes: ten digits of offset and the ten characters after them, the
    // space before the line break included.
    for (const auto& [number, offset] : offsets) {
        pdf += QByteArray::number(number) + " 1\n" + QByteArray::number(offset).rightJustified(10, '0') +
               " 00000 n \n";
    }
    // /Prev leads to the previous cross-reference section, where a reader finds the objects this
    // update does not rewrite.
    pdf += "trailer\n<<\n/Size " + QByteArray::number(appearance + 1) + "\n/Root " +
           QByteArray::number(rev->root) + " 0 R\n" +
           (rev->info >= 0 ? "/Info " + QByteArray::number(rev->info) + " 0 R\n" : QByteArray()) + "/ID " +
           rev->id + "\n/Prev " + QByteArray::number(rev->startxref) + "\n>>\nstartxref\n" +
           QByteArray::number(xref_at) + "\n%%EOF\n";

    // The byte ranges: everything but the /Contents string, its angle brackets included.
    const qsizetype sig_at = offsets[sig];
    // Both searches start at the signature object, so the same text earlier in the document is not
    // hit. Adding 10 lands on '<', and contents_end is just past '>'. With '<' at 5000 and a file
    // of 46000 bytes the end is 45002 and the range reads [0 5000 45002 998].
    const qsizetype range_at = pdf.indexOf(BYTE_RANGE_PLACEHOLDER, sig_at);
    const qsizetype contents_at = pdf.indexOf("/Contents <", sig_at) + 10;
    const qsizetype contents_end = contents_at + CONTENTS_BYTES * 2 + 2;
    QByteArray ranges = "[0 " + QByteArray::number(contents_at) + ' ' + QByteArray::number(contents_end) +
                        ' ' + QByteArray::number(pdf.size() - contents_end) + ']';
    // Padded behind the bracket to the placeholder's 36 characters, so the replacement has the
    // same length. It has to be done before hashing, as /ByteRange lies within the signed bytes.
    ranges = ranges.leftJustified(BYTE_RANGE_PLACEHOLDER.size(), ' ');
    pdf.replace(range_at, ranges.size(), ranges);

    const QByteArray digest = digest_of(key.impl().digest, pdf.left(contents_at), pdf.mid(contents_end));
    const std::optional<QByteArray> cms = cms_signature(key.impl(), digest, options, &out.error, &out.notice);
    if (!cms) {
        return out;
    }
    const QByteArray hex = cms->toHex();
    // A longer CMS would overwrite the '>' and the objects after it, so nothing is returned then.
    if (hex.size() > CONTENTS_BYTES * 2) {
        out.error = QStringLiteral("Подпись не помещается в документ (%1 байт).").arg(cms->size());
        return out;
    }
    // Written from just after '<'. The zeros left over stay as padding, and the digest still holds
    // because this stretch was left out of it.
    pdf.replace(contents_at + 1, hex.size(), hex);
    out.pdf = pdf;
    out.ok = true;
    return out;
}

// ---- Checking ------------------------------------------------------------------------------

Verification verify_pdf(const QByteArray& pdf) {
    // When the signature cannot be located or read, the check returns at once and the flags not
    // reached stay false. After that all flags are worked out, even when an early one fails, and
    // problem names the first failure.
    Verification v;
    load_gost_engine(); // a GOST signature is checked like any other where the engine is installed
    // Looked for before the signature, so the source hash is reported for an unsigned file too.
    // The first match in the file counts.
    static const QRegularExpression source(QStringLiteral("pdf:Keywords=\"SHA-256 ([0-9a-f]{64})"));
    const QRegularExpressionMatch m = source.match(QString::fromLatin1(pdf));
    if (m.hasMatch()) {
        v.source_sha256 = m.captured(1);
    }
    // The last /ByteRange belongs to the signature added latest; earlier ones are not checked.
    const qsizetype range_at = pdf.lastIndexOf("/ByteRange");
    if (range_at < 0) {
        v.problem = QStringLiteral("документ не подписан");
        return v;
    }
    v.signed_file = true;
    // The dictionary is cut from the nearest "<<" before /ByteRange to the end of the object, so
    // /M and /Reason are read from this signature and not from another.
    const qsizetype dict_at = pdf.lastIndexOf("<<", range_at);
    const qsizetype dict_end = pdf.indexOf("endobj", range_at);
    const QByteArray dict = pdf.mid(dict_at, dict_end - dict_at);
    static const QRegularExpression range_re(
        QStringLiteral("/ByteRange\\s*\\[\\s*(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s*\\]"));
    const QRegularExpressionMatch r = range_re.match(QString::fromLatin1(pdf.mid(range_at, 80)));
    const qint64 a = r.captured(1).toLongLong();
    const qint64 b = r.captured(2).toLongLong();
    const qint64 c = r.captured(3).toLongLong();
    const qint64 d = r.captured(4).toLongLong();
    // The gap must be exactly the bracketed string: for [0 5000 45002 998] there must be '<' at
    // 5000 and '>' at 45001. The figures are compared with the file size first, so that at() is
    // not called outside the data.
    if (!r.hasMatch() || a != 0 || b <= 0 || c <= b + 1 || c + d > pdf.size() || pdf.at(b) != '<' ||
        pdf.at(c - 1) != '>') {
        v.problem = QStringLiteral("диапазоны подписи (/ByteRange) не указывают на подпись");
        return v;
    }
    // 45002 + 998 = 46000 covers a file of that size. Bytes appended later make this false even
    // though the digest of the covered part still matches.
    v.whole_file = c + d == pdf.size();
    const qsizetype m_at = dict.indexOf("/M (");
    if (m_at >= 0) {
        v.moment = date_of_pdf(dict.mid(m_at + 4, dict.indexOf(')', m_at) - m_at - 4));
    }
    const qsizetype reason_at = dict.indexOf("/Reason <");
    if (reason_at >= 0) {
        const QByteArray utf16 =
            QByteArray::fromHex(dict.mid(reason_at + 9, dict.indexOf('>', reason_at) - reason_at - 9));
        // Only a hex string with the big-endian UTF-16 mark is decoded, two bytes to a unit: 04 1F
        // gives U+041F. An odd last byte is dropped. The casts to uchar matter where char is
        // signed, as a byte above 7F would otherwise spread its sign bit.
        if (utf16.startsWith("\xFE\xFF")) {
            for (qsizetype i = 2; i + 1 < utf16.size(); i += 2) {
                v.reason += QChar(static_cast<char16_t>((uchar(utf16.at(i)) << 8) | uchar(utf16.at(i + 1))));
            }
        }
    }
    // Starts after '<' and leaves out both brackets: 45002 - 5000 - 2 = 40000 hex digits. The zero
    // padding is decoded too, but the DER value carries its own length and d2i stops there.
    const QByteArray der = QByteArray::fromHex(pdf.mid(b + 1, c - b - 2));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, der.size()));
    // The list belongs to cms. Exactly one signer is accepted, so that signer, digest and result
    // all speak of the same one.
    STACK_OF(CMS_SignerInfo)* infos = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
    if (infos == nullptr || sk_CMS_SignerInfo_num(infos) != 1) {
        ERR_clear_error();
        v.problem = QStringLiteral("подпись в документе не читается");
        return v;
    }
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
    // Matches the signer with a certificate carried in the CMS itself, as no others are passed.
    // Without this step the certificate read below would be null.
    CMS_set1_signers_certs(cms.get(), nullptr, 0);
    EVP_PKEY* public_key = nullptr;
    X509* certificate = nullptr;
    X509_ALGOR* digest_algorithm = nullptr;
    X509_ALGOR* signature_algorithm = nullptr;
    CMS_SignerInfo_get0_algs(si, &public_key, &certificate, &digest_algorithm, &signature_algorithm);
    if (certificate == nullptr) {
        ERR_clear_error();
        v.problem = QStringLiteral("в подписи нет сертификата подписавшего");
        return v;
    }
    v.signer = certificate_info(certificate);
    // Tells only that the attribute is present; the token in it is not opened here.
    v.timestamped = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1) >= 0;

    const ASN1_OBJECT* digest_oid = nullptr;
    X509_ALGOR_get0(&digest_oid, nullptr, nullptr, digest_algorithm);
    const EVP_MD* md = EVP_get_digestbyobj(digest_oid);
    // With -3 OpenSSL gives the attribute only if it occurs once and has a single value; otherwise
    // expected is null and digest_valid stays false. An unknown digest algorithm ends the same
    // way.
    const ASN1_OCTET_STRING* expected = static_cast<const ASN1_OCTET_STRING*>(
        CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    if (md != nullptr && expected != nullptr) {
        const QByteArray digest = digest_of(md, pdf.left(b), pdf.mid(c, d));
        v.digest_valid = digest == QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(expected)),
                                              ASN1_STRING_length(expected));
    }
    // This verifies the signature over the signed attributes, not over the document. The digest
    // comparison above covers the document, so neither result is enough alone.
    v.signature_valid = CMS_SignerInfo_verify(si) == 1;
    ERR_clear_error();
    // QDateTime compares points in time, so the different offsets of /M and the certificate's
    // dates do not matter. Both ends of the validity period count as valid.
    v.certificate_valid_at_moment =
        v.moment.isValid() && v.signer.not_before <= v.moment && v.moment <= v.signer.not_after;
    // From the outside in: a file with bytes appended is reported as such first, before any fault
    // in the digest, the signature or the certificate's dates.
    if (!v.whole_file) {
        v.problem = QStringLiteral("подпись охватывает не весь файл: после подписи в него дописано");
    } else if (!v.digest_valid) {
        v.problem = QStringLiteral("содержимое документа изменено после подписи (хеш не совпадает)");
    } else if (!v.signature_valid) {
        v.problem = QStringLiteral("подпись недействительна");
    } else if (!v.certificate_valid_at_moment) {
        v.problem = QStringLiteral("сертификат подписавшего не действовал в момент подписи");
    }
    return v;
}

} // namespace tamvero::sign
