#include "app/release_button.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace tamvero {

ReleaseButton::ReleaseButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    // Reached with Tab; a mouse click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setAutoDefault(false);
    setDefault(false);
}

void ReleaseButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        leftPressed_ = true;
    }
    QPushButton::mousePressEvent(event);
}

void ReleaseButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool run = event->button() == Qt::LeftButton && leftPressed_;
    if (event->button() == Qt::LeftButton) {
        leftPressed_ = false;
    }
    // The button's own look is restored first; the command may open modal boxes.
    QPushButton::mouseReleaseEvent(event);
    if (run) {
        emit leftReleased();
    }
}

namespace {
bool activates(const QKeyEvent* event) {
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return false;
    }
    const int key = event->key();
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}
} // namespace

void ReleaseButton::keyPressEvent(QKeyEvent* event) {
    if (!activates(event)) {
        event->ignore();
        return;
    }
    event->accept();
    if (!event->isAutoRepeat() && keyPressed_ == 0) {
        keyPressed_ = event->key();
        setDown(true);
    }
}

void ReleaseButton::keyReleaseEvent(QKeyEvent* event) {
    if (event->isAutoRepeat() || keyPressed_ == 0 || event->key() != keyPressed_) {
        event->ignore();
        return;
    }
    event->accept();
    keyPressed_ = 0;
    setDown(false);
    // What a left release does: the command may open modal boxes.
    emit leftReleased();
}

void ReleaseButton::focusOutEvent(QFocusEvent* event) {
    // A key held while the focus moves away does not run the command on its release elsewhere.
    keyPressed_ = 0;
    setDown(false);
    QPushButton::focusOutEvent(event);
}

} // namespace tamvero
