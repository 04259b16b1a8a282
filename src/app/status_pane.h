// The two read-only status panes of the window and their Panes face for the message function.
#pragma once

#include "core/panes.h"

#include <QPlainTextEdit>

namespace tamvero {

// A read-only text pane in "helvetica" 10 pt that wraps at word boundaries, scrolls only
// vertically and asks for the height of a given number of text lines. Appending text leaves the
// view where the user put it.
class StatusPane : public QPlainTextEdit {
    Q_OBJECT
  public:
    StatusPane(int lines, QWidget* parent = nullptr);

    void appendKeepingView(const QString& text);
    QSize sizeHint() const override;
    // The height that shows the given number of text lines.
    int heightForLines(int lines) const;
    // The height that shows the whole text at the pane's width without scrolling, from the real
    // heights of its laid-out lines (whatever font "helvetica" is on this machine).
    int heightForText() const;

  private:
    int lines_;
};

class WindowPanes : public Panes {
  public:
    WindowPanes(StatusPane* samples, StatusPane* qc) : samples_(samples), qc_(qc) {}
    void append(Pane pane, const QString& text) override { of(pane)->appendKeepingView(text); }
    void clear(Pane pane) override { of(pane)->clear(); }
    void set_read_only(Pane pane, bool read_only) override { of(pane)->setReadOnly(read_only); }

  private:
    StatusPane* of(Pane pane) const { return pane == Pane::Samples ? samples_ : qc_; }
    StatusPane* samples_;
    StatusPane* qc_;
};

} // namespace tamvero
