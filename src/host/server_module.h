// The server module: the lock count of the COM server, the named objects of the process, and
// the shutdown monitor that stops the stack and ends the process once the last client is gone.
#pragma once

#include "win32/com/module.h"
#include "win32/types.h"

#include <atomic>
#include <thread>

// How the module reaches the stack; the host's is BtCom on the main thread, tests give their own.
class ServerStackControl {
  public:
    virtual ~ServerStackControl() = default;
    // Starts the stack (on the main thread, which runs its timer).
    virtual void Start() = 0;
    // The full stop sequence, on the calling thread.
    virtual void StopSequence() = 0;
};

class CServerModule : public com::ComModule {
  public:
    // Creates "QueueMutex" and "CodeSemaphore" (count 1, maximum 1) and makes the semaphore the
    // one automation calls take.
    // `quietPeriodMs`: how long the count must stay above 0 before the monitor acts.
    explicit CServerModule(ServerStackControl& stack, DWORD quietPeriodMs = 1000);
    ~CServerModule() override;

    // When the count reaches 0: the activity flag is set and the shutdown event signalled.
    LONG Unlock() override;

    // The thread whose loop the monitor ends with WM_QUIT.
    void SetMainThreadId(DWORD id) { mainThreadId_ = id; }
    DWORD MainThreadId() const { return mainThreadId_; }

    // Creates the shutdown event, starts the stack and the monitor thread. False (and nothing
    // started) when the event cannot be made.
    bool StartMonitor();
    // Ends a monitor that is still waiting and joins it (the process is ending).
    void EndMonitor();

    static void EnterCodeSemaphore();
    static void LeaveCodeSemaphore();

  private:
    void MonitorShutdown();
    bool ClientCameBack() const { return activity_.load() || GetLockCount() != 0; }

    ServerStackControl& stack_;
    const DWORD quietPeriodMs_;
    DWORD mainThreadId_ = 0;
    std::atomic<HANDLE> shutdownEvent_{nullptr};
    std::atomic<bool> activity_{false};
    std::atomic<bool> ending_{false};
    HANDLE queueMutex_ = nullptr;
    HANDLE codeSemaphore_ = nullptr;
    std::thread monitor_;
};
