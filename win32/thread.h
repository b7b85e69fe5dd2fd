// Threads: CreateThread and _beginthreadex on std::thread, with Windows thread ids, exit codes
// and thread handles that are signalled when the thread ends.
#pragma once

#include "win32/types.h"

#include <cstdint>

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD CREATE_SUSPENDED = 0x4;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// Security attributes and stack size are accepted and ignored.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* arg,
                         unsigned flags, unsigned* threadId);
// Ends the calling thread with an exit code. In a thread made by CreateThread/_beginthreadex it
// unwinds the thread's stack (destructors run) back to the thread's entry.
[[noreturn]] void ExitThread(DWORD exitCode);
[[noreturn]] void _endthreadex(unsigned exitCode);

// STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// Ids are unique for the life of the process, non-zero and multiples of 4.
DWORD GetCurrentThreadId();
DWORD GetThreadId(HANDLE thread);
// Starts a thread made with CREATE_SUSPENDED; returns the previous suspend count, or
// (DWORD)-1 for a bad handle.
DWORD ResumeThread(HANDLE thread);
// Priorities are recorded but do not change scheduling.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

namespace win32 {
// Runs `hook(tid)` when a thread that has a thread id ends (after its start routine returned or
// ExitThread), before its handle is signalled. Used by the layers that own per-thread state.
void AtThreadExit(void (*hook)(DWORD tid));
// True while the thread with this id runs (and has been given an id).
bool IsLiveThread(DWORD tid);
}  // namespace win32
