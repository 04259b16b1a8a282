// Writes zips for the tests and benchmarks of the RDML reader: members stored or deflated, their
// sizes and checksum in the local header or in a data descriptor after the data, in zip64 form or
// not, or a member's data as given (a deflate stream made by hand). The bytes follow the zip
// format's own layout; nothing of the program's reader is used.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace tamvero::test {

struct ZipMemberOptions {
    bool deflated = true;    // else stored
    bool descriptor = false; // the checksum and sizes in a data descriptor after the data
    // The sizes and offset in zip64 extra fields (their 32-bit fields all ones), and a zip64
    // end-of-directory record and locator before the end record once any member has them.
    bool zip64 = false;
};

// Writes to a seekable device: members one after another, each in pieces, then the directory.
class ZipWriter {
  public:
    explicit ZipWriter(QIODevice& out);
    ~ZipWriter();

    void begin(const QString& name, ZipMemberOptions options = {});
    void write(QByteArrayView bytes);
    void end();

    // A member whose data is `data` as it stands, declared with this method, checksum and size.
    void add_raw(const QString& name, QByteArrayView data, quint16 method, quint32 crc, quint64 size);

    // The central directory and its end record.
    void finish();

  private:
    struct Member;
    void put_local_header(const Member& m);
    QIODevice& out_;
    std::vector<Member> members_;
    struct Deflater;
    std::unique_ptr<Deflater> deflater_;
};

// A zip of the members, each written with the options.
QByteArray zip_of(const std::vector<std::pair<QString, QByteArray>>& members, ZipMemberOptions options = {});

// The CRC-32 of the bytes (the zip format's checksum).
quint32 zip_crc(QByteArrayView bytes);

} // namespace tamvero::test
