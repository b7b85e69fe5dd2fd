// The server core that every OBEX service of the house (file transfer, object push, sync,
// imaging, printing) stands on. It keeps what each of them would otherwise write again:
//
//  - sessions by handle: a table of session records found by the OBEX session handle, with the
//    peer's address, name and class filled in when a session opens;
//  - numbered states with names for the log, and the service's notices on open and close;
//  - asking the application (the service behind the engine) before a request is carried out,
//    and the user's late answers: an answer given later, on any thread, is queued and carried
//    out on the BTU task, and only when the session still waits for that very answer;
//  - ending a session by force, the same way for every server;
//  - confinement: names from a peer must name one entry of a folder (ObexCheckName), and every
//    file call made for a session runs confined beneath its root folder (Confine);
//  - temporary-then-rename writes: ObexIncomingFile writes a received object under a hidden
//    temporary name and gives it its own name only once all of it has arrived;
//  - the Description of a refusal (ObexDescription) and the response to a file that cannot be
//    opened (ObexOpenFailureResponse).
//
// Everything except PostAnswer runs on the BTU task, where the OBEX engine calls the server's
// callbacks; PostAnswer may be called from any thread. Registration and close run on the
// service's thread while no callback of the server runs: the server's ObexCallbackGate keeps
// them apart. The server puts its engine callbacks through the gate (ObexGated) and its open
// and close (Exclusive); the core carries late answers out inside it.
//
// How a server uses it: derive the session record from ObexServerSession, describe the server
// once in an ObexServerDescription, and keep one ObexCallbackGate and one
// ObexServerCore<Session, N> on it. A one-session object push server, in short:
//
//   struct PushSession : ObexServerSession { ObexIncomingFile file; WCHAR path[261]; };
//   enum : DWORD { kClosed, kOpenPending, kOpen, kPutPending, kPut };
//   enum : DWORD { kEvtOpen, kEvtPut, kEvtPutDone, kEvtClose };
//   const char* const kNames[] = {"Closed", "Open Pending", "Open", "Put Pending", "Put"};
//   const ObexAnswerRoute kRoutes[] = {{kOpenPending, kEvtOpen}, {kPutPending, kEvtPut}};
//   const DWORD kNotices[] = {kEvtPutDone};
//   void Apply(ObexServerSession& s, DWORD event, DWORD result, const WCHAR* text);
//   void Release(ObexServerSession& s) { static_cast<PushSession&>(s).file.Discard(); }
//   const WCHAR* Inbox(const ObexServerSession&) { return g_inbox; }
//   const ObexServerDescription kPush = {"PUSH:  ", "PUSH Server: ", kNames, "Unknown",
//       kClosed, kOpenPending, kOpen, kEvtClose, kObexNoEvent, kRoutes, kNotices, {},
//       Apply, Release, Inbox, nullptr};
//   ObexCallbackGate g_gate;
//   ObexServerCore<PushSession, 1> g_push(kPush, g_gate);
//   const tOBEX_SERVER_CBACKS kCallbacks = {ObexGated<g_gate, OnOpen>::Run, ...};
//
//   // Start and stop (the service's thread):
//   g_gate.Exclusive([&] {
//       OBEX_ServerRegister(1, nullptr, scn, &kCallbacks, &handle);
//       g_push.Registered(handle, app);
//   });
//   g_gate.Exclusive([] { OBEX_ServerUnregister(g_push.Unregistering()); });
//
//   int OnOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD, tOBEX_HEADERS* headers) {
//       OBEX_FreeHeaders(headers);
//       PushSession* s = g_push.Claim(session);          // null: the one slot is taken
//       if (s == nullptr) { OBEX_OpenCnf(server, session, OBEX_FAIL,
//                                        RSP_SERVICE_UNAVAILABLE, 0, nullptr); return 0; }
//       g_push.BeginSession(*s, session);
//       g_push.Ask(*s, kOpenPending, "Open Indication", kEvtOpen, nullptr);  // may Apply now
//       return 0;
//   }
//   int OnPut(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* headers) {
//       PushSession* s = g_push.Find(server, session);  // null: not ours, or closed
//       ...
//       BtFileRoot confine = g_push.Confine(*s);       // every file call stays in the inbox
//       if (ObexCheckName(headers, 256) != ObexNameFault::kNone) { refuse with 0x40 }
//       s->pendingHeaders = headers;                    // kept until the application answers
//       s->pendingFinal = final;
//       g_push.Ask(*s, kPutPending, "Put Indication", kEvtPut, s->path);
//   }
//   // Apply for kEvtPut, AUTHORIZED: s.file.Open(path, &category) (a refusal answers
//   // ObexOpenFailureResponse(category)), s.file.Write(body), and at the final packet
//   // s.file.Commit(path, replace, &category); a session that ends first loses the file in
//   // Release. DENIED: answer with ObexDescription(text), SetState(s, kOpen, "Put Denied").
//
//   // The service's late answer, from any thread:
//   void PUSH_ServerEventAuthorization(tOBEX_HANDLE session, DWORD event, DWORD result,
//                                      const WCHAR* text) {
//       g_push.PostAnswer(session, event, result, text);
//   }
//
// Apply is called with the session's state still the waiting one of a route (and confined to
// its root); it carries the request out or refuses it and moves the session on with SetState.
// A request in a state where it has no place ends the session: ForceClose.
#pragma once

