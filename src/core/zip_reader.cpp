#include "core/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace tamvero {

namespace {

constexpr quint32 LOCAL_HEADER = 0x04034b50;
constexpr quint32 CENTRAL_ENTRY = 0x02014b50;
constexpr quint32 DIRECTORY_END = 0x06054b50;
constexpr quint32 ZIP64_DIRECTORY_END = 0x06064b50;
constexpr quint32 ZIP64_LOCATOR = 0x07064b50;
constexpr qsizetype LOCAL_HEADER_BYTES = 30;
constexpr qsizetype CENTRAL_ENTRY_BYTES = 46;
constexpr qsizetype DIRECTORY_END_BYTES = 22;
constexpr qsizetype ZIP64_DIRECTORY_END_BYTES = 56;
constexpr qsizetype ZIP64_LOCATOR_BYTES = 20;
constexpr quint16 ZIP64_EXTRA = 0x0001;
constexpr quint32 IN_ZIP64_EXTRA = 0xffffffff; // a 32-bit field whose value is in the zip64 extra field
constexpr quint16 ENCRYPTED = 0x0001;
constexpr quint16 SIZES_AFTER_DATA = 0x0008; // a data descriptor follows the data
constexpr quint16 STORED = 0;
constexpr quint16 DEFLATED = 8;

// Little-endian fields of a span of bytes whose length the caller has checked.
quint16 u16(const char* p) {
    return quint16(uchar(p[0]) | uchar(p[1]) << 8);
}
quint32 u32(const char* p) {
    return quint32(u16(p)) | quint32(u16(p + 2)) << 16;
}
quint64 u64(const char* p) {
    return quint64(u32(p)) | quint64(u32(p + 4)) << 32;
}

// Whether n bytes from offset lie within a span of `size` bytes (no sum can overflow).
bool within(quint64 offset, quint64 n, quint64 size) {
    return offset <= size && n <= size - offset;
}

// The values of a central entry that its zip64 extra field holds, each in its turn when its
// 32-bit field says so; false when the field is short of one it must hold.
bool read_zip64_extra(QByteArrayView extra, ZipEntry& entry) {
    qsizetype at = 0;
    while (at + 4 <= extra.size()) {
        const quint16 id = u16(extra.data() + at);
        const qsizetype length = u16(extra.data() + at + 2);
        at += 4;
        if (length > extra.size() - at) {
            return false;
        }
        if (id == ZIP64_EXTRA) {
            const char* p = extra.data() + at;
            qsizetype left = length;
            for (quint64* value : {&entry.size, &entry.compressed_size, &entry.local_header}) {
                if (*value != IN_ZIP64_EXTRA) {
                    continue;
                }
                if (left < 8) {
                    return false;
                }
                *value = u64(p);
                p += 8;
                left -= 8;
            }
            return true;
        }
        at += length;
    }
    // No zip64 field: every value must stand in its own field.
    return entry.size != IN_ZIP64_EXTRA && entry.compressed_size != IN_ZIP64_EXTRA &&
           entry.local_header != IN_ZIP64_EXTRA;
}

} // namespace

std::optional<ZipDirectory> ZipDirectory::find(QByteArrayView zip) {
    const qsizetype size = zip.size();
    if (size < DIRECTORY_END_BYTES) {
        return std::nullopt;
    }
    // The record ends the zip but for a comment of at most 65 535 bytes: the last one found.
    const qsizetype lowest = std::max<qsizetype>(0, size - DIRECTORY_END_BYTES - 0xffff);
    qsizetype end = size - DIRECTORY_END_BYTES;
    while (end >= lowest && u32(zip.data() + end) != DIRECTORY_END) {
        --end;
    }
    if (end < lowest) {
        return std::nullopt;
    }
    const char* e = zip.data() + end;
    quint64 disk = u16(e + 4);
    quint64 directory_disk = u16(e + 6);
    quint64 disk_entries = u16(e + 8);
    quint64 entries = u16(e + 10);
    quint64 directory_size = u32(e + 12);
    quint64 directory_offset = u32(e + 16);
    qsizetype record = end; // the record whose values stand, whose place fixes the shift below

    // A zip64 record, where its locator stands right before the record, takes over.
    if (end >= ZIP64_LOCATOR_BYTES && u32(e - ZIP64_LOCATOR_BYTES) == ZIP64_LOCATOR) {
        const quint64 at = u64(e - ZIP64_LOCATOR_BYTES + 8);
        if (!within(at, ZIP64_DIRECTORY_END_BYTES, quint64(end)) ||
            u32(zip.data() + at) != ZIP64_DIRECTORY_END) {
            return std::nullopt;
        }
        const char* z = zip.data() + at;
        disk = u32(z + 16);
        directory_disk = u32(z + 20);
        disk_entries = u64(z + 24);
        entries = u64(z + 32);
        directory_size = u64(z + 40);
        directory_offset = u64(z + 48);
        record = qsizetype(at);
    }
    // One disk only; the directory ends where the record begins, or before it by the bytes that
    // precede the archive proper (a self-extracting program), by which every offset then moves.
    if (disk != 0 || directory_disk != 0 || disk_entries != entries ||
        !within(directory_offset, directory_size, quint64(record))) {
        return std::nullopt;
    }
    const quint64 shift = quint64(record) - directory_offset - directory_size;
    return ZipDirectory(zip, entries, directory_offset + shift, directory_size, shift);
}

