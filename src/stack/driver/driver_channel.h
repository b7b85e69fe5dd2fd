// The channel to the kernel-mode stack driver: the one shared driver handle that every
// synchronous request goes through, the handles that reader threads open for themselves, the
// stack-stopped flag that ends the readers' loops, and the cached driver version.
#pragma once

#include "drivers/interface/driver_records.h"
#include "win32/types.h"

// A new driver handle (Windows NT family: a new one on every call), or on the 95/98/Me family
// the shared handle when it is open. INVALID_HANDLE_VALUE when the driver cannot be opened.
HANDLE BtStack_OpenDriver();

// Closes a handle returned by BtStack_OpenDriver unless it is the shared handle.
void BtStack_CloseOwnDriverHandle(HANDLE handle);

// The driver's 32-bit version, or 0 when it cannot be read.
DWORD BtStack_ReadDriverVersion(HANDLE handle);
DWORD BtStack_CachedDriverVersion();

bool BtStack_IsStopped();
void BtStack_SetStopped(bool stopped);

// Set when the driver went away under a running stack (the BTM reader's read failed or ended
// without a stop or a deregistration asking for it); the stack's timer then starts the stack
// again once the driver can be opened. Cleared by that start and by a stop.
bool BtStack_DriverLost();
void BtStack_SetDriverLost(bool lost);

// Sends one request on the shared handle. FALSE with ERROR_INVALID_HANDLE as the last error when
// the handle is closed; otherwise the driver's answer.
BOOL BtStack_SharedIoctl(DWORD code, const void* in, DWORD inLen, void* out, DWORD outLen,
                         DWORD* returned);
// The same for the layers' own requests: the reply's length only when asked for.
inline bool BtStack_Send(DWORD code, const void* in, DWORD inLen, void* out = nullptr,
                         DWORD outLen = 0, DWORD* returned = nullptr) {
    DWORD ignored = 0;
    return BtStack_SharedIoctl(code, in, inLen, out, outLen, returned ? returned : &ignored) !=
           FALSE;
}
// The calling thread's last system error, as the layers' failure lines print it.
int BtStack_LastError();
// A statistics request (RFCOMM port, L2CAP channel) answered by the driver's link counters,
// placed in the callers' order into `stats` when given; false when the driver refused or
// answered short.
bool BtStack_ReadLinkStatistics(DWORD code, const void* in, DWORD inLen, BtConnectionStats* stats);

bool BtStack_SharedHandleOpen();
HANDLE BtStack_SharedHandle();

// Opens the shared handle when it is closed and caches the driver version. FALSE when the
// driver cannot be opened. Adopts a handle that an on-demand user opened.
bool BtStack_OpenSharedHandle();

// Closes the shared handle when it is open.
void BtStack_CloseSharedHandle();

// Keeps the shared handle open for the life of the object, opening it for this use when it is
// closed and closing it again afterwards unless someone else adopted it meanwhile.
class SharedDriverUse {
  public:
    SharedDriverUse();
    ~SharedDriverUse();
    SharedDriverUse(const SharedDriverUse&) = delete;
    SharedDriverUse& operator=(const SharedDriverUse&) = delete;

    bool ok() const { return ok_; }

  private:
    bool ok_ = false;
};
