// Whether a chosen input file can be read at all, asked before a load: a file that was moved or
// deleted is told as such, never as a failed analysis; and the reading of it, once.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tamvero {

// The largest export the program reads: 64 MiB. A 384-well export is about 1 MB; anything much
// larger is not an instrument's export, and is refused before it is read.
inline constexpr qint64 EXPORT_MAX_BYTES = qint64(64) << 20;

// Why the file at path cannot be read, in Russian, naming the file ("Файл не найден: …", "Нет
// прав на чтение файла: …", "Файл слишком велик: …" beyond EXPORT_MAX_BYTES; a name that begins
// or ends with white space between « and »); nothing when it opens for reading.
std::optional<QString> unreadable_file_reason(const QString& path);

// The whole file at path, read once into one buffer; nothing when it is not a regular file,
// cannot be read or holds more than EXPORT_MAX_BYTES.
std::optional<QByteArray> read_whole_file(const QString& path);

} // namespace tamvero
