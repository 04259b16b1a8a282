// The one way the program writes a file: whole or not at all (a temporary file beside the
// target, then a rename), with a failure told in the user's language. Protocols and LIS exports
// share it, so they fail in the same words.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tamvero {

struct WriteOutcome {
    bool ok = false;
    QString error; // why the file could not be written, in the user's language; empty when ok
};

// A file's bytes, built but not yet written: nothing (and why in error, in the user's language)
// when it could not be built.
struct BuiltBytes {
    std::optional<QByteArray> bytes;
    QString error;
};

// Replaces the file at path with bytes. `what` names the document in the accusative case as the
// failure message needs it ("протокол", "экспорт для ЛИС"). An existing file at path stays
// untouched when anything fails, and no temporary file is left behind.
WriteOutcome save_atomically(const QString& path, const QByteArray& bytes, const QString& what);

// The checks of a path before anything is built for it: a name is given ("Не указано имя файла
// <whose>.", whose in the genitive: "протокола") and it is not a folder ("Не удалось сохранить
// <what>: ... — это папка, а не файл."). Nothing when the path may be written.
std::optional<WriteOutcome> path_refusal(const QString& path, const QString& what, const QString& whose);

} // namespace tamvero