#include <array>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>

#include "obexapps/bt_file.h"
#include "obexapps/obex_callback_gate.h"
#include "obexapps/obex_app_hooks.h"
#include "obexapps/obex_incoming_file.h"
#include "obexapps/obex_peer_names.h"
#include "obexapps/obex_text_headers.h"
#include "stack/btu/btu.h"
#include "stack/obex/obex_capi.h"
#include "stack/obex/obex_sapi.h"
#include "win32/types.h"

// (event, peer address, peer class, peer name, session handle, path or null).
using ObexServerAppCallback = AuthorizationResult (*)(DWORD event, const BYTE* peer,
                                                      const BYTE* peerClass, const char* peerName,
                                                      tOBEX_HANDLE session, const WCHAR* path);

// A service's session notices: a session opens (it waits for the application's first answer)
// and a session closes. index is the low 16 bits of the session handle.
struct ObexServiceNotices {
    void (*sessionOpen)(WORD index, const BYTE* peer, const char* peerName, const BYTE* peerClass,
                        WORD portHandle);
    void (*sessionClose)(WORD index);
};

// The part of a session record that the core keeps; a server's record derives from it and is
// value-initialised (all zero) when its slot is free.
struct ObexServerSession {
    bool inUse;
    DWORD state;
    tOBEX_HANDLE handle;  // 0 once the session is ending
    WORD index;           // low 16 bits of the handle
    BYTE peerAddress[6];
    char peerName[kPeerNameSize];
    BYTE peerClass[3];
    tOBEX_HEADERS* pendingHeaders;  // owned: the request kept while the application decides
    BYTE pendingFinal;
    bool abortPending;  // the peer aborted a request the application has not answered yet
};

// A state that waits for the application, and the event whose answer completes it.
struct ObexAnswerRoute {
    DWORD state;
    DWORD event;
};

inline constexpr DWORD kObexNoEvent = 0xFFFFFFFF;

