/*
 * Asks the system for the account name, then the host name; either lookup may fail without leaving
 * the text empty.
 */
#include "history/identity.h"

#include <QByteArray>

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace tamvero::history {

QString os_author() {
    const uid_t uid = ::getuid();
    QString name = QStringLiteral("uid %1").arg(uid);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // No matching account also returns 0, with found left null; pw_name points into buffer.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0') {
        name = QString::fromUtf8(found->pw_name);
    }
    std::array<char, 256> host{};
    // The byte held back stays zero, terminating a truncated name.
    if (::gethostname(host.data(), host.size() - 1) != 0 || host[0] == '\0') {
        return name;
    }
    return name + QLatin1Char('@') + QString::fromUtf8(host.data());
}

} // namespace tamvero::history
