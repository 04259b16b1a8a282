#include "app/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace tamvero {

QString QtDialogs::getOpenFileName(QWidget* parent, const QString& title, const QString& dir,
                                   const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QString QtDialogs::getSaveFileName(QWidget* parent, const QString& title, const QString& dir,
                                   const QString& filter) {
    // No default suffix: the path goes to the writer exactly as the dialog returns it.
    return QFileDialog::getSaveFileName(parent, title, dir, filter);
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

void QtDialogs::critical(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace tamvero
