#include "cli/cli.h"

#include "core/catalogue.h"
#include "core/file_check.h"
#include "core/file_name.h"
#include "core/load.h"
#include "core/notices.h"
#include "core/program_info.h"
#include "core/save_rules.h"
#include "output/output.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <vector>

namespace tamvero::cli {

namespace {

struct OptionRule {
    QString name;
    bool takes_value;
    std::function<void(Options&, const QString&)> apply;
};

const std::vector<OptionRule>& option_table() {
    static const std::vector<OptionRule> table = {
        {QStringLiteral("--help"), false, [](Options& o, const QString&) { o.help = true; }},
        {QStringLiteral("-h"), false, [](Options& o, const QString&) { o.help = true; }},
        {QStringLiteral("--json"), false, [](Options& o, const QString&) { o.json = true; }},
        {QStringLiteral("--summary-pdf"), true, [](Options& o, const QString& v) { o.summary_pdf = v; }},
        {QStringLiteral("--per-sample-pdf"), true,
         [](Options& o, const QString& v) { o.per_sample_pdf = v; }},
        {QStringLiteral("--fhir"), true, [](Options& o, const QString& v) { o.fhir_json = v; }},
        {QStringLiteral("--csv"), true, [](Options& o, const QString& v) { o.lis_csv = v; }},
        {QStringLiteral("--operator"), true,
         [](Options& o, const QString& v) {
             o.operator_name = v;
             o.operator_given = true;
         }},
        {QStringLiteral("--date"), true,
         [](Options& o, const QString& v) {
             o.date = v;
             o.date_given = true;
         }},
        {QStringLiteral("--history"), true,
         [](Options& o, const QString& v) {
             o.history = v;
             o.history_given = true;
         }},
        {QStringLiteral("--lot"), true, [](Options& o, const QString& v) { o.lot = v.trimmed(); }},
    };
    return table;
}

ParsedArguments refuse(const QString& why) {
    return ParsedArguments{std::nullopt, why};
}

} // namespace

QString version_text() {
    return program_identity() + QLatin1Char('\n');
}

QString usage_text() {
    return QStringLiteral(
        "Использование: tamvero-egfr-cli analyze [--json] ФАЙЛ...\n"
        "       tamvero-egfr-cli analyze ФАЙЛ [--summary-pdf ПУТЬ] [--per-sample-pdf ПУТЬ]\n"
        "                        [--fhir ПУТЬ] [--csv ПУТЬ] --operator ОПЕРАТОР --date ГГГГ-ММ-ДД\n"
        "       tamvero-egfr-cli history list [--sample ОБРАЗЕЦ] [--json]\n"
        "       tamvero-egfr-cli history show НОМЕР [--json]\n"
        "       tamvero-egfr-cli history verify [--head SHA256]\n"
        "       tamvero-egfr-cli history init-postgres [--owner РОЛЬ] [--writer РОЛЬ] [--run --history URI]\n"
        "       tamvero-egfr-cli qc-trend [--target МИШЕНЬ] [--from ГГГГ-ММ-ДД] [--to ГГГГ-ММ-ДД]\n"
        "                        [--baseline N] [--lot СЕРИЯ] [--json] [--pdf ПУТЬ]\n"
        "       tamvero-egfr-cli --version\n"
        "       tamvero-egfr-cli analyze --help\n"
        "  analyze           проанализировать каждый файл экспорта по очереди\n"
        "  --json            по одному объекту JSON на файл, по одному на строку\n"
        "  --summary-pdf     записать протокол по всем образцам\n"
        "  --per-sample-pdf  записать протокол по каждому образцу\n"
        "  --fhir            записать результаты для ЛИС: FHIR R4 (JSON)\n"
        "  --csv             записать результаты для ЛИС: CSV\n"
        "  --operator, --date  оператор и дата проведения исследования для протоколов и экспорта\n"
        "  --history ПУТЬ|URI  история анализов: файл SQLite или postgresql://пользователь@узел:порт/база;\n"
        "                    analyze записывает в неё каждый файл и протокол, команды history\n"
        "                    без него читают историю по умолчанию\n"
        "  history list      записанные анализы, новые первыми (--sample: по части имени образца)\n"
        "  history show      один записанный анализ и записанные из него файлы\n"
        "  history verify    пересчитать SHA-256 и повторить анализ каждой записи, проверить цепочку\n"
        "                    записей и защиту базы; --head: голова цепочки, записанная раньше\n"
        "  history init-postgres  SQL, создающий роли владельца и записи и таблицы истории\n"
        "                    в PostgreSQL; --run: выполнить его в базе --history\n"
        "  --lot СЕРИЯ       analyze: серия набора, записываемая в историю с каждым анализом,\n"
        "                    в протоколы и в экспорт для ЛИС;\n"
        "                    qc-trend: базовая линия по запускам этой серии\n"
        "  qc-trend          тренд контроля качества (PKO) по истории: базовая линия, z и\n"
        "                    нарушения правил Вестгарда (--target: одна мишень; --from, --to:\n"
        "                    базовая линия по запускам этих дней; --baseline: число запусков;\n"
        "                    --pdf: записать отчёт с картами Леви-Дженнингса по мишеням)\n"
        "  --                после него все аргументы — имена файлов\n"
        "Код выхода: 0 — анализ каждого файла дошёл до заключения контроля качества (даже если\n"
        "часть мишеней его не прошла) и каждый заказанный протокол записан; 1 — анализ хотя бы\n"
        "одного файла закончился сообщением об ошибке или протокол не записан (history verify:\n"
        "есть расхождения); 2 — неверные аргументы (ничего не анализировалось); 3 — история\n"
        "недоступна.\n");
}

namespace {

ParsedArguments parse_command(const QStringList& args);

// Takes every `--history VALUE` before "--" out of args, whichever word it stands by: the command
// words and the other options are read without it. The last one counts.
ParsedArguments take_history_option(QStringList& args, QString* history, bool* given) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--")) {
            break;
        }
        if (arg == QLatin1String("--history")) {
            if (i + 1 >= args.size()) {
                return refuse(QStringLiteral("у параметра %1 нет значения").arg(arg));
            }
            *history = args[i + 1];
            *given = true;
            args.remove(i, 2);
            --i;
            continue;
        }
        // The value of another option is a value, even one that reads "--history".
        bool takes_value = arg == QLatin1String("--sample") || arg == QLatin1String("--target") ||
                           arg == QLatin1String("--from") || arg == QLatin1String("--to") ||
                           arg == QLatin1String("--baseline") || arg == QLatin1String("--pdf");
        for (const OptionRule& s : option_table()) {
            takes_value = takes_value || (s.name == arg && s.takes_value);
        }
        if (takes_value) {
            ++i;
        }
    }
    return ParsedArguments{Options{}, {}};
}

} // namespace

