// Requests to the driver's device manager (BTM): security registration and replies, pairing,
// inquiry, accessibility, links, SCO and eSCO, LAN access and personal area networking, HID and
// audio/video links, local device identity. Each is one synchronous request on the shared driver
// handle, run on the caller's thread. Results are BtmStatus values unless noted; a request that
// cannot be sent is logged with the system error.
#pragma once

#include "stack/btm/btm_events.h"

// ---- Security and pairing ---------------------------------------------------------------------
BYTE BTM_SetTraceLevel(BYTE level);
BOOL BTM_SetSecurityMode(BYTE mode);
// 5 for a PIN longer than 16 bytes (nothing sent), 9 when not sent, else 0.
WORD BTM_SetPinType(BYTE pinType, BYTE pinLength, const BYTE* pin);
BOOL BTM_SetPairableMode(BYTE allowPairing, BYTE connectOnlyPaired);
bool BTM_SetSecurityLevel(BYTE originator, const char* serviceName, DWORD serviceId,
                          WORD securityFlags, WORD psm, DWORD mxProtocolId, DWORD mxChannelId);
// Works also while the stack is stopped, opening the driver for the call. Name, features and
// link key may be null.
BOOL BTM_AddDevice(const BYTE* addr, const BYTE* devClass, const char* name, const BYTE* features,
                   const TrustedServiceMask* mask, const BYTE* linkKey);
WORD BTM_UnpairDevice(const BYTE* addr);
WORD BTM_DeleteDevice(const BYTE* addr);
// 5 for a PIN longer than 16 bytes (nothing sent), 9 when not sent, else 0.
WORD BTM_PINCodeReply(const BYTE* addr, BYTE result, BYTE pinLength, const BYTE* pin,
                      const TrustedServiceMask* mask);
WORD BTM_DeviceAuthorized(const BYTE* addr, BYTE result, const TrustedServiceMask* mask);
// 1 (kBtmSecBondSent) sent, 5 PIN longer than 16 bytes, 9 not sent, 12 the radio went down
// while waiting.
inline constexpr WORD kBtmSecBondSent = 1;
WORD BTM_SecBond(const BYTE* addr, BYTE pinLength, const BYTE* pin, const TrustedServiceMask* mask);

// ---- Inquiry and accessibility ----------------------------------------------------------------
WORD BTM_StartInquiry(const BtmInquiryParams* params, BtmInqResultCallback resultCallback,
                      BtmInqCompleteCallback completeCallback);
WORD BTM_CancelInquiry();
WORD BTM_SetPeriodicInquiryMode(const BtmInquiryParams* params, WORD maxPeriod, WORD minPeriod,
                                BtmInqResultCallback resultCallback);
WORD BTM_CancelPeriodicInquiry();
void BTM_SetInquiryFilters(const void* block, DWORD size);
void BTM_SetConnectionFilters(const void* block, DWORD size);
BOOL BTM_SetThirdFilters(const void* block, DWORD size);
WORD BTM_SetAccessibilityModes(WORD inquiryScanMode, WORD inquiryScanType, WORD inquiryWindow,
                               WORD inquiryInterval, WORD connectable, WORD pageScanType,
                               WORD pageWindow, WORD pageInterval);
WORD BTM_SetDiscoverability(WORD mode, WORD window, WORD interval, WORD fourth);
WORD BTM_ReadDiscoverability(WORD* window, WORD* interval);
WORD BTM_SetConnectability(WORD mode, WORD window, WORD interval, WORD fourth);
WORD BTM_ReadConnectability(WORD* window, WORD* interval);
// Status of the request; with status 0 `out` holds the name, with status 1 the callback gets it.
WORD BTM_ReadRemoteDeviceName(const BYTE* addr, BtmRemoteName* out, BtmRemoteNameCallback callback);
BOOL btm_is_remname_active();
// Waits while a remote-name request runs (it would collide with a page): at most 610 checks
// 100 ms apart. false as soon as the radio is found down.
bool btm_wait_remname_idle();

// ---- Links ------------------------------------------------------------------------------------
BYTE BTM_IsAclConnectionUp(const BYTE* addr);
WORD BTM_GetNumAclLinks();
BYTE BTM_SwitchRole(const BYTE* addr, BYTE newRole, void* unused);
BYTE BTM_RoleRequest(const BYTE* addr, BYTE role);
WORD BTM_ReadRemoteVersion(const BYTE* addr, BYTE* lmpVersion, WORD* manufacturer,
                           WORD* lmpSubversion);
WORD BTM_SetHoldMode(const BYTE* addr, WORD maxInterval, WORD minInterval);
WORD BTM_SetSniffMode(const BYTE* addr, WORD maxInterval, WORD minInterval, WORD attempt,
                      WORD timeout);
