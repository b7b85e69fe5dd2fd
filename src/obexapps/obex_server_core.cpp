#include "obexapps/obex_server_core.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/trace.h"
#include "stack/obex/obex_trace.h"

namespace {

template <typename T>
bool Contains(std::span<const T> items, const T& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

ObexServerCoreBase::ObexServerCoreBase(const ObexServerDescription& description,
                                       ObexCallbackGate& gate)
    : d_(description), gate_(gate) {
    static_assert(std::is_standard_layout_v<AnswerTimer> && offsetof(AnswerTimer, entry) == 0);
    TimerList::InitEntry(&timer_.entry);
    BTU_SetTimerCallback(&timer_.entry, RunAnswers);
    timer_.owner = this;
}

// ---------------------------------------------------------------------------------------------
// Registration

void ObexServerCoreBase::Registered(tOBEX_HANDLE server, ObexServerAppCallback app) {
    {
        std::lock_guard<std::mutex> lock(answerLock_);
        answers_.clear();  // answers to an earlier registration's sessions
    }
    server_ = server;
    app_ = app;
    open_ = true;
}

tOBEX_HANDLE ObexServerCoreBase::Unregistering() {
    for (size_t i = 0; i < Capacity(); ++i) {
        ObexServerSession& s = Slot(i);
        if (s.handle != 0) {
            Clear(s);
        }
    }
    const tOBEX_HANDLE server = std::exchange(server_, 0);
    open_ = false;
    app_ = nullptr;
    return server;
}

void ObexServerCoreBase::SetNotices(const ObexServiceNotices* notices) {
    notices_ = notices != nullptr ? *notices : ObexServiceNotices{};
}

// ---------------------------------------------------------------------------------------------
// Sessions

ObexServerSession* ObexServerCoreBase::ClaimSlot(tOBEX_HANDLE session) {
    const WORD index = static_cast<WORD>(session & 0xFFFF);
    if (Capacity() == static_cast<size_t>(OBEX_MAX_SERVER_SESSIONS)) {
        return index < Capacity() ? &Slot(index) : nullptr;
    }
    for (size_t i = 0; i < Capacity(); ++i) {
        if (!Slot(i).inUse) {
            return &Slot(i);
        }
    }
    return nullptr;
}

ObexServerSession* ObexServerCoreBase::SessionOf(tOBEX_HANDLE session) {
    if (session == 0) {
        return nullptr;
    }
    for (size_t i = 0; i < Capacity(); ++i) {
        ObexServerSession& s = Slot(i);
        if (s.inUse && s.handle == session) {
            return &s;
        }
    }
    return nullptr;
}

ObexServerSession* ObexServerCoreBase::FindSession(tOBEX_HANDLE server, tOBEX_HANDLE session) {
    if (!open_ || server != server_) {
        OBEX_TRACE(1, "%sIgnoring event for unknown server with handle 0x%08X", d_.tracePrefix,
                   server);
        return nullptr;
    }
    ObexServerSession* s = SessionOf(session);
    if (s == nullptr) {
        OBEX_TRACE(1, "%sCannot find server session for session 0x%08X", d_.tracePrefix, session);
        return nullptr;
    }
    return s->state != d_.closedState ? s : nullptr;
}

void ObexServerCoreBase::BeginSession(ObexServerSession& s, tOBEX_HANDLE session) {
    s.inUse = true;
    s.handle = session;
    s.index = static_cast<WORD>(session & 0xFFFF);
    OBEX_GetServerPeerAddr(server_, session, s.peerAddress);
    ObexApps_LookupPeer(s.peerAddress, s.peerName, s.peerClass);
}

const char* ObexServerCoreBase::StateName(DWORD state) const {
    return state < d_.stateNames.size() ? d_.stateNames[state] : d_.unknownState;
}

bool ObexServerCoreBase::SetState(ObexServerSession& s, DWORD state, const char* reason) {
    if (s.state == state) {
        return false;
    }
    OBEX_TRACE(4, "%sstate change %s to %s on event %s", d_.statePrefix, StateName(s.state),
               StateName(state), reason);
    const DWORD previous = std::exchange(s.state, state);
    if (state == d_.openingState && notices_.sessionOpen != nullptr) {
        notices_.sessionOpen(s.index, s.peerAddress, s.peerName, s.peerClass,
                             OBEX_GetServerPortHandle(server_, s.handle));
    } else if (state == d_.closedState && notices_.sessionClose != nullptr) {
        notices_.sessionClose(s.index);
    }
    if (d_.entered != nullptr) {
        d_.entered(s, previous);
    }
    return true;
}

DWORD ObexServerCoreBase::CallApp(const ObexServerSession& s, DWORD event,
                                  const WCHAR* path) const {
    if (app_ == nullptr) {
        return AUTHORIZED;
    }
    return app_(event, s.peerAddress, s.peerClass, s.peerName, s.handle, path);
}

void ObexServerCoreBase::Ask(ObexServerSession& s, DWORD waiting, const char* reason, DWORD event,
                             const WCHAR* path) {
    SetState(s, waiting, reason);
    const tOBEX_HANDLE session = s.handle;
    const DWORD result = CallApp(s, event, path);
    // The callback may have ended the session or answered through PostAnswer already.
    if (result != PENDING && s.handle == session && s.state == waiting) {
        OBEX_TRACE(4, "%sApplication returned authorization code %s for session 0x%08X",
                   d_.tracePrefix, AuthorizationResultName(result), session);
        d_.apply(s, event, result, nullptr);
    }
}

bool ObexServerCoreBase::WaitsForAnswer(DWORD state) const {
    return std::any_of(d_.routes.begin(), d_.routes.end(),
                       [state](const ObexAnswerRoute& r) { return r.state == state; });
}

bool ObexServerCoreBase::NoteAbort(ObexServerSession& s) {
    if (WaitsForAnswer(s.state)) {
        s.abortPending = true;
    }
    return !s.abortPending;
}

void ObexServerCoreBase::Clear(ObexServerSession& s) {
    if (d_.release != nullptr) {
        d_.release(s);
    }
    OBEX_FreeHeaders(std::exchange(s.pendingHeaders, nullptr));
    Reset(s);
    s.state = d_.closedState;
}

void ObexServerCoreBase::ForceClose(ObexServerSession& s, ObexForcedEnd how) {
    OBEX_TRACE(1, "%sForcing session 0x%08X closed", d_.tracePrefix, s.handle);
    const tOBEX_HANDLE session = s.handle;
    SetState(s, d_.closedState, "Force Session Closed");
    s.handle = 0;
    if (how != ObexForcedEnd::kTellApp) {
        OBEX_CloseCnf(server_, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, nullptr);
    }
    if (d_.release != nullptr) {
        d_.release(s);  // a partly received file is gone before anyone is told
    }
    if (how != ObexForcedEnd::kAnswerPeer) {
        CallApp(s, d_.closeEvent, nullptr);
    }
    Clear(s);
}

void ObexServerCoreBase::EndSession(ObexServerSession& s, const char* reason, tOBEX_ERRORS err,
                                    BYTE rsp, tOBEX_HEADERS* headers) {
    const tOBEX_HANDLE session = s.handle;
    SetState(s, d_.closedState, reason);
    s.handle = 0;
    OBEX_CloseCnf(server_, session, err, rsp, headers);
    Clear(s);
}

BtFileRoot ObexServerCoreBase::Confine(const ObexServerSession& s) const {
    return BtFileRoot(d_.root != nullptr ? d_.root(s) : nullptr);
}

// ---------------------------------------------------------------------------------------------
// Late answers

void ObexServerCoreBase::PostAnswer(tOBEX_HANDLE session, DWORD event, DWORD result,
                                    const WCHAR* text) {
    {
        std::lock_guard<std::mutex> lock(answerLock_);
        answers_.push_back(
            LateAnswer{session, event, result, text != nullptr, text != nullptr ? text : u""});
    }
    // The peer waits for the answer: it is carried out at once rather than at the next tick,
    // up to a second later; the tick stays the way when no buffer was free. A close on the
    // service's thread is kept apart from it by the gate.
    if (!BTU_RunSoon(RunAnswers, &timer_.entry))
        BTU_TimerStart(&timer_.entry, BTU_TTYPE_CALLBACK, 0);
}

void ObexServerCoreBase::RunAnswers(TimerListEntry* entry) {
    ObexServerCoreBase* self = reinterpret_cast<AnswerTimer*>(entry)->owner;
    for (;;) {
        LateAnswer answer;
        {
            std::lock_guard<std::mutex> lock(self->answerLock_);
            if (self->answers_.empty()) {
                return;
            }
            answer = std::move(self->answers_.front());
            self->answers_.pop_front();
        }
        // One answer at a time in the gate: a close waits for the one under way, not the queue.
        ObexCallbackGate::Inside inside(self->gate_);
        self->CarryOut(answer);
    }
}

ObexAnswerAction ObexServerCoreBase::RouteAnswer(ObexServerSession& s, DWORD event) {
    if (s.abortPending) {
        s.abortPending = false;
        if (event != d_.abortEvent) {
            SetState(s, d_.idleState, "Abort Request");
        }
        return ObexAnswerAction::kDrop;
    }
    for (const ObexAnswerRoute& r : d_.routes) {
        if (r.state == s.state && r.event == event) {
            return ObexAnswerAction::kApply;
        }
    }
    if (Contains(d_.notices, event) || Contains(d_.quietStates, s.state)) {
        return ObexAnswerAction::kDrop;
    }
    OBEX_TRACE(1, "%sInvalid state/event: %d/%d", d_.statePrefix, static_cast<int>(s.state),
               static_cast<int>(event));
    return ObexAnswerAction::kForceClose;
}

void ObexServerCoreBase::CarryOut(const LateAnswer& answer) {
    OBEX_TRACE(4, "%sAuthorization API called for session 0x%X with authorization = %s",
               d_.tracePrefix, answer.session, AuthorizationResultName(answer.result));
    ObexServerSession* s = open_ ? SessionOf(answer.session) : nullptr;
    if (s == nullptr) {
        return;
    }
    BtFileRoot confine = Confine(*s);
    switch (RouteAnswer(*s, answer.event)) {
        case ObexAnswerAction::kApply:
            OBEX_TRACE(4, "%sApplication returned authorization code %s for session 0x%08X",
                       d_.tracePrefix, AuthorizationResultName(answer.result), s->handle);
            d_.apply(*s, answer.event, answer.result,
                     answer.hasText ? answer.text.c_str() : nullptr);
            break;
        case ObexAnswerAction::kDrop:
            break;
        case ObexAnswerAction::kForceClose:
            ForceClose(*s, ObexForcedEnd::kAnswerPeerAndTellApp);
            break;
    }
}