ParsedArguments parse_arguments(const QStringList& given_args) {
    QStringList args = given_args;
    QString history;
    bool history_given = false;
    const ParsedArguments taken = take_history_option(args, &history, &history_given);
    if (!taken.options) {
        return taken;
    }
    ParsedArguments parsed = parse_command(args);
    if (parsed.options && history_given) {
        parsed.options->history = history;
        parsed.options->history_given = true;
    }
    if (parsed.options) {
        // A file to read may have any name the system allows; what is written, recorded or
        // printed must be text, or a protocol would land under another name than the one given.
        const Options& o = *parsed.options;
        for (const QString& value :
             {o.summary_pdf, o.per_sample_pdf, o.fhir_json, o.lis_csv, o.history, o.operator_name, o.date,
              o.sample, o.head, o.owner_role, o.writer_role, o.lot, o.trend_target, o.trend_pdf}) {
            if (has_undecodable_bytes(value)) {
                return refuse(
                    QStringLiteral("значение «%1» не в кодировке UTF-8").arg(visible_controls(value)));
            }
        }
    }
    if (parsed.options && parsed.options->command == Command::Analyze && !parsed.options->lot.isEmpty() &&
        !parsed.options->history_given && !parsed.options->wants_files()) {
        return refuse(
            QStringLiteral("серия набора (--lot) записывается в историю, протоколы и экспорт для ЛИС: "
                           "укажите и --history, или протокол, или экспорт"));
    }
    // Checked once --history, which may stand anywhere, has been taken.
    if (parsed.options && parsed.options->command == Command::HistoryInitPostgres &&
        parsed.options->run_setup && !parsed.options->history_given) {
        return refuse(QStringLiteral("для --run укажите базу: --history postgresql://..."));
    }
    return parsed;
}