std::optional<std::vector<ZipEntry>> ZipDirectory::entries() const {
    std::vector<ZipEntry> out;
    // Each entry takes at least its fixed part: a count the directory cannot hold is a lie.
    if (entries_ > size_ / CENTRAL_ENTRY_BYTES) {
        return std::nullopt;
    }
    out.reserve(std::size_t(entries_));
    quint64 at = offset_;
    const quint64 end = offset_ + size_;
    for (quint64 i = 0; i < entries_; ++i) {
        if (!within(at, CENTRAL_ENTRY_BYTES, end) || u32(zip_.data() + at) != CENTRAL_ENTRY) {
            return std::nullopt;
        }
        const char* c = zip_.data() + at;
        const quint64 name_length = u16(c + 28);
        const quint64 extra_length = u16(c + 30);
        const quint64 comment_length = u16(c + 32);
        const quint64 length = CENTRAL_ENTRY_BYTES + name_length + extra_length + comment_length;
        if (!within(at, length, end)) {
            return std::nullopt;
        }
        ZipEntry entry;
        entry.flags = u16(c + 8);
        entry.method = u16(c + 10);
        entry.crc = u32(c + 16);
        entry.compressed_size = u32(c + 20);
        entry.size = u32(c + 24);
        entry.local_header = u32(c + 42);
        entry.name = QString::fromUtf8(c + CENTRAL_ENTRY_BYTES, qsizetype(name_length));
        const QByteArrayView extra(c + CENTRAL_ENTRY_BYTES + name_length, qsizetype(extra_length));
        if (!read_zip64_extra(extra, entry) || entry.local_header > quint64(zip_.size()) - shift_) {
            return std::nullopt;
        }
        entry.local_header += shift_;
        out.push_back(std::move(entry));
        at += length;
    }
    return out;
}

struct ZipMemberDevice::Inflater {
    z_stream stream{};
    bool ready = false;

    ~Inflater() {
        if (ready) {
            inflateEnd(&stream);
        }
    }
};

ZipMemberDevice::ZipMemberDevice(QByteArrayView zip, const ZipEntry& entry)
    : expected_size_(entry.size), expected_crc_(entry.crc), crc_(quint32(crc32(0, nullptr, 0))) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    const quint64 size = quint64(zip.size());
    if ((entry.flags & ENCRYPTED) != 0 || (entry.method != STORED && entry.method != DEFLATED) ||
        !within(entry.local_header, LOCAL_HEADER_BYTES, size)) {
        return;
    }
    const char* l = zip.data() + entry.local_header;
    const quint16 flags = u16(l + 6);
    // The local header repeats the entry: its method, its name's length and, unless they follow
    // the data, its checksum and sizes (a zip64 size stands in its extra field).
    const bool sizes_here = (flags & SIZES_AFTER_DATA) == 0;
    const auto agrees = [sizes_here](quint32 local, quint64 central) {
        return !sizes_here || local == central || local == IN_ZIP64_EXTRA;
    };
    if (u32(l) != LOCAL_HEADER || u16(l + 8) != entry.method || !agrees(u32(l + 14), entry.crc) ||
        !agrees(u32(l + 18), entry.compressed_size) || !agrees(u32(l + 22), entry.size)) {
        return;
    }
    const quint64 data_at = entry.local_header + LOCAL_HEADER_BYTES + u16(l + 26) + u16(l + 28);
    if (!within(data_at, entry.compressed_size, size) ||
        (entry.method == STORED && entry.compressed_size != entry.size)) {
        return;
    }
    data_ = zip.sliced(qsizetype(data_at), qsizetype(entry.compressed_size));
    if (entry.method == DEFLATED) {
        inflater_ = std::make_unique<Inflater>();
        // Negative window bits: a raw deflate stream, without a zlib header or trailer.
        if (inflateInit2(&inflater_->stream, -MAX_WBITS) != Z_OK) {
            return;
        }
        inflater_->ready = true;
        inflater_->stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data_.data()));
        inflater_->stream.avail_in = uInt(data_.size());
    }
    valid_ = true;
}

ZipMemberDevice::~ZipMemberDevice() = default;

qint64 ZipMemberDevice::fail() {
    failed_ = true;
    return -1;
}

// At the end of the member's data: the declared size and checksum must have been met.
qint64 ZipMemberDevice::end() {
    if (produced_ != expected_size_ || crc_ != expected_crc_) {
        return fail();
    }
    ended_ = true;
    return 0;
}

qint64 ZipMemberDevice::readData(char* data, qint64 max) {
    if (!valid_ || failed_) {
        return -1;
    }
    if (ended_ || max <= 0) {
        return 0;
    }
    // No more than one past the declared size is ever asked for: one more byte than the entry
    // declares is enough to refuse the member.
    const quint64 room = expected_size_ - produced_ + 1;
    const uInt want = uInt(std::min<quint64>({quint64(max), room, std::numeric_limits<uInt>::max()}));
    qint64 n = 0;
    if (!inflater_) {
        n = std::min<qint64>(want, data_.size() - taken_);
        std::copy_n(data_.data() + taken_, n, data);
        taken_ += n;
    } else {
        z_stream& s = inflater_->stream;
        s.next_out = reinterpret_cast<Bytef*>(data);
        s.avail_out = want;
        const int rc = inflate(&s, Z_NO_FLUSH);
        n = qint64(want - s.avail_out);
        if (rc == Z_STREAM_END) {
            inflater_->ready = false;
            inflateEnd(&s);
            inflater_.reset();
            data_ = QByteArrayView(); // what follows the stream is not the member's
        } else if (rc != Z_OK || (n == 0 && s.avail_in == 0)) {
            return fail(); // a broken stream, or one the zip cuts short
        }
    }
    produced_ += quint64(n);
    if (produced_ > expected_size_) {
        return fail();
    }
    crc_ = quint32(crc32(crc_, reinterpret_cast<const Bytef*>(data), uInt(n)));
    if (n == 0) {
        return end();
    }
    return n;
}

} // namespace tamvero