// What the core needs to know of a server; one constant per server.
struct ObexServerDescription {
    const char* tracePrefix;                  // of the server's own lines, e.g. "FTP:  "
    const char* statePrefix;                  // of its state-change lines, e.g. "FTP Server:  "
    std::span<const char* const> stateNames;  // indexed by state, for the log only
    const char* unknownState;
    DWORD closedState;   // no session; entering it sends the close notice
    DWORD openingState;  // a CONNECT waits for the application; entering it sends the open notice
    DWORD idleState;     // open, no request in progress
    DWORD closeEvent;    // the application's event when a session ends
    DWORD abortEvent;    // the application's event when the peer aborts, or kObexNoEvent
    std::span<const ObexAnswerRoute> routes;
    std::span<const DWORD> notices;      // events that only inform: their "answers" are dropped
    std::span<const DWORD> quietStates;  // states that drop every answer that fits no route
    // Carries out the application's answer to the request the session waits in.
    void (*apply)(ObexServerSession& s, DWORD event, DWORD result, const WCHAR* text);
    // Frees what the server holds for a session besides its pending headers (a partly received
    // file is deleted). May run more than once for a session. May be null.
    void (*release)(ObexServerSession& s);
    // The folder the session's file access is confined to; null (or a null result) confines
    // nothing.
    const WCHAR* (*root)(const ObexServerSession& s);
    // Called after every change of state (after the notices), e.g. to print a finished file.
    // May be null.
    void (*entered)(ObexServerSession& s, DWORD previous);
};

// Whom a forced close tells.
enum class ObexForcedEnd {
    kTellApp,               // the OBEX session is gone already: only the application hears
    kAnswerPeerAndTellApp,  // the peer gets an internal error, the application the close event
    kAnswerPeer,            // only the peer is answered
};

// What a late answer does to the session it names.
enum class ObexAnswerAction {
    kApply,       // the session waits for it: carried out
    kDrop,        // an answer to a notice, to an aborted request, or in a quiet state
    kForceClose,  // an answer to something the session does not wait for
};

// The session-type-free part of the core (see the top of this file).
class ObexServerCoreBase {
  public:
    // The gate is the server's: every core of one server shares it.
    ObexServerCoreBase(const ObexServerDescription& description, ObexCallbackGate& gate);
    virtual ~ObexServerCoreBase() = default;
    ObexServerCoreBase(const ObexServerCoreBase&) = delete;
    ObexServerCoreBase& operator=(const ObexServerCoreBase&) = delete;

    // Registration: after OBEX_ServerRegister succeeded, and when the server closes. Closing
    // frees every session without telling anyone and returns the handle to unregister.
    void Registered(tOBEX_HANDLE server, ObexServerAppCallback app);
    tOBEX_HANDLE Unregistering();
    bool IsOpen() const { return open_; }
    tOBEX_HANDLE Handle() const { return server_; }
    bool HasApp() const { return app_ != nullptr; }
    void SetNotices(const ObexServiceNotices* notices);

    // Takes a claimed slot for a new session: handle, index and the peer's address, name and
    // class (from the remote-device records).
    void BeginSession(ObexServerSession& s, tOBEX_HANDLE session);
    const char* StateName(DWORD state) const;
    // Traces and stores a change of state; entering the closed or opening state sends the
    // service's notice. False when the state was already that one.
    bool SetState(ObexServerSession& s, DWORD state, const char* reason);
    // Calls the application with the session's peer; no callback counts as AUTHORIZED.
    DWORD CallApp(const ObexServerSession& s, DWORD event, const WCHAR* path) const;
    // Enters the waiting state, asks the application and carries out an answer given at once,
    // provided the session still waits in that state for it.
    void Ask(ObexServerSession& s, DWORD waiting, const char* reason, DWORD event,
             const WCHAR* path);
    // True in a state of a route: the session waits for the application.
    bool WaitsForAnswer(DWORD state) const;
    // The peer aborts: a request the application is deciding on is marked so that its answer
    // is dropped. True when the application is to be told of the abort now (no such mark).
    bool NoteAbort(ObexServerSession& s);
    // Ends a session by force: closed state, the OBEX session answered with an internal error
    // and the application told with the close event, as `how` says, resources released before
    // the application hears of it, the slot freed.
    void ForceClose(ObexServerSession& s, ObexForcedEnd how);
    // Ends a session with an answer to the peer: closed state (for the reason given), the OBEX
    // session answered with the confirm given (the record, when any, goes with it), slot freed.
    void EndSession(ObexServerSession& s, const char* reason, tOBEX_ERRORS err, BYTE rsp,
                    tOBEX_HEADERS* headers);
    // Frees the slot: pending headers, the server's resources, then every field zeroed and the
    // state the closed one.
    void Clear(ObexServerSession& s);

