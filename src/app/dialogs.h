// The window's only way to talk to the user in a modal box or a file dialog. The program uses the
// toolkit's dialogs; the tests script the answers and read what would have been shown.
#pragma once

#include <QString>

#include <optional>

class QPrinter;
class QWidget;

namespace tamvero {

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // The chosen path, or an empty text when the user cancelled. `dir` may end in a file name:
    // the save dialog then suggests that name.
    virtual QString getOpenFileName(QWidget* parent, const QString& title, const QString& dir,
                                    const QString& filter) = 0;
    virtual QString getSaveFileName(QWidget* parent, const QString& title, const QString& dir,
                                    const QString& filter) = 0;
    // A save dialog that offers several file types (filter entries joined by ";;") and tells in
    // *selectedFilter the entry the user chose. By default the plain save dialog with the first type.
    virtual QString getSaveFileNameOfType(QWidget* parent, const QString& title, const QString& dir,
                                          const QString& filter, QString* selectedFilter);
    // Modal boxes with one OK button; they return when the user closes them. A critical box's
    // detail, when given, stands under its text in the box's smaller type (plain words of the
    // program's own: no markup).
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text,
                          const QString& detail = QString()) = 0;
    // A warning box with the buttons "Да" and "Нет"; true when the user chose "Да".
    virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
    // The print dialog: the user chooses the printer (and its settings) for printer; false when
    // the user cancelled.
    virtual bool choosePrinter(QWidget* parent, QPrinter& printer) = 0;
    // A line of text typed by the user (text offered to start with); nothing when cancelled.
    virtual std::optional<QString> askText(QWidget* parent, const QString& title, const QString& label,
                                           const QString& text) = 0;
    // A passphrase or a PIN, typed unseen; nothing when cancelled. The caller wipes it after use.
    virtual std::optional<QString> askSecret(QWidget* parent, const QString& title, const QString& label) = 0;
};

// QFileDialog and QMessageBox.
class QtDialogs : public Dialogs {
  public:
    QString getOpenFileName(QWidget* parent, const QString& title, const QString& dir,
                            const QString& filter) override;
    QString getSaveFileName(QWidget* parent, const QString& title, const QString& dir,
                            const QString& filter) override;
    QString getSaveFileNameOfType(QWidget* parent, const QString& title, const QString& dir,
                                  const QString& filter, QString* selectedFilter) override;
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void critical(QWidget* parent, const QString& title, const QString& text,
                  const QString& detail = QString()) override;
    bool question(QWidget* parent, const QString& title, const QString& text) override;
    bool choosePrinter(QWidget* parent, QPrinter& printer) override;
    std::optional<QString> askText(QWidget* parent, const QString& title, const QString& label,
                                   const QString& text) override;
    std::optional<QString> askSecret(QWidget* parent, const QString& title, const QString& label) override;
};

} // namespace tamvero
