// The command line's arguments: every command's options, checked before anything is read, and
// the usage and version texts.
#include "cli/cli.h"

#include "core/catalogue.h"
#include "core/chain_head.h"
#include "core/file_name.h"
#include "core/program_info.h"
#include "core/save_rules.h"
#include "sign/key.h"

#include <QRegularExpression>

#include <functional>
#include <vector>

namespace tamvero::cli {

namespace {

// Turns the words of the command line into an Options value or into a refusal text for the user,
// without opening a file named there. parse_arguments looks for secrets first, then lifts
// --history out of the list and hands the rest to parse_command, which picks a parser by the first
// word. The analyze command is driven by a table of option rules, while the other commands test
// their options in if-chains of their own. Rules that join several options are checked once the
// words have been read, because options may come in any order. Nothing but constant tables and
// patterns outlives a call.
struct OptionRule {
    QString name;
    // Tells parse_command to consume the next argument as the value, and take_history_option to
    // step over that argument unread. A wrong flag here would therefore make both of them lose
    // their place in the list.
    bool takes_value;
    // Gets an empty string when the option takes no value. It cannot report an error, so a bad
    // value has to be stored in a form that a later check recognises, as --pass-fd does with -1.
    std::function<void(Options&, const QString&)> apply;
};

// A setting of the LIS exports: taken, and marked as given (it needs an export to go to).
OptionRule lis_setting(const char* name, void (*take)(Options&, const QString&)) {
    // The plain function pointer is captured by value, so the rule stays usable after lis_setting
    // has returned. The mark is set even when the value is empty, which lets lis_settings_refusal
    // tell "given as empty" from "not given".
    return {QString::fromLatin1(name), true, [take](Options& o, const QString& v) {
                take(o, v);
                o.lis_settings_given = true;
            }};
}

// Built on the first call and never changed afterwards, so a pointer to one of its rules stays
// valid; parse_command keeps one while it reads a value. An option added here is known at once to
// the analyze parser and to take_history_option, but the usage text has to be extended by hand.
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
        {QStringLiteral("--hl7"), true, [](Options& o, const QString& v) { o.hl7 = v; }},
        lis_setting("--identifier-system", [](Options& o, const QString& v) { o.identifier_system = v; }),
        lis_setting("--sending-application",
                    [](Options& o, const QString& v) { o.hl7_settings.sending_application = v; }),
        lis_setting("--sending-facility",
                    [](Options& o, const QString& v) { o.hl7_settings.sending_facility = v; }),
        lis_setting("--receiving-application",
                    [](Options& o, const QString& v) { o.hl7_settings.receiving_application = v; }),
        lis_setting("--receiving-facility",
                    [](Options& o, const QString& v) { o.hl7_settings.receiving_facility = v; }),
        lis_setting("--hl7-charset", [](Options& o, const QString& v) { o.hl7_charset_text = v; }),
        {QStringLiteral("--operator"), true,
         [](Options& o, const QString& v) {
             // The flag is kept beside the text because an empty operator is still a given one:
             // `--operator ""` without any output file is refused in parse_command, which a test
             // for emptiness would miss.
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
        {QStringLiteral("--sign"), true, [](Options& o, const QString& v) { o.sign_key = v; }},
        {QStringLiteral("--pass-file"), true, [](Options& o, const QString& v) { o.pass_file = v; }},
        {QStringLiteral("--pass-fd"), true,
         [](Options& o, const QString& v) {
             // The rule can only store, so every unusable number becomes -1 and signing_refusal
             // turns that into a message: "3" gives 3, while "abc" and "-2" both give -1. Keeping
             // the optional set matters, since an unset one would read as the option not being
             // there.
             bool ok = false;
             const int fd = v.toInt(&ok);
             o.pass_fd = ok && fd >= 0 ? fd : -1;
         }},
        {QStringLiteral("--tsa"), true, [](Options& o, const QString& v) { o.tsa_url = v; }},
        {QStringLiteral("--tsa-optional"), false, [](Options& o, const QString&) { o.tsa_optional = true; }},
    };
    return table;
}

// A refusal is a result without options; callers test `options` and pass `error` on. run_with
// prints the text followed by the usage and ends with the usage exit code.
ParsedArguments refuse(const QString& why) {
    return ParsedArguments{std::nullopt, why};
}

// An option that would put a passphrase or a PIN on the command line, where every user of the
// machine can read it (ps, the shell's history).
bool names_a_secret(const QString& arg) {
    // The whole name must match, with one or two hyphens, in any letter case and with or without
    // "=value": "--PIN=1234" and "-password" are caught. "--pass-file" and "--pass-fd" are not,
    // because after "pass" the pattern allows only "=" or the end.
    static const QRegularExpression secret(
        QStringLiteral("^--?(pin|pin-value|pass|passin|password|passphrase|passwd|secret)(=.*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return secret.match(arg).hasMatch();
}

// Shared by every place that refuses a secret, so the wording is the same whether it came as an
// option or inside a token URI. It has no placeholder for the argument, which keeps the secret out
// of the error output.
const QString SECRET_ON_COMMAND_LINE =
    QStringLiteral("пароль ключа и PIN токена не передаются в командной строке: их видят все пользователи "
                   "компьютера. Укажите --pass-file ФАЙЛ или --pass-fd N либо введите по запросу");

} // namespace

// Gives other parts of the program the same test and the same words as the parser here, while the
// pattern itself stays private to this file. An empty result means that the argument may be
// processed further.
std::optional<QString> secret_option_refusal(const QString& arg) {
    return names_a_secret(arg) ? std::optional<QString>(SECRET_ON_COMMAND_LINE) : std::nullopt;
}

// Checks how the signing options fit together and returns the first objection, or nothing. It
// needs the finished Options: run in the middle of parsing, it would refuse `--tsa URL --sign KEY`
// merely because --tsa came first.
std::optional<QString> signing_refusal(const Options& options) {
    // Tested before everything else, so that a PIN inside the URI is what the user hears about
    // even when other signing options are wrong as well. The message names the URI attributes and
    // not their values.
    if (sign::token_uri_holds_secret(options.sign_key)) {
        return SECRET_ON_COMMAND_LINE + QStringLiteral(" (уберите pin-value и pin-source из URI)");
    }
    if (!options.sign_key.isEmpty() && !options.wants_protocols()) {
        return QStringLiteral("--sign подписывает протоколы: укажите --summary-pdf или --per-sample-pdf");
    }
    // `options.pass_fd` asks here whether the optional is set, not whether the number is nonzero.
    // Descriptor 0, and the -1 that stands for a bad number, both count as given.
    if (options.sign_key.isEmpty() && (!options.pass_file.isEmpty() || options.pass_fd ||
                                       !options.tsa_url.isEmpty() || options.tsa_optional)) {
        return QStringLiteral("--pass-file, --pass-fd, --tsa и --tsa-optional нужны только вместе с --sign");
    }
    if (!options.pass_file.isEmpty() && options.pass_fd) {
        return QStringLiteral("укажите что-то одно: --pass-file или --pass-fd");
    }
    // Catches the -1 left by the --pass-fd rule. The optional is tested before it is dereferenced,
    // since reading an unset one is undefined.
    if (options.pass_fd && *options.pass_fd < 0) {
        return QStringLiteral("--pass-fd: номер дескриптора — целое число от 0");
    }
    if (options.tsa_optional && options.tsa_url.isEmpty()) {
        return QStringLiteral("--tsa-optional нужен только вместе с --tsa");
    }
    return std::nullopt;
}

namespace {

// A target as the user may write it: its key or its report name, in any letter case.
std::optional<QString> target_key(const QString& text) {
    // Whichever of the two forms was typed, the catalogue's own key is returned, so later code can
    // compare it exactly. The first match in catalogue order wins, and a text that matches neither
    // form gives an empty result.
    for (const QString& key : qc_table_columns_ordered_list) {
        if (key.compare(text, Qt::CaseInsensitive) == 0 ||
            targets_names_for_report(key).compare(text, Qt::CaseInsensitive) == 0) {
            return key;
        }
    }
    return std::nullopt;
}

} // namespace

// Lets another command accept the six LIS settings through the rules analyze uses. False means
// that the argument is not one of them and Options is untouched, so the caller can go on to its
// own options; the caller must already have fetched the value.
bool take_lis_setting(const QString& arg, const QString& value, Options& options) {
    static const QStringList names = {
        QStringLiteral("--identifier-system"),  QStringLiteral("--sending-application"),
        QStringLiteral("--sending-facility"),   QStringLiteral("--receiving-application"),
        QStringLiteral("--receiving-facility"), QStringLiteral("--hl7-charset")};
    // Without this gate every name in the table would be accepted, --sign and --json included.
    // Each name in the list needs a rule of the same spelling in option_table, otherwise the
    // function would return true without having stored anything.
    if (!names.contains(arg)) {
        return false;
    }
    for (const OptionRule& rule : option_table()) {
        if (rule.name == arg) {
            rule.apply(options, value);
        }
    }
    return true;
}

// Writes the field before judging it, so after a refusal Options holds the rejected number, or 0
// when the text was no number. A caller that gets a message has to drop the Options, as
// parse_lis_arguments does.
std::optional<QString> take_lis_timeout(const QString& value, Options& options) {
    bool ok = false;
    options.lis_timeout_s = value.toInt(&ok);
    // Both ends are allowed: "1" and "3600" pass, "0" and "3601" do not. A text that is no number,
    // or a number too large for int, arrives here with `ok` false.
    if (!ok || options.lis_timeout_s < 1 || options.lis_timeout_s > 3600) {
        return QStringLiteral("время ожидания подтверждения — целое число секунд от 1 до 3600: %1")
            .arg(visible_controls(value));
    }
    return std::nullopt;
}

// Takes Options by reference because it completes them as well as checking them: read_lis_settings
// stores the character set. A wrong value is reported before a setting that has no export to go
// to.
std::optional<QString> lis_settings_refusal(Options& options) {
    if (const std::optional<QString> why = read_lis_settings(options)) {
        return why;
    }
    if (options.lis_settings_given && !options.wants_exports()) {
        return QStringLiteral("параметры ЛИС (--identifier-system, --hl7-charset, --sending-..., "
                              "--receiving-...) нужны только вместе с --fhir, --csv или --hl7");
    }
    return std::nullopt;
}

// Validates the LIS settings and turns the character set's name into its enum value. An empty
// identifier system means "none" and passes. The character set is looked up whether or not the
// user gave one, so the initial value of hl7_charset_text must itself be a name that
// hl7_charset_named knows.
std::optional<QString> read_lis_settings(Options& o) {
    if (!o.identifier_system.isEmpty() && !valid_identifier_system(o.identifier_system)) {
        return QStringLiteral("система идентификаторов «%1» — не абсолютный URI (например, "
                              "https://lab.example.ru/specimen)")
            .arg(visible_controls(o.identifier_system));
    }
    const std::optional<Hl7Charset> charset = hl7_charset_named(o.hl7_charset_text);
    if (!charset) {
        return QStringLiteral("кодировка HL7 «%1» неизвестна: utf-8 или windows-1251")
            .arg(visible_controls(o.hl7_charset_text));
    }
    // Stored only after both checks have passed, so a refusal leaves the earlier character set in
    // place.
    o.hl7_settings.charset = *charset;
    return std::nullopt;
}

// Accepts real calendar days only: "2024-02-29" gives a date, while "2023-02-29" gives nothing
// although its form is right.
std::optional<QDate> date_argument(const QString& text) {
    const QDate d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
}

QString version_text() {
    return program_identity() + QLatin1Char('\n');
}

// Printed to stdout for --help and to stderr after every refused command line. The text is written
// by hand and not built from option_table, so an option added to a parser, or a changed exit code,
// has to be entered here too.
QString usage_text() {
    return QStringLiteral(
        "Использование: tamvero-egfr-cli analyze [--json] ФАЙЛ...\n"
        "       tamvero-egfr-cli analyze ФАЙЛ [--summary-pdf ПУТЬ] [--per-sample-pdf ПУТЬ]\n"
        "                        [--fhir ПУТЬ] [--csv ПУТЬ] [--hl7 ПУТЬ] --operator ОПЕРАТОР --date "
        "ГГГГ-ММ-ДД\n"
        "                        [--identifier-system URI] [--hl7-charset utf-8|windows-1251]\n"
        "                        [--sending-application ИМЯ] [--sending-facility ИМЯ]\n"
        "                        [--receiving-application ИМЯ] [--receiving-facility ИМЯ]\n"
        "                        [--sign КЛЮЧ [--pass-file ФАЙЛ | --pass-fd N] [--tsa URL "
        "[--tsa-optional]]]\n"
        "       tamvero-egfr-cli verify-pdf ФАЙЛ...\n"
        "       tamvero-egfr-cli history list [--sample ОБРАЗЕЦ] [--json]\n"
        "       tamvero-egfr-cli history show НОМЕР [--json]\n"
        "       tamvero-egfr-cli history verify [--head SHA256]\n"
        "       tamvero-egfr-cli history init-postgres [--owner РОЛЬ] [--writer РОЛЬ] [--run --history URI]\n"
        "       tamvero-egfr-cli lis send --to УЗЕЛ:ПОРТ [--timeout СЕКУНДЫ] ФАЙЛ.hl7...\n"
        "       tamvero-egfr-cli lis send --pending [--timeout СЕКУНДЫ]\n"
        "       tamvero-egfr-cli lis list [--json]\n"
        "       tamvero-egfr-cli qc-trend [--target МИШЕНЬ] [--from ГГГГ-ММ-ДД] [--to ГГГГ-ММ-ДД]\n"
        "                        [--baseline N] [--lot СЕРИЯ] [--show-from ГГГГ-ММ-ДД]\n"
        "                        [--show-to ГГГГ-ММ-ДД] [--json] [--pdf ПУТЬ]\n"
        "       tamvero-egfr-cli --version\n"
        "       tamvero-egfr-cli analyze --help\n"
        "  analyze           проанализировать каждый файл экспорта по очереди\n"
        "  --json            по одному объекту JSON на файл, по одному на строку\n"
        "  --summary-pdf     записать протокол по всем образцам\n"
        "  --per-sample-pdf  записать протокол по каждому образцу\n"
        "  --fhir            записать результаты для ЛИС: FHIR R4 (JSON)\n"
        "  --csv             записать результаты для ЛИС: CSV\n"
        "  --hl7             записать результаты для ЛИС: сообщение HL7 v2.5.1 ORU^R01\n"
        "  --identifier-system URI  система идентификаторов образцов лаборатории (FHIR, HL7)\n"
        "  --hl7-charset     кодировка сообщения HL7: utf-8 (по умолчанию) или windows-1251\n"
        "  --sending-application, --sending-facility, --receiving-application, --receiving-facility\n"
        "                    отправитель и получатель сообщения HL7 (MSH-3..MSH-6)\n"
        "  --operator, --date  оператор и дата проведения исследования для протоколов и экспорта\n"
        "  --sign КЛЮЧ       подписать протоколы (PAdES): файл PKCS#12 или URI pkcs11:токена;\n"
        "                    пароль или PIN — по запросу на терминале, из --pass-file ФАЙЛ или из\n"
        "                    дескриптора --pass-fd N, никогда в командной строке\n"
        "  --tsa URL         метка времени к подписи от службы RFC 3161 (--tsa-optional: подписать\n"
        "                    без неё, если служба не ответила)\n"
        "  verify-pdf        проверить подпись каждого протокола: 0 — все подписаны целиком и верно\n"
        "  --history ПУТЬ|URI  история анализов: файл SQLite или postgresql://пользователь@узел:порт/база;\n"
        "                    analyze записывает в неё каждый файл и протокол, команды history\n"
        "                    без него читают историю по умолчанию\n"
        "  history list      записанные анализы, новые первыми (--sample: по части имени образца)\n"
        "  history show      один записанный анализ и записанные из него файлы\n"
        "  history verify    пересчитать SHA-256 и повторить анализ каждой записи, проверить цепочку\n"
        "                    записей и защиту базы; --head: голова цепочки, записанная раньше\n"
        "  history init-postgres  SQL, создающий роли владельца и записи и таблицы истории\n"
        "                    в PostgreSQL; --run: выполнить его в базе --history\n"
        "  lis send          отправить в ЛИС по MLLP сообщения HL7, записанные analyze --hl7 в историю:\n"
        "                    каждое ставится в очередь истории до отправки, каждый исход (отправлено,\n"
        "                    подтверждено, повтор, отклонено) записывается в историю; --timeout:\n"
        "                    ожидание подтверждения (30 с); --pending: отправить снова неподтверждённые\n"
        "  lis list          очередь отправки в ЛИС: сообщения и их состояние\n"
        "  --lot СЕРИЯ       analyze: серия набора, записываемая в историю с каждым анализом,\n"
        "                    в протоколы и в экспорт для ЛИС;\n"
        "                    qc-trend: базовая линия по запускам этой серии\n"
        "  qc-trend          тренд контроля качества (PKO) по истории: базовая линия, z и\n"
        "                    нарушения правил Вестгарда (--target: одна мишень; --from, --to:\n"
        "                    базовая линия по запускам этих дней; --baseline: число запусков;\n"
        "                    --show-from, --show-to: показать только запуски этих дней, базовая\n"
        "                    линия и правила — как по всей истории;\n"
        "                    --pdf: записать отчёт с картами Леви-Дженнингса по мишеням)\n"
        "  --                после него все аргументы — имена файлов\n"
        "Код выхода: 0 — анализ каждого файла дошёл до заключения контроля качества (даже если\n"
        "часть мишеней его не прошла) и каждый заказанный протокол записан; 1 — анализ хотя бы\n"
        "одного файла закончился сообщением об ошибке или протокол не записан (history verify:\n"
        "есть расхождения); 2 — неверные аргументы (ничего не анализировалось); 3 — история\n"
        "недоступна.\n");
}

namespace {

// Declared ahead because parse_arguments calls it before its definition below. Both unnamed
// namespace blocks of this file are the same namespace, so this is the same function.
ParsedArguments parse_command(const QStringList& args);

// Takes every `--history VALUE` before "--" out of args, whichever word it stands by: the command
// words and the other options are read without it. The last one counts.
ParsedArguments take_history_option(QStringList& args, QString* history, bool* given) {
    // The list is edited while it is walked, so its size is read again on each pass. The index is
    // signed, which the step back after a removal needs.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // After "--" everything is a file name, so a file that is really called "--history" stays
        // in the list.
        if (arg == QLatin1String("--")) {
            break;
        }
        if (arg == QLatin1String("--history")) {
            if (i + 1 >= args.size()) {
                return refuse(QStringLiteral("у параметра %1 нет значения").arg(arg));
            }
            *history = args[i + 1];
            *given = true;
            // Removing two entries moves the next unread one to position i, and the step back
            // cancels the loop's increment. With `--history a.db analyze` the list becomes
            // `analyze`, i goes to -1 and then to 0, and "analyze" is looked at next. `arg` refers
            // into the list and must not be read after the removal.
            args.remove(i, 2);
            --i;
            continue;
        }
        // The value of another option is a value, even one that reads "--history": the options
        // of every command that take one (analyze's are in its option table).
        static const QStringList valued = {QStringLiteral("--sample"),
                                           QStringLiteral("--target"),
                                           QStringLiteral("--from"),
                                           QStringLiteral("--to"),
                                           QStringLiteral("--show-from"),
                                           QStringLiteral("--show-to"),
                                           QStringLiteral("--baseline"),
                                           QStringLiteral("--pdf"),
                                           QStringLiteral("--timeout"),
                                           QStringLiteral("--head"),
                                           QStringLiteral("--owner"),
                                           QStringLiteral("--writer"),
                                           QStringLiteral("--grant-analyst"),
                                           QStringLiteral("--grant-reviewer"),
                                           QStringLiteral("--release-required"),
                                           QStringLiteral("--self-release"),
                                           QStringLiteral("--westgard-holds"),
                                           QStringLiteral("--acknowledge-notice"),
                                           QStringLiteral("--corrective-action"),
                                           QStringLiteral("--comment"),
                                           QStringLiteral("--reason"),
                                           QStringLiteral("--with")};
        // The command is not known yet, so an option counts as taking a value if any command gives
        // it one. In `history list --sample --history` the last word is therefore kept as the
        // sample to look for. An option with a value added to a command other than analyze has to
        // be entered in the list above.
        bool takes_value = valued.contains(arg);
        for (const OptionRule& s : option_table()) {
            takes_value = takes_value || (s.name == arg && s.takes_value);
        }
        if (takes_value) {
            // Steps over the value unread. When the option is the last word, the index simply runs
            // past the end and the loop stops; the command's own parser then reports the missing
            // value.
            ++i;
        }
    }
    // The empty Options only signal success. The real results went out through the pointers and
    // the shortened list.
    return ParsedArguments{Options{}, {}};
}

} // namespace

// Depends on its arguments alone and changes nothing outside its result, so it can be called
// repeatedly for the same command line; needs_painting parses it once more just to ask a question.
ParsedArguments parse_arguments(const QStringList& given_args) {
    // Whatever the command: refused in words that do not repeat it (an unknown option is named).
    for (const QString& arg : given_args) {
        if (arg == QLatin1String("--")) {
            break;
        }
        // Values are tested like options, because at this point the two cannot be told apart:
        // `--operator --pin` is refused too. Only words after "--" escape the test, since they are
        // file names.
        if (names_a_secret(arg)) {
            return refuse(SECRET_ON_COMMAND_LINE);
        }
    }
    QStringList args = given_args;
    QString history;
    bool history_given = false;
    const ParsedArguments taken = take_history_option(args, &history, &history_given);
    if (!taken.options) {
        return taken;
    }
    ParsedArguments parsed = parse_command(args);
    // Filled in after the command's parser has run, because each parser starts from fresh Options
    // and would otherwise lose the location. The flag is set even for an empty location, so
    // "given" never depends on the text.
    if (parsed.options && history_given) {
        parsed.options->history = history;
        parsed.options->history_given = true;
    }
    if (parsed.options) {
        // A file to read may have any name the system allows; what is written, recorded or
        // printed must be text, or a protocol would land under another name than the one given.
        const Options& o = *parsed.options;
        // The list is kept by hand and covers the fields of all commands together; fields a
        // command does not use just keep their initial value. A new option whose value ends up in
        // a file name, a record or a report has to be added here.
        for (const QString& value : {o.summary_pdf,
                                     o.per_sample_pdf,
                                     o.fhir_json,
                                     o.lis_csv,
                                     o.hl7,
                                     o.identifier_system,
                                     o.hl7_settings.sending_application,
                                     o.hl7_settings.sending_facility,
                                     o.hl7_settings.receiving_application,
                                     o.hl7_settings.receiving_facility,
                                     o.history,
                                     o.operator_name,
                                     o.date,
                                     o.sample,
                                     o.head,
                                     o.owner_role,
                                     o.writer_role,
                                     o.lot,
                                     o.trend_target,
                                     o.trend_pdf,
                                     o.release.reason,
                                     o.release.comment,
                                     o.release.corrective_action}) {
            if (has_undecodable_bytes(value)) {
                return refuse(
                    QStringLiteral("значение «%1» не в кодировке UTF-8").arg(visible_controls(value)));
            }
        }
    }
    // Without a history or an output file the lot would be recorded nowhere. This has to wait
    // until --history has been put back into Options, so parse_command could not check it. For
    // qc-trend the lot chooses the baseline instead, hence the test of the command. A lot of
    // blanks only was trimmed to empty by its rule and counts as not given.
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
    // Also reached when --history and its value were the only words, because both have been
    // removed by now.
    if (args.isEmpty()) {
        return refuse(QStringLiteral("не указана команда"));
    }
    // Applies only when the word stands alone, apart from a --history already taken out. `analyze
    // --help` is handled by the option table instead.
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
    // The parsers get the whole list, with the command's name still at index 0, so their loops
    // start at 1, or at 2 where a subcommand follows.
    if (args[0] == QLatin1String("history")) {
        return parse_history_arguments(args);
    }
    if (args[0] == QLatin1String("verify-pdf")) {
        Options options;
        options.command = Command::VerifyPdf;
        bool only_files = false;
        for (qsizetype i = 1; i < args.size(); ++i) {
            // Only the first "--" is a separator; with only_files set, a second one is taken as a
            // file name, as is any later word that begins with a hyphen.
            if (!only_files && args[i] == QLatin1String("--")) {
                only_files = true;
            } else if (!only_files && args[i].startsWith(QLatin1Char('-'))) {
                return refuse(QStringLiteral("неизвестный параметр: %1").arg(args[i]));
            } else {
                options.files.push_back(args[i]);
            }
        }
        if (options.files.isEmpty()) {
            return refuse(QStringLiteral("не указан ни один файл"));
        }
        return ParsedArguments{options, {}};
    }
    if (args[0] == QLatin1String("qc-trend")) {
        return parse_trend_arguments(args);
    }
    if (args[0] == QLatin1String("lis")) {
        return parse_lis_arguments(args);
    }
    if (args[0] != QLatin1String("analyze")) {
        return refuse(QStringLiteral("неизвестная команда: %1").arg(args[0]));
    }

    // The command is left at its initial value, so this path relies on a fresh Options having
    // Command::Analyze; parse_arguments and run_with both test for it.
    Options options;
    bool only_files = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Files may stand between options, and after "--" every word is a file. An option's value
        // never gets here, because it is consumed together with its option below.
        if (only_files || !arg.startsWith(QLatin1Char('-'))) {
            options.files.push_back(arg);
            continue;
        }
        if (arg == QLatin1String("--")) {
            only_files = true;
            continue;
        }
        // Points into the static table, so it outlives the loop that finds it. Names must match
        // exactly: "--json=1" finds no rule and is refused as unknown.
        const OptionRule* option = nullptr;
        for (const OptionRule& s : option_table()) {
            if (s.name == arg) {
                option = &s;
            }
        }
        // The scan in parse_arguments stops at the first "--", even where that word is an option's
        // value. In `analyze --operator -- --pin=1` the "--" becomes the operator and "--pin=1" is
        // an option again, so it is caught here before the next message could print it.
        if (option == nullptr && names_a_secret(arg)) {
            return refuse(SECRET_ON_COMMAND_LINE);
        }
        if (option == nullptr) {
            return refuse(QStringLiteral("неизвестный параметр: %1").arg(arg));
        }
        QString value;
        if (option->takes_value) {
            if (i + 1 >= args.size()) {
                return refuse(QStringLiteral("у параметра %1 нет значения").arg(arg));
            }
            // The next word is taken whatever it looks like, so a value may begin with a hyphen.
            // Moving the index keeps the loop from reading the same word again as an option or a
            // file.
            value = args[++i];
        }
        option->apply(options, value);
        // Returns at once, so `analyze --help` is not refused for naming no file. An unknown
        // option standing before --help is still refused, since words are handled from left to
        // right.
        if (options.help) {
            return ParsedArguments{options, {}};
        }
    }
    if (options.files.isEmpty()) {
        return refuse(QStringLiteral("не указан ни один файл"));
    }
    // Each output option holds a single path, so the results of a second export file would have no
    // place of their own.
    if (options.wants_files() && options.files.size() != 1) {
        return refuse(QStringLiteral("протоколы и экспорт для ЛИС записываются по одному файлу экспорта"));
    }
    if (!options.wants_files() && (options.operator_given || options.date_given)) {
        return refuse(
            QStringLiteral("--operator и --date нужны только вместе с --summary-pdf, --per-sample-pdf, "
                           "--fhir, --csv или --hl7"));
    }
    // Has to run even when no LIS setting was given, because it also stores the character set for
    // the message. It comes before the signing checks, so its objection is the one shown when both
    // would refuse.
    if (const std::optional<QString> why = lis_settings_refusal(options)) {
        return refuse(*why);
    }
    if (const std::optional<QString> why = signing_refusal(options)) {
        return refuse(*why);
    }
    // The save commands' own checks of the two fields, in the order the protocols are written.
    // The LIS exports hold every sample and check as the summary protocol does.
    for (const auto& [path, kind] :
         {std::pair{options.summary_pdf, ReportKind::Summary},
          std::pair{options.per_sample_pdf, ReportKind::PerSample},
          std::pair{options.fhir_json, ReportKind::Summary}, std::pair{options.lis_csv, ReportKind::Summary},
          std::pair{options.hl7, ReportKind::Summary}}) {
        // An empty path means that this output was not asked for, and its kind of check is
        // skipped. With only --per-sample-pdf given, the per-sample rules are the only ones
        // applied.
        if (path.isEmpty()) {
            continue;
        }
        // Operator and date are passed as typed, empty when not given, so a missing one is judged
        // by the same rules as a wrong one. The first objection ends the parsing.
        if (const auto refusal = check_operator_and_date(options.operator_name, options.date, kind)) {
            return refuse(*refusal);
        }
    }
    return ParsedArguments{options, {}};
}

} // namespace