namespace {

ParsedArguments parse_command(const QStringList& args) {
    if (args.isEmpty()) {
        return refuse(QStringLiteral("не указана команда"));
    }
    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        Options help;
        help.help = true;
        return ParsedArguments{help, {}};
    }
    if (args.size() == 1 && args[0] == QLatin1String("--version")) {
        Options version;
        version.version = true;
        return ParsedArguments{version, {}};
    }
    if (args[0] == QLatin1String("history")) {
        return parse_history_arguments(args);
    }
    if (args[0] == QLatin1String("qc-trend")) {
        return parse_trend_arguments(args);
    }
    if (args[0] != QLatin1String("analyze")) {
        return refuse(QStringLiteral("неизвестная команда: %1").arg(args[0]));
    }

    Options options;
    bool only_files = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (only_files || !arg.startsWith(QLatin1Char('-'))) {
            options.files.push_back(arg);
            continue;
        }
        if (arg == QLatin1String("--")) {
            only_files = true;
            continue;
        }
        const OptionRule* option = nullptr;
        for (const OptionRule& s : option_table()) {
            if (s.name == arg) {
                option = &s;
            }
        }
        if (option == nullptr) {
            return refuse(QStringLiteral("неизвестный параметр: %1").arg(arg));
        }
        QString value;
        if (option->takes_value) {
            if (i + 1 >= args.size()) {
                return refuse(QStringLiteral("у параметра %1 нет значения").arg(arg));
            }
            value = args[++i];
        }
        option->apply(options, value);
        if (options.help) {
            return ParsedArguments{options, {}};
        }
    }
    if (options.files.isEmpty()) {
        return refuse(QStringLiteral("не указан ни один файл"));
    }
    if (options.wants_files() && options.files.size() != 1) {
        return refuse(QStringLiteral("протоколы и экспорт для ЛИС записываются по одному файлу экспорта"));
    }
    if (!options.wants_files() && (options.operator_given || options.date_given)) {
        return refuse(QStringLiteral(
            "--operator и --date нужны только вместе с --summary-pdf, --per-sample-pdf, --fhir или --csv"));
    }
    // The save commands' own checks of the two fields, in the order the protocols are written.
    // The LIS exports hold every sample and check as the summary protocol does.
    for (const auto& [path, kind] : {std::pair{options.summary_pdf, ReportKind::Summary},
                                     std::pair{options.per_sample_pdf, ReportKind::PerSample},
                                     std::pair{options.fhir_json, ReportKind::Summary},
                                     std::pair{options.lis_csv, ReportKind::Summary}}) {
        if (path.isEmpty()) {
            continue;
        }
        if (const auto refusal = check_operator_and_date(options.operator_name, options.date, kind)) {
            return refuse(*refusal);
        }
    }
    return ParsedArguments{options, {}};
}

} // namespace

bool needs_painting(const QStringList& args) {
    const ParsedArguments parsed = parse_arguments(args);
    return parsed.options && !parsed.options->help &&
           (parsed.options->wants_protocols() || !parsed.options->trend_pdf.isEmpty());
}

FileOutcome analyze_file(const QString& path, bool keep_raw) {
    FileOutcome o;
    o.path = path;
    LoadRequest request;
    request.path = path;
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
        add(QStringLiteral("Контроль качества ПЦР не пройден по Мишени %1: %2. Результаты по этой мишени — "
                           "«%3», исследование по ней нужно повторить.")
                .arg(targets_names_for_report(f.target), qc_failure_text(f), QC_FAILURE));
    }
    return out;
}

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
        break;
    }
    return QStringLiteral("--csv");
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

