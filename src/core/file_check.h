// Whether a chosen input file can be read at all, asked before a load: a file that was moved or
// deleted is told as such, never as a failed analysis; and the reading of it, once.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tamvero {

// Why the file at path cannot be read, in Russian, naming the file ("Файл не найден: …", "Нет
// прав на чтение файла: …"); nothing when it opens for reading.
std::optional<QString> unreadable_file_reason(const QString& path);

// The whole file at path, read once; nothing when it is not a regular file or cannot be read.
std::optional<QByteArray> read_whole_file(const QString& path);

} // namespace tamvero
