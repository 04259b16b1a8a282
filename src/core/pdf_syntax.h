// The few pieces of PDF syntax the program reads and writes itself, for the incremental updates
// it appends to the files Qt writes (the document information, a signature).
#pragma once

#include <QByteArray>
#include <QString>

namespace tamvero {

// A PDF text string: UTF-16BE with its byte order mark, in hex ("<FEFF...>").
QByteArray pdf_text_string(const QString& text);

// The number after the last `key` in text (white space between them skipped), or -1.
qint64 pdf_number_after(const QByteArray& text, const QByteArray& key);

// The body of object `number` as the file's last revision defines it: what stands between
// "N 0 obj" and its line end and "endobj", or nothing.
QByteArray pdf_object_body(const QByteArray& pdf, qint64 number);

} // namespace tamvero
