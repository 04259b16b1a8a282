// The engine interface of OpenSSL 3 is marked deprecated; libp11 and the GOST engine are engines,
// and OpenSSL 3.0 has no provider for either on Debian 12.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "sign/key_impl.h"

#include "core/file_name.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <ctime>

namespace tamvero::sign {

// ---- Secret -------------------------------------------------------------------------------

Secret::Secret(QByteArray bytes) : bytes_(std::move(bytes)) {
    bytes_.detach();
}

Secret::~Secret() {
    wipe();
}

Secret::Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

void Secret::wipe() {
    if (!bytes_.isEmpty() && !bytes_.isDetached()) {
        bytes_.detach(); // never wipe bytes someone else still shares
    }
    if (!bytes_.isEmpty()) {
        OPENSSL_cleanse(bytes_.data(), static_cast<size_t>(bytes_.size()));
    }
    bytes_.clear();
}

Secret secret_from_text(QByteArray text) {
    qsizetype end = text.indexOf('\n');
    if (end < 0) {
        end = text.size();
    }
    if (end > 0 && text.at(end - 1) == '\r') {
        --end;
    }
    QByteArray line(text.constData(), end);
    OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()));
    return Secret(std::move(line));
}

// ---- Certificates -------------------------------------------------------------------------

namespace {

QString name_text(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    const QString text = QString::fromUtf8(data, static_cast<qsizetype>(size));
    BIO_free(bio);
    return text;
}

QString common_name(const X509_NAME* name) {
    const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (at < 0) {
        return {};
    }
    unsigned char* utf8 = nullptr;
    const int size = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
    if (size < 0) {
        return {};
    }
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), size);
    OPENSSL_free(utf8);
    return text;
}

} // namespace

QDateTime utc_of(const ASN1_TIME* time) {
    std::tm tm{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) {
        return {};
    }
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
}

CertificateInfo certificate_info(X509* certificate) {
    CertificateInfo info;
    info.subject = name_text(X509_get_subject_name(certificate));
    info.issuer = name_text(X509_get_issuer_name(certificate));
    info.name = common_name(X509_get_subject_name(certificate));
    if (info.name.isEmpty()) {
        info.name = info.subject;
    }
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
    if (serial != nullptr) {
        char* hex = BN_bn2hex(serial);
        info.serial = QString::fromLatin1(hex);
        OPENSSL_free(hex);
        BN_free(serial);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &size) == 1) {
        info.sha256 = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), size).toHex());
    }
    info.not_before = utc_of(X509_get0_notBefore(certificate));
    info.not_after = utc_of(X509_get0_notAfter(certificate));
    return info;
}

Key::Impl::~Impl() {
    EVP_PKEY_free(key);
    X509_free(certificate);
    sk_X509_pop_free(chain, X509_free);
    if (engine != nullptr) {
        ENGINE_finish(static_cast<ENGINE*>(engine));
        ENGINE_free(static_cast<ENGINE*>(engine));
    }
}

// ---- Opening ------------------------------------------------------------------------------

bool is_token_uri(const QString& location) {
    return location.startsWith(QLatin1String("pkcs11:"), Qt::CaseInsensitive);
}

