// CBtExtApp: a link that a program outside the host runs on the stack (an RFCOMM port or a
// pair of L2CAP channels) and reports to the host's window with WM_COPYDATA, so that the
// state and statistics queries answer for it too. At most kExtAppSlots links at a time, kept
// in the manager's table, keyed by peer and service UUID.
#pragma once

#include "common/bt_result.h"
#include "profiles/base/bt_app.h"
#include "win32/message.h"
#include "win32/types.h"

#include <cstddef>

// The report an outside program sends: the COPYDATASTRUCT's data, at least 48 bytes (more are
// ignored), integers least significant byte first.
#pragma pack(push, 1)
struct ExtAppCopyData {
    BYTE tag[16];          // 0: kExtAppTag, marks the block as a link report
    BYTE serviceUuid[16];  // 16: the program's profile (GUID layout)
    DWORD connected;       // 32: non-zero while the link is up
    WORD rfcommPort;       // 36: the RFCOMM port handle; 0 for an L2CAP link
    WORD cid1;             // 38
    WORD cid2;             // 40
    BYTE peer[6];          // 42
};
#pragma pack(pop)
static_assert(sizeof(ExtAppCopyData) == 48);
static_assert(offsetof(ExtAppCopyData, connected) == 32 && offsetof(ExtAppCopyData, peer) == 42);

// The tag the host and the suite's outside programs share.
inline constexpr BYTE kExtAppTag[16] = {0x3e, 0x71, 0xa9, 0x4c, 0xd2, 0x05, 0x4f, 0x8b,
                                        0x96, 0x1d, 0x7a, 0x20, 0xe4, 0x5b, 0xc3, 0x68};

class CBtExtApp : public CBtApp {
  public:
    CBtExtApp(const BYTE* peer, const BYTE* serviceUuid);
    // Clears every table entry that holds the object.
    ~CBtExtApp() override;

    static void InitTable();
    // Radio down: every link goes.
    static void DeleteAll();
    // The links whose peer the manager no longer knows as connected go.
    static void DeleteAllDisconnectedObjects();
    // WM_COPYDATA's lParam (a COPYDATASTRUCT*): TRUE when the report was taken. A malformed
    // block (null, short, without the tag) is refused and changes nothing.
    static LRESULT HandleCopyData(WPARAM wParam, LPARAM lParam);
    // The link of that peer and service UUID, else null. Under the manager's lock.
    static CBtExtApp* Find(const BYTE* peer, const BYTE* serviceUuid);
    static CBtExtApp* Create(const BYTE* peer, const BYTE* serviceUuid);
    static BtResult CreateL2cap(const BYTE* peer, const BYTE* serviceUuid, WORD cid1, WORD cid2);
    static BtResult CreateRfcom(const BYTE* peer, const BYTE* serviceUuid, WORD rfcommPort);

    // The first four values cleared, then the port's or the channels' counters.
    void GetConnectionStats(const BYTE* peer, BtConnectionStats* stats);

    WORD m_Cid1 = 0;
    WORD m_Cid2 = 0;
};
