// One host process per instance: a lock file in the instance's home, held for the life of the
// process. A second host for the same instance (started by hand, or by the bus's activation
// while the first was still starting) finds it held and ends before it touches the hives, the
// radio or the bus.
#pragma once

#include <string>
#include <sys/types.h>

class HostLock {
  public:
    HostLock() = default;
    ~HostLock();
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

    // Takes the lock of `instance` in `home` (created 0700 when missing). False when another
    // process holds it (`*holder` is its process id, 0 when unknown) or the file cannot be made
    // (`*error` says why).
    bool Acquire(const std::string& home, const std::string& instance, pid_t* holder,
                 std::string* error);

  private:
    int fd_ = -1;
};
