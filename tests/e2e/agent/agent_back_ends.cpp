// Connection manager commands for the object exchange back ends and the generic access
// queries: a file transfer client opened to a peer and a device discovery of a peer. Outcomes
// that come later arrive as events.
#include "e2e/agent/agent.h"

#include "config/bt_cfg.h"
#include "connmgr/bt_comif.h"
#include "support/ftp_open_sink.h"

#include <cstdio>

namespace {

using agent::Args;

std::string ResultText(BtResult r) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%08x", r);
    return text;
}

// Reports the outcome of an open: the manager's when it failed after it was accepted, the
// client engine's once the session opened or failed.
struct EventSink : FtpOpenSink {
    void OnOpen(DWORD handle, DWORD kind, DWORD result) override {
        agent::Emit("cm-ftp-open-report " + std::to_string(handle) + " " + std::to_string(kind) +
                    " " + ResultText(result));
    }
};
EventSink g_sink;

// cm-ftp-open <peer>: a file transfer client to the peer; "<result> <handle>".
std::string FtpOpen(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    GUID uuid;
    MakeBaseUuid16(0x1106, &uuid);
    LONG handle = 0;
    const BtResult r =
        g_btComIf.FTP_ClientOpen(&g_sink, peer, reinterpret_cast<const BYTE*>(&uuid), "", &handle);
    return ResultText(r) + " " + std::to_string(handle);
}

void OnDiscovery(void*, const BYTE* peer, WORD found, BtResult result) {
    agent::Emit("cm-discovery " + agent::AddrText(peer) + " " + std::to_string(found) + " " +
                ResultText(result));
}

// cm-gap-discover <peer> [refresh]: discovery of the peer's services; the answer comes as
// "cm-discovery <peer> <found> <result>".
std::string GapDiscover(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    const DWORD refresh = a.size() > 2 ? static_cast<DWORD>(agent::Num(a, 2)) : 0;
    return ResultText(g_btComIf.GAPStartDiscovery(peer, refresh, &g_sink, OnDiscovery));
}

agent::Command ftpOpen{"cm-ftp-open", FtpOpen};
agent::Command gapDiscover{"cm-gap-discover", GapDiscover};

}  // namespace
