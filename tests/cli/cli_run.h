// Runs the command line in-process and keeps what it printed.
#pragma once

#include "cli/cli.h"

namespace tamvero {

struct CliRun {
    int code;
    QByteArray out;
    QByteArray err;
};

inline CliRun run_cli(const QStringList& args) {
    CliRun r;
    r.code = cli::run(args, r.out, r.err);
    return r;
}

} // namespace tamvero
