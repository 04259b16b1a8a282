// The arguments of the review and release commands (history policy, pending, release, withdraw,
// correct), read by the program that analyses alone and run by the full one.
#include "cli/cli.h"

namespace tamvero::cli {

namespace {

// A result without options is how the parser says no; the reason goes with it for the user.
ParsedArguments refuse(const QString& why) {
    return ParsedArguments{std::nullopt, why};
}

// Accepts the exact lower-case words only. Anything else, "Yes" or "1" included, gives no value,
// which the caller turns into a refusal rather than into "no".
std::optional<bool> yes_no(const QString& text) {
    if (text == QLatin1String("yes") || text == QLatin1String("да")) {
        return true;
    }
    if (text == QLatin1String("no") || text == QLatin1String("нет")) {
        return false;
    }
    return std::nullopt;
}

} // namespace

bool is_release_command(Command command) {
    return command == Command::HistoryPolicy || command == Command::HistoryPending ||
           command == Command::HistoryRelease || command == Command::HistoryWithdraw ||
           command == Command::HistoryCorrect;
}

// Reads the arguments once from left to right, then checks what can be judged only when they are
// all known. args[1] is read without a test, so the caller must pass at least two arguments.
ParsedArguments parse_release_arguments(const QStringList& args) {
    Options options;
    const QString& sub = args[1];
    // A word that matches none of the four becomes HistoryCorrect, so the caller must have checked
    // the subcommand before.
    options.command = sub == QLatin1String("policy")     ? Command::HistoryPolicy
                      : sub == QLatin1String("pending")  ? Command::HistoryPending
                      : sub == QLatin1String("release")  ? Command::HistoryRelease
                      : sub == QLatin1String("withdraw") ? Command::HistoryWithdraw
                                                         : Command::HistoryCorrect;
    // True for the commands that act on a single record. These need a record number and may take
    // the output, signing and LIS options; policy and pending may not.
    const bool on_one = options.command == Command::HistoryRelease ||
                        options.command == Command::HistoryWithdraw ||
                        options.command == Command::HistoryCorrect;
    bool id_given = false;
    ReleaseOptions& r = options.release;
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString& arg = args[i];
        QString v;
        // Moves i on to the next argument and puts it in v, whatever it looks like: after
        // --reason, even a text starting with "--" is the reason. False at the end of the line,
        // with i and v unchanged.
        auto value = [&] {
            if (i + 1 >= args.size()) {
                return false;
            }
            v = args[++i];
            return true;
        };
        auto needs = [&](Command c) { return options.command == c; };
        // Comes before a value is taken, so a refused option ends the parsing whatever follows it.
        if (const std::optional<QString> secret = secret_option_refusal(arg)) {
            return refuse(*secret);
        }
        // This switch has no value, so it must be handled before the general step below, which
        // would swallow the next argument, perhaps the record number.
        if (on_one && arg == QLatin1String("--tsa-optional")) {
            options.tsa_optional = true;
            continue;
        }
        // The value is taken here once for the branches that follow, before the option's name is
        // known to be valid. An unknown option at the end of the line is therefore refused for its
        // missing value.
        if (arg.startsWith(QLatin1String("--")) && arg != QLatin1String("--json") && !value()) {
            return refuse(QStringLiteral("у параметра %1 нет значения").arg(arg));
        }
        if (arg == QLatin1String("--history")) {
            options.history = v;
            options.history_given = true;
        } else if (needs(Command::HistoryPolicy) &&
                   (arg == QLatin1String("--release-required") || arg == QLatin1String("--self-release") ||
                    arg == QLatin1String("--westgard-holds"))) {
            // The optional itself is assigned to the chosen setting, so a setting not named on the
            // command line is left untouched.
            const std::optional<bool> b = yes_no(v);
            if (!b) {
                return refuse(QStringLiteral("значение %1 — yes или no: %2").arg(arg, v));
            }
            (arg == QLatin1String("--release-required") ? r.release_required
             : arg == QLatin1String("--self-release")   ? r.self_release_allowed
                                                        : r.westgard_holds_release) = b;
        } else if (needs(Command::HistoryRelease) && arg == QLatin1String("--acknowledge-notice")) {
            bool ok = false;
            // Zero, a negative number and text such as "2x" are refused. The option may be
            // repeated: 1 and then 3 gives the list 1, 3.
            const int number = v.toInt(&ok);
            if (!ok || number <= 0) {
                return refuse(QStringLiteral("номер замечания должен быть целым положительным: %1").arg(v));
            }
            r.acknowledged_notices.push_back(number);
        } else if (needs(Command::HistoryRelease) && arg == QLatin1String("--corrective-action")) {
            r.corrective_action = v;
        } else if (needs(Command::HistoryRelease) && arg == QLatin1String("--comment")) {
            r.comment = v;
        } else if ((needs(Command::HistoryWithdraw) || needs(Command::HistoryCorrect)) &&
                   arg == QLatin1String("--reason")) {
            r.reason = v;
        } else if (needs(Command::HistoryCorrect) && arg == QLatin1String("--with")) {
            // Parsed with the helper for record numbers, so a bad one gets that helper's own
            // message.
            const std::optional<qint64> id = history_record_id(v);
            if (!id) {
                return refuse(bad_record_id(v));
            }
            r.replacement_id = *id;
        } else if (on_one && (arg == QLatin1String("--summary-pdf") ||
                              arg == QLatin1String("--per-sample-pdf") || arg == QLatin1String("--fhir") ||
                              arg == QLatin1String("--csv") || arg == QLatin1String("--hl7"))) {
            (arg == QLatin1String("--summary-pdf")      ? options.summary_pdf
             : arg == QLatin1String("--per-sample-pdf") ? options.per_sample_pdf
             : arg == QLatin1String("--fhir")           ? options.fhir_json
             : arg == QLatin1String("--csv")            ? options.lis_csv
                                                        : options.hl7) = v;
        } else if (on_one && take_lis_setting(arg, v, options)) {
            // take_lis_setting has recognised the option and taken v, so nothing is left to do for
            // this argument.
            continue;
        } else if (on_one && arg == QLatin1String("--timeout")) {
            if (const std::optional<QString> why = take_lis_timeout(v, options)) {
                return refuse(*why);
            }
        } else if (on_one && arg == QLatin1String("--sign")) {
            options.sign_key = v;
        } else if (on_one && arg == QLatin1String("--pass-file")) {
            options.pass_file = v;
        } else if (on_one && arg == QLatin1String("--pass-fd")) {
            bool ok = false;
            const int fd = v.toInt(&ok);
            // Text that is not a number and negative numbers both become -1; this branch does not
            // refuse them itself.
            options.pass_fd = ok && fd >= 0 ? fd : -1;
        } else if (on_one && arg == QLatin1String("--tsa")) {
            options.tsa_url = v;
        } else if (on_one && arg == QLatin1String("--operator")) {
            options.operator_name = v;
            // Kept apart from the text so that an operator given as an empty string differs from
            // none given. The date below works the same way.
            options.operator_given = true;
        } else if (on_one && arg == QLatin1String("--date")) {
            options.date = v;
            options.date_given = true;
        } else if (on_one && !id_given && !arg.startsWith(QLatin1String("--"))) {
            // The first argument without "--" is the record number. Once id_given is set a second
            // one no longer fits here, so "release 12 13" is refused at 13.
            if (const std::optional<QString> why = take_record_id(arg, options)) {
                return refuse(*why);
            }
            id_given = true;
        } else {
            return refuse(QStringLiteral("неизвестный параметр: %1").arg(arg));
        }
    }
    // Checked after the loop because the number may stand before, between or after the options.
    if (on_one && !id_given) {
        return refuse(QStringLiteral("не указан номер записи истории"));
    }
    // A reason of spaces alone counts as missing, since a withdrawal or correction must say why.
    if ((options.command == Command::HistoryWithdraw || options.command == Command::HistoryCorrect) &&
        r.reason.trimmed().isEmpty()) {
        return refuse(options.command == Command::HistoryWithdraw
                          ? QStringLiteral("укажите причину отзыва: --reason ТЕКСТ")
                          : QStringLiteral("укажите причину исправления: --reason ТЕКСТ"));
    }
    // Zero counts as "not given" here; a correction has to name the analysis that replaces the
    // results.
    if (options.command == Command::HistoryCorrect && r.replacement_id == 0) {
        return refuse(QStringLiteral("укажите анализ, которым исправляются результаты: --with НОМЕР"));
    }
    // Runs over the complete options, as signing settings can come in any order. The LIS settings
    // are checked after it, so when both are wrong the signing message is the one shown.
    if (const std::optional<QString> why = signing_refusal(options)) {
        return refuse(*why);
    }
    if (const std::optional<QString> why = lis_settings_refusal(options)) {
        return refuse(*why);
    }
    // Filled options with an empty reason mean success, the opposite of what refuse returns.
    return ParsedArguments{options, {}};
}

} // namespace tamvero::cli
