// MORVANE_HOME for code a test runs in its own process. HomeInUse points it at a folder for its
// lifetime (to read or write a host's hives from the test); TempHome is a fresh folder in use for
// one test. The registry's open hive files are dropped at both ends, so that each sees only its
// own state.
#pragma once

#include "support/temp_folder.h"
#include "win32/registry.h"

#include <cstdlib>
#include <optional>
#include <string>

class HomeInUse {
  public:
    explicit HomeInUse(const std::string& path) {
        if (const char* old = std::getenv("MORVANE_HOME"))
            old_ = old;
        setenv("MORVANE_HOME", path.c_str(), 1);
        RegResetCachedState();
    }
    ~HomeInUse() {
        RegResetCachedState();
        if (old_)
            setenv("MORVANE_HOME", old_->c_str(), 1);
        else
            unsetenv("MORVANE_HOME");
    }
    HomeInUse(const HomeInUse&) = delete;
    HomeInUse& operator=(const HomeInUse&) = delete;

  private:
    std::optional<std::string> old_;
};

class TempHome {
  public:
    const std::string& path() const { return folder_.path(); }

  private:
    TempFolder folder_;
    HomeInUse inUse_{folder_.path()};
};
