// A private folder under the system's temporary directory for one test, removed with all it
// holds when the test is done. Folders and files the test made read-only do not stop the removal.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class TempFolder {
  public:
    explicit TempFolder(const std::string& prefix = "morvane-test") {
        std::string pattern = std::filesystem::temp_directory_path() / (prefix + "-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();  // no folder to work in: nothing a test could check
        path_ = pattern;
    }
    ~TempFolder() {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(path_, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};
