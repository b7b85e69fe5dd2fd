#include "printing/hcrp_server.h"

#include "stack/btm/btm_requests.h"
#include "stack/gki/gki.h"
#include "stack/l2cap/l2cap_api.h"
#include "stack/obex/obex_trace.h"
#include "win32/clock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<HcrpServerFinder> g_finder{nullptr};

constexpr BYTE kGkiPoolForWrites = 2;
constexpr WORD kWriteOffset = 9;  // room left in front of the payload for the lower layers


CHcrpServer* FindServer() {
    const HcrpServerFinder finder = g_finder.load();
    return finder ? finder() : nullptr;
}

// Runs `work` on the server's channel of this CID under the server's lock, then makes the
// reports it queued.
template <typename Work>
void OnChannel(WORD cid, Work work) {
    CHcrpServer* server = FindServer();
    if (!server)
        return;
    std::vector<CHcrpServer::Report> reports;
    {
        CriticalSectionLock lock(server->lock());
        if (CHcrpChannel* channel = server->ChannelByCid(cid))
            work(*server, *channel);
        reports = server->TakeReports();
    }
    server->Deliver(reports);
}

void ConnectInd(const BYTE* peer, WORD cid, WORD psm, BYTE identifier) {
    CHcrpServer* server = FindServer();
    if (!server)
        return;
    std::vector<CHcrpServer::Report> reports;
    {
        CriticalSectionLock lock(server->lock());
        CHcrpChannel* channel = server->ChannelByPsm(psm);
        if (channel && channel->cid != 0) {
            // One session at a time: a second connect must not take over the channel.
            OBEX_TRACE(1, "BtHcrpServer::Channel in use, refusing connect on PSM 0x%x", psm);
            L2CA_ConnectRsp(peer, identifier, cid, L2CAP_CONN_NO_RESOURCES, 0);
        } else if (channel) {
            channel->cid = cid;
            channel->identifier = identifier;
            std::memcpy(channel->peerAddr, peer, sizeof channel->peerAddr);
            channel->configFlags = 0;
            channel->OnConnectRequest();
        }
        reports = server->TakeReports();
    }
    server->Deliver(reports);
}

void ConnectCfm(WORD, WORD) {}

void ConfigInd(WORD cid, const L2capConfigBlock* config) {
    OnChannel(cid, [config](CHcrpServer& server, CHcrpChannel& channel) {
        const L2capConfigBlock ours = channel.ConfigBlock();
        L2CA_ConfigRsp(channel.cid, &ours);
        if (channel.connected)
            L2CA_ConfigReq(channel.cid, &ours);
        if (config && config->mtuPresent)
            channel.remoteMtu = config->mtu;
        channel.configFlags |= CHcrpChannel::kConfigTheirsAnswered;
        server.CheckComplete(channel);
    });
}

void ConfigCfm(WORD cid, const L2capConfigBlock* config) {
    OnChannel(cid, [config](CHcrpServer& server, CHcrpChannel& channel) {
        if (config && config->result == 0) {
            channel.configFlags |= CHcrpChannel::kConfigOursAccepted;
            server.CheckComplete(channel);
        } else {
            L2CA_DisconnectReq(channel.cid);
            server.ChannelDown(channel);
        }
    });
}

void DisconnectInd(WORD cid, BYTE ackNeeded) {
    OnChannel(cid, [ackNeeded](CHcrpServer& server, CHcrpChannel& channel) {
        if (ackNeeded)
            L2CA_DisconnectRsp(channel.cid);
        server.ChannelDown(channel);
    });
}

void DataInd(WORD cid, StackMsgHeader* buffer) {
    OnChannel(cid, [buffer](CHcrpServer&, CHcrpChannel& channel) {
        channel.OnData(StackMsgPayload(buffer), buffer->length);
    });
    GKI_free_buffer(buffer);
}

const L2capAppCallbacks kCallbacks = {ConnectInd,    ConnectCfm, nullptr, ConfigInd, ConfigCfm,
                                      DisconnectInd, nullptr,    nullptr, DataInd,   nullptr};

void InactivityExpired(TimerListEntry* entry) {
    CHcrpServer* server = FindServer();
    // The entry is the first member of the server's timer record.
    struct Record {
        TimerListEntry entry;
        CHcrpServer* owner;
    };
    if (server && reinterpret_cast<Record*>(entry)->owner == server)
        server->Inactivity();
}

}  // namespace

void HcrpServer_SetFinder(HcrpServerFinder finder) { g_finder = finder; }

// ---- Channels ----------------------------------------------------------------------------------

