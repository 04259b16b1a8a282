// What an open key holds, for the signing and verifying code of this folder only.
#pragma once

#include "sign/key.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace tamvero::sign {

struct Key::Impl {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509) * chain = nullptr; // the certificates above it that came with it
    void* engine = nullptr;           // the PKCS#11 engine (an ENGINE*) holding the token's session
    const EVP_MD* digest = nullptr;   // the key's own digest: SHA-256, or Streebog for a GOST key
    CertificateInfo info;

    ~Impl();
};

// The information a certificate shows.
CertificateInfo certificate_info(X509* certificate);
// Loads the GOST engine once, when it is installed, so that GOST keys, digests and signatures are
// known; false when it is not there.
bool load_gost_engine();
// The reason of OpenSSL's last error, for a message (the error queue is cleared).
QString openssl_reason();
// A moment of ASN.1 as UTC.
QDateTime utc_of(const ASN1_TIME* time);

} // namespace tamvero::sign
