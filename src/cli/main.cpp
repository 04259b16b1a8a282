// tamvero-egfr-cli: analyses instrument exports without a window. What needs more than QtCore
// (see cli.h) runs in tamvero-egfr-cli-full, started in this process's place with the same
// arguments; protocols and nothing else in tamvero-egfr-cli-protocols.
#include "cli/cli.h"
#include "core/program_info.h"

#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <string>

namespace {

// A program of the command line's own: beside this one (a build tree), else where the package
// installs it (from_bindir: its path from this program's folder there).
std::string helper_program(const char* name, const char* from_bindir) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return {};
    }
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/'));
    for (const std::string& relative : {std::string("/") + name, std::string("/") + from_bindir}) {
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
        // Protocols alone: the program that links no more than they need starts sooner; the
        // full program does them too.
        if (tamvero::cli::needs_protocols_only(*parsed.options)) {
            const std::string protocols =
                helper_program("tamvero-egfr-cli-protocols", TAMVERO_CLI_PROTOCOLS_FROM_BINDIR);
            if (!protocols.empty()) {
                execv(protocols.c_str(), argv);
            }
        }
        const std::string full = helper_program("tamvero-egfr-cli-full", TAMVERO_CLI_FULL_FROM_BINDIR);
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
