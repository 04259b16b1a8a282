/*
 * Builds the record of a file when the object is made, under analysis id 0, and adds a copy of it
 * to a history once the analysis has its id. A file that could not be read carries only its error
 * text.
 */
#include "history/file_recording.h"

namespace tamvero::history {

PendingFile::PendingFile(const QString& kind, const QString& path, const QString& operator_name,
                         const QString& test_date, std::optional<qint64> reissue_of,
                         const std::optional<FileSigner>& signer)
    : file_(written_file_of(0, kind, path, operator_name, test_date, reissue_of, signer)) {
    if (!file_) {
        error_ = QStringLiteral("Записанный файл %1 не читается; в историю он не внесён").arg(path);
    }
}

FileRecorded PendingFile::record(History& history, qint64 analysis_id) const {
    if (!file_) {
        return FileRecorded{std::nullopt, error_};
    }
    WrittenFile f = *file_;
    f.analysis_id = analysis_id;
    const std::optional<qint64> id = history.record_written_file(f);
    return FileRecorded{id, id ? QString() : history.error()};
}

} // namespace tamvero::history