namespace {

// The attributes of a `pkcs11:` URI (path and query), names lower case, values percent-decoded.
std::vector<std::pair<QString, QString>> uri_attributes(const QString& uri) {
    std::vector<std::pair<QString, QString>> out;
    const QString body = uri.mid(7);
    for (const QString& part : body.split(QRegularExpression(QStringLiteral("[;?&]")), Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString name = (eq < 0 ? part : part.left(eq)).trimmed().toLower();
        const QString value = eq < 0 ? QString() : QUrl::fromPercentEncoding(part.mid(eq + 1).toUtf8());
        out.emplace_back(name, value);
    }
    return out;
}

const EVP_MD* digest_for(EVP_PKEY* key) {
    int nid = NID_undef;
    if (EVP_PKEY_get_default_digest_nid(key, &nid) > 0 && nid != NID_undef && nid != NID_sha1 &&
        nid != NID_md5 && nid != NID_md5_sha1) {
        if (const EVP_MD* md = EVP_get_digestbynid(nid)) {
            return md;
        }
    }
    return EVP_sha256();
}

} // namespace

// The GOST engine, once per process, when it is installed: it teaches OpenSSL the GOST key types,
// the Streebog digests and the GOST signatures. Nothing when it is not there.
static ENGINE* gost_engine() {
    static ENGINE* engine = [] {
        ENGINE* e = ENGINE_by_id("gost");
        if (e == nullptr) {
            ERR_clear_error();
            return static_cast<ENGINE*>(nullptr);
        }
        if (ENGINE_init(e) != 1) {
            ENGINE_free(e);
            ERR_clear_error();
            return static_cast<ENGINE*>(nullptr);
        }
        ENGINE_set_default(e, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND);
        ENGINE_register_pkey_asn1_meths(e);
        return e;
    }();
    return engine;
}

QString openssl_reason() {
    const unsigned long e = ERR_peek_last_error();
    char text[256] = {};
    if (e != 0) {
        ERR_error_string_n(e, text, sizeof text);
    }
    ERR_clear_error();
    return QString::fromLatin1(text);
}

bool load_gost_engine() {
    return gost_engine() != nullptr;
}

namespace {

std::unique_ptr<Key::Impl> open_pkcs12(const QString& path, const Secret& secret, QString* error) {
    QFile file(path);
    const QString shown = visible_controls(path);
    if (!QFileInfo::exists(path)) {
        *error = QStringLiteral("Файл ключа подписи не найден: %1").arg(shown);
        return nullptr;
    }
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() > 1024 * 1024 ||
        !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Файл ключа подписи не читается: %1").arg(shown);
        return nullptr;
    }
    const QByteArray bytes = file.readAll();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, bytes.size());
    if (p12 == nullptr) {
        ERR_clear_error();
        *error = QStringLiteral("Файл %1 — не ключ подписи в формате PKCS#12 (.p12, .pfx).").arg(shown);
        return nullptr;
    }
    if (PKCS12_verify_mac(p12, secret.data(), -1) != 1 &&
        !(secret.empty() && PKCS12_verify_mac(p12, nullptr, 0) == 1)) {
        PKCS12_free(p12);
        ERR_clear_error();
        *error = QStringLiteral("Неверный пароль ключа подписи %1.").arg(shown);
        return nullptr;
    }
    auto impl = std::make_unique<Key::Impl>();
    int parsed = PKCS12_parse(p12, secret.data(), &impl->key, &impl->certificate, &impl->chain);
    if (parsed != 1 && gost_engine() != nullptr) {
        ERR_clear_error();
        parsed = PKCS12_parse(p12, secret.data(), &impl->key, &impl->certificate, &impl->chain);
    }
    PKCS12_free(p12);
    if (parsed != 1 || impl->key == nullptr || impl->certificate == nullptr) {
        const QString reason = openssl_reason();
        *error = impl->key != nullptr && impl->certificate == nullptr
                     ? QStringLiteral("В файле ключа подписи %1 нет сертификата.").arg(shown)
                     : QStringLiteral("Ключ подписи из %1 не открыть: %2").arg(shown, reason);
        return nullptr;
    }
    return impl;
}

