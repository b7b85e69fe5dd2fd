// CBtSecurity: the stack's security questions (a PIN for pairing, whether a device may use a
// local service, a device's stored link key) and reports (end of an authentication, a new link
// key), routed to the one security handler a client has registered. The handler's answers go
// back to the radio by device address.
//
// Only the registered handler answers, and only a question that is outstanding for that address;
// a second handler is refused while one is registered, and only the registered handler can
// unregister. An existing pairing stays until a new one has succeeded: a PIN request or a failed
// authentication leave the stored link key alone, and a new link key replaces it when it comes.
#pragma once

#include "common/bt_result.h"
#include "win32/types.h"

class SecurityEventTarget;

// Called with (address, accept byte) when the user answers an authorization that a local
// service asked for itself.
using PendingReplyCallback = void (*)(const BYTE* addr, BYTE accept);

// Bit groups of the first trusted-service word that the driver takes whole.
inline constexpr DWORD kTrustGroups[] = {0x0001C004, 0x000C0100, 0x1C020000};
// Sets every bit of a group of which any bit is set; the second word stays.
DWORD ExpandTrustedMask(DWORD word0);
// Security ids that share a question: 14-16 ask as 2, 18-19 as 8, 26-28 as 17.
BYTE MapSecurityServiceId(BYTE id);

class CBtSecurity {
  public:
    CBtSecurity();
    virtual ~CBtSecurity();
    CBtSecurity(const CBtSecurity&) = delete;
    CBtSecurity& operator=(const CBtSecurity&) = delete;

    // Registers the callbacks with BTM; once per stack start.
    void Init();

    // 0 when `object` became the handler; BT_ERR_BUSY while another object is registered.
    BtResult RegisterCallbackObject(SecurityEventTarget* object);
    // Clears the registration when `object` holds it; 0 then, else BT_ERR_BUSY.
    BtResult UnregisterCallbackObject(SecurityEventTarget* object);
    SecurityEventTarget* RegisteredObject();

    // The handler's answers. 0 when sent to the radio (or to the asking service); BT_ERR_BUSY
    // when `object` is not the registered handler or no such question is outstanding for the
    // address (nothing is sent then).
    BtResult AnswerPinRequest(SecurityEventTarget* object, const BYTE* addr, const BYTE* pin,
                              BYTE pinLength, DWORD mask0, DWORD mask1, BOOL accept);
    BtResult AnswerAuthorizeRequest(SecurityEventTarget* object, const BYTE* addr, DWORD mask0,
                                    DWORD mask1, BOOL accept);

    // BTM callbacks, on the BTM reader thread.
    static BYTE OnAuthorizeRequest(const BYTE* addr, const BYTE* devClass, const char* name,
                                   const char* serviceName, BYTE serviceId, BYTE originator);
    static BYTE OnPinCodeRequest(const BYTE* addr, const BYTE* devClass, const char* name);
    static BYTE OnLinkKeyRequest(const BYTE* addr, BYTE* linkKey);
    static BYTE OnLinkKeyNotification(const BYTE* addr, const BYTE* devClass, const char* name,
                                      const BYTE* linkKey, BYTE keyType);
    static BYTE OnAuthenticationComplete(const BYTE* addr, const BYTE* devClass, const char* name,
                                         DWORD status);

    void SaveDeviceAuthorization(const BYTE* addr, DWORD mask0, DWORD mask1);

    // Questions of servers and clients, passed unchanged to the registered handler; nothing
    // when none is registered. Always FALSE.
    BOOL FireServerEvent(LONG event, const BYTE* addr, const BYTE* devClass, const char* name,
                         LONG session, const WCHAR* path);
    BOOL FireFTPServerEvent(LONG event, const BYTE* addr, const BYTE* devClass, const char* name,
                            LONG session, const WCHAR* path);
    BOOL FireOBEXAuthenticate(LONG event, const BYTE* addr, const BYTE* devClass, const char* name,
                              BYTE userIdRequired, BYTE readOnly, LONG handle, const WCHAR* realm,
                              const WCHAR* objectName);
    BOOL FireSyncConflictEvent(const BYTE* addr, const BYTE* devClass, const char* name, LONG store,
                               const WCHAR* objectName, LONG kind, LONG value);
    BOOL FireSync0VcfEvent(const BYTE* addr, const BYTE* devClass, const char* name, LONG request,
                           const WCHAR* path);
    BOOL FireHeadsetIndication(const BYTE* addr, const BYTE* devClass, const char* name,
                               BYTE service, BYTE call, BYTE callSetup, const WCHAR* text);

    BOOL AddPendingReply(const BYTE* addr, PendingReplyCallback cb);
    BOOL RemovePendingReply(const BYTE* addr, PendingReplyCallback cb);
    PendingReplyCallback FindPendingReply(const BYTE* addr);

  private:
    enum class Question : BYTE { kNone, kPin, kAuthorize };
    struct Outstanding {
        BYTE addr[6];
        Question question;
        DWORD order;
    };
    struct PendingReply {
        BYTE addr[6];
        PendingReplyCallback callback;
    };
    static constexpr int kOutstandingSlots = 8;
    static constexpr int kPendingReplySlots = 4;

    // Under the manager's lock.
    void MarkOutstanding(const BYTE* addr, Question q);
    bool TakeOutstanding(const BYTE* addr, Question q);
    void ClearOutstanding(const BYTE* addr, Question q);
    // Raises a question at the handler (outside the lock), keeping it outstanding while the
    // handler has it; FALSE when nobody took it.
    // Calls `send` with the registered handler, held by a reference, outside the lock.
    template <typename Send>
    void Forward(Send send);
    template <typename Send>
    bool Ask(const BYTE* addr, Question q, Send send, HRESULT* result);

    SecurityEventTarget* m_registered = nullptr;
    DWORD m_pendingCount = 0;
    PendingReply m_pendingReplies[kPendingReplySlots] = {};
    Outstanding m_outstanding[kOutstandingSlots] = {};
    DWORD m_order = 0;
};

extern CBtSecurity g_btSecurity;
