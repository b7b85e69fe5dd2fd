// HCRP commands: the printer started through the connection manager, and a scripted client that
// opens the printer's control and data channels over L2CAP, sends control PDUs and print data.
// Channel and data events come as "hcrp-..." events.
#include "e2e/agent/agent.h"

#include "config/bt_cfg.h"
#include "connmgr/bt_comif.h"
#include "profiles/profile_classes.h"
#include "stack/gki/gki.h"
#include "stack/l2cap/l2cap_api.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using agent::Args;
using Bytes = std::vector<BYTE>;

// Channels whose configuration is under way: the steps done so far.
std::mutex g_lock;
std::map<WORD, int> g_configSteps;

void StepDone(WORD cid) {
    int steps;
    {
        std::lock_guard g(g_lock);
        steps = ++g_configSteps[cid];
    }
    if (steps == 2)
        agent::Emit("hcrp-up " + std::to_string(cid));
}

void ConnectInd(const BYTE*, WORD, WORD, BYTE) {}
void ConnectCfm(WORD cid, WORD result) {
    agent::Emit("hcrp-connect " + std::to_string(cid) + " " + std::to_string(result));
    if (result == L2CAP_CONN_OK) {
        L2capConfigBlock ours{};
        L2CA_ConfigReq(cid, &ours);
    }
}
void ConfigInd(WORD cid, const L2capConfigBlock*) {
    L2capConfigBlock none{};
    L2CA_ConfigRsp(cid, &none);
    StepDone(cid);
}
void ConfigCfm(WORD cid, const L2capConfigBlock* block) {
    if (block && block->result == 0)
        StepDone(cid);
}
void DisconnectInd(WORD cid, BYTE ack) {
    if (ack)
        L2CA_DisconnectRsp(cid);
    agent::Emit("hcrp-down " + std::to_string(cid));
}
void DataInd(WORD cid, StackMsgHeader* buffer) {
    agent::Emit("hcrp-data " + std::to_string(cid) + " " +
                agent::Hex(StackMsgPayload(buffer), buffer->length));
    GKI_free_buffer(buffer);
}

const L2capAppCallbacks kCallbacks = {ConnectInd,    ConnectCfm, nullptr, ConfigInd, ConfigCfm,
                                      DisconnectInd, nullptr,    nullptr, DataInd,   nullptr};

std::string ResultText(BtResult r) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%08x", r);
    return text;
}

// hcrp-server: the HCRP printer; "<result> <control PSM> <data PSM>".
std::string Server(const Args&) {
    GUID uuid;
    MakeBaseUuid16(0x1126, &uuid);
    const BtResult r = g_btComIf.HCRPCreateConnection(nullptr, nullptr, nullptr,
                                                      reinterpret_cast<const BYTE*>(&uuid), nullptr);
    CBtComIfLock lock;
    CBtHcrpService* s = g_btComIf.m_hcrpServer.object.get();
    CHcrpServer* server = s ? s->server() : nullptr;
    if (!server)
        return ResultText(r) + " 0 0";
    return ResultText(r) + " " + std::to_string(server->controlChannel()->psm) + " " +
           std::to_string(server->dataChannel()->psm);
}

// hcrp-connect <peer> <psm>: the new channel; "hcrp-connect <cid> <result>" and, once
// configured, "hcrp-up <cid>" follow.
std::string Connect(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    const WORD psm = static_cast<WORD>(agent::Num(a, 2));
    static std::set<WORD> registered;
    if (!registered.count(psm)) {
        if (!L2CA_Register(psm, &kCallbacks))
            throw agent::Failure{"register"};
        registered.insert(psm);
    }
    const WORD cid = L2CA_ConnectReq(psm, peer);
    if (cid == 0)
        throw agent::Failure{"connect"};
    return std::to_string(cid);
}

bool Send(WORD cid, const BYTE* data, size_t length) {
    auto* buffer = static_cast<StackMsgHeader*>(
        GKI_get_buffer(static_cast<uint16_t>(sizeof(StackMsgHeader) + length)));
    if (!buffer)
        return false;
    buffer->offset = 0;
    buffer->length = static_cast<uint16_t>(length);
    std::memcpy(StackMsgPayload(buffer), data, length);
    return L2CA_DataWrite(cid, buffer) == L2CAP_DW_SUCCESS;
}

// hcrp-send <cid> <hex>: one payload on the channel.
std::string SendHex(const Args& a) {
    const Bytes data = agent::FromHex(agent::Text(a, 2));
    if (!Send(static_cast<WORD>(agent::Num(a, 1)), data.data(), data.size()))
        throw agent::Failure{"write"};
    return "";
}

// hcrp-send-file <cid> <path>: the file in payloads of at most 1000 bytes.
std::string SendFile(const Args& a) {
    std::ifstream in(agent::Text(a, 2), std::ios::binary);
    const Bytes data(std::istreambuf_iterator<char>(in), {});
    const WORD cid = static_cast<WORD>(agent::Num(a, 1));
    for (size_t at = 0; at < data.size(); at += 1000)
        if (!Send(cid, data.data() + at, std::min<size_t>(1000, data.size() - at)))
            throw agent::Failure{"write"};
    return std::to_string(data.size());
}

std::string Disconnect(const Args& a) {
    if (!L2CA_DisconnectReq(static_cast<WORD>(agent::Num(a, 1))))
        throw agent::Failure{"disconnect"};
    return "";
}

agent::Command server{"hcrp-server", Server};
agent::Command connect{"hcrp-connect", Connect};
agent::Command sendHex{"hcrp-send", SendHex};
agent::Command sendFile{"hcrp-send-file", SendFile};
agent::Command disconnect{"hcrp-disconnect", Disconnect};

}  // namespace
