#include "core/file_check.h"

#include "core/file_name.h"

#include <QDir>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamvero {

namespace {

// Megabytes of 2^20 bytes with one decimal and a decimal comma ("64", "400,5").
QString megabytes_text(qint64 bytes) {
    const qint64 tenths = (bytes * 10 + (qint64(1) << 19)) >> 20;
    if (tenths % 10 == 0) {
        return QString::number(tenths / 10);
    }
    return QStringLiteral("%1,%2").arg(tenths / 10).arg(tenths % 10);
}

// The name as a message shows it; one that begins or ends with white space between « and », so
// that "run.txt " is not read as "run.txt", which may well be there.
QString shown_name(const QString& path) {
    QString shown = visible_controls(QDir::toNativeSeparators(path));
    if (!shown.isEmpty() && (shown.front().isSpace() || shown.back().isSpace())) {
        shown = u'«' + shown + u'»';
    }
    return shown;
}

} // namespace

std::optional<QString> unreadable_file_reason(const QString& path) {
    const QString shown = shown_name(path);
    const QByteArray native = encode_file_name(path);
    struct stat status {};
    if (path.isEmpty() || ::stat(native.constData(), &status) != 0) {
        return QStringLiteral("Файл не найден: %1").arg(shown);
    }
    if (S_ISDIR(status.st_mode)) {
        return QStringLiteral("Это папка, а не файл: %1").arg(shown);
    }
    if (S_ISREG(status.st_mode) && status.st_size > EXPORT_MAX_BYTES) {
        return QStringLiteral("Файл слишком велик: %1 (%2 МБ). Выгрузка прибора занимает не больше "
                              "нескольких мегабайт; файлы больше %3 МБ не читаются.")
            .arg(shown)
            .arg(megabytes_text(status.st_size), megabytes_text(EXPORT_MAX_BYTES));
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
        const auto close_fd = qScopeGuard([fd] { ::close(fd); });
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > EXPORT_MAX_BYTES) {
            return std::nullopt;
        }
        // One buffer of the size the file has; a file that grows while it is read is read on
        // to its end, up to the limit.
        QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
        qsizetype filled = 0;
        for (;;) {
            if (filled == bytes.size()) {
                if (bytes.size() > EXPORT_MAX_BYTES) {
                    return std::nullopt;
                }
                char probe[4096];
                const ssize_t more = ::read(fd, probe, sizeof probe);
                if (more < 0 && errno == EINTR) {
                    continue;
                }
                if (more < 0) {
                    return std::nullopt;
                }
                if (more == 0) {
                    return bytes;
                }
                bytes.append(probe, qsizetype(more));
                filled = bytes.size();
                continue;
            }
            const ssize_t got = ::read(fd, bytes.data() + filled, std::size_t(bytes.size() - filled));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return std::nullopt;
            }
            if (got == 0) {
                bytes.truncate(filled); // the file shrank while it was read
                return bytes;
            }
            filled += got;
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace tamvero
