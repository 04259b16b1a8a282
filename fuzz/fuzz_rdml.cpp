// Feeds arbitrary bytes as an RDML export (a zip or plain XML) through the whole load and checks
// after every load what must always hold; the load over the same bytes in memory (the history's
// re-run) must end the same way.
#include "core/pipeline.h"
#include "core/rdml_reader.h"
#include "fuzz_support.h"
#include "load_invariants.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tamvero;
using namespace tamvero::fuzz;

namespace {

void same_or_abort(const std::string& a, const std::string& b, const char* what) {
    if (a != b) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // ".rdml" is always RDML; ".xml" is RDML when its root is rdml and a table otherwise.
    for (const char* name : {"/export.rdml", "/export.xml"}) {
        const QString path = scratch_dir(QStringLiteral("tamvero-fuzz-rdml-")) + QLatin1String(name);
        {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                return 0;
            }
            f.write(bytes);
        }
        // The second load reuses the first one's run state, panes and table: the reset at the
        // start of a load must leave nothing of the first behind.
        Loaded o;
        const std::string first = load_into(o, path);
        const std::string second = load_into(o, path);
        same_or_abort(first, second, "loading the same bytes twice gave different outcomes");

        Loaded in_memory;
        LoadSide side;
        load_bytes(in_memory.rs, path, bytes, in_memory.panes, in_memory.table, &side);
        const auto violations = load_invariant_violations(in_memory.rs, in_memory.panes, in_memory.table);
        if (!violations.empty()) {
            for (const auto& v : violations) {
                std::fprintf(stderr, "invariant violated (bytes in memory): %s\n", v.c_str());
            }
            std::abort();
        }
        same_or_abort(first, load_outcome_fingerprint(in_memory.rs, in_memory.panes, in_memory.table),
                      "the load over the file and over its bytes in memory disagree");
        // Curves belong to rows that were stored: a well and a channel each, never more points
        // than the document could hold.
        for (const AmplificationCurve& c : side.curves.curves) {
            if (c.well.isEmpty() || c.channel.isEmpty() || qsizetype(c.points.size()) > bytes.size() ||
                (!side.curves.from_rdml)) {
                std::fprintf(stderr, "a curve without its well or channel, or from a table\n");
                std::abort();
            }
        }
    }
    return 0;
}
