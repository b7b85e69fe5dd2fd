// A private sound server for one test: its own runtime folder and socket, with two null sinks
// ("speakers", the default sink, and "room") standing in for the machine's sound hardware.
// While it lives, PULSE_SERVER names its socket.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class PrivatePulse {
  public:
    PrivatePulse();
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    // False, with the reason in error(), when the server is not installed or did not start.
    bool ok() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    const std::string& server() const { return server_; }

  private:
    std::string dir_;
    std::string server_;
    std::string error_;
    std::string savedServer_;
    bool hadServer_ = false;
    pid_t pid_ = -1;
};

}  // namespace testsupport
