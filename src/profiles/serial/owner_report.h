// The report a serial-type service or client application makes to its requester, copied out
// of the object so that it can be delivered once the manager's lock is left.
#pragma once

#include "common/requester_callbacks.h"
#include "win32/types.h"

#include <cstring>

struct OwnerReport {
    void* owner = nullptr;
    BYTE peer[6] = {};
    BYTE devClass[3] = {};
    char name[248] = {};
    BYTE uuid[16] = {};

    template <typename Object>
    static OwnerReport Of(const Object& o, const GUID& uuid) {
        OwnerReport r;
        r.owner = o.m_pOwner;
        std::memcpy(r.peer, o.m_BdAddr, sizeof r.peer);
        std::memcpy(r.devClass, o.m_DevClass, sizeof r.devClass);
        std::memcpy(r.name, o.m_DevName, sizeof r.name);
        r.name[sizeof r.name - 1] = 0;
        std::memcpy(r.uuid, &uuid, sizeof r.uuid);
        return r;
    }
};

// Queues the call of `cb` (when set) with the report, the COM port and the status; it runs on
// this thread once the manager's lock is left.
void ReportToOwner(SerialStateCallback cb, const OwnerReport& report, BYTE comPort, DWORD status);
void ReportToOwner(LapStateCallback cb, const OwnerReport& report, BYTE comPort, DWORD status);
