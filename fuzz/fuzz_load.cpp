// Feeds arbitrary bytes as an export file through the whole load, under both delimiters, and
// checks after every load what must always hold.
#include "core/export_reader.h"
#include "core/pipeline.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "load_invariants.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

using namespace tamvero;
using namespace tamvero::fuzz;

namespace {

// The reader walks a file's bytes line by line; over a whole decoded text it walks the text.
// Both roads must give the same record, the same reports and the same run state.
void compare_reader_roads(const QByteArray& bytes, const QString& path) {
    RunState by_file;
    std::string file_reports;
    const std::optional<StatusRecord> file_record = read_data_file(
        by_file, path, [&](const StatusRecord& r) { file_reports += status_record_fingerprint(r) + '\n'; });
    const std::optional<QString> text = decode_export(bytes);
    if (!text) {
        if (file_record) {
            std::fprintf(stderr, "the file was read although its bytes do not decode\n");
            std::abort();
        }
        return;
    }
    RunState by_text;
    std::string text_reports;
    const std::optional<StatusRecord> text_record =
        egfr_csv_reader(by_text, *text, delimiter_for_path(path),
                        [&](const StatusRecord& r) { text_reports += status_record_fingerprint(r) + '\n'; });
    const bool same = file_record.has_value() == text_record.has_value() &&
                      (!file_record ||
                       status_record_fingerprint(*file_record) == status_record_fingerprint(*text_record)) &&
                      file_reports == text_reports &&
                      reader_state_fingerprint(by_file) == reader_state_fingerprint(by_text);
    if (!same) {
        std::fprintf(stderr, "reading the file and reading its decoded text disagree\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const char* name : {"/export.txt", "/export.csv"}) {
        const QString path = scratch_dir(QStringLiteral("tamvero-fuzz-")) + QLatin1String(name);
        {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                return 0;
            }
            f.write(reinterpret_cast<const char*>(data), qint64(size));
        }
        compare_reader_roads(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), path);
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