CHcrpChannel::CHcrpChannel(CHcrpServer& owner, BYTE id, WORD uuidField)
    : server(owner), securityId(id), m_uuidField(uuidField) {}

CHcrpChannel::~CHcrpChannel() { Unregister(); }

bool CHcrpChannel::Register(const char* serviceName, BYTE securityFlags) {
    if (psm == 0) {
        GUID uuid{};
        uuid.Data1 = m_uuidField;
        psm = L2CA_AllocatePSM(&uuid);
    }
    if (psm != 0 && !registered)
        registered = L2CA_Register(psm, &kCallbacks) ? 1 : 0;
    if (psm == 0 || !registered ||
        !BTM_SetSecurityLevel(0, serviceName, securityId, securityFlags, psm, 0, 0)) {
        Unregister();
        return false;
    }
    return true;
}

void CHcrpChannel::Unregister() {
    if (registered)
        L2CA_Deregister(psm);
    registered = 0;
    if (psm)
        L2CA_FreePSM(psm);
    psm = 0;
}

bool CHcrpChannel::Write(const BYTE* data, DWORD length, DWORD* written) {
    if (!data || !written || !connected)
        return false;
    *written = 0;
    while (*written < length) {
        bool sent = false;
        for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
            auto* buffer = static_cast<StackMsgHeader*>(GKI_get_pool_buffer(kGkiPoolForWrites));
            if (!buffer)
                return false;
            const DWORD room = GKI_get_buffer_size(buffer) - sizeof(StackMsgHeader) - kWriteOffset;
            const DWORD chunk = std::min({length - *written, DWORD{remoteMtu}, room});
            buffer->offset = kWriteOffset;
            buffer->length = static_cast<uint16_t>(chunk);
            std::memcpy(StackMsgPayload(buffer), data + *written, chunk);
            const BYTE result = L2CA_DataWrite(cid, buffer);
            if (result == L2CAP_DW_FAILED)
                return false;
            if (result == L2CAP_DW_CONGESTED) {
                Sleep(1);
                continue;
            }
            *written += chunk;
            sent = true;
        }
        if (!sent)
            return false;
    }
    return true;
}

void CHcrpChannel::Reset() {
    if (cid != 0 && connected)
        L2CA_DisconnectReq(cid);
    identifier = 0;
    cid = 0;
    connected = 0;
    std::memset(peerAddr, 0, sizeof peerAddr);
    configFlags = 0;
}

void CHcrpChannel::Accept() {
    L2CA_ConnectRsp(peerAddr, identifier, cid, L2CAP_CONN_OK, 0);
    const L2capConfigBlock ours = ConfigBlock();
    L2CA_ConfigReq(cid, &ours);
}

L2capConfigBlock CHcrpChannel::ConfigBlock() const { return L2capConfigBlock{}; }

CHcrpControlChannel::CHcrpControlChannel(CHcrpServer& owner)
    : CHcrpChannel(owner, kSecurityId, 0x0012) {}

void CHcrpControlChannel::OnConnectRequest() {
    CHcrpPrint* sink = server.printSink();
    if (sink && sink->Connect()) {
        Accept();
        return;
    }
    L2CA_ConnectRsp(peerAddr, identifier, cid, L2CAP_CONN_NO_RESOURCES, 0);
    Reset();
}

void CHcrpControlChannel::OnData(const BYTE* data, DWORD length) {
    if (length < 4)
        return;
    const std::vector<BYTE> response = HcrpControlResponse(data, length, server);
    DWORD written = 0;
    if (response.empty())
        return;
    if (!Write(response.data(), static_cast<DWORD>(response.size()), &written))
        OBEX_TRACE(1, "BtHcrpServer::Write failed, could not respond to PDU %d",
                   (data[0] << 8) | data[1]);
}

CHcrpDataChannel::CHcrpDataChannel(CHcrpServer& owner) : CHcrpChannel(owner, kSecurityId, 0x0014) {}

void CHcrpDataChannel::OnConnectRequest() {
    awaitingControl = false;
    CHcrpControlChannel* control = server.controlChannel();
    const bool samePeer =
        control && control->cid != 0 && std::memcmp(control->peerAddr, peerAddr, sizeof peerAddr) == 0;
    if (samePeer && !control->connected) {
        // Each PSM has its own reader thread, so the control channel's last configuration event
        // may still wait on its reader while the client, already done, opens the data channel.
        // The answer waits for the control channel to settle.
        L2CA_ConnectRsp(peerAddr, identifier, cid, L2CAP_CONN_PENDING, 0);
        awaitingControl = true;
        return;
    }
    ControlSettled();
}

