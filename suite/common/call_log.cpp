#include "suite/common/call_log.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace suite {

void LogCall(const std::string& line) {
    const char* path = std::getenv("MORVANE_SUITE_CALL_LOG");
    if (!path || !*path)
        return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string text = line + "\n";
    // One write per line: lines of several processes never interleave.
    ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
    ::close(fd);
}

}  // namespace suite
