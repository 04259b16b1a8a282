// Who makes a record: on a workstation the operating-system account running the program (its
// user id, never the environment's $USER or $LOGNAME) and the host; on a lab's PostgreSQL server
// the role logged in, set by the server itself (README, "Review and release").
#pragma once

#include <QString>

namespace tamvero::history {

// "name@host" of the account running the program: the name the system's user database gives
// getuid(), "uid N" when it has none.
QString os_author();

} // namespace tamvero::history
