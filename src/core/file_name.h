// File names as the system gives them: bytes. A name that is not valid UTF-8 still names a file
// that must be read and recorded exactly, and a name may hold control characters that must never
// reach a terminal, a PDF's metadata or a one-line listing raw.
#pragma once

#include <QByteArray>
#include <QString>

namespace tamvero {

// Decodes a file name's bytes as UTF-8; each byte that starts no valid sequence becomes the lone
// surrogate U+DC80 + (byte - 0x80), so that encode_file_name gives the same bytes back.
QString decode_file_name(const QByteArray& bytes);
// The bytes of a name from decode_file_name (or any other QString) for the system's calls.
QByteArray encode_file_name(const QString& name);
// Whether the name holds bytes that are not UTF-8 (lone surrogates from decode_file_name).
bool has_undecodable_bytes(const QString& name);
// The whole path of a name from decode_file_name, a relative one taken from the current folder,
// cleaned of "." and ".." (QFileInfo would make each byte that is not UTF-8 a U+FFFD, another name).
QString absolute_file_name(const QString& name);

// The name as the history keeps it (its texts are UTF-8): unchanged when it is valid UTF-8;
// otherwise each undecodable byte written as \xHH, as visible_controls shows it.
QString recorded_file_name(const QString& name);

// Control characters (U+0000-U+001F, U+007F, U+0080-U+009F) and undecodable bytes written
// visibly as \xHH; the bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069), the line and paragraph separators (U+2028, U+2029) and other lone surrogates
// as \uHHHH. With KeepLines, line feeds and tabs stay:
// for multi-line texts whose lines and columns are their own.
enum class Controls { EscapeAll, KeepLines };
QString visible_controls(const QString& text, Controls keep = Controls::EscapeAll);
// The same for UTF-8 text on its way to a terminal.
QByteArray visible_controls_utf8(const QByteArray& text, Controls keep = Controls::KeepLines);

} // namespace tamvero
