// Feeds arbitrary bytes as an export file through the whole load, under both delimiters, and
// checks after every load what must always hold.
#include "core/load.h"
#include "load_invariants.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace tamvero;

namespace {

// A folder of this process's own, removed when the fuzzer exits normally.
QString& scratch_path() {
    static QString path;
    return path;
}

void remove_scratch_dir() {
    if (!scratch_path().isEmpty()) {
        QDir(scratch_path()).removeRecursively();
    }
}

const QString& scratch_dir() {
    static const bool made = [] {
        scratch_path() = QDir::tempPath() + QStringLiteral("/tamvero-fuzz-") + QString::number(getpid());
        QDir().mkpath(scratch_path());
        std::atexit(remove_scratch_dir);
        return true;
    }();
    (void)made;
    return scratch_path();
}

struct Loaded {
    RunState rs;
    StringPanes panes;
    RecordingQcTable table;
};

// Loads into objects that may still hold an earlier load, as the window's do.
std::string load_into(Loaded& o, const QString& path) {
    load(o.rs, path, o.panes, o.table);
    const auto violations = load_invariant_violations(o.rs, o.panes, o.table);
    if (!violations.empty()) {
        for (const auto& v : violations) {
            std::fprintf(stderr, "invariant violated: %s\n", v.c_str());
        }
        std::abort();
    }
    return load_outcome_fingerprint(o.rs, o.panes, o.table);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const char* name : {"/export.txt", "/export.csv"}) {
        const QString path = scratch_dir() + QLatin1String(name);
        {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                return 0;
            }
            f.write(reinterpret_cast<const char*>(data), qint64(size));
        }
        // The second load reuses the first one's run state, panes and table: the reset at the
        // start of a load must leave nothing of the first behind.
        Loaded o;
        const std::string first = load_into(o, path);
        const std::string second = load_into(o, path);
        if (first != second) {
            std::fprintf(stderr, "loading the same bytes twice gave different outcomes\n");
            std::abort();
        }
    }
    return 0;
}
