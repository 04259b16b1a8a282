// Builds a well-formed export from the fuzzer's bytes (the bytes choose the kind of export, the
// wells, samples, targets and Cq values, with the thresholds of the checks close at hand) and
// runs the whole load on it, so that the analysis stages, not the reader's refusals, get the
// attention. The same invariants as for raw bytes hold after every load.
#include "core/pipeline.h"
#include "fuzz_support.h"
#include "load_invariants.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace tamvero;
using namespace tamvero::fuzz;

namespace {

// The FAM target texts the run may use (catalogue order) and a few that name no target, name one
// on the wrong channel, or name one in a way the reader must still recognise.
constexpr std::array<const char*, 8> kEgfr = {"EGFR ex18 G719X", "EGFR ex19 delX", "T790M", "S768I",
                                              "C797X",           "EGFR ex20 ins",  "L858R", "L861Q"};
constexpr std::array<const char*, 6> kOddTargets = {"ex20", "IPC", "о", "0", "EGFR_ex18", "GFR"};
constexpr std::array<const char*, 7> kOddSamples = {"pko", " ntc ", "", "S1", "S10", "PKO1", "Ntc"};
// Cq texts on and around every threshold, and the ways a missing Cq is written.
constexpr std::array<const char*, 20> kCqs = {
    "0", "30",  "30.01",        "33.5", "33.51", "45",    "45.01", "-1",    "24,5", "255",
    "",  "NaN", "Undetermined", "N/A",  "1e1",   "2.4E1", "40",    "29.99", "31",   "24.0"};

// Mostly a value between lo and hi in hundredths; now and then one of the special texts.
QString cq(FuzzedDataProvider& in, double lo, double hi) {
    if (in.ConsumeIntegralInRange(0, 15) == 0) {
        return QString::fromLatin1(kCqs[in.ConsumeIntegralInRange<std::size_t>(0, kCqs.size() - 1)]);
    }
    const int from = int(lo * 100);
    const int to = int(hi * 100);
    const int v = in.ConsumeIntegralInRange(from, to);
    QString text = QString::number(v / 100.0, 'f', 2);
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
        text.replace(QLatin1Char('.'), QLatin1Char(','));
    }
    return text;
}

QString well_id(int index) {
    return QString(QChar(u'A' + (index / 12) % 8)) + QString::number(index % 12 + 1);
}

struct Well {
    QString sample;
    QString target;
    QString fam_cq;
};

