// The full command line: `analyze` with the history and the files written from an analysis, and
// the history's and the trend's commands.
#include "cli/cli.h"
#include "cli/written_files.h"

#include "history/history.h"
#include "output/output.h"
#include "sign/key.h"

#include <vector>

namespace tamvero::cli {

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
    WrittenWith with;
    // The history's files (the one given and the default one) are never replaced by an output.
    with.kept = output::history_files(history::default_sqlite_path());
    if (outcome.history != nullptr && outcome.history->location().kind == history::Location::Kind::Sqlite) {
        const auto given = output::history_files(outcome.history->location().sqlite_path);
        with.kept.insert(with.kept.end(), given.begin(), given.end());
    }
    with.chain = chain_anchor(outcome);
    with.release = release_mark(outcome);
    with.recorded_at = outcome.recorded_at;
    with.signer = signer;
    with.record = [&](const QString& kind, const QString& path, const SaveRequest& req,
                      const std::optional<sign::CertificateInfo>& signed_by) {
        record_written_file(outcome, kind, path, req.name_oper, req.date_exp, err,
                            signed_by ? signed_by->sha256 : QString(),
                            signed_by ? signed_by->subject : QString());
    };
    return write_outputs(options, outcome.outcome, with, err);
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
        return told(output_, err, write_files(options_, outcome, err, signer_.get()));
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
