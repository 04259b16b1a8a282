// The review and release commands: the lab's policy, the analyses awaiting release, a release
// with its acknowledgements, a withdrawal and a correction, each with a reason.
#include "cli/cli.h"

#include "core/file_name.h"
#include "core/sha256.h"
#include "history/history.h"
#include "history/outbox.h"
#include "lis/mllp.h"
#include "sign/key.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace tamvero::cli {

namespace {

QString yes_no_text(bool value) {
    return value ? QStringLiteral("да") : QStringLiteral("нет");
}

// The password of a fresh login, typed at the terminal without echo (stdin when there is no
// terminal, one line). Empty: libpq's own means (PGPASSFILE, ~/.pgpass) are used.
QString read_password(const QString& prompt) {
    FILE* tty = std::fopen("/dev/tty", "r+");
    std::string line;
    if (tty != nullptr) {
        std::fputs(prompt.toLocal8Bit().constData(), tty);
        std::fflush(tty);
        termios saved{};
        const bool echo_off = ::tcgetattr(::fileno(tty), &saved) == 0;
        if (echo_off) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(::fileno(tty), TCSAFLUSH, &quiet);
        }
        int c = 0;
        while ((c = std::fgetc(tty)) != EOF && c != '\n') {
            line.push_back(static_cast<char>(c));
        }
        if (echo_off) {
            ::tcsetattr(::fileno(tty), TCSAFLUSH, &saved);
        }
        std::fputs("\n", tty);
        std::fclose(tty);
    } else {
        std::getline(std::cin, line);
    }
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

QString policy_text(const history::Policy& p) {
    QString out;
    out += QStringLiteral("Выпуск результатов вторым сотрудником обязателен: %1\n")
               .arg(yes_no_text(p.release_required));
    out += QStringLiteral("Автор анализа может выпустить его сам: %1\n")
               .arg(yes_no_text(p.self_release_allowed));
    out += QStringLiteral("Нарушение правил Вестгарда задерживает выпуск: %1\n")
               .arg(yes_no_text(p.westgard_holds_release));
    out += p.id == 0 ? QStringLiteral("Политика не задана: действуют значения по умолчанию\n")
                     : QStringLiteral("Задана (UTC %1): %2\n")
                           .arg(history::moment_text(p.moment), visible_controls(p.author));
    return out;
}

// The protocols and exports the options ask for, written from the stored analysis after its new
// state was recorded: its operator and test date those of its latest recorded file unless given.
bool write_from_history(Options options, history::History& db, qint64 id, QByteArray& err,
                        const sign::Key* signer) {
    const auto record = db.analysis(id);
    const auto files = db.written_files(id);
    if (!record || !files) {
        err += QStringLiteral("tamvero-egfr-cli: история не читается: %1\n").arg(db.error()).toUtf8();
        return false;
    }
    const std::optional<history::Rerun> rerun = history::rerun_record(*record);
    if (!rerun || !rerun->differences.isEmpty()) {
        err +=
            QStringLiteral("tamvero-egfr-cli: анализ № %1 не повторяется по записанным данным (%2): файлы не "
                           "записаны; проверьте историю (history verify)\n")
                .arg(id)
                .arg(rerun ? rerun->differences.join(QStringLiteral(", ")) : QStringLiteral("данных нет"))
                .toUtf8();
        return false;
    }
    if (!files->empty()) {
        const history::WrittenFile& last = files->back();
        if (!options.operator_given) {
            options.operator_name = last.operator_name;
        }
        if (!options.date_given) {
            options.date = last.test_date;
        }
    }
    if (options.operator_name.trimmed().isEmpty() || options.date.trimmed().isEmpty()) {
        err += QStringLiteral("tamvero-egfr-cli: по анализу № %1 не записано ни одного протокола: укажите "
                              "--operator и --date\n")
                   .arg(id)
                   .toUtf8();
        return false;
    }
    options.lot = history::lot_of(*record);
    FileOutcome outcome{record->path, rerun->outcome, &db, id, record->moment};
    return write_files(options, outcome, err, signer);
}

// The destinations the outbox holds messages of these analyses for, in ascending order.
std::optional<QStringList> lis_destinations(history::History& db, const std::vector<qint64>& analyses,
                                            QByteArray& err) {
    const auto messages = db.outbox_messages(false);
    if (!messages) {
        err += QStringLiteral("tamvero-egfr-cli: история не читается: %1\n").arg(db.error()).toUtf8();
        return std::nullopt;
    }
    QStringList destinations;
    for (const history::OutboxMessage& m : *messages) {
        if (std::find(analyses.begin(), analyses.end(), m.analysis_id) != analyses.end() &&
            !destinations.contains(m.destination)) {
            destinations.push_back(m.destination);
        }
    }
    std::sort(destinations.begin(), destinations.end());
    return destinations;
}

// The LIS that was sent messages of the analysis (for a correction, of the replaced one or its
// replacement) is told of the new state: the HL7 message the command wrote is queued for each of
// their destinations and sent at once, as `lis send` sends. Without such a message it is told it
// was not. The exit code.
int tell_lis(const Options& options, history::History& db, qint64 id, const std::vector<qint64>& analyses,
             const QString& change, bool written, QByteArray& out, QByteArray& err) {
    const std::optional<QStringList> destinations = lis_destinations(db, analyses, err);
    if (!destinations) {
        return EXIT_HISTORY_FAILED;
    }
    if (destinations->isEmpty()) {
        return written ? EXIT_ALL_PASSED : EXIT_ANALYSIS_FAILED;
    }
    const QString where = visible_controls(destinations->join(QStringLiteral(", ")));
    if (options.hl7.isEmpty() || !written) {
        err += QStringLiteral("tamvero-egfr-cli: в ЛИС (%1) отправлялись результаты анализа № %2, и ЛИС "
                              "хранит их; об этом %3 ЛИС не извещена. Сообщение нового состояния "
                              "записывается и отправляется в ЛИС той же командой с --hl7 ФАЙЛ\n")
                   .arg(where, QString::number(id), change)
                   .toUtf8();
        return written ? EXIT_ALL_PASSED : EXIT_ANALYSIS_FAILED;
    }
    QFile file(options.hl7);
    const QByteArray message = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    const auto recorded = db.written_message_file(sha256_hex(message));
    const QString control_id = hl7_control_id(message);
    if (!recorded || control_id.isEmpty()) {
        err += QStringLiteral("tamvero-egfr-cli: сообщение %1 не найдено в истории (%2): ЛИС (%3) не "
                              "извещена об этом %4\n")
                   .arg(visible_controls(options.hl7), db.error(), where, change)
                   .toUtf8();
        return EXIT_HISTORY_FAILED;
    }
    std::vector<history::OutboxMessage> to_send;
    for (const QString& destination : *destinations) {
        bool queued = false;
        const auto message_id =
            db.queue_message(recorded->second, recorded->first, control_id, destination, message, &queued);
        if (!message_id) {
            err += QStringLiteral("tamvero-egfr-cli: сообщение %1 для %2 не поставлено в очередь: %3\n")
                       .arg(control_id, visible_controls(destination), db.error())
                       .toUtf8();
            return EXIT_HISTORY_FAILED;
        }
        history::OutboxMessage m;
        m.id = *message_id;
        m.analysis_id = recorded->second;
        m.written_file_id = recorded->first;
        m.control_id = control_id;
        m.destination = destination;
        m.message = message;
        to_send.push_back(m);
    }
    return send_messages(db, to_send, options.lis_timeout_s, out, err) ? EXIT_ALL_PASSED
                                                                       : EXIT_ANALYSIS_FAILED;
}

// The state the command asks for when the analysis is in it already (for a correction, by the same
// replacement): its record. Given --hl7, such a command records nothing again and writes the files
// of that state, so that the LIS can be told of it after a command that did not tell it.
std::optional<history::StateRecord> recorded_before(const Options& options, history::History& db, qint64 id,
                                                    history::State wanted) {
    if (options.hl7.isEmpty()) {
        return std::nullopt;
    }
    const auto status = db.release_status(id);
    if (!status || status->state != wanted) {
        return std::nullopt;
    }
    const std::optional<history::StateRecord>& state =
        wanted == history::State::Released ? status->release : status->ending;
    if (!state ||
        (wanted == history::State::Corrected && state->replaced_by != options.release.replacement_id)) {
        return std::nullopt;
    }
    return state;
}

QString already_text(qint64 id, const history::StateRecord& state) {
    return QStringLiteral(
               "Результаты анализа № %1 уже %2 (состояние № %3): записываются файлы этого состояния\n")
        .arg(id)
        .arg(history::state_text(state.state))
        .arg(state.id);
}

} // namespace

