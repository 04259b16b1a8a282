// The JSON line of `analyze --json` written straight into a UTF-8 buffer, the very bytes that
// json_line(analyze_json(outcome)) gives: the same keys in the same (sorted) order, the same
// escapes and the same numbers, without building a QJsonObject tree for every file.
#pragma once

#include "core/outcome.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <vector>

namespace tamvero::cli {

// Appends JSON values to a buffer as json_line writes them.
class JsonWriter {
  public:
    explicit JsonWriter(QByteArray& buffer) : out_(buffer) {}
    // A string: '"', '\\' and the C0 controls escaped as QJsonDocument escapes them, DEL and the
    // C1 controls as \u007f ... \u009f, a lone surrogate as its \uXXXX escape, the rest UTF-8.
    void string(QStringView text);
    // A number as QJsonValue(double) writes it: an integer (-0 too) within ±2^53 as an integer,
    // another finite one in the shortest form that reads back the same, null when not finite.
    void number(double value);
    void integer(qint64 value);
    void boolean(bool value) { out_ += value ? "true" : "false"; }
    void null() { out_ += "null"; }
    void string_list(const QStringList& list);
    // "[1,2,3]": a notice may point at a line of every row of a big file.
    void integer_list(const std::vector<qint64>& values);
    // JSON text as it stands: punctuation and keys (ASCII, nothing to escape).
    void text(const char* ascii) { out_ += ascii; }

  private:
    QByteArray& out_;
};

// Replaces buffer's contents with the JSON line of one analysed file (a line end closes it); the
// buffer's storage is kept for the next file.
void write_analyze_json_line(const Outcome& outcome, QByteArray& buffer);

} // namespace tamvero::cli
