#include "win32/awake_wait.h"

#include <sched.h>

namespace win32 {

bool CanSpin() {
    static const bool several = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) != 0)
            return false;
        return CPU_COUNT(&set) > 1;
    }();
    return several;
}

}  // namespace win32
