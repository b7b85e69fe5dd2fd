// libFuzzer target for registry text. Whatever imports is exported; the hives are emptied and
// the export imported again, which must succeed and export the very same text. An import that
// fails must leave the hives as they were.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "win32/reg_text.h"
#include "win32/registry.h"

namespace {

std::string g_home;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "reg_text_fuzz: %s\n", what.c_str());
    std::abort();
}

void removeHome() {
    RegResetCachedState();
    std::error_code ignored;
    std::filesystem::remove_all(g_home, ignored);
}

// Both hives' trees as one text (the second header left out).
std::string exportAll() {
    std::string all, one;
    for (const char* root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"}) {
        if (RegExportText(root, one) != ERROR_SUCCESS)
            fail(std::string("cannot export ") + root);
        all += all.empty() ? one : one.substr(one.find('\n'));
    }
    return all;
}

void wipe() {
    if (RegDeleteTreeA(HKEY_LOCAL_MACHINE, nullptr) != ERROR_SUCCESS ||
        RegDeleteTreeA(HKEY_CURRENT_USER, nullptr) != ERROR_SUCCESS)
        fail("cannot empty the hives");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (std::filesystem::temp_directory_path() / "reg-text-fuzz-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr)
        fail("cannot make a home folder");
    g_home = pattern;
    setenv("MORVANE_HOME", g_home.c_str(), 1);
    std::atexit(removeHome);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wipe();
    const std::string empty = exportAll();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (RegImportText(text, nullptr) != ERROR_SUCCESS) {
        if (exportAll() != empty)
            fail("a failed import left something behind");
        return 0;
    }
    const std::string first = exportAll();
    wipe();
    std::string error;
    if (RegImportText(first, &error) != ERROR_SUCCESS)
        fail("an export does not import: " + error);
    if (exportAll() != first)
        fail("export, import and export again differ");
    return 0;
}
