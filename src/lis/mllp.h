// Sending an HL7 message to a laboratory information system over MLLP (the minimal lower layer
// protocol): the message framed as 0x0B, the message, 0x1C 0x0D, on a TCP connection, and the
// peer's acknowledgement read back in the same frame.
#pragma once

#include "core/lis_settings.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace tamvero {

// The message in its MLLP frame.
QByteArray mllp_frame(const QByteArray& message);

// MSH-10 of a message: its control ID; empty when the text has none.
QString hl7_control_id(const QByteArray& message);

// What an acknowledgement says: MSA-1 (AA, AE, AR, or the commit codes CA, CE, CR), MSA-2 (the
// control ID it acknowledges) and MSA-3 (its text), and the ERR segment's text when there is one.
struct Acknowledgement {
    QString code;
    QString control_id;
    QString text;
};
// The acknowledgement in an ACK message; nothing when it holds no MSA segment.
std::optional<Acknowledgement> read_acknowledgement(const QByteArray& message);

// One exchange with the peer: connected, the framed message written, its acknowledgement awaited.
struct MllpExchange {
    enum class Result { Answered, NotConnected, Dropped, NoAnswer };
    Result result = Result::NotConnected;
    std::optional<Acknowledgement> ack; // when Answered
    QString detail;                     // why not, in the user's language
};
// Connects to the peer, calls before_write (the message is recorded as sent then; false: it could
// not be, and nothing is written), writes the framed message and waits for the answer, each step
// at most timeout_ms.
MllpExchange mllp_exchange(const MllpPeer& peer, const QByteArray& message, int timeout_ms,
                           const std::function<bool()>& before_write);

} // namespace tamvero
