// Reading a zip held in memory, as far as RDML needs it: the central directory and the members
// stored or deflated in it, one member inflated as it is read. Nothing is trusted before it is
// checked: every offset and size must lie within the bytes, a member's local header must agree
// with its central entry, and a member read to its end must have its declared size and checksum.
// Encrypted members, other methods and archives on several disks are not read.
#pragma once

#include <QByteArrayView>
#include <QIODevice>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tamvero {

// One entry of the central directory.
struct ZipEntry {
    QString name;       // UTF-8, as the entry writes it
    quint16 flags = 0;  // the general-purpose flags
    quint16 method = 0; // 0 stored, 8 deflated
    quint32 crc = 0;    // the CRC-32 of the inflated member
    quint64 compressed_size = 0;
    quint64 size = 0;         // inflated
    quint64 local_header = 0; // the offset of its local header within the bytes
};

// The central directory of a zip: where it stands and how many entries it declares.
class ZipDirectory {
  public:
    // Nothing when the bytes have no end-of-central-directory record that holds together.
    static std::optional<ZipDirectory> find(QByteArrayView zip);

    // The number of entries the directory declares (read before any of them is).
    quint64 declared_entries() const { return entries_; }

    // The entries in directory order; nothing when one of them is broken or lies outside the
    // directory.
    std::optional<std::vector<ZipEntry>> entries() const;

  private:
    ZipDirectory(QByteArrayView zip, quint64 entries, quint64 offset, quint64 size, quint64 shift)
        : zip_(zip), entries_(entries), offset_(offset), size_(size), shift_(shift) {}

    QByteArrayView zip_;
    quint64 entries_ = 0;
    quint64 offset_ = 0; // of the directory, within the bytes
    quint64 size_ = 0;
    quint64 shift_ = 0; // bytes before the archive proper (its offsets count from there)
};

// The inflated bytes of one member, read in order from the zip (which must outlive the device).
// The device fails (read returns -1) on a broken stream, on more bytes than the entry declares,
// and at the end on fewer bytes or another checksum; intact() then tells that it ended well.
class ZipMemberDevice : public QIODevice {
  public:
    ZipMemberDevice(QByteArrayView zip, const ZipEntry& entry);
    ~ZipMemberDevice() override;

    // Whether the member could be opened at all: a known method, not encrypted, its local header
    // and data within the bytes and in agreement with the entry.
    bool valid() const { return valid_; }
    // Whether the whole member was read: the declared size and checksum met.
    bool intact() const { return ended_ && !failed_; }

    bool isSequential() const override { return true; }
    bool atEnd() const override { return ended_ || failed_; }

  protected:
    qint64 readData(char* data, qint64 max) override;
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    qint64 fail();
    qint64 end();

    struct Inflater;
    std::unique_ptr<Inflater> inflater_; // for a deflated member
    QByteArrayView data_;                // the member's bytes as the zip holds them
    qsizetype taken_ = 0;                // of data_, for a stored member
    quint64 expected_size_ = 0;
    quint32 expected_crc_ = 0;
    quint64 produced_ = 0;
    quint32 crc_ = 0;
    bool valid_ = false;
    bool ended_ = false;
    bool failed_ = false;
};

} // namespace tamvero
