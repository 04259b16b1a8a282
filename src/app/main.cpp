// Program start: the report fonts first, then the window, then the event loop.
#include "app/dialogs.h"
#include "app/main_window.h"
#include "history/location.h"
#include "report/protocols.h"

#include <QApplication>
#include <QByteArray>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int NO_DISPLAY_EXIT_CODE = 3;

const char* const kNoDisplay =
    "ПО Тамверо EGFR: для работы программы нужен графический дисплей (X11 или Wayland).\n"
    "Tamvero EGFR: a graphical display (X11 or Wayland) is needed to run this program.\n";

bool displayConfigured() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// While the application object is being built, a fatal message means that no platform could be
// opened (for example an unreachable X server): say so plainly instead of aborting.
void startupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const QByteArray text = message.toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
    if (type == QtFatalMsg) {
        std::fputs(kNoDisplay, stderr);
        std::fflush(stderr);
        std::_Exit(NO_DISPLAY_EXIT_CODE);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (!displayConfigured()) {
        std::fputs(kNoDisplay, stderr);
        return NO_DISPLAY_EXIT_CODE;
    }
    const QtMessageHandler previous = qInstallMessageHandler(startupMessageHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    tamvero::history::name_application(); // the default history lives under this name

    tamvero::register_report_fonts();
    tamvero::QtDialogs dialogs;
    tamvero::MainWindow window(dialogs);
    window.show();
    // An export named on the command line (the desktop entry passes the file that was opened with
    // the program) loads as if it had been chosen in the open dialog.
    const QStringList args = QApplication::arguments();
    if (args.size() > 1) {
        window.loadChosenFile(args.at(1));
    }
    return QApplication::exec();
}
