// Figures for RDML import (the whole load over bytes in memory, curves kept):
//  - LoadRdml96/zipped and /plain: a 96-well plate in the CFX shape (RDML 1.1, one run per dye
//    linked by react id), O, EGFR ex19 delX and EGFR ex21 L858R on FAM and IPC on VIC, 50-cycle
//    curves on every data element (192 data, 9 600 points). The run passes the analysis.
//  - LoadRdml384/zipped and /plain: the same on a 384-well plate (768 data, 38 400 points). A
//    position off the kit's 96-well plate ends the read with the well-id error, after the whole
//    document has been inflated and parsed.
//  - PeakRss: the peak resident memory of `tamvero-egfr-cli analyze --json` (a child process,
//    its ru_maxrss from wait4) on zips the limits let through, written to a scratch folder:
//      0: a 255 MiB member compressed 199.9-fold (a 1.3 MB file): the 96-well plate above, then
//         the rest in runs of white space of 512 KiB, each closed by a comment, some of which
//         hold random text (as much as makes the ratio);
//      1: a 200 MiB member in a zip of about 33 MB: the plate's runs again and again, each with
//         new random curves (a later data element of a well replaces the earlier);
//    and, for the figure of a refusal, on zips of one piece too long for the XML reader:
//      2: the same 255 MiB at 199.9-fold as one text (the runs of white space and the random
//         text without the comments);
//      3: a 200 MiB member of one comment of random text.
//    Cases 0 and 1 pass the analysis (exit 0), cases 2 and 3 are refused (exit 1).
#include "core/catalogue.h"
#include "core/pipeline.h"
#include "core/rdml_reader.h"
#include "core/status.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "support/zip_writer.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>

using namespace tamvero;

