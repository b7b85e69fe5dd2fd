#include "win32/library.h"

#include "win32/errors.h"

#include "build_paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {
namespace {

// The program's own module handle, where a Windows program's image usually lies.
const HMODULE kProgramModule = reinterpret_cast<HMODULE>(0x400000);

struct Module {
    void* dl;
    std::string path;
    int references;
};

struct Modules {
    std::mutex lock;
    std::map<HMODULE, Module> loaded;
};

Modules& TheModules() {
    static Modules& m = *new Modules;
    return m;
}

std::string BaseName(std::string_view name) {
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.size() > 4 && lower.ends_with(".dll"))
        lower.resize(lower.size() - 4);
    return lower;
}

DWORD CopyPath(const std::string& path, LPSTR out, DWORD size) {
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() < size) {
        std::memcpy(out, path.c_str(), path.size() + 1);
        return static_cast<DWORD>(path.size());
    }
    std::memcpy(out, path.data(), size - 1);
    out[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

}  // namespace

std::string SuiteDirectory() {
    const char* env = std::getenv("MORVANE_SUITE_DIR");
    return env && *env ? env : MORVANE_SUITE_DIR;
}

std::string SuiteLibraryPath(std::string_view name) {
    return SuiteDirectory() + "/lib" + BaseName(name) + ".so";
}

}  // namespace win32

HMODULE LoadLibraryA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string base = win32::BaseName(name);
    // Names that would step out of the suite folder are not library names.
    if (base.empty() || base == "." || base == "..") {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string path = win32::SuiteLibraryPath(name);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    auto& m = win32::TheModules();
    std::lock_guard held(m.lock);
    auto handle = reinterpret_cast<HMODULE>(dl);
    auto [it, inserted] = m.loaded.try_emplace(handle, win32::Module{dl, path, 0});
    ++it->second.references;
    if (!inserted)
        dlclose(dl);  // dlopen counted one more; ours is the count that matters
    return handle;
}

BOOL FreeLibrary(HMODULE module) {
    auto& m = win32::TheModules();
    void* dl = nullptr;
    {
        std::lock_guard held(m.lock);
        auto it = m.loaded.find(module);
        if (it == m.loaded.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (--it->second.references == 0) {
            dl = it->second.dl;
            m.loaded.erase(it);
        }
    }
    if (dl)
        dlclose(dl);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (!name || reinterpret_cast<uintptr_t>(name) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    auto& m = win32::TheModules();
    void* dl;
    {
        std::lock_guard held(m.lock);
        auto it = m.loaded.find(module);
        if (it == m.loaded.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        dl = it->second.dl;
    }
    void* symbol = dlsym(dl, name);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

HMODULE GetModuleHandleA(LPCSTR name) {
    if (!name)
        return win32::kProgramModule;
    std::string path = win32::SuiteLibraryPath(name);
    auto& m = win32::TheModules();
    std::lock_guard held(m.lock);
    for (auto& [handle, module] : m.loaded)
        if (module.path == path)
            return handle;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size) {
    if (!module || module == win32::kProgramModule) {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n < 0) {
            SetLastError(ERROR_GEN_FAILURE);
            return 0;
        }
        return win32::CopyPath(std::string(self, static_cast<size_t>(n)), path, size);
    }
    auto& m = win32::TheModules();
    std::string found;
    {
        std::lock_guard held(m.lock);
        auto it = m.loaded.find(module);
        if (it == m.loaded.end()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        found = it->second.path;
    }
    return win32::CopyPath(found, path, size);
}
