// What is known of the file an analysis came from, taken from the very bytes that were analysed
// (the file is read once; a second read could see a file that changed in between).
#pragma once

#include "core/sha256.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tamvero {

struct SourceIdentity {
    QString path;                  // as given to the load
    QString file_name;             // the last part of the path, control characters made visible
    std::optional<QString> sha256; // 64 lower-case hex digits; nothing when the file was not read
    qint64 bytes = -1;             // size of what was read; -1 when the file was not read
};

// The identity of bytes read from path.
SourceIdentity identify_source(const QString& path, const QByteArray& bytes);
// The identity of a path whose file could not be read.
SourceIdentity unread_source(const QString& path);

} // namespace tamvero
