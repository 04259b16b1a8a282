/*
 * Builds the dialog that releases, withdraws or corrects one recorded analysis, and carries out
 * that action when its button is pressed. The constructor creates fields according to the action,
 * the demands read from the history and the kind of database; act reads the fields of its action
 * and tests for null those that also depend on data. A refusal is shown in the dialog, which stays
 * open. On success act stores the text of untoldLis, refreshes the history side and closes the
 * dialog.
 */
#include "app/review_dialog.h"

#include "app/history_dialog.h"
#include "app/history_side.h"
#include "history/outbox.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tamvero {

namespace {

// Correct leaves the switch for the last return, so every path returns a title without a default
// case.
QString titleOf(ReviewDialog::Action action, qint64 id) {
    switch (action) {
    case ReviewDialog::Action::Release:
        return QStringLiteral("Выпуск результатов анализа № %1").arg(id);
    case ReviewDialog::Action::Withdraw:
        return QStringLiteral("Отзыв результатов анализа № %1").arg(id);
    case ReviewDialog::Action::Correct:
        break;
    }
    return QStringLiteral("Исправление результатов анализа № %1").arg(id);
}

// Plain text is set because a QLabel otherwise guesses the format and could read a recorded text
// as markup.
QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

ReviewDialog::ReviewDialog(HistorySide& history, const history::AnalysisRecord& record, Action action,
                           QWidget* parent)
    : QDialog(parent), history_(history), record_(record), action_(action) {
    setWindowTitle(titleOf(action, record.id));
    // Fits a 1000×700 screen; what does not fit scrolls.
    resize(760, 560);
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    auto* layout = new QVBoxLayout(body);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    layout->addWidget(new QLabel(QStringLiteral("Результаты:"), body));
    // The table of the history's record view: the reviewer reads each mark under its target's name.
    results_ = recordedResultsTable(record, body);
    // Keeps the long texts below from squeezing the table away; the body scrolls instead.
    results_->setMinimumHeight(140);
    layout->addWidget(results_, 1); // the room the dialog has left goes to the results
    layout->addWidget(new QLabel(QStringLiteral("Мишени, не прошедшие контроль:"), body));
    layout->addWidget(wrapped(recordedQcFailuresText(record), body));

    history::History* h = history.history();
    // The demands come from the history already open, before a password is typed. They are kept in
    // demands_, because act needs the notice numbers again.
    if (action == Action::Release && h != nullptr) {
        if (const auto demands = h->release_demands(record.id)) {
            demands_ = *demands;
        }
        if (!demands_.notices.empty()) {
            layout->addWidget(new QLabel(
                QStringLiteral("Замечания, которые могут изменить результаты (подтвердите каждое):"), body));
        }
        for (const auto& [number, text] : demands_.notices) {
            auto* box = new QCheckBox(QStringLiteral("Замечание № %1 прочитано и учтено").arg(number), body);
            layout->addWidget(wrapped(text, body));
            layout->addWidget(box);
            // Box i belongs to notice i. act finds the number by this index, so neither list may
            // be reordered or skip an entry.
            noticeBoxes_.push_back(box);
        }
        if (!demands_.westgard.isEmpty()) {
            layout->addWidget(wrapped(QStringLiteral("Нарушения правил Вестгарда в этой постановке:\n") +
                                          demands_.westgard.join(QLatin1Char('\n')),
                                      body));
        }
    }
    auto* form = new QFormLayout;
    if (action == Action::Release) {
        // The field exists only when there are violations to answer; without it act sends an empty
        // text.
        if (!demands_.westgard.isEmpty()) {
            correctiveAction_ = new QLineEdit(body);
            form->addRow(QStringLiteral("Корректирующее действие:"), correctiveAction_);
        }
        comment_ = new QLineEdit(body);
        form->addRow(QStringLiteral("Комментарий:"), comment_);
    } else {
        if (action == Action::Correct) {
            replacement_ = new QSpinBox(body);
            replacement_->setRange(1, std::numeric_limits<int>::max());
            // Suggests the next analysis: for record 41 the box starts at 42. The sum is made in
            // qint64 and capped before the cast, because a QSpinBox holds an int.
            replacement_->setValue(
                static_cast<int>(std::min<qint64>(record.id + 1, std::numeric_limits<int>::max())));
            form->addRow(QStringLiteral("Заменяется анализом №:"), replacement_);
        }
        // Shared by Withdraw and Correct. A release has no such field, and act must not read it
        // there.
        reason_ = new QLineEdit(body);
        form->addRow(QStringLiteral("Причина:"), reason_);
    }
    // A lab's server: the reviewer logs in again for this record, last of all.
    // On a lab's server, whatever case the address's scheme is written in.
    if (const history::ParsedLocation parsed = history::parse_location(history.historyLocation());
        parsed.location && parsed.location->kind == history::Location::Kind::Postgres) {
        // Stays null for other kinds of location, which act takes as the sign to use the open
        // history.
        password_ = new QLineEdit(body);
        password_->setEchoMode(QLineEdit::Password);
        form->addRow(QStringLiteral("Пароль для входа в базу:"), password_);
    }
    layout->addLayout(form);

    refusal_ = wrapped(QString(), this);
    refusal_->setStyleSheet(QStringLiteral("color: #b00020"));
    // Placed in the outer layout, not in the scrolled body, so the refusal and the buttons stay in
    // view however long the form is.
    outer->addWidget(refusal_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    act_ = buttons->addButton(action == Action::Release    ? QStringLiteral("Выпустить")
                              : action == Action::Withdraw ? QStringLiteral("Отозвать")
                                                           : QStringLiteral("Исправить"),
                              QDialogButtonBox::AcceptRole);
    outer->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The accepted signal of the button box is left unconnected, so the action button closes the
    // dialog only through act, once it succeeds.
    connect(act_, &QPushButton::clicked, this, [this] { act(); });
}

// Returns true only when the history reported the action done and the dialog was accepted. Each
// failure puts its reason into refusal_ and leaves the dialog open for another try.
bool ReviewDialog::act() {
    // Owns the new connection until act returns. h may point into it, so it is declared out here
    // rather than in the password block, and is still open for untoldLis.
    std::unique_ptr<history::History> fresh;
    history::History* h = history_.history();
    if (password_ != nullptr) {
        // A fresh login as the reviewer: the password is handed to the connection alone.
        const history::ParsedLocation parsed = history::parse_location(history_.historyLocation());
        if (!parsed.location) {
            refusal_->setText(parsed.error);
            return false;
        }
        history::Location location = *parsed.location;
        location.password = password_->text();
        QString why;
        fresh = history::History::open(location, &why);
        // Cleared whether or not the login worked, so another try needs the password typed again.
        password_->clear();
        if (!fresh) {
            refusal_->setText(why);
            return false;
        }
        h = fresh.get();
    }
    // Null can only come from the open history here, since a failed login has already returned.
    if (h == nullptr) {
        refusal_->setText(QStringLiteral("История недоступна."));
        return false;
    }
    std::optional<qint64> done;
    switch (action_) {
    case Action::Release: {
        history::ReleaseRequest request;
        request.analysis_id = record_.id;
        // Only ticked boxes count: with notices 3, 5 and 8 and the middle box left open, the
        // request carries 3 and 8.
        for (std::size_t i = 0; i < noticeBoxes_.size(); ++i) {
            if (noticeBoxes_[i]->isChecked()) {
                request.acknowledged_notices.push_back(demands_.notices[i].first);
            }
        }
        request.corrective_action = correctiveAction_ != nullptr ? correctiveAction_->text() : QString();
        request.comment = comment_->text();
        done = h->release(request);
        break;
    }
    case Action::Withdraw:
        done = h->withdraw(record_.id, reason_->text());
        break;
    case Action::Correct:
        done = h->correct(record_.id, replacement_->value(), reason_->text());
        break;
    }
    // The error is read from h, the connection that made the attempt, which may not be the one
    // history_ holds.
    if (!done) {
        refusal_->setText(h->error());
        return false;
    }
    // The action is already done here. A failure to read the messages changes only this text, not
    // the result of act.
    lisNotice_ = untoldLis(*h);
    history_.refreshReleaseState();
    accept();
    return true;
}

// Returns an empty string when the messages read name none of the analyses concerned. A correction
// concerns the record and its replacement; a release also concerns the analysis it replaces, if
// the status names one.
QString ReviewDialog::untoldLis(history::History& h) const {
    std::vector<qint64> analyses = {record_.id};
    if (action_ == Action::Correct) {
        analyses.push_back(replacement_->value());
    } else if (action_ == Action::Release) {
        if (const auto status = h.release_status(record_.id); status && status->replaces) {
            analyses.push_back(status->replaces->analysis_id);
        }
    }
    const auto messages = h.outbox_messages(false);
    // An unreadable list is reported, because an empty string would mean that there is nothing to
    // tell.
    if (!messages) {
        return QStringLiteral("Не прочитано, отправлялись ли результаты анализа № %1 в ЛИС: %2")
            .arg(QString::number(record_.id), h.error());
    }
    QStringList destinations;
    for (const history::OutboxMessage& m : *messages) {
        // When 41 is corrected by 42, a message of either counts. A destination with several
        // messages is named once.
        if (std::find(analyses.begin(), analyses.end(), m.analysis_id) != analyses.end() &&
            !destinations.contains(m.destination)) {
            destinations.push_back(m.destination);
        }
    }
    if (destinations.isEmpty()) {
        return {};
    }
    // Sorted so that the text does not depend on the order of the messages.
    std::sort(destinations.begin(), destinations.end());
    const QString change = action_ == Action::Release    ? QStringLiteral("выпуске")
                           : action_ == Action::Withdraw ? QStringLiteral("отзыве")
                                                         : QStringLiteral("исправлении");
    // Must name the same action and numbers as the dialog carried out: replacing 41 by 42 gives
    // "correct 41 --with 42".
    const QString command = action_ == Action::Release    ? QStringLiteral("release %1").arg(record_.id)
                            : action_ == Action::Withdraw ? QStringLiteral("withdraw %1").arg(record_.id)
                                                          : QStringLiteral("correct %1 --with %2")
                                                                .arg(QString::number(record_.id),
                                                                     QString::number(replacement_->value()));
    return QStringLiteral(
               "В ЛИС (%1) отправлялись результаты анализа № %2, и ЛИС хранит их; об этом %3 ЛИС не "
               "извещена: окно сообщение нового состояния не отправляет. Запишите и отправьте его "
               "командой tamvero-egfr-cli history %4 … --hl7 ФАЙЛ (состояние второй раз не "
               "записывается).")
        .arg(destinations.join(QStringLiteral(", ")), QString::number(record_.id), change, command);
}

} // namespace tamvero