    // Any thread: queues the application's answer to a PENDING question; the BTU task carries
    // it out at once, inside the gate (RouteAnswer, then apply or a forced close), or at its
    // next tick when no message buffer was free.
    void PostAnswer(tOBEX_HANDLE session, DWORD event, DWORD result, const WCHAR* text);
    // What an answer does to a session now (clears the abort mark it finds).
    ObexAnswerAction RouteAnswer(ObexServerSession& s, DWORD event);

    // Confines the calling thread's file calls beneath the session's root for the scope.
    [[nodiscard]] BtFileRoot Confine(const ObexServerSession& s) const;

    // The session with this handle, in use and not closed; traces and gives null otherwise
    // (also for another server's handle).
    ObexServerSession* FindSession(tOBEX_HANDLE server, tOBEX_HANDLE session);
    // The session with this handle in any state; null when none.
    ObexServerSession* SessionOf(tOBEX_HANDLE session);

  protected:
    virtual size_t Capacity() const = 0;
    virtual ObexServerSession& Slot(size_t index) = 0;
    virtual void Reset(ObexServerSession& s) = 0;  // value-initialises the derived record
    // The slot for a new session with this handle: the engine's own slot number when the table
    // covers every slot of an OBEX server, else the first free slot; null when none.
    ObexServerSession* ClaimSlot(tOBEX_HANDLE session);

  private:
    struct LateAnswer {
        tOBEX_HANDLE session;
        DWORD event;
        DWORD result;
        bool hasText;
        std::u16string text;
    };
    // The BTU timer that carries queued answers to the BTU task; it finds its core through
    // owner (the entry is the first member of a standard-layout record).
    struct AnswerTimer {
        TimerListEntry entry;
        ObexServerCoreBase* owner;
    };
    static void RunAnswers(TimerListEntry* entry);
    void CarryOut(const LateAnswer& answer);

    const ObexServerDescription& d_;
    ObexCallbackGate& gate_;
    bool open_ = false;
    tOBEX_HANDLE server_ = 0;
    ObexServerAppCallback app_ = nullptr;
    ObexServiceNotices notices_{};
    AnswerTimer timer_{};
    std::mutex answerLock_;  // guards answers_ only; nothing is called under it
    std::deque<LateAnswer> answers_;
};

// The core with its table of N session records of type Session.
template <typename Session, size_t N>
class ObexServerCore : public ObexServerCoreBase {
    static_assert(std::is_base_of_v<ObexServerSession, Session>);
    static_assert(N >= 1 && N <= OBEX_MAX_SERVER_SESSIONS);

  public:
    ObexServerCore(const ObexServerDescription& description, ObexCallbackGate& gate)
        : ObexServerCoreBase(description, gate) {}

    Session* Claim(tOBEX_HANDLE session) { return Typed(ClaimSlot(session)); }
    Session* Find(tOBEX_HANDLE server, tOBEX_HANDLE session) {
        return Typed(FindSession(server, session));
    }
    Session* Of(tOBEX_HANDLE session) { return Typed(SessionOf(session)); }
    std::array<Session, N>& Sessions() { return sessions_; }

  protected:
    size_t Capacity() const override { return N; }
    ObexServerSession& Slot(size_t index) override { return sessions_[index]; }
    void Reset(ObexServerSession& s) override { static_cast<Session&>(s) = Session{}; }

  private:
    static Session* Typed(ObexServerSession* s) { return static_cast<Session*>(s); }
    std::array<Session, N> sessions_{};
};
