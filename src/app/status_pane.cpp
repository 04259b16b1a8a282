#include "app/status_pane.h"

#include <cmath>

#include <QFont>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tamvero {

namespace {
const QString FONTTEXT = QStringLiteral("helvetica");
constexpr int FONTTEXTSIZE = 10;
} // namespace

StatusPane::StatusPane(int lines, QWidget* parent) : QPlainTextEdit(parent), lines_(lines) {
    QFont font(FONTTEXT, FONTTEXTSIZE, QFont::Normal, false);
    font.setStyleHint(QFont::Helvetica);
    setFont(font);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Word boundaries first; a word longer than the line (a long file path) still breaks, so that
    // nothing hides beyond the right edge of a pane without a horizontal scrollbar.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setReadOnly(true);
}

void StatusPane::appendKeepingView(const QString& text) {
    QScrollBar* bar = verticalScrollBar();
    const int top = bar->value();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    bar->setValue(top);
}

QSize StatusPane::sizeHint() const {
    QSize size = QPlainTextEdit::sizeHint();
    size.setHeight(heightForLines(lines_));
    return size;
}

int StatusPane::heightForLines(int lines) const {
    const int margins = 2 * frameWidth() + qRound(2 * document()->documentMargin());
    return lines * fontMetrics().lineSpacing() + margins;
}

int StatusPane::heightForText() const {
    auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document()->documentLayout());
    qreal text = 0;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        if (layout != nullptr) {
            layout->ensureBlockLayout(block);
            text += layout->blockBoundingRect(block).height();
        }
    }
    // The laid-out heights hold the document margin under the last line; the margin above the
    // first comes on top, and the pixel under the last line that the pane keeps free before it
    // counts the line as shown (it scrolls by whole lines and would hide a last one that only
    // just fits). One more margin's worth to spare: a screen with a fractional scale rounds each
    // line on its own.
    const qreal margin = document()->documentMargin();
    return static_cast<int>(std::ceil(text + 2 * margin)) + 1 + 2 * frameWidth();
}

} // namespace tamvero
