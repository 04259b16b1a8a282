// The files written from an analysis, without the history: the full program records them in its
// history around this; the protocols' program writes them as they are.
#include "cli/written_files.h"

#include "core/save_rules.h"

namespace tamvero::cli {

namespace {

// The option that names an output of the kind.
QString option_of(output::Kind kind) {
    switch (kind) {
    case output::Kind::SummaryPdf:
        return QStringLiteral("--summary-pdf");
    case output::Kind::PerSamplePdf:
        return QStringLiteral("--per-sample-pdf");
    case output::Kind::Fhir:
        return QStringLiteral("--fhir");
    case output::Kind::Csv:
        return QStringLiteral("--csv");
    case output::Kind::Hl7:
        break;
    }
    return QStringLiteral("--hl7");
}

} // namespace

bool write_outputs(const Options& options, const Outcome& outcome, const WrittenWith& with, QByteArray& err) {
    const auto path_of = [&options](output::Kind kind) -> const QString& {
        switch (kind) {
        case output::Kind::SummaryPdf:
            return options.summary_pdf;
        case output::Kind::PerSamplePdf:
            return options.per_sample_pdf;
        case output::Kind::Fhir:
            return options.fhir_json;
        case output::Kind::Csv:
            return options.lis_csv;
        case output::Kind::Hl7:
            break;
        }
        return options.hl7;
    };
    // Every target is checked before any is written: the analysed file, the history and the
    // other outputs of this command are never replaced, nor is a device or a pipe.
    bool all_free = true;
    std::vector<output::Kept> earlier;
    for (const output::KindInfo& kind : output::kinds()) {
        const QString& path = path_of(kind.kind);
        if (path.isEmpty()) {
            continue;
        }
        std::vector<output::Kept> keep = with.kept;
        keep.push_back({outcome.source.path, QStringLiteral("исходный файл анализа")});
        keep.insert(keep.end(), earlier.begin(), earlier.end());
        if (const std::optional<QString> refusal = output::target_refusal(path, keep)) {
            err += QStringLiteral("%1: %2\n").arg(SAVE_REFUSAL_TITLE, *refusal).toUtf8();
            all_free = false;
        }
        earlier.push_back(
            {path, QStringLiteral("файл, в который записывается и %1").arg(option_of(kind.kind))});
    }
    if (!all_free) {
        return false;
    }
    // Protocols first, then the exports: the order of the files in the history and in err. All of
    // them are built before any is written: one refused, none is written.
    // Every file of the command carries the head as it stands after the analysis was recorded,
    // before the first of them.
    std::vector<output::Request> requests;
    for (const output::KindInfo& kind : output::kinds()) {
        if (const QString& path = path_of(kind.kind); !path.isEmpty()) {
            output::Request request{kind.kind,    path,       options.operator_name,
                                    options.date, with.kept,  std::nullopt,
                                    options.lot,  with.chain, with.release};
            request.signer = with.signer;
            request.tsa_url = options.tsa_url;
            request.tsa_optional = options.tsa_optional;
            request.identifier_system = options.identifier_system;
            request.hl7 = options.hl7_settings;
            request.recorded_at = with.recorded_at;
            requests.push_back(request);
        }
    }
    const std::vector<output::Written> written = output::write_all(outcome, requests, with.record);
    bool all_written = true;
    bool held_back = false;
    for (const output::Written& w : written) {
        if (!w.notice.isEmpty()) {
            err += QStringLiteral("tamvero-egfr-cli: %1\n").arg(w.notice).toUtf8();
        }
        if (w.refusal || !w.error.isEmpty()) {
            err += QStringLiteral("%1: %2\n").arg(SAVE_REFUSAL_TITLE, w.refusal.value_or(w.error)).toUtf8();
        }
        held_back = held_back || (!w.ok && !w.refusal && w.error.isEmpty());
        all_written = all_written && w.ok;
    }
    if (held_back) {
        err += QStringLiteral("%1: ни один файл этой команды не записан.\n").arg(SAVE_REFUSAL_TITLE).toUtf8();
    }
    return all_written;
}

} // namespace tamvero::cli
