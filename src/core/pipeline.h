// The load over a run state of the caller's: the same road as load() in core/load.h, for the
// stages' tests, the benchmarks and the fuzzers, which look inside the run state. The program's
// consumers call load() and read the outcome; they never include this header.
#pragma once

#include "core/call.h"
#include "core/curves.h"
#include "core/panes.h"
#include "core/qc_table.h"
#include "core/run_state.h"
#include "core/source.h"

#include <QByteArray>
#include <QString>

namespace tamvero {

// Resets the run state, empties the QC table and both panes, appends the file-name message,
// remembers the file's folder in load_dir, reads the file and runs the analysis stages in their
// fixed order, routing the record of the reader and of every stage: SUCCESS goes on, any other
// code ends the load with a clean QC table and its message. A file that cannot be opened, read
// or decoded ends with DATAFILE_LOAD_ERROR and LAST_ERROR at NOT_YET_ANALYZED.
// Returns LAST_ERROR.
int load(RunState& rs, const QString& path, Panes& panes, QcTable& table);

// What a load learns beside the run state: the identity of the bytes it analysed and, when
// asked for, those bytes themselves (the history keeps them); the amplification curves of an
// RDML file.
struct LoadSide {
    bool keep_raw = false; // set before the load to have `raw` filled
    SourceIdentity source;
    QByteArray raw;
    AmplificationCurves curves;
    // What the IPC check and the calling computed for every cell of the result rows; filled
    // only by a load that ends with SUCCESS, empty after any other.
    CallDetails calls;
};

// The same load, filling side (when not null) from the very bytes that were analysed.
int load(RunState& rs, const QString& path, Panes& panes, QcTable& table, LoadSide* side);

// The same load over bytes already in memory (a stored export being re-run): path names the file
// they came from, for the file-name message and for the rules that go by the name.
int load_bytes(RunState& rs, const QString& path, const QByteArray& bytes, Panes& panes, QcTable& table,
               LoadSide* side = nullptr);

} // namespace tamvero
