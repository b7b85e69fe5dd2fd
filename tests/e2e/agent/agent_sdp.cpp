// SDP commands of the agent: a serial-port record on a given RFCOMM channel, and a search of a
// peer's database whose outcome (status, records found, the RFCOMM channel of the first
// serial-port record and its service name) comes as an "sdp-done" event.
#include "e2e/agent/agent.h"

#include "stack/sdp/sdp_api.h"
#include "stack/sdp/sdp_disc_db.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using agent::Args;

constexpr WORD kL2cap = 0x0100;
constexpr WORD kRfcomm = 0x0003;
constexpr WORD kPublicBrowseGroup = 0x1002;
constexpr DWORD kDbSize = 4000;

std::mutex g_lock;
std::vector<BYTE> g_db;  // the running search's database
WORD g_searchUuid = 0;

SdpDiscoveryDb* Db() {
    return reinterpret_cast<SdpDiscoveryDb*>(g_db.data());
}

std::string Register(const Args& a) {
    const BYTE scn = static_cast<BYTE>(agent::Num(a, 1));
    const std::string name = agent::Rest(a, 2);
    const DWORD handle = SDP_CreateRecord();
    if (handle == 0)
        throw agent::Failure{"create record failed"};
    const WORD classes[] = {0x1101};
    const SdpProtocolElem protocols[] = {{kL2cap, 0, 0}, {kRfcomm, 1, scn}};
    const WORD browse[] = {kPublicBrowseGroup};
    const bool ok = SDP_AddServiceClassIdList(handle, 1, classes) &&
                    SDP_AddProtocolList(handle, 2, protocols) &&
                    SDP_AddUuidSequence(handle, SDP_ATTR_BROWSE_GROUP_LIST, 1, browse) &&
                    SDP_AddLanguageBaseAttrIDList(handle, 0x656E, 106, 0x0100) &&
                    SDP_AddAttribute(handle, SDP_ATTR_SERVICE_NAME, SDP_DE_TEXT,
                                     static_cast<DWORD>(name.size() + 1),
                                     reinterpret_cast<const BYTE*>(name.c_str()));
    if (!ok) {
        SDP_DeleteRecord(handle);
        throw agent::Failure{"adding attributes failed"};
    }
    return std::to_string(handle);
}

std::string Delete(const Args& a) {
    if (!SDP_DeleteRecord(static_cast<DWORD>(agent::Num(a, 1))))
        throw agent::Failure{"delete failed"};
    return "deleted";
}

void OnSearchDone(WORD status) {
    std::lock_guard lock(g_lock);
    int records = 0;
    for (const SdpDiscRecord* r = Db()->FirstRecord(); r; r = r->Next())
        ++records;
    int scn = 0;
    std::string name;
    if (const SdpDiscRecord* r = SDP_DbFindServiceUuid16(Db(), g_searchUuid, nullptr)) {
        SdpProtocolElem e{};
        if (SDP_DbFindProtocolListElem(r, kRfcomm, &e) && e.numParams == 1)
            scn = e.param;
        if (const SdpDiscAttr* n = SDP_DbFindAttribute(r, SDP_ATTR_SERVICE_NAME))
            name.assign(reinterpret_cast<const char*>(n->value.bytes),
                        strnlen(reinterpret_cast<const char*>(n->value.bytes), n->Size()));
    }
    agent::Emit("sdp-done " + std::to_string(status) + " " + std::to_string(records) + " " +
                std::to_string(scn) + " " + name);
}

// sdp-search PEER UUID16: searches the peer for records of that service class.
std::string Search(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    const WORD uuid = static_cast<WORD>(agent::Num(a, 2));
    std::lock_guard lock(g_lock);
    if (!g_db.empty())
        SDP_DetachDb(Db());  // an older search no longer writes into what is replaced here
    g_db.assign(kDbSize, 0);
    g_searchUuid = uuid;
    SdpUuid filter{2, {static_cast<BYTE>(uuid), static_cast<BYTE>(uuid >> 8)}};
    if (!SDP_DbInit(Db(), kDbSize, 1, &filter, 0, nullptr))
        throw agent::Failure{"database set-up failed"};
    if (!SDP_StartServiceSearch(peer, Db(), OnSearchDone))
        throw agent::Failure{"search not started"};
    return "searching";
}

agent::Command registerCommand{"sdp-register-serial", Register};
agent::Command deleteCommand{"sdp-delete", Delete};
agent::Command searchCommand{"sdp-search", Search};

}  // namespace
