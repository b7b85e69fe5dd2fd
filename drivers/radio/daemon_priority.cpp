#include "drivers/radio/daemon_priority.h"

#include <sys/resource.h>

#include <cerrno>

namespace zorian {

int RaiseOwnPriority(int nice) {
    // getpriority's -1 is also a nice value: errno tells them apart.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, 0);
    if (now == -1 && errno != 0)
        return 0;
    // Without the right to raise (not root, no CAP_SYS_NICE, RLIMIT_NICE too low) the call
    // fails and the daemon keeps its share: slower under load, otherwise the same.
    if (nice < now && ::setpriority(PRIO_PROCESS, 0, nice) == 0)
        return nice;
    return now;
}

}  // namespace zorian
