#include "app/lis_side.h"

#include "app/history_side.h"
#include "core/file_name.h"
#include "core/sha256.h"
#include "history/location.h"
#include "lis/mllp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStatusBar>

namespace tamvero {

namespace {

QString named(const output::LisMessage& m) {
    return QStringLiteral("ЛИС: %1").arg(visible_controls(output::lis_message_name(m)));
}

} // namespace

LisDestination LisDestination::fromSettings() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("lis"));
    LisDestination out;
    const QString destination = settings.value(QStringLiteral("destination")).toString().trimmed();
    const QString timeout = settings.value(QStringLiteral("timeout")).toString().trimmed();
    if (destination.isEmpty()) {
        return out;
    }
    if (!mllp_peer(destination)) {
        out.problem = QStringLiteral("адрес ЛИС в настройках (lis/destination) — УЗЕЛ:ПОРТ (например, "
                                     "lis.lab.local:2575): %1")
                          .arg(visible_controls(destination));
        return out;
    }
    if (!timeout.isEmpty()) {
        bool ok = false;
        out.timeoutS = timeout.toInt(&ok);
        if (!ok || out.timeoutS < 1 || out.timeoutS > 3600) {
            out.timeoutS = output::LIS_TIMEOUT_S;
            out.problem = QStringLiteral("время ожидания подтверждения в настройках (lis/timeout) — целое "
                                         "число секунд от 1 до 3600: %1")
                              .arg(visible_controls(timeout));
            return out;
        }
    }
    out.destination = destination;
    return out;
}

QString sendingStateText(const QString& outcome) {
    if (outcome == QLatin1String("queued")) {
        return QStringLiteral("в очереди");
    }
    if (outcome == QLatin1String("sent")) {
        return QStringLiteral("отправлено");
    }
    if (outcome == QLatin1String("acknowledged")) {
        return QStringLiteral("подтверждено");
    }
    if (outcome == QLatin1String("retried")) {
        return QStringLiteral("повтор");
    }
    if (outcome == QLatin1String("rejected")) {
        return QStringLiteral("отклонено");
    }
    return outcome;
}

LisSide::LisSide(HistorySide& history, QStatusBar* statusBar, QObject* parent)
    : QObject(parent), history_(history),
      sender_(std::make_unique<LisSender>(this, [this](const LisSender::Step& step) { told(step); })) {
    state_ = new QLabel(statusBar);
    state_->setObjectName(QStringLiteral("lisState"));
    state_->setTextFormat(Qt::PlainText);
    // A long state is cut at the bar's width; the tooltip holds the whole.
    state_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    state_->setContentsMargins(4, 0, 4, 0);
    state_->hide();
    statusBar->addPermanentWidget(state_, 1);
    // The bar's own messages (where a protocol went, a history failure) keep half of it beside
    // the sending state.
    connect(statusBar, &QStatusBar::messageChanged, state_, [this, statusBar](const QString& message) {
        state_->setMaximumWidth(message.isEmpty() ? QWIDGETSIZE_MAX : statusBar->width() / 2);
    });
}

LisSide::~LisSide() {
    finish(LisSender::EXIT_WAIT);
}

QString LisSide::outboxFolder() const {
    const history::ParsedLocation parsed = history::parse_location(history_.historyLocation());
    const QString file = parsed.location && parsed.location->kind == history::Location::Kind::Sqlite
                             ? parsed.location->sqlite_path
                             : history::default_sqlite_path();
    return QFileInfo(file).absolutePath() + QStringLiteral("/lis-outbox");
}

void LisSide::show(const QString& text, bool rejection) {
    if (rejectionShown_ && !rejection) {
        // The rejection stays in view; what came after it is in the tooltip.
        state_->setToolTip(state_->text() + QStringLiteral("\nЗатем: ") + text);
        return;
    }
    rejectionShown_ = rejection;
    state_->setStyleSheet(rejection ? QStringLiteral("color: #b00020; font-weight: bold;") : QString());
    state_->setText(text);
    state_->setToolTip(text);
    state_->show();
}

