// Connection manager commands of the object exchange servers: which ones run, and the user's
// answer to a request the object push service asked about (the question arrives as
// "sec-server-event <event> <session>"); and an object push through the manager's client, whose
// outcome arrives as "cm-opp-result <transaction> <result>", and its abort.
#include "e2e/agent/agent.h"

#include "connmgr/bt_comif.h"
#include "profiles/profile_classes.h"

#include <cstdio>
#include <cstdlib>

namespace {

using agent::Args;

// cm-opp-answer <session> <event> <answer>: "<result>".
std::string OppAnswer(const Args& a) {
    if (a.size() < 4) return "usage: cm-opp-answer SESSION EVENT ANSWER";
    const BtResult r = g_btComIf.OPP_ServerEventAuthorization(
        std::atol(a[1].c_str()), std::atol(a[2].c_str()), std::atol(a[3].c_str()), nullptr);
    char text[12];
    std::snprintf(text, sizeof text, "0x%08x", r);
    return text;
}

// cm-obex-servers: "opp <0|1> ftp <0|1>", which of the two servers the manager holds started.
std::string ObexServers(const Args&) {
    CBtComIfLock lock;
    auto started = [](const CBtService* s) { return s && s->m_bStarted ? "1" : "0"; };
    return std::string("opp ") + started(g_btComIf.m_oppServer.object.get()) + " ftp " +
           started(g_btComIf.m_ftpServer.object.get());
}

void OnOppResult(void*, const BYTE*, const BYTE*, const char*, const BYTE*, DWORD transaction,
                 DWORD result, void*) {
    char text[48];
    std::snprintf(text, sizeof text, "cm-opp-result %lu 0x%08lx",
                  static_cast<unsigned long>(transaction), static_cast<unsigned long>(result));
    agent::Emit(text);
}

// cm-opp-push <peer> <path>: "<result>" of the request.
std::string OppPush(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    GUID uuid;
    MakeBaseUuid16(0x1105, &uuid);
    const std::string path = agent::Text(a, 2);
    const std::u16string wide(path.begin(), path.end());
    LONG handle = 0;
    const BtResult r = g_btComIf.OPP_Push(nullptr, OnOppResult, nullptr, peer,
                                          reinterpret_cast<const BYTE*>(&uuid), wide.c_str(),
                                          "", &handle);
    char text[12];
    std::snprintf(text, sizeof text, "0x%08x", r);
    return text;
}

// cm-opp-abort: "<result>" of the abort of the running object push request.
std::string OppAbort(const Args&) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%08x", g_btComIf.OPP_Abort(1));
    return text;
}

agent::Command oppAnswer{"cm-opp-answer", OppAnswer};
agent::Command oppAbort{"cm-opp-abort", OppAbort};
agent::Command oppPush{"cm-opp-push", OppPush};
agent::Command obexServers{"cm-obex-servers", ObexServers};

}  // namespace
