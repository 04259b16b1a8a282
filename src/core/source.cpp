#include "core/source.h"

#include "core/file_name.h"
#include "core/sha256.h"

#include <QFileInfo>

namespace tamvero {

SourceIdentity unread_source(const QString& path) {
    SourceIdentity id;
    id.path = path;
    // Shown in panes, protocols, their metadata and the exports: never a control character raw.
    id.file_name = visible_controls(QFileInfo(path).fileName());
    return id;
}

SourceIdentity identify_source(const QString& path, const QByteArray& bytes) {
    SourceIdentity id = unread_source(path);
    id.sha256 = sha256_hex(bytes);
    id.bytes = bytes.size();
    return id;
}

} // namespace tamvero
