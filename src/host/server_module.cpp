#include "host/server_module.h"

#include "automation/code_semaphore.h"
#include "win32/com/class_objects.h"
#include "win32/windows.h"

CServerModule::CServerModule(ServerStackControl& stack, DWORD quietPeriodMs)
    : stack_(stack), quietPeriodMs_(quietPeriodMs) {
    queueMutex_ = CreateMutexA(nullptr, FALSE, "QueueMutex");
    codeSemaphore_ = CreateSemaphoreA(nullptr, 1, 1, "CodeSemaphore");
    SetCodeSemaphore(codeSemaphore_);
}

CServerModule::~CServerModule() {
    EndMonitor();
    SetCodeSemaphore(nullptr);
    if (HANDLE event = shutdownEvent_.exchange(nullptr))
        CloseHandle(event);
    if (codeSemaphore_)
        CloseHandle(codeSemaphore_);
    if (queueMutex_)
        CloseHandle(queueMutex_);
}

LONG CServerModule::Unlock() {
    LONG count = ComModule::Unlock();
    if (count == 0) {
        activity_ = true;
        if (HANDLE event = shutdownEvent_.load())
            SetEvent(event);
    }
    return count;
}

bool CServerModule::StartMonitor() {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!event)
        return false;
    shutdownEvent_ = event;
    stack_.Start();
    monitor_ = std::thread([this] { MonitorShutdown(); });
    return true;
}

void CServerModule::EndMonitor() {
    if (!monitor_.joinable())
        return;
    ending_ = true;
    SetEvent(shutdownEvent_.load());
    monitor_.join();
}

void CServerModule::EnterCodeSemaphore() {
    ::EnterCodeSemaphore();
}

void CServerModule::LeaveCodeSemaphore() {
    ::LeaveCodeSemaphore();
}

void CServerModule::MonitorShutdown() {
    for (;;) {
        WaitForSingleObject(shutdownEvent_, INFINITE);
        if (ending_)
            return;
        // Proceed only after a whole quiet period in which the count did not fall to 0 again.
        do {
            activity_ = false;
        } while (WaitForSingleObject(shutdownEvent_, quietPeriodMs_) == WAIT_OBJECT_0 && !ending_);
        if (ending_)
            return;
        stack_.StopSequence();
        if (ClientCameBack()) {
            // A client took an object again while the stack stopped: it gets a running stack.
            stack_.Start();
            continue;
        }
        CoSuspendClassObjects();
        if (!ClientCameBack())
            break;
        // A client came back between the test and the suspension: serve it again.
        CoResumeClassObjects();
        stack_.Start();
    }
    // The event stays open until the module goes: a late release may still signal it.
    PostThreadMessageA(mainThreadId_, WM_QUIT, 0, 0);
}
