#include "app/dialogs.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>

namespace tamvero {

QString QtDialogs::getOpenFileName(QWidget* parent, const QString& title, const QString& dir,
                                   const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QString QtDialogs::getSaveFileName(QWidget* parent, const QString& title, const QString& dir,
                                   const QString& filter) {
    QFileDialog dialog(parent, title, dir, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // With one type of one pattern ("*.pdf") a name typed without it gets it, and the dialog's
    // question about replacing a file asks about the file that will be written.
    static const QRegularExpression single(QStringLiteral("^[^;]*\\(\\*\\.(\\w+)\\)$"));
    const QRegularExpressionMatch m = single.match(filter);
    if (m.hasMatch()) {
        dialog.setDefaultSuffix(m.captured(1));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

QString Dialogs::getSaveFileNameOfType(QWidget* parent, const QString& title, const QString& dir,
                                       const QString& filter, QString* selectedFilter) {
    if (selectedFilter) {
        *selectedFilter = filter.section(QStringLiteral(";;"), 0, 0);
    }
    return getSaveFileName(parent, title, dir, filter);
}

QString QtDialogs::getSaveFileNameOfType(QWidget* parent, const QString& title, const QString& dir,
                                         const QString& filter, QString* selectedFilter) {
    return QFileDialog::getSaveFileName(parent, title, dir, filter, selectedFilter);
}

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void QtDialogs::critical(QWidget* parent, const QString& title, const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    if (!detail.isEmpty()) {
        box.setInformativeText(detail);
    }
    box.exec();
}

bool QtDialogs::question(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    return box.exec() == QMessageBox::Yes;
}

bool QtDialogs::choosePrinter(QWidget* parent, QPrinter& printer) {
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("Печать протокола"));
    // The protocol is printed whole, as its PDF has it.
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    return dialog.exec() == QDialog::Accepted;
}

std::optional<QString> QtDialogs::askText(QWidget* parent, const QString& title, const QString& label,
                                          const QString& text) {
    bool ok = false;
    QString typed = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    return ok ? std::optional<QString>(typed) : std::nullopt;
}

std::optional<QString> QtDialogs::askSecret(QWidget* parent, const QString& title, const QString& label) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    const bool ok = dialog.exec() == QDialog::Accepted;
    QString typed = dialog.textValue();
    dialog.setTextValue(QString()); // the dialog's own copy goes with it
    return ok ? std::optional<QString>(typed) : std::nullopt;
}

} // namespace tamvero