WORD BTM_CancelSniffMode(const BYTE* addr);
WORD BTM_SetParkMode(const BYTE* addr, WORD maxInterval, WORD minInterval);
WORD BTM_CancelParkMode(const BYTE* addr);
WORD BTM_ReadAclMode(const BYTE* addr, BYTE* mode);
WORD BTM_SetLinkPolicy(const BYTE* addr, DWORD policy);
BOOL BTM_SetDefaultLinkPolicy(WORD policy);
WORD BTM_SetLinkSupervisionTimeout(const BYTE* addr, WORD timeout);
BOOL BTM_SetDefaultSupervisionTimeout(WORD timeout);
WORD BTM_GetAclDisconnectReason();
WORD BTM_GetScoDisconnectReason();
BOOL BTM_SetKelvornFeatureMask(DWORD first, DWORD second);
BOOL BTM_ClrKelvornFeatureMask(DWORD first, DWORD second);
BOOL BTM_ChangeAclProfileMask(BYTE value, const BYTE* addr, DWORD mask);
BYTE BTM_AllocateSecurityIndex(const BYTE* block16);
BOOL BTM_ReleaseSecurityIndex(BYTE index);
void btm_if_power_state_change(BYTE state);

// ---- SCO and eSCO -----------------------------------------------------------------------------
// `addr` null means any peer. The index the driver gave is written to `scoIndex`.
BYTE BTM_CreateSco(const BYTE* addr, BYTE originator, WORD packetTypes, WORD* scoIndex,
                   BtmScoCallback connected, BtmScoCallback disconnected);
BYTE BTM_RemoveSco(WORD scoIndex);
// The peer address of an SCO link (a copy private to the calling thread), null when not sent.
const BYTE* BTM_ReadScoBdAddr(WORD scoIndex);
WORD BTM_ReadScoHandle(WORD scoIndex);
void BTM_SetScoIndicationCallback(BtmScoIndicationCallback callback);
void BTM_AcceptSco(WORD scoIndex, WORD value, BtmScoCallback connected,
                   BtmScoCallback disconnected);
BOOL BTM_RejectSco(WORD scoIndex);
WORD BTM_SetEscoMode(BYTE mode, const BtmEscoParams* params);
WORD BTM_RegisterEscoEvents(WORD escoIndex, BtmEscoCallback callback);
WORD BTM_ReadEscoParams(WORD escoIndex, BYTE* out16);
WORD BTM_ChangeEscoLinkParams(WORD escoIndex, const BYTE* params8);
BOOL BTM_EscoConnResponse(WORD escoIndex, BYTE response, const BtmEscoParams* params);

// ---- LAN access, personal area networking, HID, audio/video ----------------------------------
void BTM_LAPServiceStart(const BtmLapConfig* config);
void BTM_LAPServiceStop();
BOOL BTM_LAPConfigChanged(const BtmLapConfig* config);
BYTE BTM_PANConnect(const BYTE* first, const BYTE* second, const BYTE* addr, BYTE flag);
void BTM_PANDisconnect(const BYTE* addr);
// Fills the caller's five link counters from the driver's w0, w4, w2, w3, w1; leaves them as
// they were when the request cannot be sent.
void BTM_PANGetConnectionStats(const BYTE* addr, WORD handle, DWORD* stats5);
WORD BTM_HidConnect(const BYTE* addr);
WORD BTM_HidDisconnect(const BYTE* addr);
BYTE BTM_HidGetState(const BYTE* addr);
// 0 accepted, E_FAIL refused, or the system error when not sent.
DWORD BTM_AvConnect(const BYTE* addr, DWORD value);
DWORD BTM_AvDisconnect(const BYTE* addr, DWORD value);
BYTE BTM_AvGetState(const BYTE* addr, DWORD value);

// ---- The local inquiry database and device discovery -------------------------------------------
// Both live in the driver: this side never holds an inquiry entry (first and next are null), and
// reading a name or starting a discovery is "not sent" (6).
const BtmInquiryResult* BTM_InquiryDbFirst();
const BtmInquiryResult* BTM_InquiryDbNext(const BtmInquiryResult* current);
WORD BTM_InquiryDbReadName(const BtmInquiryResult* entry, char* name);
WORD BTM_StartDeviceDiscovery();

// ---- Local device -----------------------------------------------------------------------------
BOOL BTM_IsDeviceUp();
BOOL BTM_IsDevicePresent();
// Works also while the stack is stopped, opening the driver for the call.
BOOL BTM_GetLocalDeviceAddr(BYTE* addr);
WORD BTM_SetDeviceClass(const BYTE* devClass);
const BYTE* BTM_GetCachedDeviceClass();
const char* BTM_GetCachedLocalName();
const BYTE* BTM_GetCachedFeatures();
WORD BTM_GetCachedValue();
WORD BTM_SetLocalDeviceName(const char* name);
WORD BTM_ReadLocalVersion(BtmLocalVersion* out);
using BtmResetCallback = BYTE (*)(BYTE status);
BYTE BTM_DeviceReset(BtmResetCallback callback);
BYTE BTM_StartStack();
BYTE BTM_StopStack();
