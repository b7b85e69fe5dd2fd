// CBTSecurityCallback_int: where the registered security object's answers go. It exists only
// while its object is registered; each operation passes the answer on and returns 0, whatever
// the manager, the driver or the engine did with it.
#pragma once

#include "win32/types.h"

class CBTSecurityCallback;

inline constexpr size_t kPinBytes = 16;

// The PIN a client typed, as the radio takes it: with the empty-PIN flag 1 and a first byte 0,
// the one byte 0; else the 16 bytes as ANSI text (ended at the first NUL or after 16 bytes)
// converted to UTF-8 and cut at 16 bytes. Returns the length; `out` holds 16 bytes.
BYTE PinReplyBytes(const BYTE pin[kPinBytes], SHORT emptyPinFlag, BYTE out[kPinBytes]);

class CBTSecurityCallback_int {
  public:
    explicit CBTSecurityCallback_int(CBTSecurityCallback* object) : m_object(object) {}

    LONG BondReply();
    LONG AuthorizationReply(const BYTE* addr, DWORD maskLow, DWORD maskHigh, LONG accept);
    LONG PinReply(const BYTE* addr, const BYTE* pin, BYTE pinLength, DWORD maskLow, DWORD maskHigh,
                  LONG accept);
    LONG OppServerAnswer(LONG session, LONG event, LONG answer, const WCHAR* path);
    LONG FtpServerAnswer(LONG session, LONG event, LONG answer, const WCHAR* path);
    LONG SyncServerAnswer();
    LONG ObexAuthenticationAnswer(LONG handle, LONG event, LONG mode, const WCHAR* userId,
                                  const WCHAR* password);
    // 0 when the object became the manager's registered handler, replacing whichever object
    // held it; the replaced object is returned in `replaced` (with a reference) so that it can
    // be told.
    LONG Register(CBTSecurityCallback** replaced);
    LONG Unregister();

  private:
    CBTSecurityCallback* m_object;
};
