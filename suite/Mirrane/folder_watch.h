// Tells a store which entries of its folder were created, written, renamed or removed since it
// last asked, so that a rescan stats only those instead of every file. The kernel queues the
// events inside the system call that makes the change, so a change another program finished
// before the store asks is always among the names.
#pragma once

#include <set>
#include <string>

namespace mirrane {

class FolderWatch {
  public:
    FolderWatch() = default;
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Starts (or restarts) watching `folder`; false when the system gives no watch.
    bool Start(const std::string& folder);
    bool Active() const { return fd_ >= 0; }
    // Adds the names of the entries touched since the last call to `names`. False when events
    // were lost (the queue overflowed, the folder itself was removed or moved): the watch is
    // stopped and the caller must look at every entry.
    bool Drain(std::set<std::string>& names);

  private:
    void Stop();
    int fd_ = -1;
};

}  // namespace mirrane
