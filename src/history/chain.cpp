#include "history/chain.h"

#include "core/sha256.h"

#include <algorithm>

namespace tamvero::history::chain {

namespace {

void put_length(QByteArray& out, quint64 n) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((n >> shift) & 0xff));
    }
}

QByteArray head(char tag, quint64 length) {
    QByteArray out;
    out.reserve(9);
    out.push_back(tag);
    put_length(out, length);
    return out;
}

QByteArray tagged(char tag, const QByteArray& payload) {
    QByteArray out = head(tag, static_cast<quint64>(payload.size()));
    out.append(payload);
    return out;
}

// A text's UTF-16 in pieces of about this many code units, each ending before a low surrogate so
// that no pair is cut: each piece's UTF-8 is then the UTF-8 of that stretch of the whole.
constexpr qsizetype TEXT_PIECE = 1 << 16;

template <typename Each> void for_each_utf8_piece(QStringView text, Each&& each) {
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = std::min(at + TEXT_PIECE, text.size());
        if (end < text.size() && text[end].isLowSurrogate() && text[end - 1].isHighSurrogate()) {
            --end;
        }
        each(text.sliced(at, end - at).toUtf8());
        at = end;
    }
}

quint64 utf8_length(QStringView text) {
    quint64 n = 0;
    for_each_utf8_piece(text, [&n](const QByteArray& piece) { n += static_cast<quint64>(piece.size()); });
    return n;
}

} // namespace

QByteArray null_value() {
    return QByteArray(1, '\0');
}

QByteArray integer(qint64 value) {
    QByteArray out(1, '\x01');
    put_length(out, static_cast<quint64>(value));
    return out;
}

QByteArray text(const QString& value) {
    return tagged('\x02', value.toUtf8());
}

QByteArray bytes(const QByteArray& value) {
    return tagged('\x03', value);
}

QByteArray list(const std::vector<QByteArray>& items) {
    QByteArray out(1, '\x04');
    put_length(out, items.size());
    for (const QByteArray& item : items) {
        out.append(item);
    }
    return out;
}

Field bytes_field(const char* name, const QByteArray& value) {
    return {name, head('\x03', static_cast<quint64>(value.size())), value};
}

Field text_field(const char* name, const QString& value) {
    return {name, head('\x02', utf8_length(value)), value};
}

QString sha256_hex(const QByteArray& data) {
    return tamvero::sha256_hex(data);
}

QString field_digest(const Field& field) {
    Sha256 hash;
    hash.add(field.encoded);
    if (const auto* b = std::get_if<QByteArray>(&field.value)) {
        hash.add(*b);
    } else if (const auto* t = std::get_if<QString>(&field.value)) {
        for_each_utf8_piece(*t, [&hash](const QByteArray& piece) { hash.add(piece); });
    }
    return hex_of(hash.result());
}

QStringList field_digests(const std::vector<Field>& fields) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(fields.size()));
    for (const Field& f : fields) {
        out.push_back(field_digest(f));
    }
    return out;
}

QString content_hash(const QStringList& digests) {
    Sha256 hash;
    for (const QString& d : digests) {
        hash.add(QByteArray::fromHex(d.toLatin1()));
    }
    return hex_of(hash.result());
}

QString link_hash(qint64 position, const QString& kind, qint64 record_id, const QString& recorded_at,
                  const QString& note, const QString& content, const QString& previous) {
    QByteArray all = integer(position);
    all += text(kind);
    all += integer(record_id);
    all += text(recorded_at);
    all += text(note);
    all += text(content);
    all += text(previous);
    return sha256_hex(all);
}

} // namespace tamvero::history::chain
