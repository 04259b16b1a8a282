// PAdES signatures of the program's PDFs: a signature appended as an incremental update of a
// finished file (baseline B-B, or B-T with a time-stamp token from a time-stamping authority),
// and the check of a signed file.
//
// The update adds a signature dictionary (/Type /Sig, /Filter /Adobe.PPKLite, /SubFilter
// /ETSI.CAdES.detached, /ByteRange over the whole file but the /Contents string, /M the moment,
// /Reason the meaning, /Name the signer), a signature field whose widget is invisible (/F 4, with
// an empty appearance, as PDF/A wants), the last page's /Annots and the catalogue's /AcroForm
// (/SigFlags 3), then a classic cross-reference section and a trailer with the file's /ID. The
// CMS is detached SignedData with exactly the signed attributes content-type, message-digest and
// signing-certificate-v2; it has no signing-time (the moment is /M).
#pragma once

#include "sign/key.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace tamvero::sign {

// The meaning a protocol's signature carries.
inline const QString PROTOCOL_REASON = QStringLiteral("Протокол исследования");

struct SignOptions {
    QDateTime moment = QDateTime::currentDateTime(); // /M
    QString reason = PROTOCOL_REASON;
    // A time-stamping authority (http://…): the signature gets its token (B-T). Empty: B-B.
    QString tsa_url;
    // When the authority fails: B-B all the same (said in `notice`) rather than nothing.
    bool tsa_optional = false;
};

struct Signed {
    bool ok = false;
    QByteArray pdf;
    QString error;  // why nothing was signed, in the user's language
    QString notice; // something the user should know about a signed file (a missing time stamp)
};

// The line a signed protocol shows on its last page: "Подписано электронной подписью: NAME,
// сертификат SERIAL, дата MOMENT".
QString visible_line(const CertificateInfo& certificate, const QDateTime& moment);

// Signs the finished PDF with the key.
Signed sign_pdf(const QByteArray& pdf, const Key& key, const SignOptions& options = {});

// What a check of a PDF's last signature found.
struct Verification {
    bool signed_file = false;                 // has a signature at all
    bool whole_file = false;                  // the signature covers every byte of the file
    bool digest_valid = false;                // the signed bytes are those the signature was made over
    bool signature_valid = false;             // the CMS signature verifies with the signer's certificate
    bool certificate_valid_at_moment = false; // the signer's certificate was valid at /M
    bool timestamped = false;
    CertificateInfo signer;
    QDateTime moment; // /M
    QString reason;
    QString source_sha256; // the analysed export's SHA-256 the protocol names; empty when none
    QString problem;       // the first thing wrong, in the user's language
    bool ok() const {
        return signed_file && whole_file && digest_valid && signature_valid && certificate_valid_at_moment;
    }
};

Verification verify_pdf(const QByteArray& pdf);

} // namespace tamvero::sign
