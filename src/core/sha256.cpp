#include "core/sha256.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <new>

namespace tamvero {

Sha256Digest sha256(QByteArrayView bytes) {
    Sha256Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<std::size_t>(bytes.size()),
           digest.data());
    return digest;
}

QString hex_of(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    QString out(2 * qsizetype(digest.size()), Qt::Uninitialized);
    char16_t* p = reinterpret_cast<char16_t*>(out.data());
    for (unsigned char b : digest) {
        *p++ = char16_t(digits[b >> 4]);
        *p++ = char16_t(digits[b & 0xF]);
    }
    return out;
}

QString sha256_hex(QByteArrayView bytes) {
    return hex_of(sha256(bytes));
}

struct Sha256::Context {
    EVP_MD_CTX* ctx = nullptr;
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->ctx = EVP_MD_CTX_new();
    if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView bytes) {
    EVP_DigestUpdate(context_->ctx, bytes.data(), static_cast<std::size_t>(bytes.size()));
}

Sha256Digest Sha256::result() {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->ctx, digest.data(), &length);
    EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr);
    return digest;
}

} // namespace tamvero
