// What the file transfer and object push services share: their table of OBEX sessions with the
// service's peer ("Multiple" when several devices are connected), their SDP record and the test
// of whether a peer is trusted for a service.
#pragma once

#include "config/service_cfg.h"
#include "profiles/base/bt_service.h"
#include "win32/types.h"

#include <span>
#include <vector>

struct ObexServiceSession {
    DWORD handle;
    BYTE peer[6];
    WORD port;  // in use while not 0
};

// The session bookkeeping of one service; the caller holds no lock (the engines call it on the
// BTU task).
class ObexSessionTable {
  public:
    explicit ObexSessionTable(size_t slots) : slots_(slots) {}
    // A session opened: slot, count, the service's peer, and a report with state 2.
    void Open(CBtService& service, DWORD handle, const BYTE* peer, WORD port);
    // A session closed: slot freed, count, the service's peer, and a report with state 0.
    void Close(CBtService& service, DWORD handle);
    bool HasMultiplePeers() const;
    // The link statistics of the first session with that peer.
    void GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) const;
    int Count() const { return count_; }

  private:
    std::vector<ObexServiceSession> slots_;
    int count_ = 0;
};

// Creates the service's SDP record: RFCOMM channel, class, name, browse group, language,
// profile version 0x0100 and, when given, a list of one-byte values under `listAttribute`.
// 0 when the record cannot be created.
DWORD CreateObexSdpRecord(CBtService& service, WORD classUuid, BYTE scn, WORD listAttribute,
                          std::span<const BYTE> list);
// Whether the peer is trusted for the service without asking the user: the trusted-services
// bit in the first word of its per-user mask, or an authorization expiry date that has not passed.
bool IsPeerTrusted(const BYTE* peer, DWORD trustBit, bool forFileTransfer);
