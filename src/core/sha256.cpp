#include "core/sha256.h"

// The SHA-256 functions of their own, not the EVP interface: EVP's first use sets up OpenSSL's
// providers and reads its configuration file, which costs a single analysis more time than its
// hash (about a millisecond). The functions are marked deprecated in OpenSSL 3, never removed;
// they run the same code with the processor's SHA instructions.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace tamvero {

Sha256Digest sha256(QByteArrayView bytes) {
    Sha256 hash;
    hash.add(bytes);
    return hash.result();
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
    SHA256_CTX ctx;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    SHA256_Init(&context_->ctx);
}

Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView bytes) {
    SHA256_Update(&context_->ctx, bytes.data(), static_cast<std::size_t>(bytes.size()));
}

Sha256Digest Sha256::result() {
    Sha256Digest digest{};
    SHA256_Final(digest.data(), &context_->ctx);
    SHA256_Init(&context_->ctx);
    return digest;
}

} // namespace tamvero
