// tamvero-egfr-cli: analyses instrument exports without a window.
#include "cli/cli.h"
#include "history/location.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    // The protocols need Qt's font and painting machinery, never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    tamvero::history::name_application(); // the default history lives under this name
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();

    QByteArray out;
    QByteArray err;
    const int code = tamvero::cli::run(args, out, err);
    // UTF-8 bytes as they are, whatever the locale.
    std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stdout);
    std::fwrite(err.constData(), 1, static_cast<std::size_t>(err.size()), stderr);
    std::fflush(stdout);
    return code;
}
