#include "win32/handle.h"

#include "win32/errors.h"

#include <mutex>
#include <unistd.h>
#include <unordered_map>

namespace win32 {
namespace {

struct HandleTable {
    std::mutex lock;
    uint64_t nextId = 0x100;
    std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects;
};

HandleTable& Table() {
    static HandleTable& t = *new HandleTable;
    return t;
}

// Handle values are multiples of 4, as on Windows, and far from the pseudo handles -1 and -2.
uintptr_t Key(HANDLE h) {
    return reinterpret_cast<uintptr_t>(h);
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
    HandleTable& t = Table();
    std::lock_guard held(t.lock);
    uintptr_t key = static_cast<uintptr_t>(t.nextId++) * 4;
    t.objects.emplace(key, std::move(object));
    return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
    HandleTable& t = Table();
    std::lock_guard held(t.lock);
    auto it = t.objects.find(Key(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

}  // namespace win32

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<win32::HandleObject> last;  // destroyed outside the table lock
    {
        auto& t = win32::Table();
        std::lock_guard held(t.lock);
        auto it = t.objects.find(win32::Key(handle));
        if (it == t.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        last = std::move(it->second);
        t.objects.erase(it);
    }
    return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD, BOOL, DWORD options) {
    if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess() || !target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto object = win32::LookupHandle(source);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *target = win32::InsertHandle(std::move(object));
    if (options & DUPLICATE_CLOSE_SOURCE)
        CloseHandle(source);
    return TRUE;
}

HANDLE GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}
HANDLE GetCurrentThread() {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
}
DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}
