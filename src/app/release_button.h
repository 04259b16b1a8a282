// A push button whose command runs when the left mouse button is released after a press on it,
// or when Space, Enter or Return is released after a press while it has the keyboard focus.
#pragma once

#include <QPushButton>

namespace tamvero {

class ReleaseButton : public QPushButton {
    Q_OBJECT
  public:
    explicit ReleaseButton(const QString& text, QWidget* parent = nullptr);

  signals:
    void leftReleased();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    bool leftPressed_ = false;
    int keyPressed_ = 0; // the activating key held down, 0 when none
};

} // namespace tamvero
