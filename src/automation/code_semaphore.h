// "CodeSemaphore": one automation call of the whole process does its work at a time. The server
// module creates it (count 1, maximum 1) and hands its handle here; the semaphore is an object
// of this process only, never one another process could open or hold.
#pragma once

#include "win32/types.h"

// The module's semaphore; null before the module exists (then entering and leaving do nothing).
void SetCodeSemaphore(HANDLE semaphore);
void EnterCodeSemaphore();
void LeaveCodeSemaphore();

// Holds the semaphore for its lifetime.
class CodeSemaphoreHold {
  public:
    CodeSemaphoreHold() { EnterCodeSemaphore(); }
    ~CodeSemaphoreHold() { LeaveCodeSemaphore(); }
    CodeSemaphoreHold(const CodeSemaphoreHold&) = delete;
    CodeSemaphoreHold& operator=(const CodeSemaphoreHold&) = delete;
};
