#include "stack/driver/driver_channel.h"

#include "drivers/interface/driver_codes.h"
#include "stack/driver/os_family.h"
#include "win32/windows.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace {

struct SharedDriver {
    // Guards the handle's value and who owns it; taken before ioLock.
    std::recursive_mutex stateLock;
    // Held shared by every request on the handle and exclusively while it is closed, so that no
    // request runs on a handle that is being closed.
    std::shared_mutex ioLock;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Set while the handle was opened by on-demand users only; the last of them closes it.
    bool onDemandOwned = false;
    int onDemandUsers = 0;
};

SharedDriver& Shared() {
    static SharedDriver shared;
    return shared;
}

std::atomic<bool> g_stackStopped{true};
std::atomic<bool> g_driverLost{false};
std::atomic<DWORD> g_driverVersion{0};

HANDLE OpenStackDevice(const char* name, DWORD flags) {
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                       nullptr);
}

// Caller holds stateLock. Requests read the handle under ioLock alone, so it changes under both.
void SetHandleLocked(SharedDriver& s, HANDLE h) {
    std::unique_lock io(s.ioLock);
    s.handle = h;
}

// Caller holds stateLock.
void CloseLocked(SharedDriver& s) {
    if (s.handle == INVALID_HANDLE_VALUE)
        return;
    std::unique_lock io(s.ioLock);
    CloseHandle(s.handle);
    s.handle = INVALID_HANDLE_VALUE;
    s.onDemandOwned = false;
}

}  // namespace

HANDLE BtStack_OpenDriver() {
    if (StackIsNtFamily())
        return OpenStackDevice(STACK_DEVICE_NAME, 0);
    SharedDriver& s = Shared();
    {
        std::lock_guard lock(s.stateLock);
        if (s.handle != INVALID_HANDLE_VALUE)
            return s.handle;
    }
    HANDLE h = OpenStackDevice(STACK_DEVICE_NAME, FILE_FLAG_DELETE_ON_CLOSE);
    if (h == INVALID_HANDLE_VALUE)
        h = OpenStackDevice(STACK_DEVICE_NAME_VXD, FILE_FLAG_DELETE_ON_CLOSE);
    return h;
}

void BtStack_CloseOwnDriverHandle(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE)
        return;
    SharedDriver& s = Shared();
    {
        std::lock_guard lock(s.stateLock);
        if (handle == s.handle)
            return;
    }
    CloseHandle(handle);
}

DWORD BtStack_ReadDriverVersion(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return 0;
    DWORD version = 0;
    DWORD returned = 0;
    if (DeviceIoControl(handle, IOCTL_STACK_DRIVER_VERSION, nullptr, 0, &version, sizeof version,
                        &returned, nullptr) &&
        returned == sizeof version)
        return version;
    version = 0;
    returned = 0;
    if (DeviceIoControl(handle, IOCTL_STACK_DRIVER_VERSION_ALT, nullptr, 0, &version,
                        sizeof version, &returned, nullptr) &&
        returned == sizeof version)
        return version;
    return 0;
}

DWORD BtStack_CachedDriverVersion() {
    return g_driverVersion.load();
}

bool BtStack_IsStopped() {
    return g_stackStopped.load();
}
void BtStack_SetStopped(bool stopped) {
    g_stackStopped.store(stopped);
}

bool BtStack_DriverLost() {
    return g_driverLost.load();
}
void BtStack_SetDriverLost(bool lost) {
    g_driverLost.store(lost);
}

BOOL BtStack_SharedIoctl(DWORD code, const void* in, DWORD inLen, void* out, DWORD outLen,
                         DWORD* returned) {
    SharedDriver& s = Shared();
    std::shared_lock io(s.ioLock);
    DWORD ignored = 0;
    if (returned == nullptr)
        returned = &ignored;
    *returned = 0;
    if (s.handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return DeviceIoControl(s.handle, code, const_cast<void*>(in), inLen, out, outLen, returned,
                           nullptr);
}

bool BtStack_SharedHandleOpen() {
    SharedDriver& s = Shared();
    std::lock_guard lock(s.stateLock);
    return s.handle != INVALID_HANDLE_VALUE;
}

HANDLE BtStack_SharedHandle() {
    SharedDriver& s = Shared();
    std::lock_guard lock(s.stateLock);
    return s.handle;
}

bool BtStack_OpenSharedHandle() {
    SharedDriver& s = Shared();
    std::lock_guard lock(s.stateLock);
    if (s.handle != INVALID_HANDLE_VALUE) {
        s.onDemandOwned = false;
        return true;
    }
    HANDLE h = BtStack_OpenDriver();
    if (h == INVALID_HANDLE_VALUE)
        return false;
    SetHandleLocked(s, h);
    s.onDemandOwned = false;
    g_driverVersion.store(BtStack_ReadDriverVersion(h));
    return true;
}

void BtStack_CloseSharedHandle() {
    SharedDriver& s = Shared();
    std::lock_guard lock(s.stateLock);
    CloseLocked(s);
}

SharedDriverUse::SharedDriverUse() {
    SharedDriver& s = Shared();
    std::lock_guard lock(s.stateLock);
    if (s.handle == INVALID_HANDLE_VALUE) {
        HANDLE h = BtStack_OpenDriver();
        if (h == INVALID_HANDLE_VALUE)
            return;
        SetHandleLocked(s, h);
        s.onDemandOwned = true;
        g_driverVersion.store(BtStack_ReadDriverVersion(h));
    }
    ++s.onDemandUsers;
    ok_ = true;
}

SharedDriverUse::~SharedDriverUse() {
    if (!ok_)
        return;
    SharedDriver& s = Shared();
    std::lock_guard lock(s.stateLock);
    if (--s.onDemandUsers == 0 && s.onDemandOwned)
        CloseLocked(s);
}

int BtStack_LastError() {
    return static_cast<int>(GetLastError());
}

bool BtStack_ReadLinkStatistics(DWORD code, const void* in, DWORD inLen, BtConnectionStats* stats) {
    LinkStatsReply reply{};
    DWORD returned = 0;
    if (!BtStack_Send(code, in, inLen, &reply, sizeof reply, &returned) || returned != sizeof reply)
        return false;
    if (stats)
        PlaceLinkStatistics(reply, stats);
    return true;
}
