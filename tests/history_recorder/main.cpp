// Records the load of one export file into a history again and again, printing each new id on a
// line of its own as soon as its transaction has committed: the tests kill it part-way or run
// several at once.
//   history_recorder LOCATION COUNT FILE
#include "core/load.h"
#include "core/panes.h"
#include "core/qc_table.h"
#include "history/history.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fputs("usage: history_recorder LOCATION COUNT FILE\n", stderr);
        return 2;
    }
    const QString location = QString::fromLocal8Bit(argv[1]);
    const long count = std::strtol(argv[2], nullptr, 10);
    QString error;
    const auto history = tamvero::history::History::open(location, &error);
    if (!history) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 3;
    }
    tamvero::RunState rs;
    tamvero::StringPanes panes;
    tamvero::RecordingQcTable table;
    tamvero::LoadSide side;
    side.keep_raw = true;
    tamvero::load(rs, QString::fromLocal8Bit(argv[3]), panes, table, &side);
    for (long i = 0; i < count; ++i) {
        tamvero::history::AnalysisRecord record =
            tamvero::history::record_of_load(rs, panes.samples, panes.qc, side);
        const auto id = history->record_load(record);
        if (!id) {
            std::fprintf(stderr, "%s\n", history->error().toUtf8().constData());
            return 4;
        }
        std::printf("%lld\n", static_cast<long long>(*id));
        std::fflush(stdout);
    }
    return 0;
}
