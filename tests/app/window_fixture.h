// A real main window with scripted dialogs, and the fixture files it loads.
#pragma once

#include "app/dialogs.h"
#include "app/main_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPrinter>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace tamvero::testing {

// Answers the file dialogs from a script (an empty answer is a cancel) and records every dialog
// and box the window shows.
class ScriptedDialogs : public Dialogs {
  public:
    struct FileDialog {
        QString title;
        QString dir;
        QString filter;
    };
    struct Box {
        QString kind; // "information", "critical" or "question"
        QString title;
        QString text;
        QString detail = {}; // a critical box's text under its text
    };

    QString getOpenFileName(QWidget*, const QString& title, const QString& dir,
                            const QString& filter) override {
        openDialogs.push_back({title, dir, filter});
        return next(openAnswers);
    }
    QString getSaveFileName(QWidget*, const QString& title, const QString& dir,
                            const QString& filter) override {
        saveDialogs.push_back({title, dir, filter});
        return next(saveAnswers);
    }
    // The save dialog with several types: the type comes from saveTypes (the first type when
    // the script has none).
    QString getSaveFileNameOfType(QWidget*, const QString& title, const QString& dir, const QString& filter,
                                  QString* selectedFilter) override {
        saveDialogs.push_back({title, dir, filter});
        const QString type = next(saveTypes);
        if (selectedFilter) {
            *selectedFilter = type.isEmpty() ? filter.section(QStringLiteral(";;"), 0, 0) : type;
        }
        return next(saveAnswers);
    }
    void information(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({QStringLiteral("information"), title, text});
    }
    void critical(QWidget*, const QString& title, const QString& text,
                  const QString& detail = QString()) override {
        boxes.push_back({QStringLiteral("critical"), title, text, detail});
    }
    // Answered from questionAnswers, "Нет" when the script has none.
    bool question(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({QStringLiteral("question"), title, text});
        if (questionAnswers.empty()) {
            return false;
        }
        const bool yes = questionAnswers.front();
        questionAnswers.pop_front();
        return yes;
    }

    // A PDF printer writing to the next file of printAnswers; an empty answer is a cancel.
    bool choosePrinter(QWidget*, QPrinter& printer) override {
        const QString file = next(printAnswers);
        if (file.isEmpty()) {
            return false;
        }
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        return true;
    }

    // A prompt's answers: a null text (QString()) is a cancel, as is a prompt with no answer left.
    std::optional<QString> askText(QWidget*, const QString& title, const QString& label,
                                   const QString&) override {
        prompts.push_back({title, label});
        return nextPrompt(textAnswers);
    }
    std::optional<QString> askSecret(QWidget*, const QString& title, const QString& label) override {
        prompts.push_back({title, label});
        return nextPrompt(secretAnswers);
    }
    std::deque<QString> textAnswers;
    std::deque<QString> secretAnswers;
    std::vector<FileDialog> prompts;
    std::deque<QString> openAnswers;
    std::deque<QString> printAnswers;
    std::deque<QString> saveAnswers;
    std::deque<QString> saveTypes;
    std::deque<bool> questionAnswers;
    std::vector<FileDialog> openDialogs;
    std::vector<FileDialog> saveDialogs;
    std::vector<Box> boxes;

  private:
    static std::optional<QString> nextPrompt(std::deque<QString>& answers) {
        const QString a = next(answers);
        if (a.isNull()) {
            return std::nullopt;
        }
        return a;
    }
    static QString next(std::deque<QString>& answers) {
        if (answers.empty()) {
            return {};
        }
        QString a = answers.front();
        answers.pop_front();
        return a;
    }
};

// Input events as the platform would deliver them to one widget.
inline void sendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button) {
    const QPointF local = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(local);
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, local, global, button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}
inline void mousePress(QWidget* w, Qt::MouseButton b) {
    sendMouse(w, QEvent::MouseButtonPress, b);
}
inline void mouseRelease(QWidget* w, Qt::MouseButton b) {
    sendMouse(w, QEvent::MouseButtonRelease, b);
}
inline void mouseClick(QWidget* w, Qt::MouseButton b) {
    mousePress(w, b);
    mouseRelease(w, b);
}
inline void keyClick(QWidget* widget, int key, const QString& text = QString(),
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &release);
}

inline QString fixtureDir() {
    return QStringLiteral(TAMVERO_TEST_DATA "/app");
}
inline QString fixture(const QString& name) {
    return fixtureDir() + u'/' + name;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid() && historyDir.isValid());
        // Every test starts without recent files or operator names (the test run's own settings).
        QSettings().clear();
        freshWindow();
    }

    // A new window, as at program start, with a fresh dialog script.
    void freshWindow() {
        window.reset();
        dialogs = ScriptedDialogs();
        window = std::make_unique<MainWindow>(dialogs);
        // Every test records into a history of its own, never into one that other runs share.
        window->historySide()->setHistoryLocation(historyDir.filePath(QStringLiteral("history.sqlite")));
        window->show();
    }

    // Lets the event loop run until every record queued for the history has been written (or
    // failed) and its report has reached the window.
    void waitForHistory() {
        QElapsedTimer waited;
        waited.start();
        while (window->historySide()->historyWorker().pending() > 0 && waited.elapsed() < 60000) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        ASSERT_EQ(window->historySide()->historyWorker().pending(), 0)
            << "the history worker did not report within a minute";
    }

    // Chooses the file in the open dialog of "Загрузить данные".
    void loadThroughMenu(const QString& path) {
        dialogs.openAnswers.push_back(path);
        window->loadAction()->trigger();
    }

    void loadPassing() {
        loadThroughMenu(fixture(QStringLiteral("passing.txt")));
        ASSERT_EQ(window->outcome().LAST_ERROR, 0)
            << window->statusSamplesText()->toPlainText().toStdString();
    }

    void fillFields(const QString& operator_name, const QString& date) {
        window->entryPanel()->userEntry()->setText(operator_name);
        window->entryPanel()->dateEntry()->setText(date);
    }

    QTemporaryDir tmp;
    QTemporaryDir historyDir; // the window's history; outlives the window
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;
};

} // namespace tamvero::testing
