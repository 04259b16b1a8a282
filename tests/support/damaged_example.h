// Damaged copies of the bundled example export, each made the way a lab could damage it: rows
// given twice, a file cut off in a row, names copied in from another encoding.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

namespace tamvero::damaged {

inline QByteArray example() {
    QFile f(QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The example's line (from 1) without its line end.
inline QByteArray line_of(const QByteArray& bytes, int line) {
    return bytes.split('\n').value(line - 1).chopped(1); // CR LF
}

// A copy of an example row with another Cq cell (and the mean and SD cells emptied, as the
// instrument writes a row without a Cq).
inline QByteArray with_cq(const QByteArray& row, const QByteArray& cq) {
    QList<QByteArray> cells = row.split('\t');
    cells[6] = cq;
    cells[7].clear();
    cells[8].clear();
    return cells.join('\t');
}

// The example with rows appended, each ended as the file ends its lines.
inline QByteArray appended(const QList<QByteArray>& rows) {
    QByteArray bytes = example();
    for (const QByteArray& row : rows) {
        bytes += row + "\r\n";
    }
    return bytes;
}

// The example cut off in the middle of a line: the lines before it and its first half.
inline QByteArray cut_in_line(int line) {
    const QByteArray bytes = example();
    const QList<QByteArray> lines = bytes.split('\n');
    QByteArray out = lines.first(line - 1).join('\n') + '\n';
    const QByteArray cut = lines[line - 1];
    return out + cut.first(cut.size() / 2);
}

// The example in Windows-1251 (its letters outside ASCII are Cyrillic capitals and т), with the
// first cell that reads `keep` left in UTF-8.
inline QByteArray as_cp1251_keeping_first(const QString& keep) {
    const QString text = QString::fromUtf8(example());
    const qsizetype kept = keep.isEmpty() ? -1 : text.indexOf(keep);
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i == kept) {
            bytes += keep.toUtf8();
            i += keep.size() - 1;
            continue;
        }
        const char16_t u = text[i].unicode();
        bytes += u < 0x80 ? char(u) : char(0xC0 + (u - 0x0410));
    }
    return bytes;
}

} // namespace tamvero::damaged
