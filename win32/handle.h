// Kernel handles: one process-wide table from HANDLE values to reference-counted objects.
// Each handle holds one reference; CloseHandle drops it, and the object goes away with its
// last handle (and with its last waiter). Other layers (files, devices) put their own objects
// into the same table so that CloseHandle closes them too.
#pragma once

#include "win32/types.h"

#include <memory>

namespace win32 {

class HandleObject {
  public:
    virtual ~HandleObject() = default;
    // Both are called with the dispatcher lock held and must not block or call out.
    // Whether a wait by thread `tid` would be satisfied now.
    virtual bool IsSignalled(DWORD /*tid*/) const { return false; }
    // Takes what the wait consumed (auto-reset, semaphore count, mutex ownership); returns
    // true when that was an abandoned mutex.
    virtual bool Acquire(DWORD /*tid*/) { return false; }
};

// Adds an object to the table and returns its new handle (never null, never reused).
HANDLE InsertHandle(std::shared_ptr<HandleObject> object);
// The object behind a handle, or null for an unknown or closed handle.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace win32

inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;

BOOL CloseHandle(HANDLE handle);
// Within this process only: both process handles must be GetCurrentProcess().
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD access, BOOL inherit, DWORD options);

// Pseudo handles, valid only in the calling thread; they need no CloseHandle.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();
DWORD GetCurrentProcessId();
