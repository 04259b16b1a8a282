// The runtime folder made for Qt when the session has none.
#include "core/runtime_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tamvero {
namespace {

TEST(RuntimeFolder, MadePrivateWhenTheSessionHasNone) {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/somewhere");
    EXPECT_TRUE(prepare_runtime_dir().isEmpty()); // a session's own folder is left alone
    EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR"), QByteArray("/somewhere"));

    qunsetenv("XDG_RUNTIME_DIR");
    const QString dir = prepare_runtime_dir();
    ASSERT_FALSE(dir.isEmpty());
    EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR"), QFile::encodeName(dir));
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
    // Again: the same folder, its mode mended if someone opened it.
    ASSERT_EQ(chmod(QFile::encodeName(dir).constData(), 0755), 0);
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(prepare_runtime_dir(), dir);
    ASSERT_EQ(stat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    if (saved.isNull()) {
        qunsetenv("XDG_RUNTIME_DIR");
    } else {
        qputenv("XDG_RUNTIME_DIR", saved);
    }
}

} // namespace
} // namespace tamvero
