// The callback slots and the read mask, shared by the BTM event reader and the BTM requests
// that arm slots (inquiry, remote name, SCO, eSCO). Slots are read by the reader without a lock;
// every change of the mask, together with the slot changes that go with it, runs under the mask
// lock and ends with the mask sent, so that no setter's bit is lost to another's.
#pragma once

#include "stack/btm/btm_events.h"

#include <atomic>
#include <functional>

constexpr DWORD BtmBit(DWORD event) {
    return 1u << event;
}

struct BtmSlots {
    std::atomic<BtmDeviceStatusCallback> deviceStatus{nullptr};
    std::atomic<BtmAclChangeCallback> aclChange{nullptr};
    std::atomic<BtmInqDbCallback> inqDb{nullptr};
    std::atomic<BtmInqCompleteCallback> inqComplete{nullptr};
    std::atomic<BtmInqResultCallback> inqResult{nullptr};
    std::atomic<BtmRemoteNameCallback> remoteName{nullptr};
    std::atomic<BtmAuthorizeCallback> authorize{nullptr};
    std::atomic<BtmPinRequestCallback> pinRequest{nullptr};
    std::atomic<BtmSecurityUnusedCallback> securityUnused{nullptr};
    std::atomic<BtmLinkKeyRequestCallback> linkKeyRequest{nullptr};
    std::atomic<BtmAuthCompleteCallback> authComplete{nullptr};
    std::atomic<BtmSecurityEventCallback> securitySixth{nullptr};
    std::atomic<BtmLinkKeyCallback> linkKey{nullptr};
    std::atomic<BtmDeviceInfoCallback> deviceInfo[2]{};
    std::atomic<BtmScoCallback> scoConnected[BTM_SCO_SLOTS]{};
    std::atomic<BtmScoCallback> scoDisconnected[BTM_SCO_SLOTS]{};
    std::atomic<BtmScoIndicationCallback> scoIndication{nullptr};
    std::atomic<BtmLapMgmtCallback> lap{nullptr};
    std::atomic<BtmGnwMgmtCallback> gnw{nullptr};
    std::atomic<BtmPortMgmtCallback> port{nullptr};
    std::atomic<BtmLinkMgmtCallback> hid{nullptr};
    std::atomic<BtmLinkMgmtCallback> av[2]{};
    std::atomic<BtmEvent27Callback> event27{nullptr};
    std::atomic<BtmEvent28Callback> event28{nullptr};
    std::atomic<BtmEscoCallback> esco[BTM_SCO_SLOTS]{};
};

BtmSlots& BtmSlotTable();

// Runs `update` on the read mask under the mask lock, then sends the mask; the send's result.
BOOL BtmChangeMask(const std::function<void(DWORD& mask)>& update);
