// rundll32 <library>,<entry> [argument text]
// Loads the library from the suite folder and calls
// void entry(HWND, HINSTANCE, LPSTR argumentText, int show). Exit status 0 when the entry ran,
// 1 for a malformed request, 2 for a missing library, 3 for a missing entry.
#include "win32/library.h"
#include "win32/types.h"

#include <cstdio>
#include <string>

namespace {
using Entry = void (*)(HWND, HINSTANCE, LPSTR, int);
constexpr int kShowNormal = 1;
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <library>,<entry> [argument text]\n", argv[0]);
        return 1;
    }
    std::string target = argv[1];
    size_t comma = target.rfind(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == target.size()) {
        std::fprintf(stderr, "%s: expected <library>,<entry>, got \"%s\"\n", argv[0], argv[1]);
        return 1;
    }
    std::string library = target.substr(0, comma), entryName = target.substr(comma + 1);
    HMODULE module = LoadLibraryA(library.c_str());
    if (!module) {
        std::fprintf(stderr, "%s: cannot load %s\n", argv[0], library.c_str());
        return 2;
    }
    auto entry = reinterpret_cast<Entry>(GetProcAddress(module, entryName.c_str()));
    if (!entry) {
        std::fprintf(stderr, "%s: %s has no entry %s\n", argv[0], library.c_str(),
                     entryName.c_str());
        FreeLibrary(module);
        return 3;
    }
    std::string argumentText = argc == 3 ? argv[2] : "";
    entry(nullptr, module, argumentText.data(), kShowNormal);
    FreeLibrary(module);
    return 0;
}