bool write_files(const Options& options, FileOutcome& outcome, QByteArray& err) {
    const auto path_of = [&options](output::Kind kind) -> const QString& {
        switch (kind) {
        case output::Kind::SummaryPdf:
            return options.summary_pdf;
        case output::Kind::PerSamplePdf:
            return options.per_sample_pdf;
        case output::Kind::Fhir:
            return options.fhir_json;
        case output::Kind::Csv:
            break;
        }
        return options.lis_csv;
    };
    const output::Recorder record = [&](const QString& kind, const QString& path, const SaveRequest& req) {
        record_written_file(outcome, kind, path, req.name_oper, req.date_exp, err);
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
    std::vector<output::Request> requests;
    for (const output::KindInfo& kind : output::kinds()) {
        if (const QString& path = path_of(kind.kind); !path.isEmpty()) {
            requests.push_back({kind.kind, path, options.operator_name, options.date, history_kept,
                                std::nullopt, options.lot, chain});
        }
    }
    const std::vector<output::Written> written = output::write_all(outcome.outcome, requests, record);
    bool all_written = true;
    bool held_back = false;
    for (const output::Written& w : written) {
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

int run(const QStringList& args, const Output& terminal) {
    // Names from the export and the file system may hold control characters; none reaches the
    // terminal raw (an escape sequence could rewrite what is shown). JSON escapes its own.
    struct Filtered {
        std::function<void(const QByteArray&)> out;
        std::function<void(const QByteArray&)> err;
        std::function<void(const QByteArray&)> json; // escaped by json_line already: never filtered
    };
    const Filtered output{[&terminal](const QByteArray& b) { terminal.out(visible_controls_utf8(b)); },
                          [&terminal](const QByteArray& b) { terminal.err(visible_controls_utf8(b)); },
                          terminal.out};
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

    if (options.command != Command::Analyze) {
        QByteArray out;
        QByteArray err;
        const int code = options.command == Command::QcTrend ? run_trend_command(options, out, err)
                                                             : run_history_command(options, out, err);
        // With --json the command prints JSON lines only (json_line), or a plain word of its own.
        (options.json ? output.json : output.out)(out);
        output.err(err);
        return code;
    }

    // The history never stops the analysis: when it cannot be opened or written, the files are
    // analysed and the protocols written all the same, and the exit code tells.
    std::unique_ptr<history::History> history;
    bool history_failed = false;
    if (options.history_given) {
        QString why;
        history = history::History::open(options.history, &why);
        if (!history) {
            output.err(QStringLiteral("tamvero-egfr-cli: %1\n").arg(why).toUtf8());
            history_failed = true;
        } else {
            for (const QString& notice : history->notices()) {
                output.err(QStringLiteral("tamvero-egfr-cli: %1\n").arg(notice).toUtf8());
            }
        }
    }

    int code = EXIT_ALL_PASSED;
    for (const QString& path : options.files) {
        // A file that is not there is named on stderr as well: its JSON line reads like a file
        // of a wrong format.
        if (const std::optional<QString> why = unreadable_file_reason(path)) {
            output.err(QStringLiteral("tamvero-egfr-cli: %1\n").arg(*why).toUtf8());
        }
        // One file's outcome at a time: it is written out and dropped before the next load.
        FileOutcome outcome = analyze_file(path, history != nullptr);
        if (history) {
            outcome.history = history.get();
            history::AnalysisRecord record = history::record_of_load(outcome.outcome);
            record.kit_lot = options.lot;
            outcome.history_id = history->record_load(record);
            if (!outcome.history_id) {
                output.err(QStringLiteral("tamvero-egfr-cli: %1\n").arg(history->error()).toUtf8());
                outcome.history_failed = true;
            } else if (record.sha256) {
                if (const auto earlier = history->earlier_load(*record.sha256, *outcome.history_id)) {
                    output.err(QStringLiteral("tamvero-egfr-cli: %1\n")
                                   .arg(history::earlier_load_text(record.file_name, earlier->first,
                                                                   earlier->second))
                                   .toUtf8());
                }
            }
        }
        if (!outcome.outcome.passed()) {
            code = EXIT_ANALYSIS_FAILED;
        }
        // What the load found beside the verdicts: on stderr, the report or JSON line unchanged.
        if (const QString findings = findings_text(outcome); !findings.isEmpty()) {
            output.err(findings.toUtf8());
        }
        if (options.json) {
            output.json(json_line(analyze_json(outcome.outcome)));
        } else {
            output.out(outcome_text(outcome).toUtf8());
        }
        if (options.wants_files()) {
            QByteArray err;
            if (!write_files(options, outcome, err)) {
                code = EXIT_ANALYSIS_FAILED;
            }
            if (!err.isEmpty()) {
                output.err(err);
            }
        }
        history_failed = history_failed || outcome.history_failed;
    }
    if (history_failed && code == EXIT_ALL_PASSED) {
        code = EXIT_HISTORY_FAILED;
    }
    return code;
}

int run(const QStringList& args, QByteArray& out, QByteArray& err) {
    return run(args,
               Output{[&out](const QByteArray& b) { out += b; }, [&err](const QByteArray& b) { err += b; }});
}

} // namespace tamvero::cli
