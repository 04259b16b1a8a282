// File names are bytes: a name that is not UTF-8 still names its file, and control characters
// are shown, never obeyed.
#include "core/file_check.h"
#include "core/file_name.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

namespace tamvero {
namespace {

TEST(FileName, BytesComeBackExactlyAndAreShownAsTheyAreRecorded) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool undecodable;
        QString recorded;
        QString shown;
    };
    const Case cases[] = {
        {"plain UTF-8", "Прогон 1.txt", false, QStringLiteral("Прогон 1.txt"),
         QStringLiteral("Прогон 1.txt")},
        {"a lone byte",
         "a\xff"
         "b.txt",
         true, QStringLiteral("a\\xFFb.txt"), QStringLiteral("a\\xFFb.txt")},
        {"Windows-1251 text", "\xcf\xf0\xee\xe3\xee\xed.txt", true,
         QStringLiteral("\\xCF\\xF0\\xEE\\xE3\\xEE\\xED.txt"),
         QStringLiteral("\\xCF\\xF0\\xEE\\xE3\\xEE\\xED.txt")},
        {"a sequence cut short", "\xd0.txt", true, QStringLiteral("\\xD0.txt"), QStringLiteral("\\xD0.txt")},
        {"an encoded surrogate", "\xed\xb2\x80", true, QStringLiteral("\\xED\\xB2\\x80"),
         QStringLiteral("\\xED\\xB2\\x80")},
        {"beyond the Basic Multilingual Plane", "\xf0\x9f\xa7\xaa.txt", false,
         QString::fromUtf8("\xf0\x9f\xa7\xaa.txt"), QString::fromUtf8("\xf0\x9f\xa7\xaa.txt")},
        {"control characters", "a\x1b[31m\tb\nc\x7f.txt", false, QString::fromUtf8("a\x1b[31m\tb\nc\x7f.txt"),
         QStringLiteral("a\\x1B[31m\\x09b\\x0Ac\\x7F.txt")},
        {"a C1 control",
         "a\xc2\x9b"
         "1m",
         false,
         QString::fromUtf8("a\xc2\x9b"
                           "1m"),
         QStringLiteral("a\\x9B1m")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = decode_file_name(c.bytes);
        EXPECT_EQ(encode_file_name(name), c.bytes);
        EXPECT_EQ(has_undecodable_bytes(name), c.undecodable);
        EXPECT_EQ(recorded_file_name(name), c.recorded);
        EXPECT_EQ(visible_controls(name), c.shown);
    }
    // A multi-line text keeps its line ends and tabs, and loses its escape sequences.
    EXPECT_EQ(visible_controls_utf8("a\tb\r\n\x1b[2Jc\n"), QByteArray("a\tb\\x0D\n\\x1B[2Jc\n"));
    EXPECT_EQ(visible_controls_utf8("a\tb\n", Controls::EscapeAll), QByteArray("a\\x09b\\x0A"));
}

// What reaches the terminal: every character that is not seen but changes what is shown (a C1
// control, a bidirectional override, a line separator) is written visibly, code points from
// Unicode's tables; the characters beside them in the same UTF-8 lead bytes stay as they are.
// A name given relative to the current folder becomes its whole path with its bytes as they were.
TEST(FileName, ARelativeNameBecomesTheWholePathWithItsBytes) {
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const auto back = qScopeGuard([&before] { QDir::setCurrent(before); });
    const QByteArray folder = QFile::encodeName(dir.path());
    struct Case {
        QByteArray given;
        QByteArray whole;
    };
    const Case cases[] = {
        {"run\xff.txt", folder + "/run\xff.txt"},
        {"./a/../run\xff.txt", folder + "/run\xff.txt"},
        {"/srv/runs/../run\xff.txt", "/srv/run\xff.txt"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        EXPECT_EQ(encode_file_name(absolute_file_name(decode_file_name(c.given))), c.whole);
    }
}

TEST(FileName, TheTerminalSeesNoControlThatRewritesWhatIsShown) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"a\xc2\x9b"
         "2Jb",
         "a\\x9B2Jb"},                             // CSI, the C1 form of ESC [
        {"a\xc2\x85z", "a\\x85z"},                 // NEL
        {"exe.\xe2\x80\xaetxt", "exe.\\u202Etxt"}, // RIGHT-TO-LEFT OVERRIDE
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202A\\u202B\\u202C\\u202D"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
        {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200E\\u200F\\u061C"},
        {"one\xe2\x80\xa8two\xe2\x80\xa9three", "one\\u2028two\\u2029three"},
        // Seen characters with the same lead bytes: an em dash, a no-break space, Arabic, Cyrillic.
        {"\xe2\x80\x94 \xc2\xa0\xd8\xa7 \xd0\x96", "\xe2\x80\x94 \xc2\xa0\xd8\xa7 \xd0\x96"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(visible_controls_utf8(c.text), QByteArray(c.shown));
        EXPECT_EQ(visible_controls(QString::fromUtf8(c.text)).toUtf8(), QByteArray(c.shown));
    }
}

TEST(FileName, AFileWhoseNameIsNotUtf8IsReadAndChecked) {
    QTemporaryDir dir;
    const QByteArray native = QFile::encodeName(dir.path()) + "/\xcf\xf0\xee\xe3\xee\xed\x1b.txt";
    {
        QFile f;
        FILE* raw = std::fopen(native.constData(), "wb");
        ASSERT_NE(raw, nullptr);
        ASSERT_TRUE(f.open(raw, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        f.write("bytes");
    }
    const QString name = decode_file_name(native);
    // Qt cannot name such a file to remove it with the folder.
    const auto remove = qScopeGuard([&native] { ::unlink(native.constData()); });
    EXPECT_EQ(read_whole_file(name), QByteArray("bytes"));
    EXPECT_EQ(unreadable_file_reason(name), std::nullopt);
    // The same name with the bytes replaced is another file, and the message shows it visibly.
    const QString lost = QString::fromUtf8(native);
    EXPECT_EQ(read_whole_file(lost), std::nullopt);
    const std::optional<QString> why = unreadable_file_reason(lost);
    ASSERT_TRUE(why);
    EXPECT_TRUE(why->startsWith(QStringLiteral("Файл не найден: ")));
    EXPECT_TRUE(why->endsWith(QStringLiteral("\\x1B.txt"))) << why->toStdString();
}

// An export is read only up to EXPORT_MAX_BYTES (64 MiB): a larger file is refused by its size,
// before anything of it is read. The files are sparse: they take no room on the disk.
TEST(FileCheck, AFileBeyondTheExportLimitIsRefusedByItsSize) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        qint64 size;
        std::optional<QString> reason;
    } cases[] = {
        {"at.txt", qint64(64) * 1024 * 1024, std::nullopt},
        {"beyond.txt", qint64(64) * 1024 * 1024 + 1,
         QStringLiteral("Файл слишком велик: %1 (64 МБ). Выгрузка прибора занимает не больше нескольких "
                        "мегабайт; файлы больше 64 МБ не читаются.")},
        {"far.txt", 420'000'000,
         QStringLiteral("Файл слишком велик: %1 (400,5 МБ). Выгрузка прибора занимает не больше нескольких "
                        "мегабайт; файлы больше 64 МБ не читаются.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(f.resize(c.size));
        }
        const std::optional<QString> reason = unreadable_file_reason(path);
        const std::optional<QByteArray> bytes = read_whole_file(path);
        if (c.reason) {
            EXPECT_EQ(reason, c.reason->arg(path));
            EXPECT_EQ(bytes, std::nullopt);
        } else {
            EXPECT_EQ(reason, std::nullopt);
            ASSERT_TRUE(bytes);
            EXPECT_EQ(bytes->size(), c.size);
        }
        QFile::remove(path);
    }
}

} // namespace
} // namespace tamvero
