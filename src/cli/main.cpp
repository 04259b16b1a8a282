// tamvero-egfr-cli: analyses instrument exports without a window. What needs more than QtCore
// (see cli.h) runs in tamvero-egfr-cli-full, started in this process's place with the same
// arguments.
#include "cli/cli.h"
#include "core/program_info.h"

#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <string>

namespace {

// The full program: beside this one (a build tree), else where the package installs it.
std::string full_program() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return {};
    }
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/'));
    for (const char* relative : {"/tamvero-egfr-cli-full", "/" TAMVERO_CLI_FULL_FROM_BINDIR}) {
        std::string path = dir + relative;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

} // namespace

int main(int argc, char* argv[]) {
    const QStringList args = tamvero::cli::arguments_of(argc, argv);
    const tamvero::cli::ParsedArguments parsed = tamvero::cli::parse_arguments(args);
    if (parsed.options && tamvero::cli::needs_full_program(*parsed.options)) {
        const std::string full = full_program();
        if (!full.empty()) {
            execv(full.c_str(), argv);
        }
        tamvero::cli::terminal_output().err(
            QStringLiteral("tamvero-egfr-cli: не удалось запустить часть программы tamvero-egfr-cli-full, "
                           "которая выполняет эту команду; переустановите программу\n")
                .toUtf8());
        return tamvero::cli::EXIT_ANALYSIS_FAILED;
    }
    // Nothing here needs an application object: no event loop, no settings, no plugins. Its set-up
    // loads every category of the C library's locale (a file each) and makes a GLib event
    // dispatcher, about 0.2 ms of a run that analyses a file in 0.4 ms. What this program takes
    // from the C library's locale is the system's error texts (strerror), in the user's language
    // and encoding, as the full program and the window show them.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    tamvero::name_application(); // the settings live under this name
    return tamvero::cli::run_with(args, tamvero::cli::terminal_output(), nullptr);
}