QByteArray build_export(FuzzedDataProvider& in, bool& tab) {
    // The run: PKO on O and on some EGFR targets, NTC, test samples; values mostly where a real
    // run has them, so that most exports reach the later stages.
    std::vector<Well> wells;
    unsigned used = in.ConsumeIntegralInRange(1u, 255u);
    const double o_base = in.ConsumeIntegralInRange(2000, 3200) / 100.0;
    auto replicates = [&] { return in.ConsumeIntegralInRange(1, 3); };
    for (int r = replicates(); r > 0; --r) {
        wells.push_back({QStringLiteral("PKO"), QStringLiteral("O"), cq(in, o_base - 0.7, o_base + 0.7)});
    }
    for (std::size_t t = 0; t < kEgfr.size(); ++t) {
        if (!(used & (1u << t))) {
            continue;
        }
        const QString target = QString::fromLatin1(kEgfr[t]);
        for (int r = replicates(); r > 0; --r) {
            wells.push_back({QStringLiteral("PKO"), target, cq(in, o_base + 2.5, o_base + 15.5)});
        }
        for (int r = in.ConsumeIntegralInRange(0, 2); r > 0; --r) {
            wells.push_back({QStringLiteral("NTC"), target, cq(in, 38, 50)});
        }
    }
    for (int r = in.ConsumeIntegralInRange(0, 2); r > 0; --r) {
        wells.push_back({QStringLiteral("NTC"), QStringLiteral("O"), cq(in, 38, 50)});
    }
    const int samples = in.ConsumeIntegralInRange(0, 6);
    for (int s = 0; s < samples; ++s) {
        const QString name = QStringLiteral("S%1").arg(s + 1);
        const double o = in.ConsumeIntegralInRange(2000, 3500) / 100.0;
        for (int r = in.ConsumeIntegralInRange(0, 2); r > 0; --r) {
            wells.push_back({name, QStringLiteral("O"), cq(in, o - 0.5, o + 0.5)});
        }
        for (std::size_t t = 0; t < kEgfr.size(); ++t) {
            if ((used & (1u << t)) && in.ConsumeBool()) {
                for (int r = in.ConsumeIntegralInRange(1, 2); r > 0; --r) {
                    wells.push_back({name, QString::fromLatin1(kEgfr[t]), cq(in, o - 2, o + 16)});
                }
            }
        }
    }
    // A few changes no careful operator makes.
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0 && !wells.empty(); --n) {
        Well& w = wells[in.ConsumeIntegralInRange<std::size_t>(0, wells.size() - 1)];
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            w.sample = QString::fromUtf8(
                kOddSamples[in.ConsumeIntegralInRange<std::size_t>(0, kOddSamples.size() - 1)]);
            break;
        case 1:
            w.target = QString::fromUtf8(
                kOddTargets[in.ConsumeIntegralInRange<std::size_t>(0, kOddTargets.size() - 1)]);
            break;
        case 2:
            std::swap(w, wells[in.ConsumeIntegralInRange<std::size_t>(0, wells.size() - 1)]);
            break;
        default:
            w.fam_cq = QString::fromLatin1(kCqs[in.ConsumeIntegralInRange<std::size_t>(0, kCqs.size() - 1)]);
            break;
        }
    }

    const int kind = in.ConsumeIntegralInRange(0, 2); // ABI 7500, CFX96, CFX96 Russian
    tab = kind == 0;
    const QString d = tab ? QStringLiteral("\t") : QStringLiteral(",");
    QString text;
    if (kind == 0) {
        text = QStringLiteral("* Instrument Type = sds7500\n\n[Results]\n"
                              "Well\tSample Name\tTarget Name\tTask\tReporter\tQuencher\tC\u0442\n");
    } else if (kind == 1) {
        text = QStringLiteral(",Well,Fluor,Target,Content,Sample,Cq\n");
    } else {
        text = QStringLiteral("Лунка,Флуор,Мишень,Содержимое,Проба,Cq\n");
    }
    auto row = [&](const QString& well, const QString& sample, const QString& target, const QString& dye,
                   const QString& value) {
        if (kind == 0) {
            text +=
                QStringList{well, sample, target, QStringLiteral("UNKNOWN"), dye, QStringLiteral("NFQ-MGB"),
                            value}
                    .join(d);
        } else if (kind == 1) {
            text += QStringList{QString(), well, dye, target, QStringLiteral("Unkn"), sample, value}.join(d);
        } else {
            text += QStringList{well, dye, target, QStringLiteral("Unkn"), sample, value}.join(d);
        }
        text += QLatin1Char('\n');
    };
    const int ipc_fault_rate = in.ConsumeIntegralInRange(0, 40);
    for (std::size_t i = 0; i < wells.size(); ++i) {
        const Well& w = wells[i];
        // Rarely a well id met before (later rows replace earlier ones), a missing row, or a VIC
        // row without the sample name.
        const int shape = in.ConsumeIntegralInRange(0, 63);
        const QString id =
            well_id(shape == 3 && i > 0 ? in.ConsumeIntegralInRange<int>(0, int(i) - 1) : int(i));
        if (shape != 0) {
            row(id, w.sample, w.target, QStringLiteral("FAM"), w.fam_cq);
        }
        if (shape != 1) {
            const bool ipc_fault = in.ConsumeIntegralInRange(0, 40) < ipc_fault_rate / 4;
            row(id, shape == 2 ? QString() : w.sample, QStringLiteral("IPC"), QStringLiteral("VIC"),
                ipc_fault ? cq(in, 29, 40) : cq(in, 22, 29.5));
        }
    }
    return text.toUtf8();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    bool tab = true;
    const QByteArray bytes = build_export(in, tab);
    const QString path = scratch_dir(QStringLiteral("tamvero-fuzz-analysis-")) +
                         (tab ? QStringLiteral("/export.txt") : QStringLiteral("/export.csv"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        f.write(bytes);
    }
    Loaded o;
    const std::string first = load_into(o, path, true);
    const std::string second = load_into(o, path, true);
    if (first != second) {
        std::fprintf(stderr, "loading the same export twice gave different outcomes\n");
        std::abort();
    }
    return 0;
}
