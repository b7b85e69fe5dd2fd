// A private dbus-daemon for one test: its own configuration, socket and service folder, so that
// tests never touch a session bus and can test activation from the files they write.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class PrivateBus {
  public:
    // Starts the daemon. Its service folder is <dataHome>/dbus-1/services (dataHome defaults to a
    // folder of its own), where an activation file lands when XDG_DATA_HOME is dataHome().
    // Activated services inherit this process's environment as it is now.
    explicit PrivateBus(std::string dataHome = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ok() const { return !address_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& address() const { return address_; }
    const std::string& dir() const { return dir_; }
    const std::string& dataHome() const { return dataHome_; }
    pid_t pid() const { return pid_; }

  private:
    std::string dir_;
    std::string dataHome_;
    std::string address_;
    std::string error_;
    pid_t pid_ = -1;
};

}  // namespace testsupport
