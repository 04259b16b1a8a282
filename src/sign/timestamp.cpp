/*
 * Obtains a time-stamp token for some bytes from an authority over HTTP and returns it as DER, or
 * else an error text for the user. make_request builds the query from a hash and a random nonce;
 * request_timestamp sends it, reads the answer and holds it against that same query, which
 * therefore has to live until the check is done.
 */
#include "sign/timestamp.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ts.h>

#include <memory>

namespace tamvero::sign {

namespace {

template <typename T, void (*F)(T*)> struct Free {
    void operator()(T* p) const { F(p); }
};
template <typename T, void (*F)(T*)> using Owned = std::unique_ptr<T, Free<T, F>>;

// BIO_free returns an int and does not fit the deleter's signature; BIO_free_all does, and frees a
// whole chain.
void free_bio(BIO* b) {
    BIO_free_all(b);
}

// OPENSSL_free is a macro, so it cannot be a template argument itself.
void free_text(char* p) {
    OPENSSL_free(p);
}

// A request for a token over the SHA-256 of data, with a nonce and the authority's certificate
// asked for (so that a verifier needs nothing else).
Owned<TS_REQ, TS_REQ_free> make_request(const QByteArray& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()),
           digest);
    Owned<TS_REQ, TS_REQ_free> req(TS_REQ_new());
    Owned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free> imprint(TS_MSG_IMPRINT_new());
    Owned<X509_ALGOR, X509_ALGOR_free> algorithm(X509_ALGOR_new());
    unsigned char nonce_bytes[8];
    Owned<BIGNUM, BN_free> nonce_number(BN_new());
    // The allocations are tested first, so the setters after them do not get null. The setters
    // copy the algorithm and the imprint, which is why the locals can be freed on return.
    if (!req || !imprint || !algorithm || !nonce_number || RAND_bytes(nonce_bytes, sizeof nonce_bytes) != 1 ||
        X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) != 1 ||
        TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(imprint.get(), digest, sizeof digest) != 1 ||
        TS_REQ_set_version(req.get(), 1) != 1 || TS_REQ_set_msg_imprint(req.get(), imprint.get()) != 1 ||
        TS_REQ_set_cert_req(req.get(), 1) != 1) {
        return nullptr;
    }
    // Clearing the top bit leaves 63 random bits, and the DER integer needs no extra zero byte in
    // front: FF becomes 7F.
    nonce_bytes[0] &= 0x7F; // a positive number
    BN_bin2bn(nonce_bytes, sizeof nonce_bytes, nonce_number.get());
    Owned<ASN1_INTEGER, ASN1_INTEGER_free> nonce(BN_to_ASN1_INTEGER(nonce_number.get(), nullptr));
    if (!nonce || TS_REQ_set_nonce(req.get(), nonce.get()) != 1) {
        return nullptr;
    }
    return req;
}

} // namespace

Timestamp request_timestamp(const QString& url, const QByteArray& data) {
    Timestamp out;
    const QString shown = url;
    // All failures leave through here, with token unset. Clearing the error queue keeps old
    // entries out of the reason shown for a later OpenSSL error.
    auto fail = [&](const QString& why) {
        ERR_clear_error();
        out.error = QStringLiteral("Служба меток времени %1 не выдала метку: %2").arg(shown, why);
        return out;
    };
    const QByteArray u = url.toUtf8();
    int ssl = 0;
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    if (OSSL_HTTP_parse_url(u.constData(), &ssl, nullptr, &host, &port, nullptr, &path, nullptr, nullptr) !=
        1) {
        return fail(QStringLiteral("адрес не похож на http://узел[:порт]/путь."));
    }
    // The parser allocated these strings. The owners free them at any return, while the raw
    // pointers stay in use for the transfer.
    const Owned<char, free_text> host_owned(host);
    const Owned<char, free_text> port_owned(port);
    const Owned<char, free_text> path_owned(path);
    if (ssl != 0) {
        return fail(QStringLiteral("поддерживается только http:// (ответ службы подписан ею самой)."));
    }
    const Owned<TS_REQ, TS_REQ_free> req = make_request(data);
    if (!req) {
        return fail(QStringLiteral("не удалось составить запрос."));
    }
    unsigned char* der = nullptr;
    const int der_size = i2d_TS_REQ(req.get(), &der);
    if (der_size <= 0) {
        return fail(QStringLiteral("не удалось составить запрос."));
    }
    // The memory BIO reads der in place without copying, so der may be freed only after the
    // transfer.
    const Owned<BIO, free_bio> body(BIO_new_mem_buf(der, der_size));
    // The answer read whole as one DER value before it is parsed (never parsed off the socket).
    const Owned<BIO, free_bio> answer(OSSL_HTTP_transfer(
        nullptr, host, port, path, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
        "application/timestamp-query", body.get(), "application/timestamp-reply", 1, 1 << 20, 20, 0));
    OPENSSL_free(der);
    // Null also stands for a reply of another content type, one longer than 1 << 20 = 1048576
    // bytes, or none within 20 seconds.
    if (!answer) {
        return fail(QStringLiteral("служба не отвечает или ответила не меткой времени."));
    }
    const Owned<TS_RESP, TS_RESP_free> resp(d2i_TS_RESP_bio(answer.get(), nullptr));
    if (!resp) {
        return fail(QStringLiteral("ответ службы — не ответ RFC 3161."));
    }
    // 0 is granted and 1 is granted with changes; any other status comes without a token.
    const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(resp.get())));
    if (status != 0 && status != 1) {
        return fail(QStringLiteral("служба отказала (статус %1).").arg(status));
    }
    // The answer must be for these bytes and this request.
    const Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free> check(TS_REQ_to_TS_VERIFY_CTX(req.get(), nullptr));
    if (!check) {
        return fail(QStringLiteral("ответ не проверить."));
    }
    // The expected hash and nonce come from the request, so a token for other bytes or an answer
    // to an earlier request is turned down.
    TS_VERIFY_CTX_set_flags(check.get(), TS_VFY_VERSION | TS_VFY_IMPRINT | TS_VFY_NONCE);
    if (TS_RESP_verify_response(check.get(), resp.get()) != 1) {
        return fail(QStringLiteral("метка выдана не для этой подписи или не на этот запрос."));
    }
    // The token belongs to resp and is not freed here. A missing one gets size -1 and so takes the
    // same way out as a failed encoding.
    PKCS7* token = TS_RESP_get_token(resp.get());
    unsigned char* token_der = nullptr;
    const int token_size = token == nullptr ? -1 : i2d_PKCS7(token, &token_der);
    if (token_size <= 0) {
        return fail(QStringLiteral("в ответе нет метки."));
    }
    out.token = QByteArray(reinterpret_cast<const char*>(token_der), token_size);
    OPENSSL_free(token_der);
    return out;
}

} // namespace tamvero::sign
