// The window's side of sending to the LIS: the LIS's address from the settings, the HL7 message of
// the analysis shown queued in the history's outbox and sent in the background (lis_sender.h),
// the unsettled messages of the outbox sent at start, and the sending state in the status bar.
#pragma once

#include "app/lis_sender.h"

#include <QLabel>
#include <QObject>
#include <QString>

#include <memory>

class QStatusBar;

namespace tamvero {

class HistorySide;

// Where the window sends (the settings file, group "lis": destination=HOST:PORT, an optional
// timeout in seconds), validated as the command line validates --to and --timeout.
struct LisDestination {
    QString destination; // empty: not set, or not valid (problem says why)
    int timeoutS = output::LIS_TIMEOUT_S;
    QString problem;
    static LisDestination fromSettings();
};

// An outcome of the outbox in the history view's words: «в очереди», «отправлено»,
// «подтверждено», «повтор», «отклонено».
QString sendingStateText(const QString& outcome);

class LisSide : public QObject {
    Q_OBJECT
  public:
    // The state is shown in a label of statusBar, which lives as long as the window; the history
    // side queues the messages and outlives this side.
    LisSide(HistorySide& history, QStatusBar* statusBar, QObject* parent);
    ~LisSide() override;

    // The folder the window writes the messages it sends into: "lis-outbox" beside the history
    // file it records into (beside the default file when the history is a PostgreSQL database).
    QString outboxFolder() const;
    // The label in the status bar: the latest sending state; a rejection stays until the next
    // message is sent from the window.
    QLabel* stateLabel() const { return state_; }

    // Queues the HL7 message at path (written and recorded a moment ago) for the destination and
    // sends it in the background.
    void queueWritten(const QString& path, const LisDestination& to);
    // At start: the unsettled messages of the outbox are sent, each where it was first queued for
    // (when an address is set).
    void sendPendingAtStart();
    // At exit: waits at most `wait` for the message at hand; what is not settled stays in the
    // outbox for the next start.
    void finish(std::chrono::milliseconds wait);

  private:
    void told(const LisSender::Step& step);
    void show(const QString& text, bool rejection = false);

    HistorySide& history_;
    QLabel* state_ = nullptr;
    std::unique_ptr<LisSender> sender_;
    bool rejectionShown_ = false;
};

} // namespace tamvero
