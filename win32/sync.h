// Events, mutexes, semaphores, critical sections and the waits on any waitable handle.
//
// Named objects live in one table per process. Every name is qualified by the instance name
// (environment MORVANE_INSTANCE, empty by default), so two host processes, or two instances
// simulated inside one test process, never share a named object by accident. Creating a named
// object that exists returns a new handle to it with GetLastError() == ERROR_ALREADY_EXISTS;
// Open* finds only objects created in this process and instance (ERROR_FILE_NOT_FOUND
// otherwise). A name is freed when the last handle to its object closes. Names are case
// sensitive; a "Global\" or "Local\" prefix is ignored.
#pragma once

#include "win32/types.h"

#include <pthread.h>
#include <string>
#include <string_view>

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
// WAIT_TIMEOUT (258) is in win32/errors.h.
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x1F0003;
inline constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// A mutex is owned by a thread and may be taken again by its owner (each take needs a
// ReleaseMutex). When the owner ends without releasing it, the next wait gets WAIT_ABANDONED.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES security, LONG initialCount, LONG maximumCount,
                        LPCSTR name);
HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Waits on events, mutexes, semaphores, threads and processes. Time-outs run on the current
// clock (win32/clock.h), so a fake clock ends them.
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);
// Wait-any returns the lowest signalled index; wait-all takes all objects at once or none.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs);

// Critical sections: recursive, owned by a thread, never abandoned.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
    DWORD OwningThread;
    LONG RecursionCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);

// Holds a critical section for the life of a scope.
class CriticalSectionLock {
  public:
    explicit CriticalSectionLock(LPCRITICAL_SECTION cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~CriticalSectionLock() { LeaveCriticalSection(cs_); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

  private:
    LPCRITICAL_SECTION cs_;
};

LONG InterlockedIncrement(volatile LONG* value);
LONG InterlockedDecrement(volatile LONG* value);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value);

namespace win32 {
// The instance that qualifies object names. Read from MORVANE_INSTANCE on first use; tests
// switch it to show two instances apart inside one process.
std::string InstanceName();
void SetInstanceName(std::string_view instance);
}  // namespace win32
