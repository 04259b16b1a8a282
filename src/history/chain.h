// The hash chain that makes the history tamper-evident. Every record (an analysis, a written file,
// the start of the chain, a repair of the database's guards) is one link of record_chain. A link
// carries the SHA-256 of each field of its record, the SHA-256 of its content (of those field
// digests) and the SHA-256 of the link before it; its own SHA-256 covers all of that, so that a
// change to any stored value, a deleted or inserted record, or a reordering breaks the chain at
// that link. The encoding is fixed byte for byte (README, "Analysis history" → "The hash chain";
// tests/history/chain_encoding_test.cpp holds it to that description).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <variant>
#include <vector>

namespace tamvero::history::chain {

// What the link before the first one is taken to be.
inline const QString GENESIS = QString(64, QLatin1Char('0'));

// The canonical encoding of one value: NULL is the byte 0x00; an integer is 0x01 and eight bytes
// big-endian two's complement; a text is 0x02, its UTF-8 length in eight bytes big-endian and its
// UTF-8 bytes; bytes are 0x03, their length the same way and the bytes; a list is 0x04, the
// number of its items in eight bytes big-endian and the items' encodings one after another.
QByteArray null_value();
QByteArray integer(qint64 value);
QByteArray text(const QString& value);
QByteArray bytes(const QByteArray& value);
QByteArray list(const std::vector<QByteArray>& items);

// One field of a record as it is hashed: its name (for the messages) and its encoding. The
// encoding of a value that can be large (an export's raw bytes, a pane's text) is kept as its head
// (the tag and the length) and the value itself, shared, not copied: its digest is taken over
// the head and then the value piece by piece (a text's UTF-8 made a piece at a time), so that no
// whole copy of it is ever made.
struct Field {
    const char* name;
    QByteArray encoded;
    std::variant<std::monostate, QByteArray, QString> value = {};
};

// The field of bytes, and of a text, encoded as bytes() and text() encode them.
Field bytes_field(const char* name, const QByteArray& value);
Field text_field(const char* name, const QString& value);

// The lowercase hexadecimal SHA-256 of the bytes.
QString sha256_hex(const QByteArray& bytes);
// The lowercase hexadecimal SHA-256 of one field's encoding.
QString field_digest(const Field& field);
// The SHA-256 of each field's encoding, in field order.
QStringList field_digests(const std::vector<Field>& fields);
// The content hash: SHA-256 of the 32-byte field digests one after another.
QString content_hash(const QStringList& field_digests);
// A link's own hash: SHA-256 of position, kind, record id, moment, note, content hash and the hash
// of the link before it, each encoded as above (the position and the id as integers, the rest
// as texts).
QString link_hash(qint64 position, const QString& kind, qint64 record_id, const QString& recorded_at,
                  const QString& note, const QString& content, const QString& previous);

} // namespace tamvero::history::chain
