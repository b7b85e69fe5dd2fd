// The event side of the driver's device manager (BTM): registration, the reader thread that
// hands each event to the callback registered for it, the callback setters and the read mask
// that tells the driver which events this process wants (bit n = event n).
//
// Every callback runs on the reader thread. Pointer arguments point into the reader's own
// buffers and are valid only during the call; names are NUL-terminated copies.
#pragma once

#include "stack/btm/btm_records.h"

using BtmDeviceStatusCallback = void (*)();
using BtmAclChangeCallback = void (*)(const BYTE* addr, const BYTE* devClass, const char* name,
                                      const BYTE* features, BYTE up);
using BtmInqDbCallback = void (*)(const BtmInqDbRecord* record, BYTE change);
using BtmInqCompleteCallback = void (*)(const BtmInquiryComplete* result);
using BtmInqResultCallback = void (*)(const BtmInquiryResult* result);
using BtmRemoteNameCallback = void (*)(const BtmRemoteName* result);

// The six security slots.
using BtmAuthorizeCallback = BYTE (*)(const BYTE* addr, const BYTE* devClass, const char* name,
                                      const char* serviceName, BYTE serviceId, BYTE originator);
using BtmPinRequestCallback = BYTE (*)(const BYTE* addr, const BYTE* devClass, const char* name);
using BtmSecurityUnusedCallback = BYTE (*)();
using BtmLinkKeyRequestCallback = BYTE (*)(const BYTE* addr, BYTE* linkKey);
using BtmAuthCompleteCallback = BYTE (*)(const BYTE* addr, const BYTE* devClass, const char* name,
                                         DWORD result);
using BtmSecurityEventCallback = BYTE (*)(const BYTE* addr, const BYTE* devClass, const char* name);
struct BtmSecurityCallbacks {
    BtmAuthorizeCallback authorize = nullptr;            // event 8
    BtmPinRequestCallback pinRequest = nullptr;          // event 9
    BtmSecurityUnusedCallback unused = nullptr;          // no event
    BtmLinkKeyRequestCallback linkKeyRequest = nullptr;  // no event
    BtmAuthCompleteCallback authComplete = nullptr;      // event 11
    BtmSecurityEventCallback sixth = nullptr;            // event 12
};

using BtmLinkKeyCallback = BYTE (*)(const BYTE* addr, const BYTE* devClass, const char* name,
                                    const BYTE* linkKey, BYTE keyType);
using BtmDeviceInfoCallback = void (*)(const BYTE* addr, const BYTE* devClass, const char* name);
using BtmScoCallback = void (*)(WORD scoIndex);
using BtmScoIndicationCallback = void (*)(WORD value);
using BtmLapMgmtCallback = void (*)(const BYTE* addr, WORD serviceClass, WORD value, BYTE up,
                                    WORD serverFlag);
using BtmGnwMgmtCallback = void (*)(const BYTE* addr, WORD value, DWORD status);
using BtmPortMgmtCallback = void (*)(const BYTE* addr, WORD value, BYTE comPort, const BYTE* uuid,
                                     const char* serviceName, BYTE up);
using BtmLinkMgmtCallback = void (*)(const BYTE* addr, WORD first, WORD second, BYTE value);
using BtmEvent27Callback = void (*)(BYTE value);
using BtmEvent28Callback = void (*)(const BYTE* addr, BYTE value);
using BtmEscoCallback = void (*)(BYTE value, const BYTE* data);

inline constexpr DWORD BTM_INVALID_INDEX = 0xFFFFFFFFu;
inline constexpr DWORD BTM_MAX_INDEX = 48;
inline constexpr int BTM_SCO_SLOTS = 3;

// Registers with BTM and, with reading on, starts the reader. 1 ok, 0 failed.
BYTE BTM_Register(BYTE reading);
void BTM_Deregister();
// Kept for completeness: stops the stack's BTM side and waits for the reader to end.
void BTM_Shutdown();
// Waits for a reader that the stack stop ended and releases its thread.
void BTM_WaitReaderExit();
bool BTM_ReaderRunning();

DWORD BTM_GetRegistrationIndex();
DWORD BTM_GetReadMask();
BOOL BTM_SetReadMask();

BtmDeviceStatusCallback BTM_RegisterDeviceStatusCallback(BtmDeviceStatusCallback callback);
WORD BTM_RegisterAclChangeCallback(BtmAclChangeCallback callback);
WORD BTM_RegisterInqDbCallback(BtmInqDbCallback callback);
bool BTM_SecRegister(const BtmSecurityCallbacks* callbacks);
bool BTM_SecRegisterAuthenticationCallbacks(BtmPinRequestCallback pinRequest,
                                            BtmAuthCompleteCallback authComplete);
BYTE BTM_SecRegisterLinkKeyNotificationCallback(BtmLinkKeyCallback callback);
bool BTM_RegisterDeviceInfoCallback(BtmDeviceInfoCallback callback);
void BTM_RegisterLapMgmtCallback(BtmLapMgmtCallback callback);
void BTM_RegisterGnwAppMgmtCallback(BtmGnwMgmtCallback callback);
BOOL BTM_RegisterPortMgmtCallback(BtmPortMgmtCallback callback);
BOOL BTM_RegisterHidMgmtCallback(BtmLinkMgmtCallback callback);
void BTM_RegisterAvMgmtCallback(BtmLinkMgmtCallback callback, BYTE secondSlot);
void BTM_RegisterEvent27Callback(BtmEvent27Callback callback);
BOOL BTM_RegisterEvent28Callback(BtmEvent28Callback callback);
