// A private CUPS scheduler for one test: its own configuration, spool and socket, with the
// printers a test describes. USB, parallel and serial printers print through a backend of the
// fixture that appends each job to a file in the scheduler's folder (a file-backed queue).
// While it lives, CUPS_SERVER names its socket and the user's default-printer settings are
// kept out (LPDEST, PRINTER, HOME).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct CupsPrinter {
    std::string name;
    std::string deviceUri;             // usb://..., parallel:/dev/lp0, serial:/dev/ttyS0, file:...
    bool stopped = false;              // held by the user
    std::vector<std::string> reasons;  // printer-state-reasons, e.g. "media-empty-error"
    bool isDefault = false;
};

class PrivateCups {
  public:
    explicit PrivateCups(const std::vector<CupsPrinter>& printers);
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    // False, with the reason in error(), when the scheduler is not installed or did not start.
    bool ok() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    const std::string& dir() const { return dir_; }

  private:
    void SetEnv(const char* name, const char* value);

    std::string dir_;
    std::string error_;
    pid_t pid_ = -1;
    std::vector<std::pair<std::string, std::string>> savedEnv_;  // name, value ("\1" unset)
};

}  // namespace testsupport
