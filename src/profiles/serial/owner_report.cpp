#include "profiles/serial/owner_report.h"

#include "common/comif_lock.h"

void ReportToOwner(SerialStateCallback cb, const OwnerReport& r, BYTE comPort, DWORD status) {
    if (cb)
        CallAfterComIfLock([cb, r, comPort, status] {
            cb(r.owner, r.peer, r.devClass, r.name, r.uuid, comPort, status);
        });
}

void ReportToOwner(LapStateCallback cb, const OwnerReport& r, BYTE comPort, DWORD status) {
    if (cb)
        CallAfterComIfLock([cb, r, comPort, status] {
            cb(r.owner, r.peer, r.devClass, r.name, r.uuid, comPort, status);
        });
}
