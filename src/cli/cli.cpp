// The full command line: `analyze` with the history and the files written from an analysis, and
// the history's and the trend's commands.
#include "cli/cli.h"

#include "core/save_rules.h"
#include "history/history.h"
#include "output/output.h"
#include "sign/key.h"

#include <vector>

namespace tamvero::cli {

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

// The chain as it stands now, for a file written from the outcome: none without a history; not
// known when the analysis itself was not recorded or the head cannot be read.
ChainAnchor chain_anchor(FileOutcome& outcome) {
    ChainAnchor anchor;
    if (outcome.history == nullptr) {
        return anchor;
    }
    anchor.state = ChainAnchor::State::Unreachable;
    if (outcome.history_id) {
        if (const auto head = outcome.history->head(); head && head->first > 0) {
            anchor = {ChainAnchor::State::Head, {head->first, head->second}};
        }
    }
    return anchor;
}

// What the files say of the results' release: as they always were unless the history's policy
// requires a release; then preliminary until the analysis is released, and so on.
ReleaseMark release_mark(FileOutcome& outcome) {
    if (outcome.history == nullptr || !outcome.history_id) {
        return {};
    }
    const auto policy = outcome.history->policy();
    if (!policy || !policy->release_required) {
        return {};
    }
    const auto status = outcome.history->release_status(*outcome.history_id);
    if (!status) {
        // Not known: the files say they are not released.
        ReleaseMark preliminary;
        preliminary.status = OutputStatus::Preliminary;
        preliminary.analysis_id = *outcome.history_id;
        return preliminary;
    }
    return history::release_mark(*status, *outcome.history_id);
}

bool write_files(const Options& options, FileOutcome& outcome, QByteArray& err, const sign::Key* signer) {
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
    const output::Recorder record = [&](const QString& kind, const QString& path, const SaveRequest& req,
                                        const std::optional<sign::CertificateInfo>& signer) {
        record_written_file(outcome, kind, path, req.name_oper, req.date_exp, err,
                            signer ? signer->sha256 : QString(), signer ? signer->subject : QString());
    };
    // The history's files (the one given and the default one) are never replaced by an output.
    std::vector<output::Kept> history_kept = output::history_files(history::default_sqlite_path());
    if (outcome.history != nullptr && outcome.history->location().kind == history::Location::Kind::Sqlite) {
        const auto given = output::history_files(outcome.history->location().sqlite_path);
        history_kept.insert(history_kept.end(), given.begin(), given.end());
    }
    // Every target is checked before any is written: the analysed file, the history and the
    // other outputs of this command are never replaced, nor is a device or a pipe.
    bool all_free = true;
    std::vector<output::Kept> earlier;
    for (const output::KindInfo& kind : output::kinds()) {
        const QString& path = path_of(kind.kind);
        if (path.isEmpty()) {
            continue;
        }
        std::vector<output::Kept> keep = history_kept;
        keep.push_back({outcome.outcome.source.path, QStringLiteral("исходный файл анализа")});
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
    const ChainAnchor chain = chain_anchor(outcome);
    const ReleaseMark release = release_mark(outcome);
    std::vector<output::Request> requests;
    for (const output::KindInfo& kind : output::kinds()) {
        if (const QString& path = path_of(kind.kind); !path.isEmpty()) {
            output::Request request{kind.kind,    path,         options.operator_name,
                                    options.date, history_kept, std::nullopt,
                                    options.lot,  chain,        release};
            request.signer = signer;
            request.tsa_url = options.tsa_url;
            request.tsa_optional = options.tsa_optional;
            request.identifier_system = options.identifier_system;
            request.hl7 = options.hl7_settings;
            request.recorded_at = outcome.recorded_at;
            requests.push_back(request);
        }
    }
    const std::vector<output::Written> written = output::write_all(outcome.outcome, requests, record);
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

namespace {

// The history the loads are recorded in, opened before the first file, and the files written
// from each analysis.
class FullSteps : public AnalyzeSteps {
  public:
    FullSteps(const Options& options, const Output& output) : options_(options), output_(output) {
        // The key signs now or nothing is done: no analysis, no history, no file.
        if (!options.sign_key.isEmpty()) {
            QByteArray err;
            signer_ = open_signing_key(options, err);
            output.err(err);
            if (!signer_) {
                return;
            }
        }
        if (!options.history_given) {
            return;
        }
        QString why;
        history_ = history::History::open(options.history, &why);
        if (!history_) {
            output.err(QStringLiteral("tamvero-egfr-cli: %1\n").arg(why).toUtf8());
            open_failed_ = true;
            return;
        }
        for (const QString& notice : history_->notices()) {
            output.err(QStringLiteral("tamvero-egfr-cli: %1\n").arg(notice).toUtf8());
        }
    }

    bool ready() const override { return options_.sign_key.isEmpty() || signer_ != nullptr; }
    bool keeps_raw() const override { return history_ != nullptr; }
    bool history_failed() const override { return open_failed_; }

    void loaded(FileOutcome& outcome) override {
        if (!history_) {
            return;
        }
        outcome.history = history_.get();
        history::AnalysisRecord record = history::record_of_load(outcome.outcome);
        record.kit_lot = options_.lot;
        outcome.history_id = history_->record_load(record, &outcome.recorded_at);
        if (!outcome.history_id) {
            output_.err(QStringLiteral("tamvero-egfr-cli: %1\n").arg(history_->error()).toUtf8());
            outcome.history_failed = true;
        } else if (record.sha256) {
            if (const auto earlier = history_->earlier_load(*record.sha256, *outcome.history_id)) {
                output_.err(
                    QStringLiteral("tamvero-egfr-cli: %1\n")
                        .arg(history::earlier_load_text(record.file_name, earlier->first, earlier->second))
                        .toUtf8());
            }
        }
    }

    bool written(FileOutcome& outcome) override {
        QByteArray err;
        const bool ok = write_files(options_, outcome, err, signer_.get());
        if (!err.isEmpty()) {
            output_.err(err);
        }
        return ok;
    }

  private:
    const Options& options_;
    const Output& output_;
    std::unique_ptr<sign::Key> signer_;
    std::unique_ptr<history::History> history_;
    bool open_failed_ = false;
};

const Extensions& full_extensions() {
    static const Extensions extensions{
        [](const Options& options, QByteArray& out, QByteArray& err) {
            if (options.command == Command::LisSend || options.command == Command::LisList) {
                return run_lis_command(options, out, err);
            }
            return options.command == Command::QcTrend     ? run_trend_command(options, out, err)
                   : options.command == Command::VerifyPdf ? run_verify_pdf(options, out, err)
                                                           : run_history_command(options, out, err);
        },
        [](const Options& options, const Output& output) -> std::unique_ptr<AnalyzeSteps> {
            return std::make_unique<FullSteps>(options, output);
        }};
    return extensions;
}

} // namespace

int run(const QStringList& args, const Output& output) {
    return run_with(args, output, &full_extensions());
}

int run(const QStringList& args, QByteArray& out, QByteArray& err) {
    return run(args,
               Output{[&out](const QByteArray& b) { out += b; }, [&err](const QByteArray& b) { err += b; }});
}

} // namespace tamvero::cli
