// The lab's signing key as the window keeps it: where it is (a PKCS#12 file or a `pkcs11:` URI),
// chosen once and kept in the window's settings; its passphrase or PIN asked at every protocol
// written and forgotten once the key is open.
#pragma once

#include "app/dialogs.h"
#include "history/record.h"
#include "sign/key.h"

#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace tamvero {

// Where the key is; empty when protocols are not signed.
QString signingKeyLocation();
// Why location cannot be kept (a URI holding its PIN); nothing when it is kept. An empty location
// stops the signing.
std::optional<QString> setSigningKeyLocation(const QString& location);
// What the menu shows of the choice.
QString signingKeyMenuText();

// The key for one protocol: `write` is false when nothing may be written (the prompt cancelled,
// or the key did not open: the reason was shown); `key` is empty for an unsigned protocol.
struct SigningForWrite {
    bool write = true;
    std::unique_ptr<sign::Key> key;
};
SigningForWrite openSigningKey(Dialogs& dialogs, QWidget* parent);

// The history's name of a file's signer.
std::optional<history::FileSigner> fileSigner(const std::optional<sign::CertificateInfo>& certificate);

} // namespace tamvero
