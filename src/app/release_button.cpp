#include "app/release_button.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace tamvero {

ReleaseButton::ReleaseButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFocusPolicy(Qt::NoFocus);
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

void ReleaseButton::keyPressEvent(QKeyEvent* event) {
    event->ignore();
}

void ReleaseButton::keyReleaseEvent(QKeyEvent* event) {
    event->ignore();
}

} // namespace tamvero
