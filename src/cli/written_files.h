// Writing the files an analysis asks for, apart from the history: the full program gives it what
// its history knows (the chain, the release, where its files are) and records each file written;
// the protocols' program gives it only where the default history lives.
#pragma once

#include "cli/cli.h"
#include "core/chain_head.h"
#include "core/release_mark.h"
#include "output/output.h"

#include <QDateTime>

#include <vector>

namespace tamvero::cli {

struct WrittenWith {
    std::vector<output::Kept> kept; // files no output may be written over (the histories')
    ChainAnchor chain;
    ReleaseMark release;
    QDateTime recorded_at;             // the analysis's history record's moment; not valid: none
    const sign::Key* signer = nullptr; // signs the protocols; none: unsigned
    output::Recorder record;           // told of each file written; none: nobody
};

// The protocols and the LIS exports the options ask for, checked against `with.kept`, the source
// file and each other before anything is built, then built and written all or none (see
// write_files). Refusals and failures go to err; false when any file was not written.
bool write_outputs(const Options& options, const Outcome& outcome, const WrittenWith& with, QByteArray& err);

// What a step had to say (err) told on the output's standard error, when it said anything; ok.
inline bool told(const Output& output, const QByteArray& err, bool ok) {
    if (!err.isEmpty()) {
        output.err(err);
    }
    return ok;
}

} // namespace tamvero::cli
