// What the profiles ask of the layers above them: the connection manager's operations (a sync
// with a peer, a bond, a HID reconnect...), its inquiry and service-state reports, and its
// security router. The profiles never include the manager's headers; the manager installs these
// hooks when it is constructed. Until then (and in a program without a manager) each call gives
// the answer of a manager that cannot do it: a refusal, FALSE, or nothing.
//
// Each call is made where the profile made the direct call before, with the same locks held or
// not; the hooks' own lock is held only while the table is copied.
#pragma once

#include "common/bt_result.h"
#include "common/exchange_records.h"
#include "common/requester_callbacks.h"
#include "win32/types.h"

// Called with (address, accept byte) when the user answers an authorization that a local
// service asked for itself.
using PendingReplyCallback = void (*)(const BYTE* addr, BYTE accept);

// The security router's calls, by shape.
using AuthorizeRequestFn = BYTE (*)(const BYTE* addr, const BYTE* devClass, const char* name,
                                    const char* serviceName, BYTE serviceId, BYTE originator);
using ServerEventFn = BOOL (*)(LONG event, const BYTE* addr, const BYTE* devClass, const char* name,
                               LONG session, const WCHAR* path);
using ObexAuthenticateFn = BOOL (*)(LONG event, const BYTE* addr, const BYTE* devClass,
                                    const char* name, BYTE userIdRequired, BYTE readOnly,
                                    LONG handle, const WCHAR* realm, const WCHAR* objectName);
using SyncConflictFn = BOOL (*)(const BYTE* addr, const BYTE* devClass, const char* name,
                                LONG store, const WCHAR* objectName, LONG kind, LONG value);
using Sync0VcfFn = BOOL (*)(const BYTE* addr, const BYTE* devClass, const char* name, LONG request,
                            const WCHAR* path);
using HeadsetIndicationFn = BOOL (*)(const BYTE* addr, const BYTE* devClass, const char* name,
                                     BYTE service, BYTE call, BYTE callSetup, const WCHAR* text);
// The manager's operations, by shape.
using SynchronizeFn = BtResult (*)(void* owner, SyncResultCallback result,
                                   SyncProgressCallback progress, const BYTE* peer,
                                   const BYTE* uuid, const char* name, DWORD dataTypes);
using PeerRequestFn = BtResult (*)(void* requester, const BYTE* peer, DWORD value);
using HidConnectFn = BtResult (*)(void* requester, HidStateCallback cb, const BYTE* peer,
                                  DWORD value);
using BondFn = BtResult (*)(const BYTE* peer, BYTE pinLength, const BYTE* pin, const DWORD mask[2]);
using BppDiscoveryFn = BtResult (*)(void* requester, BppScnCallback cb, const BYTE* peer,
                                    const BYTE* uuid, DWORD value);

struct ProfileHooks {
    // ---- The connection manager's operations ---------------------------------------------------
    SynchronizeFn synchronize = nullptr;
    // Forgets a device that was kept only for a connection that has ended.
    BOOL (*delayedDeviceRemove)(const BYTE* addr) = nullptr;
    HidConnectFn hidConnect = nullptr;
    // The audio gateway's headset link, and the headset's link to its gateway.
    PeerRequestFn disconnectHeadset = nullptr;
    PeerRequestFn disconnectGateway = nullptr;
    BondFn bond = nullptr;
    BppDiscoveryFn bppStartServiceDiscovery = nullptr;

    // ---- Inquiry and reports -------------------------------------------------------------------
    // Stops the inquiry when one runs (a client application is about to page).
    void (*stopInquiry)() = nullptr;
    // A local service's state, to the registered client's service-state callback (raised after
    // the manager's lock is left).
    void (*reportServiceState)(const BtServiceRecord& record) = nullptr;

    // ---- The security router -------------------------------------------------------------------
    // A local service's own authorization question; 1 when the handler has it.
    AuthorizeRequestFn authorizeRequest = nullptr;
    BOOL (*addPendingReply)(const BYTE* addr, PendingReplyCallback cb) = nullptr;
    BOOL (*removePendingReply)(const BYTE* addr, PendingReplyCallback cb) = nullptr;
    ServerEventFn fireServerEvent = nullptr;
    ServerEventFn fireFtpServerEvent = nullptr;
    ObexAuthenticateFn fireObexAuthenticate = nullptr;
    SyncConflictFn fireSyncConflictEvent = nullptr;
    Sync0VcfFn fireSync0VcfEvent = nullptr;
    HeadsetIndicationFn fireHeadsetIndication = nullptr;
};

// Replaces the whole table; an empty table takes the manager away again.
void SetProfileHooks(const ProfileHooks& hooks);

// The calls. Without a hook: the manager's operations give BT_ERR_RADIO_NOT_UP, the questions
// and events FALSE (an authorization 0: nobody has it), the inquiry and report calls nothing.
BtResult ManagerSynchronize(void* owner, SyncResultCallback result, SyncProgressCallback progress,
                            const BYTE* peer, const BYTE* uuid, const char* name, DWORD dataTypes);
BOOL ManagerDelayedDeviceRemove(const BYTE* addr);
BtResult ManagerHidConnect(void* requester, HidStateCallback cb, const BYTE* peer, DWORD value);
BtResult ManagerDisconnectHeadset(void* requester, const BYTE* peer, DWORD value);
BtResult ManagerDisconnectGateway(void* requester, const BYTE* peer, DWORD value);
BtResult ManagerBond(const BYTE* peer, BYTE pinLength, const BYTE* pin, const DWORD mask[2]);
BtResult ManagerBppStartServiceDiscovery(void* requester, BppScnCallback cb, const BYTE* peer,
                                         const BYTE* uuid, DWORD value);
void ManagerStopInquiry();
void ManagerReportServiceState(const BtServiceRecord& record);

BYTE SecurityAuthorizeRequest(const BYTE* addr, const BYTE* devClass, const char* name,
                              const char* serviceName, BYTE serviceId, BYTE originator);
BOOL SecurityAddPendingReply(const BYTE* addr, PendingReplyCallback cb);
BOOL SecurityRemovePendingReply(const BYTE* addr, PendingReplyCallback cb);
BOOL SecurityFireServerEvent(LONG event, const BYTE* addr, const BYTE* devClass, const char* name,
                             LONG session, const WCHAR* path);
BOOL SecurityFireFtpServerEvent(LONG event, const BYTE* addr, const BYTE* devClass,
                                const char* name, LONG session, const WCHAR* path);
BOOL SecurityFireObexAuthenticate(LONG event, const BYTE* addr, const BYTE* devClass,
                                  const char* name, BYTE userIdRequired, BYTE readOnly, LONG handle,
                                  const WCHAR* realm, const WCHAR* objectName);
BOOL SecurityFireSyncConflictEvent(const BYTE* addr, const BYTE* devClass, const char* name,
                                   LONG store, const WCHAR* objectName, LONG kind, LONG value);
BOOL SecurityFireSync0VcfEvent(const BYTE* addr, const BYTE* devClass, const char* name,
                               LONG request, const WCHAR* path);
BOOL SecurityFireHeadsetIndication(const BYTE* addr, const BYTE* devClass, const char* name,
                                   BYTE service, BYTE call, BYTE callSetup, const WCHAR* text);
