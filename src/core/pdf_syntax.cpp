#include "core/pdf_syntax.h"

namespace tamvero {

QByteArray pdf_text_string(const QString& text) {
    QByteArray utf16;
    utf16.append(char(0xFE)).append(char(0xFF));
    for (QChar c : text) {
        utf16.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    return '<' + utf16.toHex() + '>';
}

qint64 pdf_number_after(const QByteArray& text, const QByteArray& key) {
    const qsizetype at = text.lastIndexOf(key);
    if (at < 0) {
        return -1;
    }
    qsizetype i = at + key.size();
    while (i < text.size() && (text.at(i) == ' ' || text.at(i) == '\n' || text.at(i) == '\r')) {
        ++i;
    }
    qsizetype j = i;
    while (j < text.size() && text.at(j) >= '0' && text.at(j) <= '9') {
        ++j;
    }
    bool ok = false;
    const qint64 n = text.mid(i, j - i).toLongLong(&ok);
    return ok ? n : -1;
}

QByteArray pdf_object_body(const QByteArray& pdf, qint64 number) {
    const QByteArray head = "\n" + QByteArray::number(number) + " 0 obj\n";
    const qsizetype at = pdf.lastIndexOf(head);
    if (at < 0) {
        return {};
    }
    const qsizetype from = at + head.size();
    const qsizetype end = pdf.indexOf("endobj", from);
    return end < 0 ? QByteArray() : pdf.mid(from, end - from);
}

} // namespace tamvero