namespace {

QByteArray rdml_head() {
    const char* targets[] = {"O", "EGFR ex19 delX", "EGFR ex21 L858R"};
    QByteArray x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rdml xmlns=\"http://www.rdml.org\" version=\"1.1\">"
        "<dye id=\"FAM\"/><dye id=\"VIC\"/>";
    for (const char* t : targets) {
        x += QByteArray("<target id=\"") + t + "\"><type>toi</type><dyeId id=\"FAM\"/></target>";
    }
    x += "<target id=\"IPC\"><type>toi</type><dyeId id=\"VIC\"/></target><experiment id=\"All Wells\">";
    return x;
}

const QByteArray RDML_TAIL = "</experiment></rdml>";

// The two runs of a plate (one per dye); a noise_seed other than 0 gives random fluorescence.
QByteArray rdml_runs(int rows, int columns, int noise_seed = 0) {
    const char* targets[] = {"O", "EGFR ex19 delX", "EGFR ex21 L858R"};
    QByteArray x;
    const QByteArray format = "<pcrFormat><rows>" + QByteArray::number(rows) + "</rows><columns>" +
                              QByteArray::number(columns) +
                              "</columns><rowLabel>ABC</rowLabel><columnLabel>123</columnLabel></pcrFormat>";
    const int wells = rows * columns;
    for (const char* dye : {"FAM", "VIC"}) {
        const bool fam = QByteArray(dye) == "FAM";
        x += QByteArray("<run id=\"Amp Step 3_") + dye + "\">" + format;
        for (int w = 0; w < wells; ++w) {
            // Wells 0-5 PKO, 6-8 NTC, the rest test samples of six wells each.
            const QByteArray sample = w < 6   ? QByteArray("PKO")
                                      : w < 9 ? QByteArray("NTC")
                                              : "S" + QByteArray::number((w - 9) / 6 + 1);
            const char* target = fam ? targets[(w / 2) % 3] : "IPC";
            double cq = fam ? (w < 6 ? 24.0 + 3.0 * ((w / 2) % 3) : w < 9 ? -1.0 : 25.0 + (w % 7)) : 26.0;
            x += "<react id=\"" + QByteArray::number(w + 1) + "\"><sample id=\"" + sample +
                 "\"/><data><tar id=\"" + target + "\"/>";
            if (cq > 0) {
                x += "<cq>" + QByteArray::number(cq, 'f', 3) + "</cq>";
            }
            for (int c = 1; c <= 50; ++c) {
                const double f = cq > 0 ? 2000.0 / (1.0 + std::exp(-(c - cq - 4.7) / 1.6)) : 0.0;
                x += "<adp><cyc>" + QByteArray::number(c) + "</cyc><tmp>60.0</tmp><fluor>" +
                     QByteArray::number(noise_seed == 0
                                            ? f + std::sin(c * 7.0 + w) * 5.0
                                            : QRandomGenerator::global()->generateDouble() * 2000.0,
                                        'f', 6) +
                     "</fluor></adp>";
            }
            x += "</data></react>";
        }
        x += "</run>";
    }
    return x;
}

QByteArray rdml_plate(int rows, int columns) {
    return rdml_head() + rdml_runs(rows, columns) + RDML_TAIL;
}

QByteArray zipped(const QByteArray& xml) {
    return test::zip_of({{QStringLiteral("plate.xml"), xml}});
}

void load_bench(benchmark::State& state, int rows, int columns, bool zip, int expected) {
    const QByteArray xml = rdml_plate(rows, columns);
    const QByteArray bytes = zip ? zipped(xml) : xml;
    const QString path = QStringLiteral("/bench/plate.rdml");
    std::size_t curves = 0;
    for (auto _ : state) {
        RunState rs;
        StringPanes panes;
        RecordingQcTable table;
        LoadSide side;
        benchmark::DoNotOptimize(load_bytes(rs, path, bytes, panes, table, &side));
        if (rs.LAST_ERROR != expected) {
            state.SkipWithError("the plate did not end as expected");
            break;
        }
        curves = side.curves.curves.size();
    }
    state.counters["file_KiB"] = double(bytes.size()) / 1024.0;
    state.counters["xml_KiB"] = double(xml.size()) / 1024.0;
    state.counters["curves"] = double(curves);
    state.SetBytesProcessed(int64_t(state.iterations()) * xml.size());
}

void BM_LoadRdml96(benchmark::State& state) {
    load_bench(state, 8, 12, state.range(0) != 0, SUCCESS);
}
BENCHMARK(BM_LoadRdml96)->ArgName("zipped")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_LoadRdml384(benchmark::State& state) {
    load_bench(state, 16, 24, state.range(0) != 0, WRONG_WELL_ID_READ_ERROR);
}
BENCHMARK(BM_LoadRdml384)->ArgName("zipped")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A zip of the 96-well plate behind members-1 small XML members that are not RDML: the reader
// looks at each once. Beyond RDML_MAX_ZIP_MEMBERS the zip is refused by its count, unread.
void BM_LoadRdmlMembers(benchmark::State& state) {
    const auto members = int(state.range(0));
    std::vector<std::pair<QString, QByteArray>> parts;
    for (int i = 0; i + 1 < members; ++i) {
        parts.emplace_back(QStringLiteral("part%1.xml").arg(i), QByteArray("<other/>"));
    }
    parts.emplace_back(QStringLiteral("plate.xml"), rdml_plate(8, 12));
    const QByteArray bytes = test::zip_of(parts);
    const int expected = members <= RDML_MAX_ZIP_MEMBERS ? SUCCESS : NOT_YET_ANALYZED;
    for (auto _ : state) {
        RunState rs;
        StringPanes panes;
        RecordingQcTable table;
        benchmark::DoNotOptimize(load_bytes(rs, QStringLiteral("/bench/plate.rdml"), bytes, panes, table));
        if (rs.LAST_ERROR != expected) {
            state.SkipWithError("the zip did not end as expected");
            break;
        }
    }
    state.counters["file_KiB"] = double(bytes.size()) / 1024.0;
}
BENCHMARK(BM_LoadRdmlMembers)
    ->ArgName("members")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// Writes a zip of one member, rdml_data.xml, whose bytes the writer hands over piece by piece
// (never the whole member at once); returns the member's size.
qint64 write_zip(const QString& path,
                 const std::function<void(const std::function<void(const QByteArray&)>&)>& writer) {
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    test::ZipWriter zip(out);
    zip.begin(QStringLiteral("rdml_data.xml"));
    qint64 size = 0;
    writer([&](const QByteArray& bytes) {
        zip.write(bytes);
        size += bytes.size();
    });
    zip.end();
    zip.finish();
    return size;
}

QByteArray random_text(qsizetype n) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
    QByteArray out(n, ' ');
    QRandomGenerator rng(7);
    for (char& c : out) {
        c = letters[rng.bounded(64)];
    }
    return out;
}

