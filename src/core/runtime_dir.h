// The per-user runtime folder Qt's GUI machinery expects. A session started by a login manager
// sets XDG_RUNTIME_DIR; a service, a cron job or a root shell often does not, and Qt then warns
// on stderr and picks a folder itself.
#pragma once

#include <QString>

namespace tamvero {

// When XDG_RUNTIME_DIR is not set, points it at a folder of this user's own (mode 0700) in the
// temporary folder, creating it if needed. Before the application object. Returns the folder it
// set, or an empty text when it set nothing (a session's own folder, or no safe folder to be had:
// then Qt's own warning is left to say so).
QString prepare_runtime_dir();

} // namespace tamvero
