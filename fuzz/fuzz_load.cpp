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

QString scratch_dir() {
    static const QString dir = [] {
        QString d = QDir::tempPath() + QStringLiteral("/tamvero-fuzz-") + QString::number(getpid());
        QDir().mkpath(d);
        return d;
    }();
    return dir;
}

std::string load_once(const QString& path) {
    RunState rs;
    StringPanes panes;
    RecordingQcTable table;
    load(rs, path, panes, table);
    const auto violations = load_invariant_violations(rs, panes, table);
    if (!violations.empty()) {
        for (const auto& v : violations) {
            std::fprintf(stderr, "invariant violated: %s\n", v.c_str());
        }
        std::abort();
    }
    return load_outcome_fingerprint(rs, panes, table);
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
        const std::string first = load_once(path);
        const std::string second = load_once(path);
        if (first != second) {
            std::fprintf(stderr, "loading the same bytes twice gave different outcomes\n");
            std::abort();
        }
    }
    return 0;
}