void LisSide::queueWritten(const QString& path, const LisDestination& to) {
    rejectionShown_ = false; // a new send from the window: its state takes the place
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        show(QStringLiteral("ЛИС: файл %1 не читается: %2")
                 .arg(QDir::toNativeSeparators(path), f.errorString()));
        return;
    }
    const QByteArray bytes = f.readAll();
    const QString sha = sha256_hex(bytes);
    const QString control = hl7_control_id(bytes);
    auto analysis = std::make_shared<qint64>(0);
    const QString location = history_.historyLocation();
    // After the record of the file itself, in the history worker's order.
    history_.postRecord(
        QStringLiteral("сообщение для ЛИС %1").arg(control),
        [sha, control, to, bytes, analysis](history::History& h) {
            const auto file = h.written_message_file(sha);
            if (!file) {
                return HistoryWorker::Report{
                    std::nullopt, h.error().isEmpty()
                                      ? QStringLiteral("сообщение для ЛИС %1 не поставлено в очередь: его "
                                                       "файл не записан в историю")
                                            .arg(control)
                                      : h.error()};
            }
            *analysis = file->second;
            bool queued = false;
            const auto id =
                h.queue_message(file->second, file->first, control, to.destination, bytes, &queued);
            return HistoryWorker::Report{id, id ? QString() : h.error()};
        },
        [this, control, to, bytes, analysis, location](const HistoryWorker::Report& report) {
            if (!report.id) {
                show(QStringLiteral("ЛИС: %1").arg(report.error));
                return;
            }
            const output::LisMessage m{*report.id, *analysis, control, to.destination, bytes};
            show(QStringLiteral("%1 — в очереди").arg(named(m)));
            history_.sendingStateIs(m.analysis_id, QStringLiteral("queued"));
            sender_->send(location, to.timeoutS, m);
        });
}

void LisSide::sendPendingAtStart() {
    const LisDestination to = LisDestination::fromSettings();
    if (!to.problem.isEmpty()) {
        show(QStringLiteral("ЛИС: %1").arg(to.problem));
        return;
    }
    if (to.destination.isEmpty()) {
        return;
    }
    sender_->sendPending(history_.historyLocation(), to.timeoutS);
}

void LisSide::finish(std::chrono::milliseconds wait) {
    if (sender_) {
        sender_->finish(wait);
    }
}

void LisSide::told(const LisSender::Step& step) {
    const output::LisMessage& m = step.message;
    if (step.pending) {
        if (*step.pending > 0) {
            show(QStringLiteral("ЛИС: отправляются неотправленные сообщения (%1)").arg(*step.pending));
        }
        return;
    }
    if (!step.error.isEmpty()) {
        show(step.outcome.outcome.isEmpty() ? QStringLiteral("ЛИС: %1").arg(step.error)
                                            : QStringLiteral("%1: исход «%2» не внесён в историю: %3")
                                                  .arg(named(m), step.outcome.outcome, step.error));
        return;
    }
    if (step.done) {
        if (step.done->settled.isEmpty() && step.done->recorded) {
            show(QStringLiteral("%1 не подтверждено после %2 попыток; оно остаётся в очереди и будет "
                                "отправлено снова при следующем запуске")
                     .arg(named(m))
                     .arg(output::LIS_ATTEMPTS));
        }
        return;
    }
    const QString& outcome = step.outcome.outcome;
    const QString detail = visible_controls(step.outcome.detail);
    history_.sendingStateIs(m.analysis_id, outcome);
    if (outcome == QLatin1String("sent")) {
        show(QStringLiteral("%1 — отправлено (%2), ждём подтверждения").arg(named(m), detail));
    } else if (outcome == QLatin1String("acknowledged")) {
        show(QStringLiteral("%1 — подтверждено (%2)").arg(named(m), detail));
    } else if (outcome == QLatin1String("retried")) {
        show(QStringLiteral("%1 — повтор: %2").arg(named(m), detail));
    } else if (outcome == QLatin1String("rejected")) {
        show(QStringLiteral("%1 — отклонено ЛИС: %2").arg(named(m), detail), true);
    }
}

} // namespace tamvero
