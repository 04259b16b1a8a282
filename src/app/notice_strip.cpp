#include "app/notice_strip.h"

#include <QFontMetrics>

#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

namespace tamvero {

namespace {

const QString DATA_NOTICES_TITLE = QStringLiteral("Замечания к данным файла");
const QString ALL_TITLE = QStringLiteral("Замечания");

// Room the style sheet's padding and border take from the text.
constexpr int TEXT_MARGIN = 2 * (8 + 1) + 4;

QString withoutFinalStop(QString text) {
    text = text.trimmed();
    while (text.endsWith(u'.')) {
        text.chop(1);
    }
    return text;
}

} // namespace

NoticeStrip::NoticeStrip(Dialogs& dialogs, QWidget* parent) : QPushButton(parent), dialogs_(dialogs) {
    setObjectName(QStringLiteral("noticeStrip"));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Dark text on light amber, framed and led by a warning sign: read alike with any colour
    // vision, and never taken for one of the panes.
    setStyleSheet(QStringLiteral("QPushButton#noticeStrip { text-align: left; padding: 4px 8px; "
                                 "border: 1px solid #7a5a00; background: #fff1b8; color: #000; "
                                 "font-weight: bold; }"
                                 "QPushButton#noticeStrip:focus { border: 2px solid #000; }"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPushButton::clicked, this, &NoticeStrip::showDetails);
    hide();
}

void NoticeStrip::setDataNotices(const DataNotices& notices) {
    notices_ = notices;
    messages_.clear();
    refresh();
}

void NoticeStrip::addMessage(const QString& summary, const QString& details) {
    messages_.push_back(
        {summary.trimmed(), details.trimmed().isEmpty() ? summary.trimmed() : details.trimmed()});
    refresh();
}

void NoticeStrip::clearAll() {
    notices_.clear();
    messages_.clear();
    refresh();
}

QString NoticeStrip::detailsTitle() const {
    return messages_.empty() ? DATA_NOTICES_TITLE : ALL_TITLE;
}

QString NoticeStrip::detailsText() const {
    QStringList parts;
    if (!notices_.empty()) {
        QStringList texts;
        int i = 0;
        bool marked = false;
        for (const DataNotice& n : notices_) {
            texts.push_back(numbered_notice_text(n, ++i));
            marked = marked || (n.may_change_results && !n.cells.empty());
        }
        QString block = texts.join(QStringLiteral("\n\n"));
        if (!messages_.empty()) {
            block = DATA_NOTICES_TITLE + QStringLiteral(":\n\n") + block;
        }
        if (marked) {
            block +=
                QStringLiteral("\n\nРезультаты, которые замечания могут изменить, отмечены в таблице "
                               "результатов знаком предупреждения; подсказка ячейки называет замечание.");
        }
        parts.push_back(block);
    }
    for (const Message& m : messages_) {
        parts.push_back(m.details);
    }
    return parts.join(QStringLiteral("\n\n"));
}

void NoticeStrip::showDetails() {
    if (notices_.empty() && messages_.empty()) {
        return;
    }
    dialogs_.information(window(), detailsTitle(), detailsText());
}

QSize NoticeStrip::minimumSizeHint() const {
    // The text is elided to the width there is: the strip never widens the window.
    return {0, QPushButton::minimumSizeHint().height()};
}

void NoticeStrip::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    elide();
}

void NoticeStrip::refresh() {
    const bool wasHidden = isHidden();
    QStringList parts;
    if (!notices_.empty()) {
        const auto changing = std::count_if(notices_.begin(), notices_.end(),
                                            [](const DataNotice& n) { return n.may_change_results; });
        QString summary = QStringLiteral("%1: %2").arg(DATA_NOTICES_TITLE).arg(notices_.size());
        if (changing > 0) {
            summary += QStringLiteral(", из них могут изменить результаты: %1").arg(changing);
        }
        parts.push_back(summary);
    }
    for (const Message& m : messages_) {
        parts.push_back(withoutFinalStop(m.summary));
    }
    if (parts.isEmpty()) {
        fullText_.clear();
        setText(QString());
        setToolTip(QString());
        hide();
        if (!wasHidden) {
            emit shownOrHidden();
        }
        return;
    }
    fullText_ = QStringLiteral("⚠ ") + parts.join(QStringLiteral(". ")) +
                QStringLiteral(". Нажмите, чтобы прочитать.");
    setAccessibleName(fullText_);
    setToolTip(fullText_);
    elide();
    show();
    if (wasHidden) {
        emit shownOrHidden();
    }
}

void NoticeStrip::elide() {
    const int room = std::max(0, width() - TEXT_MARGIN);
    setText(fontMetrics().elidedText(fullText_, Qt::ElideRight, room));
}

} // namespace tamvero
