// The one pending connect request: every outgoing profile connection of the process records
// itself here, the peer's service discovery runs, and the completion builds the client object of
// the request's type or reports the failure to the requester. A second request while one is in
// discovery is refused with 0x81000001.
#pragma once

#include "common/requester_callbacks.h"
#include "win32/types.h"

// Request types.
enum ConnectRequestType : DWORD {
    kRequestCancelled = 0,  // an abort during discovery: the completion does nothing
    kRequestSerial = 1,
    kRequestDialup = 2,
    kRequestFax = 3,
    kRequestLanAccess = 4,
    kRequestHeadset = 5,    // audio gateway to a headset, or an A/V source link
    kRequestHandsFree = 6,  // hands-free unit to a phone
    kRequestGateway = 7,    // headset or hands-free unit to a gateway
    kRequestPan = 8,
    kRequestFtpOpen = 9,
    kRequestOppPull = 10,
    kRequestOppPush = 11,
    kRequestOppExchange = 12,
    kRequestSync = 13,
    kRequestHid = 14,
    kRequestBppLookup = 15,
};

inline constexpr size_t kRequestNameSize = 100;
inline constexpr size_t kRequestPathChars = 260;

struct PendingConnectRequest {
    DWORD busy;  // 1 while the request's discovery runs
    DWORD type;
    BYTE peer[6];
    void* requester;
    BYTE uuid[16];
    char serviceName[kRequestNameSize];
    // The requester's callback, by the profile that recorded the request.
    SerialStateCallback sppCallback;
    SerialStateCallback dunCallback;
    SerialStateCallback faxCallback;
    LapStateCallback lapCallback;
    AudioStateCallback hagCallback;  // types 5 and 6
    AudioStateCallback hspCallback;  // type 7
    PanStateCallback gnwCallback;
    HidStateCallback hidCallback;
    IFTPSink* ftpSink;
    OppResultCallback oppResult;
    OppProgressCallback oppProgress;
    BppScnCallback bppCallback;
    WCHAR folderPath[kRequestPathChars];
    WCHAR filePath[kRequestPathChars];
    WORD slotIndex;    // FTP client slot (type 9) or HID slot (type 14)
    WORD ftpSequence;  // sequence part of the FTP client handle
    DWORD operationId;
    DWORD pullOption;
    DWORD syncDataTypes;
    SyncResultCallback syncResult;
    SyncProgressCallback syncProgress;
    DWORD panRetryState;  // 1 a PAN request may retry with the other role, 2 retried
    // Counts accepted requests; a discovery completion carries the number of the request that
    // started it, so a late completion of an earlier request is told apart from the current one.
    DWORD sequence;
};

// Guarded by the manager's lock.
extern PendingConnectRequest g_pendingRequest;

class CBtRemDevInfo;

// The checks before a discovery of the peer: the radio is up and no connect request pends;
// the peer's record, created (then `created` is set) when it has none. Under the manager's
// lock.
BtResult PrepareDiscovery(const BYTE* peer, CBtRemDevInfo*& rec, bool& created);
// A record whose discovery has someone waiting answers no one else; a running inquiry gives
// way to the search. Under the manager's lock.
BtResult ClaimRecordForDiscovery(CBtRemDevInfo& rec);

// Records the request's common part (peer, name, requester, UUID) and starts its discovery;
// on success marks it busy with `type`. The profile's callback slot is set by the caller first.
// Under the manager's lock.
BtResult RecordConnectRequest(DWORD type, const BYTE* peer, const char* name, void* requester,
                              const BYTE* uuid);
