#include "automation/code_semaphore.h"

#include "win32/windows.h"

#include <atomic>

namespace {
std::atomic<HANDLE> g_codeSemaphore{nullptr};
}  // namespace

void SetCodeSemaphore(HANDLE semaphore) {
    g_codeSemaphore.store(semaphore);
}

void EnterCodeSemaphore() {
    if (HANDLE s = g_codeSemaphore.load())
        WaitForSingleObject(s, INFINITE);
}

void LeaveCodeSemaphore() {
    if (HANDLE s = g_codeSemaphore.load())
        ReleaseSemaphore(s, 1, nullptr);
}
