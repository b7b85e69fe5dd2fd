// Helpers of the object exchange tests: a scratch folder per test and wide paths into it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "win32/codepage.h"

namespace obexapps_test {

namespace fs = std::filesystem;

inline std::u16string Wide(const std::string& utf8) {
    std::u16string out(utf8.size() + 1, u'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(),
                                static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return out;
}

inline std::string Utf8(const std::u16string& wide) {
    std::string out(wide.size() * 4 + 1, '\0');
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(),
                                static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return out;
}

inline void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names of the entries of a folder, sorted, each with a "/" after a folder.
inline std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ScratchFolder {
  public:
    fs::path path() const { return folder_.path(); }
    std::u16string wide(const std::string& rel = "") const {
        return Wide(rel.empty() ? path().string() : (path() / rel).string());
    }

  private:
    TempFolder folder_{"obexapps"};
};

}  // namespace obexapps_test
