#include "zip_writer.h"

#include <QBuffer>

#include <zlib.h>

#include <array>
#include <cstdlib>

namespace tamvero::test {

namespace {

void put16(QByteArray& out, quint32 v) {
    out.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}
void put32(QByteArray& out, quint32 v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
void put64(QByteArray& out, quint64 v) {
    put32(out, quint32(v & 0xffffffff));
    put32(out, quint32(v >> 32));
}

constexpr quint32 ALL_ONES = 0xffffffff; // a field whose value stands in the zip64 extra field

} // namespace

struct ZipWriter::Member {
    QByteArray name;
    ZipMemberOptions options;
    quint16 method = 8;
    quint32 crc = 0;
    quint64 compressed = 0;
    quint64 size = 0;
    qint64 local_header = 0;
};

struct ZipWriter::Deflater {
    z_stream stream{};
    Deflater() {
        if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK) {
            std::abort();
        }
    }
    ~Deflater() { deflateEnd(&stream); }
};

ZipWriter::ZipWriter(QIODevice& out) : out_(out) {}
ZipWriter::~ZipWriter() = default;

void ZipWriter::put_local_header(const Member& m) {
    QByteArray h;
    const bool zip64 = m.options.zip64;
    put32(h, 0x04034b50);
    put16(h, zip64 ? 45 : 20);
    put16(h, (m.options.descriptor ? 0x0008 : 0) | 0x0800); // names in UTF-8
    put16(h, m.method);
    put32(h, 0); // time and date
    const bool known = !m.options.descriptor;
    put32(h, known ? m.crc : 0);
    put32(h, zip64 ? ALL_ONES : known ? quint32(m.compressed) : 0);
    put32(h, zip64 ? ALL_ONES : known ? quint32(m.size) : 0);
    put16(h, quint32(m.name.size()));
    put16(h, zip64 ? 20 : 0);
    h += m.name;
    if (zip64) { // the inflated and the compressed size
        put16(h, 0x0001);
        put16(h, 16);
        put64(h, known ? m.size : 0);
        put64(h, known ? m.compressed : 0);
    }
    out_.write(h);
}

void ZipWriter::begin(const QString& name, ZipMemberOptions options) {
    Member m;
    m.name = name.toUtf8();
    m.options = options;
    m.method = options.deflated ? 8 : 0;
    m.crc = quint32(crc32(0, nullptr, 0));
    m.local_header = out_.pos();
    put_local_header(m);
    members_.push_back(m);
    if (options.deflated) {
        deflater_ = std::make_unique<Deflater>();
    }
}

void ZipWriter::write(QByteArrayView bytes) {
    Member& m = members_.back();
    m.crc = quint32(crc32(m.crc, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
    m.size += quint64(bytes.size());
    if (!deflater_) {
        out_.write(bytes.data(), bytes.size());
        m.compressed += quint64(bytes.size());
        return;
    }
    std::array<char, 1 << 16> buffer{};
    z_stream& s = deflater_->stream;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    s.avail_in = uInt(bytes.size());
    do {
        s.next_out = reinterpret_cast<Bytef*>(buffer.data());
        s.avail_out = uInt(buffer.size());
        deflate(&s, Z_NO_FLUSH);
        const qint64 n = qint64(buffer.size() - s.avail_out);
        out_.write(buffer.data(), n);
        m.compressed += quint64(n);
    } while (s.avail_in > 0 || s.avail_out == 0);
}

void ZipWriter::end() {
    Member& m = members_.back();
    if (deflater_) {
        std::array<char, 1 << 16> buffer{};
        z_stream& s = deflater_->stream;
        s.avail_in = 0;
        int rc = Z_OK;
        do {
            s.next_out = reinterpret_cast<Bytef*>(buffer.data());
            s.avail_out = uInt(buffer.size());
            rc = deflate(&s, Z_FINISH);
            const qint64 n = qint64(buffer.size() - s.avail_out);
            out_.write(buffer.data(), n);
            m.compressed += quint64(n);
        } while (rc != Z_STREAM_END);
        deflater_.reset();
    }
    if (m.options.descriptor) {
        QByteArray d;
        put32(d, 0x08074b50);
        put32(d, m.crc);
        if (m.options.zip64) {
            put64(d, m.compressed);
            put64(d, m.size);
        } else {
            put32(d, quint32(m.compressed));
            put32(d, quint32(m.size));
        }
        out_.write(d);
        return;
    }
    // The checksum and sizes go back into the local header.
    const qint64 here = out_.pos();
    out_.seek(m.local_header);
    put_local_header(m);
    out_.seek(here);
}

void ZipWriter::add_raw(const QString& name, QByteArrayView data, quint16 method, quint32 crc, quint64 size) {
    Member m;
    m.name = name.toUtf8();
    m.method = method;
    m.crc = crc;
    m.size = size;
    m.compressed = quint64(data.size());
    m.local_header = out_.pos();
    put_local_header(m);
    out_.write(data.data(), data.size());
    members_.push_back(m);
}

void ZipWriter::finish() {
    const qint64 start = out_.pos();
    QByteArray d;
    bool zip64 = false;
    for (const Member& m : members_) {
        const bool wide = m.options.zip64;
        zip64 = zip64 || wide;
        put32(d, 0x02014b50);
        put16(d, wide ? 45 : 20); // made by
        put16(d, wide ? 45 : 20); // needed
        put16(d, (m.options.descriptor ? 0x0008 : 0) | 0x0800);
        put16(d, m.method);
        put32(d, 0);
        put32(d, m.crc);
        put32(d, wide ? ALL_ONES : quint32(m.compressed));
        put32(d, wide ? ALL_ONES : quint32(m.size));
        put16(d, quint32(m.name.size()));
        put16(d, wide ? 28 : 0); // extra
        put16(d, 0);             // comment
        put16(d, 0);             // disk
        put16(d, 0);             // internal attributes
        put32(d, 0);             // external attributes
        put32(d, wide ? ALL_ONES : quint32(m.local_header));
        d += m.name;
        if (wide) { // in the order of the fields they stand for
            put16(d, 0x0001);
            put16(d, 24);
            put64(d, m.size);
            put64(d, m.compressed);
            put64(d, quint64(m.local_header));
        }
    }
    const auto directory_size = quint32(d.size());
    if (zip64) {
        const qint64 record = start + d.size();
        put32(d, 0x06064b50);
        put64(d, 44); // the size of the rest of the record
        put16(d, 45);
        put16(d, 45);
        put32(d, 0); // disk
        put32(d, 0); // disk of the directory
        put64(d, members_.size());
        put64(d, members_.size());
        put64(d, directory_size);
        put64(d, quint64(start));
        put32(d, 0x07064b50); // the locator
        put32(d, 0);
        put64(d, quint64(record));
        put32(d, 1); // disks
    }
    put32(d, 0x06054b50);
    put16(d, 0); // disk
    put16(d, 0); // disk of the directory
    put16(d, zip64 ? 0xffff : quint32(members_.size()));
    put16(d, zip64 ? 0xffff : quint32(members_.size()));
    put32(d, zip64 ? ALL_ONES : directory_size);
    put32(d, zip64 ? ALL_ONES : quint32(start));
    put16(d, 0); // comment
    out_.write(d);
}

QByteArray zip_of(const std::vector<std::pair<QString, QByteArray>>& members, ZipMemberOptions options) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    ZipWriter zip(buffer);
    for (const auto& [name, bytes] : members) {
        zip.begin(name, options);
        zip.write(bytes);
        zip.end();
    }
    zip.finish();
    buffer.close();
    return out;
}

quint32 zip_crc(QByteArrayView bytes) {
    return quint32(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

} // namespace tamvero::test
