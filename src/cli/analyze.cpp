// `analyze`: each export loaded, printed as text or as a JSON line, its findings on stderr. The
// history and the files written from an analysis are steps the full command line adds.
#include "cli/cli.h"
#include "cli/json_writer.h"

#include "core/catalogue.h"
#include "core/file_check.h"
#include "core/file_name.h"
#include "core/load.h"
#include "core/notices.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace tamvero::cli {

FileOutcome analyze_file(const QString& path, bool keep_raw) {
    FileOutcome o;
    o.path = path;
    LoadRequest request;
    // A load kept for the history is read by the name the history records, absolute: its panes
    // then name the file as the record does, and the record's re-run reads the same panes.
    request.path = keep_raw ? absolute_file_name(path) : path;
    request.keep_raw = keep_raw;
    o.outcome = load(request);
    return o;
}

QString analysis_text(const QString& samples_pane, const QString& qc_pane, const QcMarks& marks, bool passed,
                      const QStringList& targets, const std::vector<ResultRow>& rows) {
    QString out;
    out += QStringLiteral("-- 1.1. Анализ данных ПЦР\n") + samples_pane;
    out += QStringLiteral("-- 1.3. Результат контроля качества ПЦР\n") + qc_pane;
    out += QStringLiteral("-- Контроль качества\n");
    for (const QString& key : qc_table_columns_ordered_list) {
        out += QLatin1Char('\t') + targets_names_for_report(key);
    }
    out += QLatin1Char('\n');
    for (int row = 0; row < 2; ++row) {
        out += QC_LIST[row];
        for (const QString& mark : marks[row]) {
            out += QLatin1Char('\t') + mark;
        }
        out += QLatin1Char('\n');
    }
    if (passed) {
        out += QStringLiteral("-- Результаты\nОбразец");
        for (const QString& key : targets) {
            out += QLatin1Char('\t') + targets_names_for_report(key);
        }
        out += QLatin1Char('\n');
        for (const ResultRow& row : rows) {
            out += row.name;
            for (const QString& mark : row.marks) {
                out += QLatin1Char('\t') + mark;
            }
            out += QLatin1Char('\n');
        }
    }
    return out;
}

QString outcome_text(const FileOutcome& o) {
    QString out;
    out += QStringLiteral("== %1\n").arg(visible_controls(o.path));
    const Outcome& a = o.outcome;
    out += analysis_text(a.samples_pane, a.qc_pane, a.qc_marks, a.passed(), a.result_targets, a.result_rows);
    out += QLatin1Char('\n');
    return out;
}

QJsonObject analyze_json(const Outcome& o) {
    QJsonObject json = outcome_json(o);
    json.insert(QStringLiteral("notices"), notices_json(o.notices));
    json.insert(QStringLiteral("qc_failures"), qc_failures_json(o.qc_failures));
    return json;
}

QByteArray json_line(const QJsonObject& object) {
    const QByteArray compact = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // The bytes of DEL and of U+0080..U+009F occur only inside strings (everything outside a
    // string is ASCII); QJsonDocument escapes the C0 controls itself.
    QByteArray out;
    out.reserve(compact.size() + 1);
    for (qsizetype i = 0; i < compact.size(); ++i) {
        const auto byte = static_cast<unsigned char>(compact[i]);
        const auto next = i + 1 < compact.size() ? static_cast<unsigned char>(compact[i + 1]) : 0;
        if (byte == 0x7F) {
            out += "\\u007f";
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += QByteArray("\\u00") + QByteArray::number(next, 16).rightJustified(2, '0');
            ++i;
        } else {
            out += static_cast<char>(byte);
        }
    }
    out += '\n';
    return out;
}

QString findings_text(const FileOutcome& o) {
    QString out;
    const QString path = visible_controls(o.path);
    // Each on a line of its own, whatever the file's texts hold.
    const auto add = [&](const QString& text) {
        out += QStringLiteral("tamvero-egfr-cli: %1: %2\n").arg(path, visible_controls(text));
    };
    for (const DataNotice& n : o.outcome.notices) {
        add(notice_lead(n) + QStringLiteral(": ") + n.text);
    }
    for (const QcFailure& f : o.outcome.qc_failures) {
        add(QStringLiteral("Контроль качества ПЦР не пройден по Мишени %1: %2. %3")
                .arg(targets_names_for_report(f.target), qc_failure_text(f), qc_failure_consequence_text(f)));
    }
    return out;
}

