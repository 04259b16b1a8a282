// Runs a writer the way a full disk makes it fail: part-way through. The writer runs in a child
// process whose files may not grow beyond a limit; bytes up to the limit reach the file, the
// rest is refused (the child ignores SIGXFSZ, so the write call reports EFBIG instead). Meant for
// every writer that promises to write a file whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>

namespace tamvero::test {

enum class LimitedWrite {
    succeeded,   // the writer returned true
    failed,      // the writer returned false
    not_started, // no child process, or the limit could not be set
    died,        // the child crashed, or ran longer than a minute
};

// Forks, sets RLIMIT_FSIZE to `limit` bytes in the child, runs `writer` there and ends the
// child without running exit handlers. The writer may only touch files: whatever else it
// changes stays in the child. Its result comes back as succeeded or failed.
LimitedWrite run_with_file_size_limit(std::uint64_t limit, const std::function<bool()>& writer);

inline void PrintTo(LimitedWrite w, std::ostream* os) {
    switch (w) {
    case LimitedWrite::succeeded:
        *os << "succeeded";
        return;
    case LimitedWrite::failed:
        *os << "failed";
        return;
    case LimitedWrite::not_started:
        *os << "not started";
        return;
    case LimitedWrite::died:
        *os << "died";
        return;
    }
}

} // namespace tamvero::test
