#include "core/file_check.h"

#include "core/file_name.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamvero {

std::optional<QString> unreadable_file_reason(const QString& path) {
    const QString shown = visible_controls(QDir::toNativeSeparators(path));
    const QByteArray native = encode_file_name(path);
    struct stat status {};
    if (path.isEmpty() || ::stat(native.constData(), &status) != 0) {
        return QStringLiteral("Файл не найден: %1").arg(shown);
    }
    if (S_ISDIR(status.st_mode)) {
        return QStringLiteral("Это папка, а не файл: %1").arg(shown);
    }
    // Without waiting on a named pipe that no one writes.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (errno == EACCES || errno == EPERM) {
        return QStringLiteral("Нет прав на чтение файла: %1").arg(shown);
    }
    return QStringLiteral("Файл не открывается для чтения: %1 (%2)")
        .arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
}

std::optional<QByteArray> read_whole_file(const QString& path) {
    try {
        // The name's own bytes, also when they are not UTF-8. Only a regular file is read: a
        // named pipe is opened without waiting for a writer that may never come, and a device
        // such as /dev/zero never ends.
        const int fd = ::open(encode_file_name(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            return std::nullopt;
        }
        struct stat status {};
        QFile file;
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
            !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return std::nullopt;
        }
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            return std::nullopt;
        }
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace tamvero
