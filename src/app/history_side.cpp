#include "app/history_side.h"

#include "app/history_dialog.h"
#include "app/trend_dialog.h"
#include "history/file_recording.h"

#include <QDir>
#include <QSettings>
#include <QStatusBar>

#include <memory>

namespace tamvero {

namespace {

// What the files of analysis id are to say of their release (nothing said when the policy requires
// no release, or when it cannot be read: preliminary then, where a release is required).
ReleaseMark markOf(history::History& h, qint64 id) {
    const auto policy = h.policy();
    if (!policy || !policy->release_required) {
        return {};
    }
    if (const auto status = h.release_status(id)) {
        return history::release_mark(*status, id);
    }
    ReleaseMark preliminary;
    preliminary.status = OutputStatus::Preliminary;
    preliminary.analysis_id = id;
    return preliminary;
}

// The state of the results in words, beside them; empty when no release is required.
QString releaseStateText(const ReleaseMark& mark) {
    switch (mark.status) {
    case OutputStatus::AsAlways:
        break;
    case OutputStatus::Preliminary:
        return QStringLiteral("Результаты анализа № %1: предварительные, не выпущены").arg(mark.analysis_id);
    case OutputStatus::Final:
    case OutputStatus::Corrected:
        return QStringLiteral("Результаты анализа № %1 %2: выпустил %3, %4%5")
            .arg(mark.analysis_id)
            .arg(status_word(mark.status), mark.releaser,
                 mark.released_at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                 mark.self_release ? QStringLiteral(" (автор анализа)") : QString());
    case OutputStatus::EnteredInError:
    case OutputStatus::Replaced:
        return QStringLiteral("Результаты анализа № %1 %2: %3")
            .arg(mark.analysis_id)
            .arg(status_word(mark.status), mark.ending_reason);
    }
    return {};
}

const QString HISTORY_TITLE = QStringLiteral("История анализов");
const QString SETTINGS_KEY = QStringLiteral("history/postgresql");

// The chain's head as the worker's connection reads it right after a record; nothing when it
// cannot be read.
std::optional<ChainHead> headOf(history::History& h) {
    const auto head = h.head();
    return head && head->first > 0 ? std::optional<ChainHead>(ChainHead{head->first, head->second})
                                   : std::nullopt;
}

} // namespace

HistorySide::HistorySide(Dialogs& dialogs, WindowMemory& memory, QStatusBar* statusBar, QWidget* window)
    : QObject(window), dialogs_(dialogs), memory_(memory), statusBar_(statusBar), window_(window) {
    setHistoryPostgresUri(historyPostgresUri());
}

QString HistorySide::historyPostgresUri() {
    return QSettings().value(SETTINGS_KEY).toString();
}

void HistorySide::setHistoryPostgresUri(const QString& uri) {
    const QString trimmed = uri.trimmed();
    if (trimmed != historyPostgresUri()) {
        QSettings s;
        if (trimmed.isEmpty()) {
            s.remove(SETTINGS_KEY);
        } else {
            s.setValue(SETTINGS_KEY, trimmed);
        }
    }
    setHistoryLocation(trimmed.isEmpty() ? history::default_sqlite_path() : trimmed);
}

std::vector<output::Kept> HistorySide::historyFiles() const {
    std::vector<output::Kept> kept = output::history_files(history::default_sqlite_path());
    const history::ParsedLocation parsed = history::parse_location(historyLocation_);
    if (parsed.location && parsed.location->kind == history::Location::Kind::Sqlite) {
        const auto current = output::history_files(parsed.location->sqlite_path);
        kept.insert(kept.end(), current.begin(), current.end());
    }
    return kept;
}

ChainAnchor HistorySide::chainAnchor(std::optional<qint64> reissueOf) {
    std::optional<ChainHead> head = lastHistoryId_ ? head_ : std::nullopt;
    if (reissueOf) {
        head.reset();
        if (history::History* h = history()) {
            if (const auto read = h->head(); read && read->first > 0) {
                head = ChainHead{read->first, read->second};
            }
        }
    }
    return head ? ChainAnchor{ChainAnchor::State::Head, *head}
                : ChainAnchor{ChainAnchor::State::Unreachable, {}};
}

ReleaseMark HistorySide::releaseMark(std::optional<qint64> analysisId) {
    if (!analysisId) {
        // The last load: its state as read when it was recorded; while its record is on its way,
        // preliminary where the policy last seen requires a release.
        if (lastHistoryId_) {
            return lastMark_;
        }
        ReleaseMark preliminary;
        preliminary.status = releaseRequired_ ? OutputStatus::Preliminary : OutputStatus::AsAlways;
        return preliminary;
    }
    history::History* h = history();
    return h != nullptr ? markOf(*h, *analysisId) : ReleaseMark{};
}

void HistorySide::refreshReleaseState() {
    if (!lastHistoryId_) {
        return;
    }
    if (history::History* h = history()) {
        lastMark_ = markOf(*h, *lastHistoryId_);
        releaseRequired_ = lastMark_.status != OutputStatus::AsAlways;
    }
    emit releaseStateChanged(releaseStateText(lastMark_));
}

void HistorySide::setHistoryLocation(const QString& location) {
    if (location != historyLocation_) {
        head_.reset();
        history_.reset();
        historyWarned_ = false;
    }
    historyLocation_ = location;
}

history::History* HistorySide::history() {
    if (!history_) {
        QString why;
        history_ = history::History::open(historyLocation_, &why);
        if (!history_) {
            historyFailed(why);
        }
    }
    return history_.get();
}

void HistorySide::recordLoad(const Outcome& outcome, const QString& kitLot) {
    lastHistoryId_.reset();
    lastRecordedAt_ = {};
    lastMark_ = {};
    emit releaseStateChanged({});
    // The record is taken now, on the window's thread; the worker only writes it.
    history::AnalysisRecord record = history::record_of_load(outcome);
    record.kit_lot = kitLot.trimmed();
    auto recorded = std::make_shared<std::optional<qint64>>();
    // The run's place in the controls' trend, judged right after it is written.
    auto rejections = std::make_shared<QStringList>();
    // The first analysis of the same file, when it was analysed before.
    auto earlier = std::make_shared<QString>();
    // What its files are to say of their release, read right after it is written.
    auto mark = std::make_shared<ReleaseMark>();
    // The moment the record keeps: the load's, or the chain's last link's when that was later.
    auto recordedAt = std::make_shared<QDateTime>();
    lastLoadRecord_ = recorded;
    const quint64 load = ++loadCount_;
    const QString name = outcome.source.file_name.isEmpty() ? record.path : outcome.source.file_name;
    historyWorker_->post(
        historyLocation_, QStringLiteral("загрузка файла %1").arg(name),
        [record = std::move(record), recorded, rejections, earlier, mark, recordedAt](history::History& h) {
            *recorded = h.record_load(record, recordedAt.get());
            if (!*recorded) {
                return HistoryWorker::Report{std::nullopt, h.error()};
            }
            if (record.sha256) {
                if (const auto first = h.earlier_load(*record.sha256, **recorded)) {
                    *earlier = history::earlier_load_text(record.file_name, first->first, first->second);
                }
            }
            // Judged at the moment the record keeps, which may be later than the load's.
            *rejections = rejectionsOfRun(h, **recorded, recordedAt->isValid() ? *recordedAt : record.moment,
                                          record.controls);
            *mark = markOf(h, **recorded);
            return HistoryWorker::Report{*recorded, {}, headOf(h)};
        },
        [this, load, rejections, earlier, mark, recordedAt](const HistoryWorker::Report& report) {
            if (!report.id) {
                historyFailed(report.error);
                return;
            }
            head_ = report.head;
            if (load == loadCount_) {
                lastHistoryId_ = report.id;
                lastRecordedAt_ = *recordedAt;
                lastMark_ = *mark;
                releaseRequired_ = mark->status != OutputStatus::AsAlways;
                emit releaseStateChanged(releaseStateText(*mark));
            }
            historyWorked();
            // Told in the strip of the load it belongs to, never of a later one.
            if (!earlier->isEmpty() && load == loadCount_) {
                emit seenBefore(*earlier);
            }
            if (!rejections->isEmpty() && load == loadCount_) {
                emit runRejected(rejectionSummary(*report.id, rejections->size()),
                                 rejectionNotice(*report.id, *rejections));
            }
        });
}

void HistorySide::recordWrittenFile(const QString& kind, const QString& path, const QString& operator_name,
                                    const QString& testDate, std::optional<qint64> analysisId,
                                    std::function<void()> recorded,
                                    const std::optional<history::FileSigner>& signer) {
    // The file's hash is taken now, as the file lies on disk after the writing. A file written
    // from a recorded analysis named by its id is that analysis's reissue.
    const history::PendingFile file(kind, path, operator_name, testDate, analysisId, signer);
    const bool protocol = kind.endsWith(QStringLiteral("_pdf"));
    recordPending(file,
                  (protocol ? QStringLiteral("протокол %1") : QStringLiteral("экспорт для ЛИС %1"))
                      .arg(QDir::toNativeSeparators(path)),
                  analysisId, std::move(recorded));
}

void HistorySide::recordPrint(const QString& kind, const QString& printer, const QString& sha256,
                              const QString& operator_name, const QString& testDate) {
    history::WrittenFile printed;
    printed.kind = kind;
    printed.path = printer;
    printed.sha256 = sha256;
    printed.operator_name = operator_name;
    printed.test_date = testDate;
    printed.moment = QDateTime::currentDateTimeUtc();
    recordPending(history::PendingFile(printed), QStringLiteral("печать протокола (%1)").arg(printer),
                  std::nullopt, {});
}

void HistorySide::recordPending(const history::PendingFile& file, const QString& what,
                                std::optional<qint64> analysisId, std::function<void()> recorded) {
    std::shared_ptr<const std::optional<qint64>> analysis =
        analysisId ? std::make_shared<const std::optional<qint64>>(analysisId) : lastLoadRecord_;
    if (!analysis) {
        return; // nothing was loaded
    }
    if (!file.error().isEmpty()) {
        historyFailed(file.error());
        return;
    }
    historyWorker_->post(
        historyLocation_, what,
        [file, analysis](history::History& h) {
            if (!*analysis) {
                return HistoryWorker::Report{}; // the analysis is not in the history; that was told
            }
            const history::FileRecorded recorded = file.record(h, **analysis);
            return HistoryWorker::Report{recorded.id, recorded.error, recorded.id ? headOf(h) : std::nullopt};
        },
        [this, recorded = std::move(recorded)](const HistoryWorker::Report& report) {
            if (report.id) {
                head_ = report.head;
                if (recorded) {
                    recorded();
                }
            } else if (!report.error.isEmpty()) {
                historyFailed(report.error);
            }
        });
}

void HistorySide::recordKitLot(const QString& kitLot) {
    const std::shared_ptr<const std::optional<qint64>> analysis = lastLoadRecord_;
    if (!analysis) {
        return; // nothing was loaded
    }
    historyWorker_->post(
        historyLocation_, QStringLiteral("серия набора %1").arg(kitLot),
        [analysis, kitLot](history::History& h) {
            if (!*analysis) {
                return HistoryWorker::Report{}; // the analysis is not in the history; that was told
            }
            const std::optional<qint64> id = h.record_kit_lot(**analysis, kitLot);
            return HistoryWorker::Report{id, id ? QString() : h.error()};
        },
        [this](const HistoryWorker::Report& report) {
            if (report.id) {
                historyWorked();
            } else if (!report.error.isEmpty()) {
                historyFailed(report.error);
            }
        });
}

void HistorySide::postRecord(const QString& what, HistoryWorker::Job job, HistoryWorker::Done done) {
    historyWorker_->post(historyLocation_, what, std::move(job),
                         [this, done = std::move(done)](const HistoryWorker::Report& report) {
                             if (report.id) {
                                 historyWorked();
                             } else if (!report.error.isEmpty()) {
                                 historyFailed(report.error);
                             }
                             if (done) {
                                 done(report);
                             }
                         });
}

void HistorySide::historyFailed(const QString& why) {
    // The status bar appears with the first failure and keeps the latest one.
    historyMessage_ = why;
    statusBar_->showMessage(why);
    if (!historyWarned_) {
        historyWarned_ = true;
        dialogs_.critical(window_, HISTORY_TITLE,
                          why + QStringLiteral("\n\nАнализ и протоколы работают как обычно, но в историю не "
                                               "записываются. Это сообщение не повторится, пока история не "
                                               "заработает снова; причина видна в строке состояния."));
    }
}

void HistorySide::historyWorked() {
    historyWarned_ = false;
    // The failure leaves the status bar; what was said since stays.
    if (!historyMessage_.isEmpty() && statusBar_->currentMessage() == historyMessage_) {
        statusBar_->clearMessage();
    }
    historyMessage_.clear();
}

void HistorySide::finishHistory(std::chrono::milliseconds wait) {
    const HistoryWorker::Unrecorded lost = historyWorker_->finish(wait);
    // A window that stays open after this records with a worker of its own.
    historyWorker_ = std::make_unique<HistoryWorker>(this);
    if (lost.what.isEmpty()) {
        return;
    }
    QString why = lost.timed_out ? QStringLiteral("История анализов (%1) не ответила за %2 с.")
                                       .arg(historyLocation_)
                                       .arg(std::chrono::duration_cast<std::chrono::seconds>(wait).count())
                                 : lost.why;
    if (!why.isEmpty()) {
        why += QStringLiteral("\n\n");
    }
    dialogs_.critical(window_, HISTORY_TITLE,
                      why + QStringLiteral("В историю не записано:\n– ") +
                          lost.what.join(QStringLiteral("\n– ")));
}

TrendDialog* HistorySide::showTrend() {
    auto* dialog = new TrendDialog(*this, window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->refresh();
    return dialog;
}

HistoryDialog* HistorySide::showHistory() {
    auto* dialog = new HistoryDialog(*this, memory_, dialogs_, window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->search();
    return dialog;
}

} // namespace tamvero
