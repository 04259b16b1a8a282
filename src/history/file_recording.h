// Recording a file written from a recorded analysis (a protocol, an export for the LIS), the same
// for the window and the command line. The file's SHA-256 is read from disk as soon as the file is
// written; the record is added to a history afterwards, wherever that history's connection lives
// (the window's worker thread, or at once on the command line).
#pragma once

#include "history/history.h"
#include "history/record.h"

#include <QString>

#include <optional>

namespace tamvero::history {

// What recording a written file came to: the new record's id, or why there is none, in the
// user's language.
struct FileRecorded {
    std::optional<qint64> id;
    QString error;
};

// A file just written, its record taken and waiting to be added to a history.
class PendingFile {
  public:
    // The file at path as it lies on disk now (its SHA-256 read), with the operator and the test
    // date it carries; a reissue names the analysis whose file is written again; a signed file
    // names its signer.
    PendingFile(const QString& kind, const QString& path, const QString& operator_name,
                const QString& test_date, std::optional<qint64> reissue_of = std::nullopt,
                const std::optional<FileSigner>& signer = std::nullopt);

    // A record made beforehand: a protocol printed, whose pages leave no file to read back.
    explicit PendingFile(const WrittenFile& made) : file_(made) {}

    // Why the file cannot be recorded (it cannot be read back); empty when it can.
    const QString& error() const { return error_; }
    // Adds the record to history as a file written from the analysis analysis_id.
    FileRecorded record(History& history, qint64 analysis_id) const;

  private:
    std::optional<WrittenFile> file_;
    QString error_;
};

} // namespace tamvero::history