QStringList arguments_of(int argc, char* argv[]) {
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(decode_file_name(QByteArray(argv[i])));
    }
    return args;
}

Output terminal_output() {
    const auto write_through = [](std::FILE* stream, const QByteArray& bytes) {
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
        std::fflush(stream);
    };
    return Output{[write_through](const QByteArray& b) { write_through(stdout, b); },
                  [write_through](const QByteArray& b) { write_through(stderr, b); }};
}

bool needs_full_program(const Options& options) {
    return !options.help && !options.version &&
           (options.command != Command::Analyze || options.history_given || options.wants_files());
}

bool needs_protocols_only(const Options& options) {
    return needs_full_program(options) && options.command == Command::Analyze && !options.history_given &&
           options.sign_key.isEmpty() && options.wants_protocols() && !options.wants_exports();
}

int run_with(const QStringList& args, const Output& terminal, const Extensions* extensions) {
    // Names from the export and the file system may hold control characters; none reaches the
    // terminal raw (an escape sequence could rewrite what is shown). JSON escapes its own.
    const Output output{[&terminal](const QByteArray& b) { terminal.out(visible_controls_utf8(b)); },
                        [&terminal](const QByteArray& b) { terminal.err(visible_controls_utf8(b)); }};
    // Escaped by json_line already: never filtered.
    const std::function<void(const QByteArray&)>& json_out = terminal.out;
    const ParsedArguments parsed = parse_arguments(args);
    if (!parsed.options) {
        output.err(QStringLiteral("tamvero-egfr-cli: %1\n").arg(parsed.error).toUtf8() +
                   usage_text().toUtf8());
        return EXIT_USAGE;
    }
    const Options& options = *parsed.options;
    if (options.help) {
        output.out(usage_text().toUtf8());
        return EXIT_ALL_PASSED;
    }
    if (options.version) {
        output.out(version_text().toUtf8());
        return EXIT_ALL_PASSED;
    }
    if (needs_full_program(options) && extensions == nullptr) {
        output.err(QStringLiteral("tamvero-egfr-cli: эта команда выполняется полной программой\n").toUtf8());
        return EXIT_USAGE;
    }

    if (options.command != Command::Analyze) {
        QByteArray out;
        QByteArray err;
        const int code = extensions->command(options, out, err);
        // With --json the command prints JSON lines only (json_line), or a plain word of its own.
        (options.json ? json_out : output.out)(out);
        output.err(err);
        return code;
    }

    // The history never stops the analysis: when it cannot be opened or written, the files are
    // analysed and the protocols written all the same, and the exit code tells.
    std::unique_ptr<AnalyzeSteps> steps;
    if (needs_full_program(options)) {
        steps = extensions->analyze_steps(options, output);
        if (!steps->ready()) {
            return EXIT_ANALYSIS_FAILED;
        }
    }
    bool history_failed = steps && steps->history_failed();

    int code = EXIT_ALL_PASSED;
    QByteArray json; // each file's JSON line, in storage kept from file to file
    for (const QString& path : options.files) {
        // One file's outcome at a time: it is written out and dropped before the next load.
        FileOutcome outcome = analyze_file(path, steps && steps->keeps_raw());
        // A file that is not there is named on stderr as well: its JSON line reads like a file
        // of a wrong format. Only a file the load could not read is looked at again.
        if (outcome.outcome.LAST_ERROR == NOT_YET_ANALYZED) {
            if (const std::optional<QString> why = unreadable_file_reason(path)) {
                output.err(QStringLiteral("tamvero-egfr-cli: %1\n").arg(*why).toUtf8());
            }
        }
        if (steps) {
            steps->loaded(outcome);
        }
        if (!outcome.outcome.passed()) {
            code = EXIT_ANALYSIS_FAILED;
        }
        // What the load found beside the verdicts: on stderr, the report or JSON line unchanged.
        if (const QString findings = findings_text(outcome); !findings.isEmpty()) {
            output.err(findings.toUtf8());
        }
        if (options.json) {
            write_analyze_json_line(outcome.outcome, json);
            json_out(json);
        } else {
            output.out(outcome_text(outcome).toUtf8());
        }
        if (steps && options.wants_files() && !steps->written(outcome)) {
            code = EXIT_ANALYSIS_FAILED;
        }
        history_failed = history_failed || outcome.history_failed;
    }
    if (history_failed && code == EXIT_ALL_PASSED) {
        code = EXIT_HISTORY_FAILED;
    }
    return code;
}

} // namespace tamvero::cli