// True only when the command line is accepted and asks for a PDF, either a protocol or the trend
// report. Refused arguments give false, so the refusal can be printed without anything for
// painting being set up.
bool needs_painting(const QStringList& args) {
    const ParsedArguments parsed = parse_arguments(args);
    return parsed.options && !parsed.options->help &&
           (parsed.options->wants_protocols() || !parsed.options->trend_pdf.isEmpty());
}

// Accepts whole numbers from 1 up. "0", "-5", "12a" and a number too large for 64 bits all give an
// empty result.
std::optional<qint64> history_record_id(const QString& text) {
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    return ok && id > 0 ? std::optional<qint64>(id) : std::nullopt;
}

QString bad_record_id(const QString& text) {
    return QStringLiteral("номер записи истории должен быть целым положительным: %1").arg(text);
}

// Stores the number only when it is valid; after a refusal history_id is unchanged.
std::optional<QString> take_record_id(const QString& arg, Options& options) {
    const std::optional<qint64> id = history_record_id(arg);
    if (!id) {
        return bad_record_id(arg);
    }
    options.history_id = *id;
    return std::nullopt;
}

ParsedArguments parse_history_arguments(const QStringList& args) {
    if (args.size() < 2) {
        return refuse(QStringLiteral("не указана команда истории (list, show или verify)"));
    }
    // One first character and up to 62 more, 63 in all, which is the length PostgreSQL keeps of an
    // identifier in its default build. A digit may not come first: "lab_1" passes, "1lab" does
    // not. Capitals are refused, as PostgreSQL folds unquoted names to lower case.
    static const QRegularExpression role_name(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$"));
    Options options;
    const QString& sub = args[1];
    static const QStringList release_words = {QStringLiteral("policy"), QStringLiteral("pending"),
                                              QStringLiteral("release"), QStringLiteral("withdraw"),
                                              QStringLiteral("correct")};
    // These words have a parser of their own, which gets the complete list. They must be
    // recognised before the chain below, whose last branch refuses every word it does not know.
    if (release_words.contains(sub)) {
        return parse_release_arguments(args);
    }
    if (sub == QLatin1String("list")) {
        options.command = Command::HistoryList;
    } else if (sub == QLatin1String("show")) {
        options.command = Command::HistoryShow;
    } else if (sub == QLatin1String("verify")) {
        options.command = Command::HistoryVerify;
    } else if (sub == QLatin1String("init-postgres")) {
        options.command = Command::HistoryInitPostgres;
    } else {
        return refuse(QStringLiteral("неизвестная команда истории: %1").arg(sub));
    }
    bool id_given = false;
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Captures the loop index by reference, so fetching a value also moves the loop past it.
        // When no word is left it returns false and leaves the target unchanged.
        auto value = [&](QString* into) {
            if (i + 1 >= args.size()) {
                return false;
            }
            *into = args[++i];
            return true;
        };
        if (arg == QLatin1String("--history")) {
            if (!value(&options.history)) {
                return refuse(QStringLiteral("у параметра %1 нет значения").arg(arg));
            }
            options.history_given = true;
        } else if (arg == QLatin1String("--head") && options.command == Command::HistoryVerify) {
            if (!value(&options.head)) {
                return refuse(QStringLiteral("у параметра %1 нет значения").arg(arg));
            }
            // The parsed result is used only to judge the form; Options keeps the text as the user
            // typed it.
            if (!parse_chain_head(options.head)) {
                return refuse(
                    QStringLiteral("голова цепочки — 64 шестнадцатеричные цифры SHA-256 или номер "
                                   "звена и не меньше %1 первых цифр, как в протоколе (12:1a2b…): %2")
                        .arg(SHORT_HEAD_DIGITS)
                        .arg(options.head));
            }
        } else if ((arg == QLatin1String("--owner") || arg == QLatin1String("--writer")) &&
                   options.command == Command::HistoryInitPostgres) {
            // A pointer to the chosen field lets both options share the value and name checks. The
            // name is stored before it is judged, which does no harm because a refusal drops these
            // Options.
            QString* role = arg == QLatin1String("--owner") ? &options.owner_role : &options.writer_role;
            if (!value(role)) {
                return refuse(QStringLiteral("у параметра %1 нет значения").arg(arg));
            }
            if (!role_name.match(*role).hasMatch()) {
                return refuse(
                    QStringLiteral("имя роли — строчные латинские буквы, цифры и _: %1").arg(*role));
            }
        } else if (arg == QLatin1String("--run") && options.command == Command::HistoryInitPostgres) {
            // Only noted here: whether --history names a database for it is checked in
            // parse_arguments, which has already taken that option out of the list.
            options.run_setup = true;
        } else if ((arg == QLatin1String("--grant-analyst") || arg == QLatin1String("--grant-reviewer")) &&
                   options.command == Command::HistoryInitPostgres) {
            // Read into a local first and appended only after the name has passed. Both options
            // may be repeated, and each use adds one role to its list; a role named twice is kept
            // twice.
            QString role;
            if (!value(&role)) {
                return refuse(QStringLiteral("у параметра %1 нет значения").arg(arg));
            }
            if (!role_name.match(role).hasMatch()) {
                return refuse(QStringLiteral("имя роли — строчные латинские буквы, цифры и _: %1").arg(role));
            }
            (arg == QLatin1String("--grant-analyst") ? options.release.grant_analysts
                                                     : options.release.grant_reviewers)
                .push_back(role);
        } else if (arg == QLatin1String("--json") && options.command != Command::HistoryVerify &&
                   options.command != Command::HistoryInitPostgres) {
            options.json = true;
        } else if (arg == QLatin1String("--sample") && options.command == Command::HistoryList) {
            if (!value(&options.sample)) {
                return refuse(QStringLiteral("у параметра %1 нет значения").arg(arg));
            }
        } else if (options.command == Command::HistoryShow && !id_given &&
                   !arg.startsWith(QLatin1String("--"))) {
            // Only a leading "--" marks an option in this branch, so `history show -5` arrives
            // here and is refused as a bad record number, not as an unknown option.
            if (const std::optional<QString> why = take_record_id(arg, options)) {
                return refuse(*why);
            }
            id_given = true;
        } else {
            // Also the end for an option that belongs to another subcommand, since most branches
            // test the command too: `history list --head ...` is unknown here. A second number is
            // refused the same way, because in `history show 12 13` id_given is already set when
            // "13" is read.
            return refuse(QStringLiteral("неизвестный параметр: %1").arg(arg));
        }
    }
    if (options.command == Command::HistoryShow && !id_given) {
        return refuse(QStringLiteral("не указан номер записи истории"));
    }
    // Compared after the loop, when both names are final. If only one role was given, it is
    // compared with the initial name of the other.
    if (options.command == Command::HistoryInitPostgres && options.owner_role == options.writer_role) {
        return refuse(QStringLiteral("роли владельца и записи должны быть разными"));
    }
    return ParsedArguments{options, {}};
}

