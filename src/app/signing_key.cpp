#include "app/signing_key.h"

#include "core/file_name.h"
#include "core/save_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace tamvero {

namespace {

const QString SIGNING_KEY_KEY = QStringLiteral("signing/key");

// Overwrites the characters before the text goes.
void wipe(QString& text) {
    text.fill(QChar(u'\0'));
    text.clear();
}

} // namespace

QString signingKeyLocation() {
    return QSettings().value(SIGNING_KEY_KEY).toString();
}

std::optional<QString> setSigningKeyLocation(const QString& location) {
    if (sign::token_uri_holds_secret(location)) {
        return QStringLiteral("PIN токена не хранится в адресе ключа: уберите pin-value и pin-source из URI. "
                              "PIN спрашивается при каждой записи протокола.");
    }
    if (location.isEmpty()) {
        QSettings().remove(SIGNING_KEY_KEY);
    } else {
        QSettings().setValue(SIGNING_KEY_KEY, location);
    }
    return std::nullopt;
}

QString signingKeyMenuText() {
    const QString location = signingKeyLocation();
    if (location.isEmpty()) {
        return QStringLiteral("Ключ подписи: не подписывать");
    }
    const QString shown =
        sign::is_token_uri(location) ? QStringLiteral("токен") : QFileInfo(location).fileName();
    return QStringLiteral("Ключ подписи: %1")
        .arg(visible_controls(shown).replace(u'&', QStringLiteral("&&")));
}

SigningForWrite openSigningKey(Dialogs& dialogs, QWidget* parent) {
    SigningForWrite out;
    const QString location = signingKeyLocation();
    if (location.isEmpty()) {
        return out;
    }
    const bool token = sign::is_token_uri(location);
    std::optional<QString> typed = dialogs.askSecret(
        parent, QStringLiteral("Подпись протокола"),
        (token ? QStringLiteral("PIN токена для %1:") : QStringLiteral("Пароль ключа подписи %1:"))
            .arg(QDir::toNativeSeparators(visible_controls(location))));
    if (!typed) {
        out.write = false;
        return out;
    }
    QString error;
    {
        QByteArray bytes = typed->toUtf8();
        wipe(*typed);
        const sign::Secret secret(std::move(bytes));
        out.key = sign::Key::open(location, secret, &error);
    } // the secret is wiped here
    if (!out.key) {
        out.write = false;
        dialogs.critical(parent, SAVE_REFUSAL_TITLE, QStringLiteral("%1 Ничего не записано.").arg(error));
        return out;
    }
    if (const std::optional<QString> warning = out.key->reader_trust_warning()) {
        dialogs.information(parent, QStringLiteral("Подпись протокола"), *warning);
    }
    return out;
}

std::optional<history::FileSigner> fileSigner(const std::optional<sign::CertificateInfo>& certificate) {
    if (!certificate) {
        return std::nullopt;
    }
    return history::FileSigner{certificate->sha256, certificate->subject};
}

} // namespace tamvero
