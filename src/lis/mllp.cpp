/*
 * Exchanges one HL7 message for its acknowledgement over a blocking TCP socket. The exchange
 * connects, asks the caller's callback for leave to write, sends the framed message, then collects
 * bytes until a whole frame is in and hands its content to the acknowledgement reader. The small
 * parsers underneath take the separators from the message's own MSH segment and fall back to | and
 * ^. Failures come back as a result and a detail text.
 */
#include "lis/mllp.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>

namespace tamvero {

namespace {

constexpr char START_BLOCK = 0x0B;
constexpr char END_BLOCK = 0x1C;
constexpr char CARRIAGE_RETURN = 0x0D;

// The segment's fields split by the message's field separator (MSH-1), MSH's own counted from
// MSH-1 as the standard does.
QList<QByteArray> fields_of(const QByteArray& segment, char separator) {
    // After the split, index n is field n for ordinary segments. MSH is one short, because its
    // first field is the separator itself: "MSH|^~\&|APP" splits into MSH, ^~\&, APP, and the
    // insert puts | at 1 and ^~\& at 2.
    QList<QByteArray> fields = segment.split(separator);
    if (segment.startsWith("MSH")) {
        fields.insert(1, QByteArray(1, separator));
    }
    return fields;
}

QList<QByteArray> segments_of(const QByteArray& message) {
    QByteArray text = message;
    // Accepts LF and CRLF as well as CR. A CRLF leaves an empty segment between two real ones,
    // which matches no segment name and is passed over.
    text.replace('\n', '\r');
    return text.split('\r');
}

char field_separator(const QByteArray& message) {
    // The size check guards the read of index 3, the byte right after "MSH".
    return message.size() > 3 && message.startsWith("MSH") ? message[3] : '|';
}

// A field's first component as text (the encoding characters are MSH-2's, ^ by default).
QString first_component(const QByteArray& field, char component) {
    return QString::fromUtf8(field.split(component).front()).trimmed();
}

} // namespace

QByteArray mllp_frame(const QByteArray& message) {
    return START_BLOCK + message + END_BLOCK + CARRIAGE_RETURN;
}

QString hl7_control_id(const QByteArray& message) {
    const QList<QByteArray> segments = segments_of(message);
    if (segments.isEmpty() || !segments.front().startsWith("MSH")) {
        return {};
    }
    const QList<QByteArray> fields = fields_of(segments.front(), field_separator(message));
    const char component = fields.size() > 2 && !fields[2].isEmpty() ? fields[2][0] : '^';
    // Index 10 is MSH-10 only because fields_of has shifted the MSH fields, so at least 11 entries
    // are needed.
    return fields.size() > 10 ? first_component(fields[10], component) : QString();
}

std::optional<Acknowledgement> read_acknowledgement(const QByteArray& message) {
    const char separator = field_separator(message);
    const QList<QByteArray> segments = segments_of(message);
    const QList<QByteArray> msh =
        segments.isEmpty() ? QList<QByteArray>() : fields_of(segments.front(), separator);
    const char component = msh.size() > 2 && !msh[2].isEmpty() ? msh[2][0] : '^';
    std::optional<Acknowledgement> ack;
    QString err_text;
    for (const QByteArray& segment : segments) {
        const QList<QByteArray> fields = fields_of(segment, separator);
        // The first MSA wins; later ones are ignored.
        if (fields.front() == "MSA" && !ack) {
            ack = Acknowledgement{fields.size() > 1 ? first_component(fields[1], component) : QString(),
                                  fields.size() > 2 ? first_component(fields[2], component) : QString(),
                                  fields.size() > 3 ? QString::fromUtf8(fields[3]).trimmed() : QString()};
        } else if (fields.front() == "ERR" && err_text.isEmpty()) {
            // ERR-8, the user message, else ERR-3's text.
            if (fields.size() > 8 && !fields[8].isEmpty()) {
                err_text = QString::fromUtf8(fields[8]).trimmed();
            } else if (fields.size() > 3) {
                // The text is the second component: "207^Application error" gives "Application
                // error". A field without components is taken whole.
                const QList<QByteArray> parts = fields[3].split(component);
                err_text = QString::fromUtf8(parts.size() > 1 ? parts[1] : parts[0]).trimmed();
            }
        }
    }
    // Filled in after the loop because ERR may stand before or after MSA. MSA-3 keeps precedence
    // when it has text.
    if (ack && ack->text.isEmpty()) {
        ack->text = err_text;
    }
    return ack;
}

MllpExchange mllp_exchange(const MllpPeer& peer, const QByteArray& message, int timeout_ms,
                           const std::function<bool()>& before_write) {
    MllpExchange out;
    QTcpSocket socket;
    socket.connectToHost(peer.host, peer.port);
    // The result is still NotConnected here, its default, and stays so when before_write declines
    // below. In both cases no byte of the message has gone out.
    if (!socket.waitForConnected(timeout_ms)) {
        out.detail = QStringLiteral("нет соединения с %1: %2").arg(peer.text(), socket.errorString());
        return out;
    }
    // Called only once the connection stands, so a failed connection is never recorded as a send.
    if (before_write && !before_write()) {
        out.detail =
            QStringLiteral("сообщение не передано %1: его отправка не записана в историю").arg(peer.text());
        return out;
    }
    socket.write(mllp_frame(message));
    QElapsedTimer waited;
    // One clock covers both writing and awaiting the answer; connecting had its own timeout_ms
    // before it.
    waited.start();
    while (socket.bytesToWrite() > 0) {
        // At least 1 ms is passed, because Qt reads -1 as waiting without limit.
        if (!socket.waitForBytesWritten(
                static_cast<int>(std::max<qint64>(1, timeout_ms - waited.elapsed())))) {
            out.result = MllpExchange::Result::Dropped;
            out.detail =
                QStringLiteral("сообщение не передано %1: %2").arg(peer.text(), socket.errorString());
            return out;
        }
    }
    QByteArray received;
    for (;;) {
        const qsizetype start = received.indexOf(START_BLOCK);
        // The answer may arrive in pieces, so the whole buffer is searched again each turn. Bytes
        // before the start byte are skipped. With 0x0B at 0 and 0x1C at 9, the answer is the 8
        // bytes from index 1.
        const qsizetype end = start < 0 ? -1 : received.indexOf(QByteArrayView("\x1c\r"), start);
        if (end >= 0) {
            const QByteArray answer = received.mid(start + 1, end - start - 1);
            out.ack = read_acknowledgement(answer);
            if (!out.ack) {
                out.result = MllpExchange::Result::NoAnswer;
                out.detail =
                    QStringLiteral("ответ %1 — не подтверждение (нет сегмента MSA)").arg(peer.text());
                return out;
            }
            out.result = MllpExchange::Result::Answered;
            return out;
        }
        const qint64 left = timeout_ms - waited.elapsed();
        // Tested after the frame search and only with nothing left to read, so an answer sent just
        // before the peer closed still counts.
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0) {
            out.result = MllpExchange::Result::Dropped;
            out.detail = QStringLiteral("%1 закрыл соединение, не подтвердив сообщение").arg(peer.text());
            return out;
        }
        // Also keeps a negative wait from reaching waitForReadyRead.
        if (left <= 0) {
            out.result = MllpExchange::Result::NoAnswer;
            out.detail = QStringLiteral("нет подтверждения от %1 за %2 с")
                             .arg(peer.text(), QString::number(timeout_ms / 1000.0));
            return out;
        }
        // Closed or timed out: said at the top of the next turn.
        if (socket.bytesAvailable() == 0) {
            // The return value is not needed: the next turn sees new bytes, a closed socket or a
            // spent clock.
            socket.waitForReadyRead(static_cast<int>(left));
        }
        received += socket.readAll();
    }
}

} // namespace tamvero
