// The few operating-system services GKI runs on: a recursive lock, auto- and manual-reset
// events, threads that can be joined, sleeps and the millisecond tick. They carry the Windows
// names and signatures so that the GKI code reads like the Windows code it mirrors.
#pragma once

#include <cstdint>

#include "win32/types.h"

namespace gki_os {

struct CRITICAL_SECTION {
    void* impl;
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;

HANDLE CreateEventA(void* security, BOOL manual_reset, BOOL initial_state, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);

using ThreadProc = unsigned (*)(void* argument);
uintptr_t _beginthreadex(void* security, unsigned stack_size, ThreadProc proc, void* argument,
                         unsigned flags, unsigned* thread_id);

void Sleep(DWORD milliseconds);
DWORD GetTickCount();

// Tests replace the sleep so that no test waits on wall-clock time.
using SleepHook = void (*)(DWORD milliseconds);
void SetSleepHook(SleepHook hook);

}  // namespace gki_os