ParsedArguments parse_lis_arguments(const QStringList& args) {
    // The size is tested first, so args[1] is read only when it exists. The message below makes
    // the same distinction between a missing word and an unknown one.
    if (args.size() < 2 || (args[1] != QLatin1String("send") && args[1] != QLatin1String("list"))) {
        return refuse(args.size() < 2 ? QStringLiteral("не указана команда ЛИС (send или list)")
                                      : QStringLiteral("неизвестная команда ЛИС: %1").arg(args[1]));
    }
    Options options;
    options.command = args[1] == QLatin1String("send") ? Command::LisSend : Command::LisList;
    const bool send = options.command == Command::LisSend;
    bool only_files = false;
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Only `lis send` takes files. For `lis list` a plain word falls through to the chain
        // below and is refused as an unknown parameter.
        if (send && (only_files || !arg.startsWith(QLatin1Char('-')))) {
            options.files.push_back(arg);
            continue;
        }
        // The order of the chain matters: flags are settled first, then unknown names, then a
        // missing value, and only after that is the next word consumed. Since takes_value admits
        // just three names, the last branch can only be --timeout; a further option with a value
        // needs its own branch before it.
        const bool takes_value =
            arg == QLatin1String("--history") ||
            (send && (arg == QLatin1String("--to") || arg == QLatin1String("--timeout")));
        if (send && arg == QLatin1String("--")) {
            only_files = true;
        } else if (send && arg == QLatin1String("--pending")) {
            options.lis_pending = true;
        } else if (!send && arg == QLatin1String("--json")) {
            options.json = true;
        } else if (!takes_value) {
            return refuse(QStringLiteral("неизвестный параметр: %1").arg(arg));
        } else if (i + 1 >= args.size()) {
            return refuse(QStringLiteral("у параметра %1 нет значения").arg(arg));
        } else if (const QString v = args[++i]; arg == QLatin1String("--history")) {
            options.history = v;
            options.history_given = true;
        } else if (arg == QLatin1String("--to")) {
            // Used only to judge the form; the address is kept as text.
            if (!mllp_peer(v)) {
                return refuse(QStringLiteral("адрес ЛИС — УЗЕЛ:ПОРТ (например, lis.lab.local:2575): %1")
                                  .arg(visible_controls(v)));
            }
            options.lis_to = v;
        } else if (const std::optional<QString> why = take_lis_timeout(v, options)) {
            return refuse(*why);
        }
    }
    // Exactly one of the two must be present. The sides are equal when --pending comes with files
    // (true and true) or when neither is given (false and false), and both cases are refused, each
    // with its own message.
    if (send && options.lis_pending == !options.files.isEmpty()) {
        return refuse(
            options.lis_pending
                ? QStringLiteral("--pending отправляет неотправленные сообщения из истории: без файлов")
                : QStringLiteral("укажите файлы сообщений HL7 (--hl7) и --to УЗЕЛ:ПОРТ, или --pending"));
    }
    if (send && !options.files.isEmpty() && options.lis_to.isEmpty()) {
        return refuse(QStringLiteral("не указано, куда отправлять: --to УЗЕЛ:ПОРТ"));
    }
    if (send && options.lis_pending && !options.lis_to.isEmpty()) {
        return refuse(QStringLiteral("--pending отправляет каждое сообщение туда, куда оно было отправлено "
                                     "впервые: без --to"));
    }
    return ParsedArguments{options, {}};
}