int run_release_command(const Options& options, QByteArray& out, QByteArray& err) {
    auto failed = [&err](const QString& text, int code = EXIT_HISTORY_FAILED) {
        err += QStringLiteral("tamvero-egfr-cli: %1\n").arg(text).toUtf8();
        return code;
    };
    const QString where = options.history_given ? options.history : history::default_sqlite_path();
    const history::ParsedLocation parsed = history::parse_location(where);
    if (!parsed.location) {
        return failed(parsed.error, EXIT_USAGE);
    }
    history::Location location = *parsed.location;
    const bool reading = options.command == Command::HistoryPending ||
                         (options.command == Command::HistoryPolicy && !options.release.release_required &&
                          !options.release.self_release_allowed && !options.release.westgard_holds_release);
    // A release, a withdrawal and a correction are made by a fresh login on a lab's server: the
    // reviewer's password is asked again, never taken from the command line or the address.
    if (!reading && location.kind == history::Location::Kind::Postgres &&
        options.command != Command::HistoryPolicy) {
        location.password =
            read_password(QStringLiteral("Пароль роли %1 (%2): ")
                              .arg(location.user.isEmpty() ? QStringLiteral("по умолчанию") : location.user,
                                   location.display));
    }
    // The key that signs the protocols of a release, a withdrawal or a correction is opened first:
    // its passphrase or PIN is the signer's second factor, and a key that cannot sign now leaves
    // the state unrecorded.
    std::unique_ptr<sign::Key> signer;
    if (!options.sign_key.isEmpty()) {
        signer = open_signing_key(options, err);
        if (!signer) {
            return EXIT_ANALYSIS_FAILED;
        }
    }
    QString why;
    const std::unique_ptr<history::History> db =
        history::History::open(location, &why, reading ? history::Access::Read : history::Access::Write);
    if (!db) {
        return failed(why);
    }
    for (const QString& notice : db->notices()) {
        err += QStringLiteral("tamvero-egfr-cli: %1\n").arg(notice).toUtf8();
    }
    const qint64 id = options.history_id;
    const history::ReleaseRequest request{id, options.release.acknowledged_notices,
                                          options.release.corrective_action, options.release.comment};
    switch (options.command) {
    case Command::HistoryPolicy: {
        auto policy = db->policy();
        if (!policy) {
            return failed(QStringLiteral("история не читается: %1").arg(db->error()));
        }
        if (!reading) {
            policy->release_required = options.release.release_required.value_or(policy->release_required);
            policy->self_release_allowed =
                options.release.self_release_allowed.value_or(policy->self_release_allowed);
            policy->westgard_holds_release =
                options.release.westgard_holds_release.value_or(policy->westgard_holds_release);
            if (!db->record_policy(*policy) || !(policy = db->policy())) {
                return failed(db->error());
            }
        }
        out += policy_text(*policy).toUtf8();
        return EXIT_ALL_PASSED;
    }
    case Command::HistoryPending: {
        const auto pending = db->pending();
        if (!pending) {
            return failed(QStringLiteral("история не читается: %1").arg(db->error()));
        }
        for (const history::AnalysisRecord& r : *pending) {
            out += QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                       .arg(r.id)
                       .arg(history::moment_text(r.moment), visible_controls(r.path),
                            visible_controls(r.author.isEmpty() ? QStringLiteral("—") : r.author),
                            visible_controls(r.sample_names.join(QStringLiteral(", "))))
                       .toUtf8();
        }
        return EXIT_ALL_PASSED;
    }
    case Command::HistoryRelease: {
        if (const auto before = recorded_before(options, *db, id, history::State::Released)) {
            out += already_text(id, *before).toUtf8();
        } else {
            const auto recorded = db->release(request);
            if (!recorded) {
                return failed(db->error(), EXIT_ANALYSIS_FAILED);
            }
            const auto status = db->release_status(id);
            out += QStringLiteral("Результаты анализа № %1 выпущены (состояние № %2)%3\n")
                       .arg(id)
                       .arg(*recorded)
                       .arg(status && status->release && status->release->self_release
                                ? QStringLiteral(": выпущены автором анализа (политика это позволяет)")
                                : QString())
                       .toUtf8();
        }
        const bool written =
            !options.wants_files() || write_from_history(options, *db, id, err, signer.get());
        // A replacement released after its correction: the LIS holds the replaced analysis's results.
        std::vector<qint64> analyses = {id};
        if (const auto status = db->release_status(id); status && status->replaces) {
            analyses.push_back(status->replaces->analysis_id);
        }
        return tell_lis(options, *db, id, analyses, QStringLiteral("выпуске"), written, out, err);
    }
    case Command::HistoryWithdraw: {
        if (const auto before = recorded_before(options, *db, id, history::State::Withdrawn)) {
            out += already_text(id, *before).toUtf8();
        } else {
            const auto recorded = db->withdraw(id, options.release.reason);
            if (!recorded) {
                return failed(db->error(), EXIT_ANALYSIS_FAILED);
            }
            out += QStringLiteral("Результаты анализа № %1 отозваны (состояние № %2)\n")
                       .arg(id)
                       .arg(*recorded)
                       .toUtf8();
        }
        const bool written =
            !options.wants_files() || write_from_history(options, *db, id, err, signer.get());
        return tell_lis(options, *db, id, {id}, QStringLiteral("отзыве"), written, out, err);
    }
    case Command::HistoryCorrect: {
        const qint64 replacement = options.release.replacement_id;
        if (const auto before = recorded_before(options, *db, id, history::State::Corrected)) {
            out += already_text(id, *before).toUtf8();
        } else {
            const auto recorded = db->correct(id, replacement, options.release.reason);
            if (!recorded) {
                return failed(db->error(), EXIT_ANALYSIS_FAILED);
            }
            out += QStringLiteral("Результаты анализа № %1 исправлены анализом № %2 (состояние № %3)\n")
                       .arg(id)
                       .arg(replacement)
                       .arg(*recorded)
                       .toUtf8();
        }
        // The files of the correction are the replacement's, its message for the same orders.
        const bool written =
            !options.wants_files() || write_from_history(options, *db, replacement, err, signer.get());
        return tell_lis(options, *db, id, {id, replacement}, QStringLiteral("исправлении"), written, out,
                        err);
    }
    default:
        break;
    }
    return EXIT_USAGE;
}

} // namespace tamvero::cli
