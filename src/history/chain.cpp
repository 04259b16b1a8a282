#include "history/chain.h"

#include "core/sha256.h"

namespace tamvero::history::chain {

namespace {

void put_length(QByteArray& out, quint64 n) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((n >> shift) & 0xff));
    }
}

QByteArray tagged(char tag, const QByteArray& payload) {
    QByteArray out;
    out.reserve(payload.size() + 9);
    out.push_back(tag);
    put_length(out, static_cast<quint64>(payload.size()));
    out.append(payload);
    return out;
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

QString sha256_hex(const QByteArray& data) {
    return tamvero::sha256_hex(data);
}

QStringList field_digests(const std::vector<Field>& fields) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(fields.size()));
    for (const Field& f : fields) {
        out.push_back(sha256_hex(f.encoded));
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
