// tamvero-egfr-cli-full: the command line with the history, the protocols and the LIS exports;
// tamvero-egfr-cli hands it every command it does not run itself.
#include "cli/cli.h"
#include "core/program_info.h"
#include "core/runtime_dir.h"
#include "report/fonts.h"

#include <QGuiApplication>

#include <memory>

int main(int argc, char* argv[]) {
    // The arguments as UTF-8, read before the application object exists: it depends on them
    // which one is made. A file name that is not UTF-8 keeps its bytes (see file_name.h).
    const QStringList args = tamvero::cli::arguments_of(argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (tamvero::cli::needs_painting(args)) {
        // The protocols need Qt's font and painting machinery, never a display; it wants a
        // runtime folder of the user's own, which a cron job or a service may not have.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        tamvero::prepare_runtime_dir();
        tamvero::start_with_report_faces_alone();
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    tamvero::name_application(); // the default history and the settings live under this name

    return tamvero::cli::run(args, tamvero::cli::terminal_output());
}
