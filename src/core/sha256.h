// SHA-256 for the program: the identity of an analysed export, the digests of the history's
// chain and of written files. OpenSSL's libcrypto computes it (with the processor's SHA
// instructions where it has them).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <memory>

namespace tamvero {

using Sha256Digest = std::array<unsigned char, 32>;

// The digest of the bytes.
Sha256Digest sha256(QByteArrayView bytes);

// The digest as 64 lower-case hex digits.
QString sha256_hex(QByteArrayView bytes);
QString hex_of(const Sha256Digest& digest);

// The digest of bytes that come in pieces.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(QByteArrayView bytes);
    // The digest of everything added; the object then starts anew.
    Sha256Digest result();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

} // namespace tamvero
