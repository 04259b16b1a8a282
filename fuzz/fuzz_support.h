// What both fuzz targets share: a scratch folder of the process's own, and a load that stops the
// fuzzer as soon as an invariant breaks.
#pragma once

#include "core/pipeline.h"
#include "load_invariants.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace tamvero::fuzz {

inline QString& scratch_path() {
    static QString path;
    return path;
}

inline void remove_scratch_dir() {
    if (!scratch_path().isEmpty()) {
        QDir(scratch_path()).removeRecursively();
    }
}

// A folder of this process's own, removed when the fuzzer exits normally.
inline const QString& scratch_dir(const QString& prefix) {
    static const bool made = [&prefix] {
        scratch_path() = QDir::tempPath() + QLatin1Char('/') + prefix + QString::number(getpid());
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

// Loads into objects that may still hold an earlier load, as the window's do; aborts with the
// broken invariants (and, when asked, the export itself) on stderr.
inline std::string load_into(Loaded& o, const QString& path, bool print_export_on_failure = false) {
    load(o.rs, path, o.panes, o.table);
    const auto violations = load_invariant_violations(o.rs, o.panes, o.table);
    if (!violations.empty()) {
        for (const auto& v : violations) {
            std::fprintf(stderr, "invariant violated: %s\n", v.c_str());
        }
        QFile f(path);
        if (print_export_on_failure && f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "export (%s):\n%s\n", qPrintable(path), f.readAll().constData());
        }
        std::abort();
    }
    return load_outcome_fingerprint(o.rs, o.panes, o.table);
}

} // namespace tamvero::fuzz
