// tamvero-egfr-cli-protocols: `analyze` with protocols and nothing else of the full program (no
// history, no signature, no LIS export). tamvero-egfr-cli starts it in its place for such a
// command: it links what the protocols need and no more (not Qt's SQL and network modules, nor
// the libraries they bring), so it starts sooner than tamvero-egfr-cli-full.
#include "cli/cli.h"
#include "cli/written_files.h"
#include "core/program_info.h"
#include "core/runtime_dir.h"
#include "history/location.h"
#include "report/fonts.h"

#include <QGuiApplication>

namespace {

using namespace tamvero;
using namespace tamvero::cli;

// Each analysis's protocols, written as the full program writes them without a history: over
// the default history's files neither.
class ProtocolSteps : public AnalyzeSteps {
  public:
    ProtocolSteps(const Options& options, const Output& output) : options_(options), output_(output) {}

    bool keeps_raw() const override { return false; }
    bool history_failed() const override { return false; }
    void loaded(FileOutcome&) override {}

    bool written(FileOutcome& outcome) override {
        WrittenWith with;
        with.kept = output::history_files(history::default_sqlite_path());
        QByteArray err;
        return told(output_, err, write_outputs(options_, outcome.outcome, with, err));
    }

  private:
    const Options& options_;
    const Output& output_;
};

} // namespace

int main(int argc, char* argv[]) {
    const QStringList args = arguments_of(argc, argv);
    const ParsedArguments parsed = parse_arguments(args);
    if (parsed.options && !needs_protocols_only(*parsed.options) && needs_full_program(*parsed.options)) {
        // Only tamvero-egfr-cli-full does that: never half of it here.
        terminal_output().err(
            QStringLiteral("tamvero-egfr-cli-protocols пишет только протоколы, без истории, "
                           "подписи и экспорта для ЛИС; эту команду выполняет "
                           "tamvero-egfr-cli\n")
                .toUtf8());
        return EXIT_USAGE;
    }
    // As in tamvero-egfr-cli-full: Qt's painting without a display, a runtime folder of the user's
    // own, and the report faces as the only fonts until a document needs more.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    prepare_runtime_dir();
    start_with_report_faces_alone();
    QGuiApplication app(argc, argv);
    name_application();
    const Extensions extensions{
        [](const Options&, QByteArray&, QByteArray&) { return EXIT_USAGE; },
        [](const Options& options, const Output& output) -> std::unique_ptr<AnalyzeSteps> {
            return std::make_unique<ProtocolSteps>(options, output);
        }};
    return run_with(args, terminal_output(), &extensions);
}
