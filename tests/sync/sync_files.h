// Small helpers of the sync tests: a work folder as the engine sees it, and whole files.
#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "support/temp_folder.h"
#include "sync/sync_names.h"
#include "sync/sync_store.h"

namespace sync_test {

inline std::u16string Wide(const std::string& s) {
    return sync_Widen(s.c_str());
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A work folder of its own, the store slots free at both ends.
class WorkFolder {
  public:
    WorkFolder() { sync_ClearStores(); }
    ~WorkFolder() { sync_ClearStores(); }
    std::string File(const std::string& name) const { return folder_.path() + "/" + name; }
    std::u16string WideFile(const std::string& name) const { return Wide(File(name)); }
    std::u16string WidePath() const { return Wide(folder_.path()); }
    const std::string& path() const { return folder_.path(); }

  private:
    TempFolder folder_{"morvane-sync"};
};

}  // namespace sync_test
