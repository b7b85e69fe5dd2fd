// L2CAP channels of user-mode profiles. A profile registers its PSM with ten callbacks; the
// driver reports that PSM's channel events to a reader thread of the PSM, which calls the
// callbacks on that thread with no lock of this layer held. Every other operation is one
// synchronous request on the stack's shared driver handle.
#pragma once

#include "drivers/interface/l2cap_records.h"
#include "stack/rfcomm/port.h"
#include "win32/types.h"

struct StackMsgHeader;

// The callbacks of a PSM, in slot order. connectInd, connectCfm, configInd, configCfm,
// disconnectInd and dataInd must be set; the others may be null.
struct L2capAppCallbacks {
    void (*connectInd)(const BYTE* peer, WORD cid, WORD psm, BYTE identifier);  // 0
    void (*connectCfm)(WORD cid, WORD result);                                  // 1
    void (*connectPending)(WORD cid);                                           // 2
    void (*configInd)(WORD cid, const L2capConfigBlock* config);                // 3
    void (*configCfm)(WORD cid, const L2capConfigBlock* config);                // 4
    // CID 0xFFFF and 0 when the PSM's reader ended while the PSM was still registered.
    void (*disconnectInd)(WORD cid, BYTE ackNeeded);  // 5
    void (*disconnectCfm)(WORD cid, WORD result);     // 6: asked for from the driver when set
    void (*unused)();                                 // 7
    // The receiver owns the buffer (data right after its header, offset 0) and frees it.
    void (*dataInd)(WORD cid, StackMsgHeader* buffer);  // 8
    void (*congestion)(WORD cid, BYTE congested);       // 9
};

inline constexpr int L2CAP_MAX_REGISTRATIONS = 4;
// The CID slot 5 hears when the PSM's reader ends on its own.
inline constexpr WORD L2CAP_READER_ENDED_CID = 0xFFFF;

// Results of L2CA_DataWrite.
inline constexpr BYTE L2CAP_DW_FAILED = 0;
inline constexpr BYTE L2CAP_DW_SUCCESS = 1;
inline constexpr BYTE L2CAP_DW_CONGESTED = 2;

// Registers the PSM in the driver and starts its reader. A PSM already registered only gets the
// new callbacks. FALSE when a required callback is missing, all four entries are taken, or the
// driver refused (five attempts, 500 ms apart) or failed the registration.
BOOL L2CA_Register(WORD psm, const L2capAppCallbacks* callbacks);
// Frees the PSM's entry, then deregisters it in the driver: the reader ends without a
// disconnect indication.
void L2CA_Deregister(WORD psm);

// Opens a channel to `peer` on a registered PSM once no remote-name request runs. The new CID;
// 0 on failure or for an unregistered PSM, 12 when the radio is down.
WORD L2CA_ConnectReq(WORD psm, const BYTE* peer);
BOOL L2CA_ConnectRsp(const BYTE* peer, BYTE identifier, WORD cid, WORD result, WORD status);
BOOL L2CA_ConfigReq(WORD cid, const L2capConfigBlock* config);
BOOL L2CA_ConfigRsp(WORD cid, const L2capConfigBlock* config);
BOOL L2CA_DisconnectReq(WORD cid);
BOOL L2CA_DisconnectRsp(WORD cid);
// Sends the buffer's payload (its length, from its offset) in one request and frees the buffer
// whatever the outcome. L2CAP_DW_CONGESTED when the driver did not take it because the channel
// is congested; the congestion callback tells when it clears.
BYTE L2CA_DataWrite(WORD cid, StackMsgHeader* buffer);
BOOL L2CA_SetIdleTimeout(WORD cid, WORD timeout, BOOL flag);
// The driver's reply byte, 0 when refused; the layer's trace level changes only when the driver
// took the level.
BYTE L2CA_SetTraceLevel(BYTE level);
// The PSM the driver gives out for the service, 0 when refused.
WORD L2CA_AllocatePSM(const GUID* serviceUuid);
void L2CA_FreePSM(WORD psm);
WORD L2CA_AssignPSM(const GUID* serviceUuid, WORD psm);
BYTE L2CA_SetDesireRole(BYTE role);
BOOL L2CA_Unsupported();
// Fills the record from the driver's counters; leaves it as it was when the request fails.
BOOL L2CAP_GetConnectionStats(WORD cid, WORD secondCid, BtConnectionStats* stats);

// Frees the four registration entries (the BTU task's start).
void L2CA_Init();
// The driver that held the registrations went away: their entries are freed, so that their
// users register anew in the driver that comes back, and their readers are let go to end on
// their own (their reads fail with the driver).
void L2CA_DriverLost();
// Writes 0 to the value: how an entry's in-use flag is cleared.
void L2CA_ClearValue(DWORD* value);
