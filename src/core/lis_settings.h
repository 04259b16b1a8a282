// What a lab sets for the results it sends to its laboratory information system: where its
// messages go, the system of its specimen identifiers and who sends HL7 messages to whom, in which
// character set. Plain values, read from the command line and the window's settings alike.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tamvero {

// The character set of an HL7 message (MSH-18): UTF-8, or Windows-1251 as many Russian LIS take.
enum class Hl7Charset { Utf8, Windows1251 };

// What the lab sets for its HL7 messages: who sends them to whom (MSH-3 to MSH-6) and in which
// character set.
struct Hl7Settings {
    QString sending_application = QStringLiteral("TAMVERO-EGFR");
    QString sending_facility;
    QString receiving_application;
    QString receiving_facility;
    Hl7Charset charset = Hl7Charset::Utf8;
};

// Whether text may stand as an identifier system: an absolute URI without white space.
bool valid_identifier_system(const QString& text);

// The character set a name given by the lab means, in any letter case ("utf-8", "windows-1251");
// an empty name is UTF-8. Nothing for any other name.
std::optional<Hl7Charset> hl7_charset_named(const QString& name);

// Where messages go: a host name or address and a TCP port, as "HOST:PORT".
struct MllpPeer {
    QString host;
    quint16 port = 0;
    QString text() const;
};
// The peer named by "HOST:PORT" (an IPv6 address in brackets); nothing for any other text.
std::optional<MllpPeer> mllp_peer(const QString& text);

} // namespace tamvero