std::unique_ptr<Key::Impl> open_token(const QString& uri, const Secret& pin, QString* error) {
    const QString shown = visible_controls(uri);
    ENGINE* engine = ENGINE_by_id("pkcs11");
    if (engine == nullptr) {
        ERR_clear_error();
        *error = QStringLiteral("Ключ на токене недоступен: не установлен модуль PKCS#11 для OpenSSL "
                                "(пакет libengine-pkcs11-openssl).");
        return nullptr;
    }
    // One reference kept for the life of the process: the engine's module is never unloaded,
    // since libp11 keeps the methods it makes for its keys in statics of its own, which an
    // unloaded module would leave allocated and unreachable.
    static ENGINE* const resident = [](ENGINE* e) {
        ENGINE_up_ref(e);
        return e;
    }(engine);
    (void)resident;
    // The token's object without the URI's query (module, PIN) and without its type: the key
    // and the certificate share their label and id.
    QStringList path_parts;
    QString module;
    for (const auto& [name, value] : uri_attributes(uri)) {
        if (name == QLatin1String("module-path")) {
            module = value;
        }
    }
    for (const QString& part :
         uri.mid(7).section(QLatin1Char('?'), 0, 0).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (!part.startsWith(QLatin1String("type="), Qt::CaseInsensitive)) {
            path_parts << part;
        }
    }
    const QByteArray object = QStringLiteral("pkcs11:%1").arg(path_parts.join(QLatin1Char(';'))).toUtf8();
    if (!module.isEmpty() &&
        ENGINE_ctrl_cmd_string(engine, "MODULE_PATH", module.toUtf8().constData(), 0) != 1) {
        ENGINE_free(engine);
        ERR_clear_error();
        *error = QStringLiteral("Модуль PKCS#11 %1 не подходит.").arg(visible_controls(module));
        return nullptr;
    }
    if (ENGINE_init(engine) != 1) {
        ENGINE_free(engine);
        ERR_clear_error();
        *error = QStringLiteral("Модуль PKCS#11 не загружается%1.")
                     .arg(module.isEmpty() ? QString() : QStringLiteral(": ") + visible_controls(module));
        return nullptr;
    }
    auto impl = std::make_unique<Key::Impl>();
    impl->engine = engine;
    // The certificate first: it needs no PIN, so its absence names the token or the object.
    struct {
        const char* id;
        X509* certificate;
    } request{object.constData(), nullptr};
    if (ENGINE_ctrl_cmd(engine, "LOAD_CERT_CTRL", 0, &request, nullptr, 0) != 1 ||
        request.certificate == nullptr) {
        ERR_clear_error();
        *error = QStringLiteral("Токен или сертификат не найден: %1. Подключите токен и проверьте метку "
                                "(token=…) и имя ключа (object=…).")
                     .arg(shown);
        return nullptr;
    }
    impl->certificate = request.certificate;
    if (ENGINE_ctrl_cmd_string(engine, "PIN", pin.data(), 0) != 1) {
        ERR_clear_error();
    }
    impl->key = ENGINE_load_private_key(engine, object.constData(), nullptr, nullptr);
    // The engine keeps the PIN only for the login it made; it has done so now.
    ENGINE_ctrl_cmd_string(engine, "PIN", "", 0);
    ERR_clear_error();
    if (impl->key == nullptr) {
        *error = QStringLiteral("Неверный PIN токена или на токене нет закрытого ключа: %1.").arg(shown);
        return nullptr;
    }
    return impl;
}

} // namespace

Key::Key(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Key::~Key() = default;

std::unique_ptr<Key> Key::open(const QString& location, const Secret& secret, QString* error) {
    QString why;
    std::unique_ptr<Impl> impl =
        is_token_uri(location) ? open_token(location, secret, &why) : open_pkcs12(location, secret, &why);
    if (!impl) {
        *error = why;
        return nullptr;
    }
    impl->info = certificate_info(impl->certificate);
    const CertificateInfo& c = impl->info;
    const QString when = QStringLiteral("yyyy-MM-dd HH:mm 'UTC'");
    if (X509_cmp_current_time(X509_get0_notBefore(impl->certificate)) >= 0) {
        *error = QStringLiteral("Сертификат ключа подписи (%1) ещё не действует: он действует с %2.")
                     .arg(c.name, c.not_before.toString(when));
        return nullptr;
    }
    if (X509_cmp_current_time(X509_get0_notAfter(impl->certificate)) <= 0) {
        *error = QStringLiteral("Срок действия сертификата ключа подписи (%1) истёк %2.")
                     .arg(c.name, c.not_after.toString(when));
        return nullptr;
    }
    if (X509_check_private_key(impl->certificate, impl->key) != 1) {
        ERR_clear_error();
        *error = QStringLiteral("Ключ подписи не соответствует своему сертификату (%1).").arg(c.name);
        return nullptr;
    }
    impl->digest = digest_for(impl->key);
    return std::unique_ptr<Key>(new Key(std::move(impl)));
}

const CertificateInfo& Key::certificate() const {
    return impl_->info;
}

std::optional<QString> Key::reader_trust_warning() const {
    X509* c = impl_->certificate;
    const uint32_t flags = X509_get_extension_flags(c);
    if ((flags & EXFLAG_XKUSAGE) != 0 && (X509_get_extended_key_usage(c) & XKU_SMIME) == 0) {
        return QStringLiteral("Расширенное назначение ключа в сертификате (%1) не включает защиту "
                              "электронной почты (emailProtection): распространённые программы "
                              "просмотра PDF не признают такую подпись доверенной.")
            .arg(impl_->info.name);
    }
    if ((flags & EXFLAG_KUSAGE) != 0 &&
        (X509_get_key_usage(c) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0) {
        return QStringLiteral("Назначение ключа в сертификате (%1) не допускает электронную подпись.")
            .arg(impl_->info.name);
    }
    return std::nullopt;
}

} // namespace tamvero::sign
