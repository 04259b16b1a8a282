// Signing from the command line (the key and its secret) and `verify-pdf`.
#include "cli/cli.h"

#include "core/file_check.h"
#include "core/file_name.h"
#include "core/text.h"
#include "sign/pades.h"

#include <QFile>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/crypto.h>

namespace tamvero::cli {

namespace {

// Reads up to a line end, or all, from the descriptor; a secret is short.
std::optional<QByteArray> read_descriptor(int fd, bool stop_at_line_end) {
    // The loop takes one byte per call, so in line mode nothing after the line end is consumed
    // from the descriptor. It stops at 4096 bytes. Empty input gives an empty array, while nullopt
    // is kept for a failed read.
    QByteArray bytes;
    char c = 0;
    while (bytes.size() < 4096) {
        const ssize_t n = ::read(fd, &c, 1);
        // A signal that interrupts the call before data arrives sets EINTR; no byte was taken, so
        // the read is simply repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A real error gives up the bytes gathered so far: they may be part of a secret, so they
        // are wiped before the array is freed.
        if (n < 0) {
            OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
            return std::nullopt;
        }
        // End of input ends both modes, a line end only the terminal's, and it is not stored. With
        // stop_at_line_end false the input "ab" plus a line end comes back as three bytes, so the
        // line end still reaches secret_from_text.
        if (n == 0 || (stop_at_line_end && c == '\n')) {
            break;
        }
        bytes.append(c);
    }
    c = 0;
    return bytes;
}

// Asks on the terminal, without echo.
std::optional<sign::Secret> prompt_on_terminal(const QString& prompt) {
    // The terminal is opened by name, so the question can be asked even when stdin is redirected.
    // One descriptor serves both the prompt and the answer; O_CLOEXEC keeps it from programs
    // started by exec.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        return std::nullopt;
    }
    // The call that fills saved also proves that the descriptor is a terminal; the same settings
    // are put back after the answer.
    termios saved{};
    const bool is_terminal = ::tcgetattr(tty, &saved) == 0;
    if (!is_terminal) {
        ::close(tty);
        return std::nullopt;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // With ECHO off, ECHONL still shows the line end, so the cursor moves to a new line when Enter
    // is pressed. TCSAFLUSH then drops input typed before the prompt, which would otherwise be
    // taken as the answer.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
    const QByteArray text = prompt.toUtf8();
    if (::write(tty, text.constData(), static_cast<size_t>(text.size())) < 0) {
        // Asked all the same: the answer is read below.
    }
    // The result is looked at only after the settings are restored and the descriptor closed, so a
    // failed read does not leave the terminal without echo.
    std::optional<QByteArray> line = read_descriptor(tty, true);
    ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    if (!line) {
        return std::nullopt;
    }
    return sign::secret_from_text(std::move(*line));
}

// The sources are tried in a fixed order: pass_file, pass_fd, then the terminal. The first one
// given decides: if it fails, the next is not tried. Each return of nullopt sets *error, which
// open_signing_key prints.
std::optional<sign::Secret> read_secret(const Options& options, QString* error) {
    if (!options.pass_file.isEmpty()) {
        QFile file(options.pass_file);
        // The size is checked before reading, with the same 4096-byte bound that read_descriptor
        // uses.
        if (!file.open(QIODevice::ReadOnly) || file.size() > 4096) {
            *error = QStringLiteral("Файл с паролем ключа не читается: %1")
                         .arg(visible_controls(options.pass_file));
            return std::nullopt;
        }
        return sign::secret_from_text(file.readAll());
    }
    // The descriptor is read to its end, not to a line end, so a writer on a pipe has to close its
    // side before a short secret is accepted.
    if (options.pass_fd) {
        std::optional<QByteArray> bytes = read_descriptor(*options.pass_fd, false);
        if (!bytes) {
            *error = QStringLiteral("Пароль ключа не прочитать из дескриптора %1.").arg(*options.pass_fd);
            return std::nullopt;
        }
        return sign::secret_from_text(std::move(*bytes));
    }
    // Only the wording of the question depends on this: a PIN for a token URI, a password for
    // other keys.
    const bool token = sign::is_token_uri(options.sign_key);
    std::optional<sign::Secret> typed = prompt_on_terminal(
        (token ? QStringLiteral("PIN токена для %1: ") : QStringLiteral("Пароль ключа подписи %1: "))
            .arg(visible_controls(options.sign_key)));
    if (!typed) {
        *error = QStringLiteral("Пароль ключа подписи не у кого спросить: нет терминала. Укажите --pass-file "
                                "ФАЙЛ или --pass-fd N.");
    }
    return typed;
}

QString yes_no(bool yes, const QString& y, const QString& n) {
    return yes ? y : n;
}

} // namespace

// Returns null with the reason already in err, so a caller only has to stop. run_release_command
// calls this before it opens the history, which is what makes the closing words of the message,
// that nothing was recorded, true there.
std::unique_ptr<sign::Key> open_signing_key(const Options& options, QByteArray& err) {
    QString error;
    std::unique_ptr<sign::Key> key;
    {
        // Reading the secret and opening the key share one error string, so the single check below
        // reports whichever step failed.
        const std::optional<sign::Secret> secret = read_secret(options, &error);
        if (secret) {
            key = sign::Key::open(options.sign_key, *secret, &error);
        }
    } // the secret is wiped here
    if (!key) {
        err += QStringLiteral("tamvero-egfr-cli: %1 Ничего не записано.\n").arg(error).toUtf8();
        return nullptr;
    }
    // A warning does not stop the signing: it goes to err and the key is still returned.
    if (const std::optional<QString> warning = key->reader_trust_warning()) {
        err += QStringLiteral("tamvero-egfr-cli: Предупреждение: %1\n").arg(*warning).toUtf8();
    }
    return key;
}

// Each file gets its own block in out, and one bad file does not end the run. The code is only
// ever changed from passed to failed, so a later good file cannot hide an earlier bad one.
int run_verify_pdf(const Options& options, QByteArray& out, QByteArray& err) {
    int code = EXIT_ALL_PASSED;
    const QString when = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    for (const QString& path : options.files) {
        const QString shown = visible_controls(path);
        out += QStringLiteral("== %1\n").arg(shown).toUtf8();
        QFile file(path);
        // The file is opened only when no reason against reading it was found. If the open itself
        // fails, why is empty and the message falls back to the path.
        if (const std::optional<QString> why = unreadable_file_reason(path);
            why || !file.open(QIODevice::ReadOnly)) {
            err += QStringLiteral("tamvero-egfr-cli: %1\n").arg(why.value_or(shown)).toUtf8();
            out += QStringLiteral("Итог: файл не прочитан\n\n").toUtf8();
            code = EXIT_ANALYSIS_FAILED;
            continue;
        }
        const sign::Verification v = sign::verify_pdf(file.readAll());
        QString text;
        text += QStringLiteral("Подписан: %1\n")
                    .arg(yes_no(v.signed_file, QStringLiteral("да"), QStringLiteral("нет")));
        if (v.signed_file) {
            const sign::CertificateInfo& c = v.signer;
            text += QStringLiteral("Подписавший: %1\n").arg(visible_controls(c.name));
            // All six values go into one arg call, which replaces the markers in a single pass: a
            // "%2" inside a certificate's subject stays as text and does not take the issuer's
            // place.
            text +=
                QStringLiteral(
                    "Сертификат: %1; издатель: %2; серийный номер %3; SHA-256 %4; действует с %5 по %6 UTC\n")
                    .arg(visible_controls(c.subject), visible_controls(c.issuer), c.serial, c.sha256,
                         c.not_before.toString(when), c.not_after.toString(when));
            // toString prints the moment in its own time zone without converting it, so the UTC
            // label relies on verify_pdf giving the moment in UTC.
            text += QStringLiteral("Момент подписи: %1\n")
                        .arg(v.moment.isValid() ? v.moment.toString(when) + QStringLiteral(" UTC") +
                                                      utc_offset_text(v.moment)
                                                : QStringLiteral("не указан"));
            text += QStringLiteral("Назначение: %1\n").arg(visible_controls(v.reason));
            text += QStringLiteral("Метка времени: %1\n")
                        .arg(yes_no(v.timestamped, QStringLiteral("есть"), QStringLiteral("нет")));
            text += QStringLiteral("Подписан весь файл: %1\n")
                        .arg(yes_no(v.whole_file, QStringLiteral("да"), QStringLiteral("нет")));
            text +=
                QStringLiteral("Хеш подписанных данных: %1\n")
                    .arg(yes_no(v.digest_valid, QStringLiteral("совпадает"), QStringLiteral("не совпадает")));
            text += QStringLiteral("Подпись: %1\n")
                        .arg(yes_no(v.signature_valid, QStringLiteral("верна"), QStringLiteral("неверна")));
            text += QStringLiteral("Сертификат в момент подписи: %1\n")
                        .arg(yes_no(v.certificate_valid_at_moment, QStringLiteral("действовал"),
                                    QStringLiteral("не действовал")));
        }
        // Printed for unsigned files too, as is the verdict; only the signer's details above
        // depend on a signature.
        text += QStringLiteral("SHA-256 исходного файла анализа: %1\n")
                    .arg(v.source_sha256.isEmpty() ? QStringLiteral("не указан") : v.source_sha256);
        text += v.ok() ? QStringLiteral("Итог: подпись действительна\n\n")
                       : QStringLiteral("Итог: подпись не действительна: %1\n\n").arg(v.problem);
        out += text.toUtf8();
        // The verdict line and the exit code both come from ok(), so they cannot disagree.
        if (!v.ok()) {
            code = EXIT_ANALYSIS_FAILED;
        }
    }
    return code;
}

} // namespace tamvero::cli