void CHcrpDataChannel::ControlSettled() {
    awaitingControl = false;
    if (cid == 0 || connected)
        return;
    CHcrpControlChannel* control = server.controlChannel();
    if (control && control->connected &&
        std::memcmp(control->peerAddr, peerAddr, sizeof peerAddr) == 0) {
        Accept();
        return;
    }
    L2CA_ConnectRsp(peerAddr, identifier, cid, L2CAP_CONN_NO_RESOURCES, 0);
    Reset();
}

void CHcrpDataChannel::OnData(const BYTE* data, DWORD length) { server.WriteData(data, length); }

L2capConfigBlock CHcrpDataChannel::ConfigBlock() const {
    L2capConfigBlock block{};
    block.mtuPresent = 1;
    block.mtu = kMtu;
    return block;
}

// ---- Server ------------------------------------------------------------------------------------

CHcrpServer::CHcrpServer(const char* printerName, BYTE securityFlags, HcrpServerOwner* owner,
                         const char* devicePath, DWORD portKind, const char* serviceName,
                         const HcrpSpooler& spooler)
    : m_owner(owner), m_portKind(portKind), m_securityFlags(securityFlags), m_spooler(spooler) {
    InitializeCriticalSection(&m_lock);
    std::snprintf(m_printerName, sizeof m_printerName, "%s", printerName ? printerName : "");
    std::snprintf(m_devicePath, sizeof m_devicePath, "%s", devicePath ? devicePath : "");
    std::snprintf(m_serviceName, sizeof m_serviceName, "%s", serviceName ? serviceName : "");
    m_controlChannel = std::make_unique<CHcrpControlChannel>(*this);
    m_dataChannel = std::make_unique<CHcrpDataChannel>(*this);
    TimerList::InitEntry(&m_inactivityTimer.entry);
    BTU_SetTimerCallback(&m_inactivityTimer.entry, InactivityExpired);
    m_inactivityTimer.owner = this;
}

CHcrpServer::~CHcrpServer() {
    BTU_TimerStop(&m_inactivityTimer.entry);
    // The readers end before the channels go; they may be waiting for this lock, so it is not
    // held while they are stopped.
    std::vector<Report> reports;
    {
        CriticalSectionLock lock(&m_lock);
        Queue(kHcrpDown, nullptr);
        for (CHcrpChannel* channel : {static_cast<CHcrpChannel*>(m_controlChannel.get()),
                                      static_cast<CHcrpChannel*>(m_dataChannel.get())})
            channel->Reset();
        reports = TakeReports();
    }
    Deliver(reports);
    m_controlChannel->Unregister();
    m_dataChannel->Unregister();
    {
        CriticalSectionLock lock(&m_lock);
        m_controlChannel.reset();
        m_dataChannel.reset();
        m_printSink.reset();
    }
    DeleteCriticalSection(&m_lock);
}

DWORD CHcrpServer::Start() {
    DWORD result;
    std::vector<Report> reports;
    {
        CriticalSectionLock lock(&m_lock);
        result = StartLocked();
        reports = TakeReports();
    }
    Deliver(reports);
    return result;
}

DWORD CHcrpServer::StartLocked() {
    if (!m_controlChannel || !m_dataChannel)
        return kHcrpErrChannels;
    if (!m_controlChannel->Register(m_serviceName, m_securityFlags) ||
        !m_dataChannel->Register(m_serviceName, m_securityFlags))
        return kHcrpErrRegister;
    m_printSink = std::make_unique<CHcrpPrint>(m_printerName, m_spooler);
    Queue(kHcrpReady, nullptr);
    if (m_owner && !m_owner->HasSdpRecord()) {
        if (!m_owner->CreateSdpRecord())
            return kHcrpErrSdpRecord;
    } else {
        SetAvailability(0xFF);
    }
    OBEX_TRACE(4, "BtHcrpServer::Started");
    return 0;
}

void CHcrpServer::SetDeviceId(WORD length, const BYTE* id) {
    CriticalSectionLock lock(&m_lock);
    m_deviceIdLength = length;
    m_deviceId = id;
    if (m_controlChannel) {
        m_controlChannel->deviceIdLength = length;
        m_controlChannel->deviceId = id;
    }
}

void CHcrpServer::SetSecurity(BYTE flags) {
    CriticalSectionLock lock(&m_lock);
    m_securityFlags = flags;
    for (CHcrpChannel* channel : {static_cast<CHcrpChannel*>(m_controlChannel.get()),
                                  static_cast<CHcrpChannel*>(m_dataChannel.get())})
        if (channel && channel->registered)
            BTM_SetSecurityLevel(0, m_serviceName, channel->securityId, flags, channel->psm, 0, 0);
}

