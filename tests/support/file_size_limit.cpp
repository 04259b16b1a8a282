#include "file_size_limit.h"

#include <cerrno>
#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tamvero::test {

namespace {

constexpr int kWriterTrue = 0;
constexpr int kWriterFalse = 1;
constexpr int kNoLimit = 2;
constexpr unsigned kChildSeconds = 60;

} // namespace

LimitedWrite run_with_file_size_limit(std::uint64_t limit, const std::function<bool()>& writer) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return LimitedWrite::not_started;
    }
    if (pid == 0) {
        // A writer that hangs is ended by the alarm instead of hanging the suite.
        ::alarm(kChildSeconds);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) {
            ::_exit(kNoLimit);
        }
        const bool ok = writer();
        ::_exit(ok ? kWriterTrue : kWriterFalse);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return LimitedWrite::died;
        }
    }
    if (!WIFEXITED(status)) {
        return LimitedWrite::died;
    }
    switch (WEXITSTATUS(status)) {
    case kWriterTrue:
        return LimitedWrite::succeeded;
    case kWriterFalse:
        return LimitedWrite::failed;
    case kNoLimit:
        return LimitedWrite::not_started;
    default:
        return LimitedWrite::died;
    }
}

} // namespace tamvero::test
