#include "core/source.h"

#include <QCryptographicHash>
#include <QFileInfo>

namespace tamvero {

QString sha256_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

SourceIdentity unread_source(const QString& path) {
    SourceIdentity id;
    id.path = path;
    id.file_name = QFileInfo(path).fileName();
    return id;
}

SourceIdentity identify_source(const QString& path, const QByteArray& bytes) {
    SourceIdentity id = unread_source(path);
    id.sha256 = sha256_hex(bytes);
    id.bytes = bytes.size();
    return id;
}

} // namespace tamvero