DWORD CHcrpServer::GetCredit() {
    CriticalSectionLock lock(&m_lock);
    return GetCreditLocked();
}

DWORD CHcrpServer::GetCreditLocked() { return m_printSink ? m_printSink->GetCredit() : 0; }

void CHcrpServer::WriteData(const BYTE* data, DWORD length) {
    CriticalSectionLock lock(&m_lock);
    if (m_printSink)
        m_printSink->WriteData(data, length);
}

BYTE CHcrpServer::GetLptStatus() {
    return m_owner ? m_owner->PrinterStatusByte(m_printerName, m_portKind, m_devicePath) : 0;
}

CHcrpChannel* CHcrpServer::ChannelByPsm(WORD psm) {
    if (psm == 0)
        return nullptr;
    if (m_controlChannel && m_controlChannel->psm == psm)
        return m_controlChannel.get();
    if (m_dataChannel && m_dataChannel->psm == psm)
        return m_dataChannel.get();
    return nullptr;
}

CHcrpChannel* CHcrpServer::ChannelByCid(WORD cid) {
    if (cid == 0)
        return nullptr;
    if (m_controlChannel && m_controlChannel->cid == cid)
        return m_controlChannel.get();
    if (m_dataChannel && m_dataChannel->cid == cid)
        return m_dataChannel.get();
    return nullptr;
}

void CHcrpServer::CheckComplete(CHcrpChannel& channel) {
    if (channel.connected || channel.configFlags != 3)
        return;
    channel.connected = 1;
    if (m_owner && !m_owner->IsConnected())
        Queue(kHcrpUp, channel.peerAddr);
    SetAvailability(0);
    if (&channel == m_controlChannel.get() && m_dataChannel->awaitingControl)
        m_dataChannel->ControlSettled();
}

void CHcrpServer::ChannelDown(CHcrpChannel& channel) {
    channel.connected = 0;
    OnChannelDisconnected(channel);
}

void CHcrpServer::OnChannelDisconnected(CHcrpChannel& channel) {
    channel.Reset();
    if (&channel == m_controlChannel.get() && m_dataChannel->awaitingControl)
        m_dataChannel->ControlSettled();  // refused: its control channel is gone
    if (&channel == m_dataChannel.get() || !m_dataChannel->connected)
        m_printSink.reset();  // ends the document: one connection, one job
    if (!m_controlChannel->connected && !m_dataChannel->connected) {
        OBEX_TRACE(4, "BtHcrpServer::Both channels disconnected, ready for new session");
        BTU_TimerStop(&m_inactivityTimer.entry);
        StartLocked();
        return;
    }
    BTU_TimerStart(&m_inactivityTimer.entry, BTU_TTYPE_CALLBACK, kInactivityTicks);
    OBEX_TRACE(4, "BtHcrpServer::Started inactivity timer for 2nd channel to disconnect");
}

void CHcrpServer::Inactivity() {
    std::vector<Report> reports;
    {
        CriticalSectionLock lock(&m_lock);
        CHcrpChannel* orphan = nullptr;
        if (m_dataChannel && m_dataChannel->connected)
            orphan = m_dataChannel.get();
        else if (m_controlChannel && m_controlChannel->connected)
            orphan = m_controlChannel.get();
        if (orphan) {
            OBEX_TRACE(4, "BtHcrpServer::Inactivity timer, disconnecting orphan channel");
            OnChannelDisconnected(*orphan);
        }
        reports = TakeReports();
    }
    Deliver(reports);
}

void CHcrpServer::Queue(DWORD state, const BYTE* peer) {
    Report report{state, {}};
    if (peer)
        std::memcpy(report.peer, peer, sizeof report.peer);
    m_reports.push_back(report);
}

std::vector<CHcrpServer::Report> CHcrpServer::TakeReports() {
    std::vector<Report> reports;
    reports.swap(m_reports);
    return reports;
}

void CHcrpServer::Deliver(const std::vector<Report>& reports) {
    if (!m_owner)
        return;
    for (const Report& report : reports)
        m_owner->PostStatus(report.state, report.state == kHcrpUp ? report.peer : nullptr);
}

void CHcrpServer::SetAvailability(BYTE availability) {
    if (availability == m_availability)
        return;
    m_availability = availability;
    if (m_owner)
        m_owner->SetServiceAvailability(availability);
}
