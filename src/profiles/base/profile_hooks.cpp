#include "profiles/base/profile_hooks.h"

#include <mutex>

namespace {
// Set when the manager is constructed, read on the stack's reader threads and the manager's
// callers: each call copies its one entry under the lock and calls it after.
std::mutex g_hooksLock;
ProfileHooks g_hooks;

template <typename Fn>
Fn Entry(Fn ProfileHooks::*member) {
    std::lock_guard<std::mutex> lock(g_hooksLock);
    return g_hooks.*member;
}

template <typename Fn, typename Result, typename... Args>
Result CallOr(Fn ProfileHooks::*member, Result unset, Args... args) {
    const Fn fn = Entry(member);
    return fn ? fn(args...) : unset;
}

template <typename Fn, typename... Args>
void CallIfSet(Fn ProfileHooks::*member, Args&&... args) {
    if (const Fn fn = Entry(member))
        fn(std::forward<Args>(args)...);
}
}  // namespace

void SetProfileHooks(const ProfileHooks& hooks) {
    std::lock_guard<std::mutex> lock(g_hooksLock);
    g_hooks = hooks;
}

BtResult ManagerSynchronize(void* owner, SyncResultCallback result, SyncProgressCallback progress,
                            const BYTE* peer, const BYTE* uuid, const char* name, DWORD dataTypes) {
    return CallOr(&ProfileHooks::synchronize, BT_ERR_RADIO_NOT_UP, owner, result, progress, peer,
                  uuid, name, dataTypes);
}

BOOL ManagerDelayedDeviceRemove(const BYTE* addr) {
    return CallOr(&ProfileHooks::delayedDeviceRemove, BOOL{FALSE}, addr);
}

BtResult ManagerHidConnect(void* requester, HidStateCallback cb, const BYTE* peer, DWORD value) {
    return CallOr(&ProfileHooks::hidConnect, BT_ERR_RADIO_NOT_UP, requester, cb, peer, value);
}

BtResult ManagerDisconnectHeadset(void* requester, const BYTE* peer, DWORD value) {
    return CallOr(&ProfileHooks::disconnectHeadset, BT_ERR_RADIO_NOT_UP, requester, peer, value);
}

BtResult ManagerDisconnectGateway(void* requester, const BYTE* peer, DWORD value) {
    return CallOr(&ProfileHooks::disconnectGateway, BT_ERR_RADIO_NOT_UP, requester, peer, value);
}

BtResult ManagerBond(const BYTE* peer, BYTE pinLength, const BYTE* pin, const DWORD mask[2]) {
    return CallOr(&ProfileHooks::bond, BT_ERR_RADIO_NOT_UP, peer, pinLength, pin, mask);
}

BtResult ManagerBppStartServiceDiscovery(void* requester, BppScnCallback cb, const BYTE* peer,
                                         const BYTE* uuid, DWORD value) {
    return CallOr(&ProfileHooks::bppStartServiceDiscovery, BT_ERR_RADIO_NOT_UP, requester, cb, peer,
                  uuid, value);
}

void ManagerStopInquiry() {
    CallIfSet(&ProfileHooks::stopInquiry);
}

void ManagerReportServiceState(const BtServiceRecord& record) {
    CallIfSet(&ProfileHooks::reportServiceState, record);
}

BYTE SecurityAuthorizeRequest(const BYTE* addr, const BYTE* devClass, const char* name,
                              const char* serviceName, BYTE serviceId, BYTE originator) {
    return CallOr(&ProfileHooks::authorizeRequest, BYTE{0}, addr, devClass, name, serviceName,
                  serviceId, originator);
}

BOOL SecurityAddPendingReply(const BYTE* addr, PendingReplyCallback cb) {
    return CallOr(&ProfileHooks::addPendingReply, BOOL{FALSE}, addr, cb);
}

BOOL SecurityRemovePendingReply(const BYTE* addr, PendingReplyCallback cb) {
    return CallOr(&ProfileHooks::removePendingReply, BOOL{FALSE}, addr, cb);
}

BOOL SecurityFireServerEvent(LONG event, const BYTE* addr, const BYTE* devClass, const char* name,
                             LONG session, const WCHAR* path) {
    return CallOr(&ProfileHooks::fireServerEvent, BOOL{FALSE}, event, addr, devClass, name, session,
                  path);
}

BOOL SecurityFireFtpServerEvent(LONG event, const BYTE* addr, const BYTE* devClass,
                                const char* name, LONG session, const WCHAR* path) {
    return CallOr(&ProfileHooks::fireFtpServerEvent, BOOL{FALSE}, event, addr, devClass, name,
                  session, path);
}

BOOL SecurityFireObexAuthenticate(LONG event, const BYTE* addr, const BYTE* devClass,
                                  const char* name, BYTE userIdRequired, BYTE readOnly, LONG handle,
                                  const WCHAR* realm, const WCHAR* objectName) {
    return CallOr(&ProfileHooks::fireObexAuthenticate, BOOL{FALSE}, event, addr, devClass, name,
                  userIdRequired, readOnly, handle, realm, objectName);
}

BOOL SecurityFireSyncConflictEvent(const BYTE* addr, const BYTE* devClass, const char* name,
                                   LONG store, const WCHAR* objectName, LONG kind, LONG value) {
    return CallOr(&ProfileHooks::fireSyncConflictEvent, BOOL{FALSE}, addr, devClass, name, store,
                  objectName, kind, value);
}

BOOL SecurityFireSync0VcfEvent(const BYTE* addr, const BYTE* devClass, const char* name,
                               LONG request, const WCHAR* path) {
    return CallOr(&ProfileHooks::fireSync0VcfEvent, BOOL{FALSE}, addr, devClass, name, request,
                  path);
}

BOOL SecurityFireHeadsetIndication(const BYTE* addr, const BYTE* devClass, const char* name,
                                   BYTE service, BYTE call, BYTE callSetup, const WCHAR* text) {
    return CallOr(&ProfileHooks::fireHeadsetIndication, BOOL{FALSE}, addr, devClass, name, service,
                  call, callSetup, text);
}