// Takes options only: a plain word is refused as unknown. Dates are judged one by one as they are
// read, and the order of each pair is judged after the loop, because --to may stand before --from.
ParsedArguments parse_trend_arguments(const QStringList& args) {
    Options options;
    options.command = Command::QcTrend;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        QString v;
        // Works on `v` and the loop index by reference: it fills `v` and moves the loop past the
        // value, or returns false at the end of the list.
        auto value = [&]() {
            if (i + 1 >= args.size()) {
                return false;
            }
            v = args[++i];
            return true;
        };
        // The names here and the branches below must agree. The final else takes whatever is left
        // as --lot, so a name added only here would have its value stored as a kit lot.
        const bool takes_value = arg == QLatin1String("--history") || arg == QLatin1String("--target") ||
                                 arg == QLatin1String("--from") || arg == QLatin1String("--to") ||
                                 arg == QLatin1String("--show-from") || arg == QLatin1String("--show-to") ||
                                 arg == QLatin1String("--baseline") || arg == QLatin1String("--lot") ||
                                 arg == QLatin1String("--pdf");
        if (arg == QLatin1String("--json")) {
            options.json = true;
            continue;
        }
        if (!takes_value) {
            return refuse(QStringLiteral("неизвестный параметр: %1").arg(arg));
        }
        if (!value()) {
            return refuse(QStringLiteral("у параметра %1 нет значения").arg(arg));
        }
        if (arg == QLatin1String("--history")) {
            options.history = v;
            options.history_given = true;
        } else if (arg == QLatin1String("--target")) {
            // Options get the catalogue's key and not the typed text, so a report name in any
            // letter case selects the same target. Blanks around the name are ignored.
            const std::optional<QString> key = target_key(v.trimmed());
            if (!key) {
                return refuse(QStringLiteral("неизвестная мишень: %1 (мишени: %2)")
                                  .arg(v, qc_table_columns_ordered_list.join(QStringLiteral(", "))));
            }
            options.trend_target = *key;
        } else if (arg == QLatin1String("--from") || arg == QLatin1String("--to")) {
            // The text is stored only if it is a real day, which is what allows the comparisons
            // after the loop to dereference date_argument without testing it again.
            if (!date_argument(v)) {
                return refuse(QStringLiteral("дата %1 должна быть в виде ГГГГ-ММ-ДД: %2").arg(arg, v));
            }
            (arg == QLatin1String("--from") ? options.from : options.to) = v;
        } else if (arg == QLatin1String("--show-from") || arg == QLatin1String("--show-to")) {
            if (!date_argument(v)) {
                return refuse(QStringLiteral("дата %1 должна быть в виде ГГГГ-ММ-ДД: %2").arg(arg, v));
            }
            (arg == QLatin1String("--show-from") ? options.show_from : options.show_to) = v;
        } else if (arg == QLatin1String("--baseline")) {
            bool ok = false;
            const int n = v.toInt(&ok);
            // At least two runs, since a single value has no spread to measure others against.
            // "1", "2.5" and a number too large for int are all refused.
            if (!ok || n < 2) {
                return refuse(
                    QStringLiteral("число запусков базовой линии должно быть целым не меньше 2: %1").arg(v));
            }
            options.baseline_runs = n;
        } else if (arg == QLatin1String("--pdf")) {
            // An empty path has to be refused here, because further on an empty trend_pdf means
            // that no report was asked for, as in needs_painting.
            if (v.isEmpty()) {
                return refuse(QStringLiteral("не указано имя файла отчёта (--pdf)"));
            }
            options.trend_pdf = v;
        } else {
            // The one name left is --lot. It is trimmed before the test, so a lot of blanks is
            // refused instead of passing later as "no lot given".
            options.lot = v.trimmed();
            if (options.lot.isEmpty()) {
                return refuse(QStringLiteral("серия набора (--lot) не может быть пустой"));
            }
        }
    }
    // Compared only when both ends are given; a period with one end stays open. Equal days are
    // allowed and make a period of one day, while 2024-03-02 to 2024-03-01 is refused.
    if (!options.from.isEmpty() && !options.to.isEmpty() &&
        *date_argument(options.to) < *date_argument(options.from)) {
        return refuse(QStringLiteral("--to (%1) раньше --from (%2)").arg(options.to, options.from));
    }
    // The same rule for the period shown. It is judged apart from the baseline's period, so the
    // two may overlap or lie apart.
    if (!options.show_from.isEmpty() && !options.show_to.isEmpty() &&
        *date_argument(options.show_to) < *date_argument(options.show_from)) {
        return refuse(
            QStringLiteral("--show-to (%1) раньше --show-from (%2)").arg(options.show_to, options.show_from));
    }
    return ParsedArguments{options, {}};
}

} // namespace tamvero::cli
