#include "core/atomic_save.h"

#include <QDir>
#include <QSaveFile>

namespace tamvero {

namespace {

QString file_error_reason(QFileDevice::FileError e) {
    switch (e) {
    case QFileDevice::OpenError:
    case QFileDevice::PermissionsError:
        return QStringLiteral("нет доступа к папке, папка не существует или файл защищён от записи");
    case QFileDevice::WriteError:
    case QFileDevice::ResourceError:
        return QStringLiteral("ошибка записи на диск (возможно, на диске нет места)");
    case QFileDevice::RenameError:
    case QFileDevice::RemoveError:
        return QStringLiteral("не удалось заменить файл: возможно, он открыт в другой программе");
    default:
        return QStringLiteral("ошибка файловой системы");
    }
}

WriteOutcome file_failure(const QString& path, const QSaveFile& out, const QString& what) {
    return {false, QStringLiteral("Не удалось сохранить %1 в файл \"%2\": %3. Системное сообщение: %4")
                       .arg(what, QDir::toNativeSeparators(path), file_error_reason(out.error()),
                            out.errorString())};
}

} // namespace

WriteOutcome save_atomically(const QString& path, const QByteArray& bytes, const QString& what) {
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        return file_failure(path, out, what);
    }
    // A write smaller than the device's buffer reaches the disk only at the flush, and commit()
    // does not report a flush that failed there (it would rename a cut-short file into place):
    // the flush is checked here, before the commit.
    if (out.write(bytes) != bytes.size() || !out.flush()) {
        const WriteOutcome failed = file_failure(path, out, what);
        out.cancelWriting();
        return failed;
    }
    if (!out.commit()) {
        return file_failure(path, out, what);
    }
    return {true, {}};
}

} // namespace tamvero
