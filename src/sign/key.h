// The lab's signing key and its certificate: from a PKCS#12 file or from a token through PKCS#11
// (libp11's engine for OpenSSL, a `pkcs11:` URI). A key is opened only when it can sign now: the
// passphrase or PIN opens it, its certificate is valid at this moment and belongs to the key.
// The secret is handed over in a Secret, which wipes its bytes when it goes; the key keeps no
// copy of it once it is open (a token keeps its session until the key is dropped).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QRegularExpression>
#include <QString>

#include <memory>
#include <optional>

namespace tamvero::sign {

// A passphrase or a PIN, wiped from memory when it goes.
class Secret {
  public:
    Secret() = default;
    explicit Secret(QByteArray bytes);
    ~Secret();
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;

    // NUL-terminated: what OpenSSL takes.
    const char* data() const { return bytes_.constData(); }
    bool empty() const { return bytes_.isEmpty(); }

  private:
    void wipe();
    QByteArray bytes_;
};

// A secret as a user gives it in a file or through a descriptor: the bytes up to the first line
// end (a passphrase never holds one).
Secret secret_from_text(QByteArray text);

// What a certificate says about its holder, as the protocol and the history show it.
struct CertificateInfo {
    QString name;    // the subject's common name, else the whole subject
    QString subject; // the subject in one line (RFC 2253)
    QString issuer;  // likewise
    QString serial;  // hexadecimal, upper case
    QString sha256;  // of the certificate's DER, lower-case hex
    QDateTime not_before;
    QDateTime not_after;
};

// A `pkcs11:` URI: the key is on a token.
bool is_token_uri(const QString& location);
// A `pkcs11:` URI that holds its PIN (pin-value) or names where to read it (pin-source).
// Inline: the command line's argument checks use it without the signing library.
inline bool token_uri_holds_secret(const QString& location) {
    // Most locations are files or nothing: the expression is compiled only for a token's URI.
    if (!location.startsWith(QLatin1String("pkcs11:"), Qt::CaseInsensitive)) {
        return false;
    }
    static const QRegularExpression pin(QStringLiteral("^pkcs11:.*[:;?&]\\s*pin-(value|source)\\s*="),
                                        QRegularExpression::CaseInsensitiveOption);
    return pin.match(location).hasMatch();
}

class Key {
  public:
    struct Impl;
    ~Key();
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // Opens the key at location (a PKCS#12 file or a `pkcs11:` URI) with the secret. Nothing,
    // with the reason in the user's language in `error`, when the file or token is not there,
    // the secret does not open it, the certificate is not valid now or does not belong to the key.
    static std::unique_ptr<Key> open(const QString& location, const Secret& secret, QString* error);

    const CertificateInfo& certificate() const;
    // Why common PDF readers would not trust a signature of this certificate (its extended key
    // usage names neither e-mail protection nor any purpose); nothing when they would.
    std::optional<QString> reader_trust_warning() const;

    Impl& impl() const { return *impl_; }

  private:
    explicit Key(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace tamvero::sign
