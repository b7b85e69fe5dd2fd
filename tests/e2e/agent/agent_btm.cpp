// BTM commands of the agent: inquiry, bonding with PINs answered from a per-peer table, device
// records with link keys, unpairing; the BTM callbacks report as events.
#include "e2e/agent/agent.h"

#include "stack/btm/btm_events.h"
#include "stack/btm/btm_requests.h"

#include <cstring>
#include <map>
#include <mutex>

namespace {

using agent::Args;

std::mutex g_lock;
std::map<std::string, std::string> g_pins;  // peer address -> the PIN to answer

std::string ClassText(const BYTE* devClass) {
    return agent::Hex(devClass, 3);
}

void OnAcl(const BYTE* addr, const BYTE*, const char*, const BYTE*, BYTE up) {
    agent::Emit("acl " + agent::AddrText(addr) + " " + std::to_string(up));
}

void OnInqDb(const BtmInqDbRecord* r, BYTE change) {
    const size_t length = std::min<size_t>(r->nameLength, sizeof(r->name));
    std::string name(reinterpret_cast<const char*>(r->name),
                     strnlen(reinterpret_cast<const char*>(r->name), length));
    agent::Emit("inqdb " + agent::AddrText(r->addr) + " " + std::to_string(change) + " " +
                ClassText(r->devClass) + " " + name);
}

void OnInqComplete(const BtmInquiryComplete* r) {
    agent::Emit("inquiry-complete " + std::to_string(r->status) + " " +
                std::to_string(r->responses));
}

BYTE OnPin(const BYTE* addr, const BYTE*, const char* name) {
    const std::string peer = agent::AddrText(addr);
    std::string pin;
    {
        std::lock_guard g(g_lock);
        auto it = g_pins.find(peer);
        if (it != g_pins.end())
            pin = it->second;
    }
    agent::Emit("pin-request " + peer + " " + name);
    TrustedServiceMask none{};
    BTM_PINCodeReply(addr, pin.empty() ? BTM_REPLY_REFUSE : 0, static_cast<BYTE>(pin.size()),
                     reinterpret_cast<const BYTE*>(pin.data()), &none);
    return 0;
}

BYTE OnAuthComplete(const BYTE* addr, const BYTE*, const char*, DWORD result) {
    agent::Emit("auth-complete " + agent::AddrText(addr) + " " + std::to_string(result));
    return 0;
}

BYTE OnLinkKey(const BYTE* addr, const BYTE*, const char*, const BYTE* key, BYTE type) {
    agent::Emit("link-key " + agent::AddrText(addr) + " " + agent::Hex(key, 16) + " " +
                std::to_string(type));
    return 0;
}

// Registers every callback this file reports through.
std::string Watch(const Args&) {
    BTM_RegisterAclChangeCallback(OnAcl);
    BTM_RegisterInqDbCallback(OnInqDb);
    BTM_SecRegisterAuthenticationCallbacks(OnPin, OnAuthComplete);
    BTM_SecRegisterLinkKeyNotificationCallback(OnLinkKey);
    return "mask " + std::to_string(BTM_GetReadMask());
}

// pin <peer> <pin> | pin <peer> (refuse)
std::string Pin(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    std::lock_guard g(g_lock);
    g_pins[agent::AddrText(peer)] = a.size() > 2 ? a[2] : "";
    return {};
}

// inquiry <duration>
std::string Inquiry(const Args& a) {
    BtmInquiryParams p{};
    p.duration = static_cast<BYTE>(agent::Num(a, 1));
    return std::to_string(BTM_StartInquiry(&p, nullptr, OnInqComplete));
}

// bond <peer> [pin]
std::string Bond(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    const std::string pin = a.size() > 2 ? a[2] : "";
    TrustedServiceMask none{};
    return std::to_string(BTM_SecBond(peer, static_cast<BYTE>(pin.size()),
                                      reinterpret_cast<const BYTE*>(pin.data()), &none));
}

// add-device <peer> <key hex>: the record the connection manager loads at start.
std::string AddDevice(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    std::vector<BYTE> key = agent::FromHex(agent::Text(a, 2));
    if (key.size() != 16)
        throw agent::Failure{"a link key has 16 bytes"};
    TrustedServiceMask none{};
    return std::to_string(BTM_AddDevice(peer, nullptr, nullptr, nullptr, &none, key.data()));
}

std::string Unpair(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    return std::to_string(BTM_UnpairDevice(peer));
}

std::string AclUp(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    return std::to_string(BTM_IsAclConnectionUp(peer));
}

agent::Command watch{"btm-watch", Watch};
agent::Command pin{"pin", Pin};
agent::Command inquiry{"inquiry", Inquiry};
agent::Command bond{"bond", Bond};
agent::Command addDevice{"add-device", AddDevice};
agent::Command unpair{"unpair", Unpair};
agent::Command aclUp{"acl-up", AclUp};

}  // namespace
