// The window's side of the analysis history: every load recorded after it ends, every file
// written from it after it is written, the list of past analyses and the controls' trend, and the
// plain word to the user when the history cannot be written. The analysis and the protocols never
// wait for it or fail because of it.
#pragma once

#include "app/dialogs.h"
#include "app/history_worker.h"
#include "core/outcome.h"
#include "history/file_recording.h"
#include "history/history.h"
#include "output/output.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStatusBar;

namespace tamvero {

class HistoryDialog;
class TrendDialog;
struct WindowMemory;

class HistorySide : public QObject {
    Q_OBJECT
  public:
    // window is the parent of the boxes and of the history's windows, which close with it; the
    // failures are shown in statusBar. The dialogs and the memory outlive the side.
    HistorySide(Dialogs& dialogs, WindowMemory& memory, QStatusBar* statusBar, QWidget* window);

    // Queues the record of a load with the kit lot it was made with; the run's place in the
    // controls' trend is told (runRejected) once it is written.
    void recordLoad(const Outcome& outcome, const QString& kitLot);
    // Queues the record of a file written from a recorded analysis (the last load's when no id is
    // given; a file written from the analysis named by its id is recorded as its reissue): a
    // protocol, an LIS export. Call it after the file was written; a failure is told to
    // the user the way every history failure is, and never undoes the file. `recorded` runs on
    // the window's thread once the record is written. A signed protocol names its signer.
    void recordWrittenFile(const QString& kind, const QString& path, const QString& operator_name,
                           const QString& testDate, std::optional<qint64> analysisId = std::nullopt,
                           std::function<void()> recorded = {},
                           const std::optional<history::FileSigner>& signer = std::nullopt);
    // Queues the record of a kit lot given to the last load after it was loaded (a record of its
    // own in the history; nothing when nothing was loaded).
    void recordKitLot(const QString& kitLot);
    // Queues the record of a protocol printed from the last load: its kind ("summary_print"...),
    // the printer (or the file a PDF printer wrote), the SHA-256 of the same document as a PDF.
    void recordPrint(const QString& kind, const QString& printer, const QString& sha256,
                     const QString& operator_name, const QString& testDate);
    // The history's files, which no protocol or export may replace.
    std::vector<output::Kept> historyFiles() const;
    // The chain a file written now carries. A first issue: the head the worker read after its
    // latest record, once the last load is recorded (its own link or a later one); while that
    // record is still on its way, or when it failed, the history could not be reached. A reissue
    // of a recorded analysis: the head as the history reads now.
    ChainAnchor chainAnchor(std::optional<qint64> reissueOf = std::nullopt);
    // What a file written now says of its results' release (core/release_mark.h): as always
    // unless the history's policy requires a release; then the state of the analysis (the last
    // load's when no id is given; preliminary while its record is on its way).
    ReleaseMark releaseMark(std::optional<qint64> analysisId = std::nullopt);
    // Reads the last load's state again and tells it (releaseStateChanged).
    void refreshReleaseState();

    // Menu "История": the list of past analyses (a window of its own, closed with the window).
    HistoryDialog* showHistory();
    // Menu "Контроль качества во времени": the controls' trend of the history (trend_dialog.h).
    TrendDialog* showTrend();

    // Where the window records: the PostgreSQL URI of the settings, else the default SQLite file.
    QString historyLocation() const { return historyLocation_; }
    // Records from now on at location (a path or a URI), for this run of the program.
    void setHistoryLocation(const QString& location);
    // The PostgreSQL URI kept in the settings (empty: the file on this computer); the window
    // records there from now on.
    void setHistoryPostgresUri(const QString& uri);
    static QString historyPostgresUri();
    // The history for reading (the list of past analyses), opened on first use on the window's
    // thread; nothing when it cannot be opened (and the user is told). The records are written
    // by the history worker, never through it.
    history::History* history();
    // The id under which the last load was recorded; nothing when it was not, or not yet.
    std::optional<qint64> lastHistoryId() const { return lastHistoryId_; }
    // The moment the last load's record keeps (an export's identity is taken from it); not valid
    // when it was not recorded, or not yet.
    QDateTime lastRecordedAt() const { return lastRecordedAt_; }
    // The worker that writes the records, in order, on a thread of its own.
    const HistoryWorker& historyWorker() const { return *historyWorker_; }
    // Queues a record of another part of the window (the LIS outbox) behind those queued before;
    // a failure is told as every history failure is, then done runs with its report.
    void postRecord(const QString& what, HistoryWorker::Job job, HistoryWorker::Done done);
    // The sending state of an analysis changed (an outcome of the outbox): told to the views.
    void sendingStateIs(qint64 analysisId, const QString& outcome) {
        emit sendingStateChanged(analysisId, outcome);
    }
    // At exit: writes what is still queued for the history, waiting at most `wait`, and tells the
    // user what could not be recorded. The window's close does it with HistoryWorker::EXIT_WAIT.
    void finishHistory(std::chrono::milliseconds wait);

  signals:
    // The last load broke reject rules of the controls' trend: the strip's line and the text
    // behind it.
    void runRejected(const QString& summary, const QString& notice);
    // The file of the last load was analysed before: "Файл … уже анализировался: № N, дата".
    void seenBefore(const QString& text);
    // The state of the last load's results in words ("Результаты анализа № 12: предварительные,
    // не выпущены"); empty when the lab's policy requires no release.
    void releaseStateChanged(const QString& text);
    // The last outcome of the newest message to the LIS of an analysis ("queued", "sent"...).
    void sendingStateChanged(qint64 analysisId, const QString& outcome);

  private:
    void recordPending(const history::PendingFile& file, const QString& what,
                       std::optional<qint64> analysisId, std::function<void()> recorded);
    void historyFailed(const QString& why);
    void historyWorked();

    Dialogs& dialogs_;
    WindowMemory& memory_;
    QStatusBar* statusBar_;
    QWidget* window_;
    QString historyLocation_;
    std::unique_ptr<history::History> history_; // for reading, on the window's thread
    std::unique_ptr<HistoryWorker> historyWorker_ = std::make_unique<HistoryWorker>(this);
    // The id of the last load's record, once the worker has written it: set and read on the
    // worker's thread only, so that the files written from the load find it in the queue's order.
    std::shared_ptr<std::optional<qint64>> lastLoadRecord_;
    quint64 loadCount_ = 0;
    std::optional<qint64> lastHistoryId_;
    QDateTime lastRecordedAt_;
    ReleaseMark lastMark_;          // of the last load, read when it was recorded
    bool releaseRequired_ = false;  // as the last record read the policy
    std::optional<ChainHead> head_; // after the latest record the worker wrote
    bool historyWarned_ = false;    // the box is shown once until the history works again
    QString historyMessage_;        // the failure the status bar shows, if it still does
};

} // namespace tamvero
