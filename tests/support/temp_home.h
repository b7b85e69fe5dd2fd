// A fresh MORVANE_HOME folder for one test: set on construction, removed on destruction. The
// registry's open hive files are dropped both times so that each test sees only its own state.
#pragma once

#include "win32/registry.h"

#include <cstdlib>
#include <filesystem>
#include <string>

class TempHome {
  public:
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "morvane-test-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path_ = pattern;
        const char* old = std::getenv("MORVANE_HOME");
        hadOld_ = old != nullptr;
        if (hadOld_)
            old_ = old;
        setenv("MORVANE_HOME", path_.c_str(), 1);
        RegResetCachedState();
    }
    ~TempHome() {
        RegResetCachedState();
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        if (hadOld_)
            setenv("MORVANE_HOME", old_.c_str(), 1);
        else
            unsetenv("MORVANE_HOME");
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string old_;
    bool hadOld_ = false;
};