constexpr qint64 MIB = qint64(1) << 20;

// Cases 0 and 2: the plate, then white space in runs of 512 KiB, each followed by up to 64 KiB of
// random text until `noise` bytes of it are written; 255 MiB in all. In comments (each run closed
// by one, empty once the noise is written) or, with one_text, all one text.
qint64 write_ratio_case(const QString& path, qint64 noise, bool one_text) {
    return write_zip(path, [&](const auto& put) {
        const qint64 total = 255 * MIB;
        const QByteArray head = rdml_head() + rdml_runs(8, 12);
        put(head);
        const QByteArray blank(512 * 1024, ' ');
        const QByteArray text = random_text(64 * 1024);
        qint64 written = head.size() + RDML_TAIL.size();
        qint64 noise_left = noise;
        while (written + blank.size() + text.size() + 7 <= total) {
            put(blank);
            const QByteArray some = text.left(qsizetype(std::min<qint64>(noise_left, text.size())));
            const QByteArray after = one_text ? some : "<!--" + some + "-->";
            put(after);
            written += blank.size() + after.size();
            noise_left -= some.size();
        }
        put(QByteArray(total - written, ' '));
        put(RDML_TAIL);
    });
}

// A case of write_ratio_case compressed 199.9-fold (within a few hundred bytes of the zip): the
// zip grows with the noise nearly in proportion, so the noise is found from two tries and then
// corrected by the secant.
qint64 write_ratio_case_at_199_9(const QString& path, bool one_text) {
    const double want = double(255 * MIB) / 199.9;
    auto excess = [&](qint64 noise, qint64* member) {
        *member = write_ratio_case(path, noise, one_text);
        return double(QFile(path).size()) - want;
    };
    qint64 member = 0;
    qint64 a = 0;
    double fa = excess(a, &member);
    qint64 b = MIB;
    double fb = excess(b, &member);
    for (int i = 0; i < 5 && std::abs(fb) > 200.0 && fb != fa; ++i) {
        const qint64 c = std::max<qint64>(0, b - qint64(fb * double(b - a) / (fb - fa)));
        a = b;
        fa = fb;
        b = c;
        fb = excess(b, &member);
    }
    return member;
}

qint64 file_size(const QString& path) {
    return QFile(path).size();
}

struct Child {
    int exit_code = -1;
    double peak_mib = 0.0;
};

// Runs the command line on the file in a child process.
Child analyze_in_child(const QString& path) {
    const QByteArray file = QFile::encodeName(path);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(TAMVERO_CLI, TAMVERO_CLI, "analyze", "--json", file.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return Child{WIFEXITED(status) ? WEXITSTATUS(status) : -1, double(usage.ru_maxrss) / 1024.0};
}

void BM_PeakRss(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("case.rdml"));
    qint64 member = 0;
    switch (state.range(0)) {
    case 0:
        member = write_ratio_case_at_199_9(path, false);
        break;
    case 1:
        member = write_zip(path, [](const auto& put) {
            put(rdml_head());
            qint64 written = 0;
            for (int seed = 1; written < 200 * MIB; ++seed) {
                const QByteArray runs = rdml_runs(8, 12, seed);
                put(runs);
                written += runs.size();
            }
            put(RDML_TAIL);
        });
        break;
    case 2:
        member = write_ratio_case_at_199_9(path, true);
        break;
    default:
        member = write_zip(path, [](const auto& put) {
            put(rdml_head() + "<!--");
            const QByteArray text = random_text(MIB);
            for (int i = 0; i < 200; ++i) {
                put(text);
            }
            put("-->" + RDML_TAIL);
        });
        break;
    }
    Child child;
    for (auto _ : state) {
        child = analyze_in_child(path);
    }
    state.counters["zip_MiB"] = double(file_size(path)) / double(MIB);
    state.counters["member_MiB"] = double(member) / double(MIB);
    state.counters["ratio"] = double(member) / double(file_size(path));
    state.counters["peak_rss_MiB"] = child.peak_mib;
    state.counters["exit"] = child.exit_code;
}
BENCHMARK(BM_PeakRss)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
