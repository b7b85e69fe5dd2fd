// STAND-IN: see standin_profiles.h.
#include "profiles/standin_profiles.h"

#include "config/service_cfg.h"
#include "connmgr/bt_comif.h"
#include "platform/sdp_uuid.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>

namespace profile_standin {
void ResetAvLinks();
namespace {
// Never destroyed: the manager's own static destructor still deletes stand-ins that log.
std::mutex& Lock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<std::string>& Lines() {
    static auto* lines = new std::vector<std::string>;
    return *lines;
}
std::map<std::string, BtResult>& Results() {
    static auto* results = new std::map<std::string, BtResult>;
    return *results;
}
}  // namespace

std::vector<std::string> Log() {
    std::lock_guard g(Lock());
    return Lines();
}
void ClearLog() {
    std::lock_guard g(Lock());
    Lines().clear();
}
std::function<void(const std::string&)>& Observer() {
    static auto* observer = new std::function<void(const std::string&)>;
    return *observer;
}
void SetObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard g(Lock());
    Observer() = std::move(observer);
}
void Record(const std::string& line) {
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard g(Lock());
        Lines().push_back(line);
        observer = Observer();
    }
    if (observer)
        observer(line);
}
void SetStartResult(const std::string& className, BtResult result) {
    std::lock_guard g(Lock());
    Results()[className] = result;
}
BtResult StartResult(const std::string& className) {
    std::lock_guard g(Lock());
    auto it = Results().find(className);
    return it == Results().end() ? BT_SUCCESS : it->second;
}
void Reset() {
    {
        std::lock_guard g(Lock());
        Lines().clear();
        Results().clear();
    }
    ResetAvLinks();
}
}  // namespace profile_standin

using profile_standin::Record;

namespace {
void CopyGuid(GUID* out, const BYTE* uuid) {
    if (uuid)
        std::memcpy(out, uuid, sizeof *out);
}
}  // namespace

CBtService::CBtService(const char* className, void* requester, const BYTE* uuid)
    : m_pCfg(&m_cfg), m_requester(requester), m_className(className), m_cfg(nullptr) {
    CopyGuid(&m_cfg.m_guid, uuid);
    m_cfg.m_uuid = SdpUuidShortValue(m_cfg.m_guid);
    Record("new " + m_className);
}
CBtService::~CBtService() {
    Record("delete " + m_className);
}
BtResult CBtService::Start() {
    Record("start " + m_className);
    return profile_standin::StartResult(m_className);
}
void CBtService::GetConnectionStats(const BYTE*, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
}
void CBtService::ReadConfig() {
    Record("readconfig " + m_className);
}
void CBtService::EventAuthorization(LONG session, LONG event, LONG answer, const WCHAR*) {
    Record("authorization " + m_className + " " + std::to_string(session) + " " +
           std::to_string(event) + " " + std::to_string(answer));
}
void CBtService::Disconnect(DWORD a, DWORD b) {
    Record("disconnect " + m_className + " " + std::to_string(a) + " " + std::to_string(b));
    m_connected = 0;
    m_outgoing = 0;
}

CBtApp::CBtApp(const char* className, void* requester, const BYTE* peer, const BYTE* uuid,
               const char* serviceName)
    : m_pCfg(&m_cfg), m_requester(requester), m_className(className), m_cfg(nullptr) {
    if (peer)
        std::memcpy(m_peer, peer, sizeof m_peer);
    CopyGuid(&m_cfg.m_guid, uuid);
    m_cfg.m_uuid = SdpUuidShortValue(m_cfg.m_guid);
    CopyTextField(m_serviceName, sizeof m_serviceName, serviceName);
    Record("new " + m_className);
}
CBtApp::~CBtApp() {
    Record("delete " + m_className);
}
BtResult CBtApp::Start() {
    Record("start " + m_className);
    // The stand-in's link is up as soon as it starts.
    const BtResult result = profile_standin::StartResult(m_className);
    m_connected = result == BT_SUCCESS ? 1 : 0;
    return result;
}
void CBtApp::AttachAutoConnect(WORD portHandle, BYTE comPort) {
    m_portHandle = portHandle;
    m_comPort = comPort;
    m_connected = 1;
    Record("attach " + m_className);
}
void CBtApp::GetConnectionStats(const BYTE*, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
}

CBtSerialService::CBtSerialService(void* requester, SerialStateCallback, const BYTE* uuid,
                                   const char* name)
    : CBtService("CBtSerialService", requester, uuid), m_comPort(0) {
    CBTSPPServiceCfg cfg;
    if (cfg.ReadByName(name) == 0)
        m_comPort = static_cast<BYTE>(cfg.m_comPortNumber);
    CopyTextField(m_cfg.m_name, sizeof m_cfg.m_name, name);
}
CBtDialupService::CBtDialupService(void* requester, SerialStateCallback, const BYTE* uuid)
    : CBtService("CBtDialupService", requester, uuid) {}
CBtFaxService::CBtFaxService(void* requester, SerialStateCallback, const BYTE* uuid)
    : CBtService("CBtFaxService", requester, uuid) {}
CBtLanAccessService::CBtLanAccessService(void* requester, LapStateCallback, const BYTE* uuid)
    : CBtService("CBtLanAccessService", requester, uuid) {}
BtResult CBtLanAccessService::Connect(void*, PanStateCallback, const BYTE* peer, const BYTE*,
                                      const char*) {
    std::memcpy(m_peer, peer, sizeof m_peer);
    Record("connect " + m_className);
    return profile_standin::StartResult(m_className + "::Connect");
}
void CBtLanAccessService::DeviceUp() {}
void CBtLanAccessService::DeviceDown() {}
void CBtLanAccessService::Suspend() {}
void CBtLanAccessService::Resume() {}
BOOL CBtLanAccessService::QuerySuspend() {
    return m_querySuspendAnswer;
}
void CBtLanAccessService::Stop(DWORD value) {
    Record("stop " + m_className + " " + std::to_string(value));
    if (value >= 128 && value < 128 + kSlots)
        m_slotUsed[value - 128] = 0;
}
void CBtLanAccessService::Disconnect(const BYTE*) {
    Record("disconnect " + m_className);
}
DWORD CBtLanAccessService::GetConnectionState(const BYTE* peer, const BYTE*, const char*) {
    for (DWORD slot = 0; slot < kSlots; ++slot)
        if (m_slotUsed[slot] && std::memcmp(m_slotPeer[slot], peer, 6) == 0)
            return 2;
    return 1;
}
BOOL CBtLanAccessService::GetConnectionAddress(DWORD slot, BYTE* peer) {
    if (slot >= kSlots || !m_slotUsed[slot])
        return FALSE;
    std::memcpy(peer, m_slotPeer[slot], 6);
    return TRUE;
}
CBtHcrpService::CBtHcrpService(void* requester, const BYTE* uuid)
    : CBtService("CBtHcrpService", requester, uuid) {}
int CBtHcrpService::ReadConfig() {
    Record("readconfig " + m_className);
    return static_cast<int>(profile_standin::StartResult(m_className + "::ReadConfig"));
}

namespace {
BtResult AudioConnect(CBtService& service, const std::string& className, const BYTE* peer) {
    std::memcpy(service.m_peer, peer, sizeof service.m_peer);
    Record("connect " + className);
    return profile_standin::StartResult(className + "::Connect");
}
}  // namespace

CBtHandsFreeService::CBtHandsFreeService(void* requester, AudioStateCallback, const BYTE* uuid)
    : CBtService("CBtHandsFreeService", requester, uuid) {}
BtResult CBtHandsFreeService::Connect(void*, AudioStateCallback, const BYTE* peer, const BYTE*,
                                      const char*) {
    return AudioConnect(*this, m_className, peer);
}
CBtHeadsetService::CBtHeadsetService(void* requester, AudioStateCallback, const BYTE* uuid)
    : CBtService("CBtHeadsetService", requester, uuid) {}
BtResult CBtHeadsetService::Connect(void*, AudioStateCallback, const BYTE* peer, const BYTE*,
                                    const char*) {
    return AudioConnect(*this, m_className, peer);
}
CBtHeadsetAGService::CBtHeadsetAGService(void* requester, AudioStateCallback, const BYTE* uuid)
    : CBtService("CBtHeadsetAGService", requester, uuid) {}
BtResult CBtHeadsetAGService::Connect(void*, AudioStateCallback, const BYTE* peer, const BYTE*,
                                      const char*) {
    return AudioConnect(*this, m_className, peer);
}
void CBtHeadsetAGService::HangUp() {
    Record("hangup " + m_className);
}
CBtAvSnk::CBtAvSnk(void* requester, AudioStateCallback, const BYTE* uuid)
    : CBtService("CBtAvSnk", requester, uuid) {}
void CBtAvSnk::DisconnectDevice(const BYTE*) {
    Record("disconnect " + m_className);
    m_connected = 0;
}
CBtOppService::CBtOppService(const BYTE* guid) : CBtService("CBtOppService", nullptr, guid) {}
CBtSyncService::CBtSyncService(const BYTE* guid) : CBtService("CBtSyncService", nullptr, guid) {}
void CBtSyncService::EventAuthorization(LONG, BYTE request, BYTE answer, const WCHAR*) {
    Record("authorization " + m_className + " " + std::to_string(request) + " " +
           std::to_string(answer));
}
CBtFtpService::CBtFtpService(const BYTE* guid) : CBtService("CBtFtpService", nullptr, guid) {}
CBtBipService::CBtBipService(const BYTE* guid, DWORD printMode)
    : CBtService(printMode ? "CBtBipService(print)" : "CBtBipService", nullptr, guid),
      m_printMode(printMode) {}
CBtBppService::CBtBppService() : CBtService("CBtBppService", nullptr, nullptr) {}

namespace {
// The real applications take a port from the pool; the stand-ins take the next of 3..126.
BYTE StandinComPort() {
    static std::mutex lock;
    static BYTE next = 3;
    std::lock_guard g(lock);
    const BYTE port = next;
    next = next >= 126 ? 3 : static_cast<BYTE>(next + 1);
    return port;
}
}  // namespace

CBtSerialApp::CBtSerialApp(void* requester, SerialStateCallback cb, const BYTE* peer,
                           const BYTE* uuid, const char* name, const char* className)
    : CBtApp(className, requester, peer, uuid, name), m_callback(cb) {
    m_comPort = StandinComPort();
}
CBtDialupApp::CBtDialupApp(void* requester, SerialStateCallback cb, const BYTE* peer,
                           const BYTE* uuid, const char* name)
    : CBtSerialApp(requester, cb, peer, uuid, name, "CBtDialupApp") {}
CBtFaxApp::CBtFaxApp(void* requester, SerialStateCallback cb, const BYTE* peer, const BYTE* uuid,
                     const char* name)
    : CBtSerialApp(requester, cb, peer, uuid, name, "CBtFaxApp") {}
CBtLanAccessApp::CBtLanAccessApp(void* requester, LapStateCallback, const BYTE* peer,
                                 const BYTE* uuid, const char* name)
    : CBtApp("CBtLanAccessApp", requester, peer, uuid, name) {
    m_comPort = StandinComPort();
}

CBtOppApp::CBtOppApp(void* requester, OppResultCallback, OppProgressCallback, const BYTE* peer,
                     const BYTE* uuid, const char* name, const WCHAR*, DWORD)
    : CBtApp("CBtOppApp", requester, peer, uuid, name) {}
BtResult CBtOppApp::Pull(DWORD) {
    return Start();
}
BtResult CBtOppApp::PushFile(DWORD, const WCHAR*) {
    return Start();
}
BtResult CBtOppApp::Exchange(DWORD, const WCHAR*) {
    return Start();
}
BtResult CBtOppApp::Abort() {
    Record("abort " + m_className);
    return profile_standin::StartResult(m_className + "::Abort");
}
BtResult CBtOppApp::ReleaseOwner(LONG handle) {
    Record("release " + m_className + " " + std::to_string(handle));
    return BT_SUCCESS;
}
CBtSyncApp::CBtSyncApp(void* requester, SyncResultCallback, SyncProgressCallback, const BYTE* peer,
                       const BYTE* uuid, const char* name, BYTE)
    : CBtApp("CBtSyncApp", requester, peer, uuid, name) {}
BtResult CBtSyncApp::Synchronize() {
    return Start();
}
BtResult CBtSyncApp::Abort() {
    Record("abort " + m_className);
    return profile_standin::StartResult(m_className + "::Abort");
}
BtResult CBtSyncApp::ResolveConflict(LONG, BYTE decision, LONG applyToAll) {
    Record("resolve " + m_className + " " + std::to_string(decision) + " " +
           std::to_string(applyToAll));
    return BT_SUCCESS;
}
CBtFtpApp::CBtFtpApp(LONG handle, IFTPSink*, const BYTE* peer, const BYTE* uuid, const char* name)
    : CBtApp("CBtFtpApp", nullptr, peer, uuid, name), m_handle(handle) {}
BtResult CBtFtpApp::Open() {
    return Start();
}

namespace {
BtResult FtpOperation(const CBtFtpApp& app, const char* operation) {
    Record(std::string(operation) + " CBtFtpApp " + std::to_string(app.m_handle));
    return profile_standin::StartResult(std::string("CBtFtpApp::") + operation);
}
}  // namespace

BtResult CBtFtpApp::PutFile(const WCHAR*) {
    return FtpOperation(*this, "PutFile");
}
BtResult CBtFtpApp::GetFile(const WCHAR*, const WCHAR*) {
    return FtpOperation(*this, "GetFile");
}
BtResult CBtFtpApp::FolderListing() {
    return FtpOperation(*this, "FolderListing");
}
BtResult CBtFtpApp::ChangeFolder(const WCHAR*) {
    return FtpOperation(*this, "ChangeFolder");
}
BtResult CBtFtpApp::Root() {
    return FtpOperation(*this, "Root");
}
BtResult CBtFtpApp::Parent() {
    return FtpOperation(*this, "Parent");
}
BtResult CBtFtpApp::DeleteFile(const WCHAR*) {
    return FtpOperation(*this, "DeleteFile");
}
BtResult CBtFtpApp::CreateEmpty(const WCHAR*) {
    return FtpOperation(*this, "CreateEmpty");
}
BtResult CBtFtpApp::CreateFolder(const WCHAR*) {
    return FtpOperation(*this, "CreateFolder");
}
BtResult CBtFtpApp::Abort() {
    return FtpOperation(*this, "Abort");
}
CBtHidApp::CBtHidApp(void* requester, HidStateCallback, const BYTE* peer, int)
    : CBtApp("CBtHidApp", requester, peer, nullptr, nullptr) {}

void CBtHidApp::RemoveDevice(const BYTE*, DWORD value) {
    Record("remove CBtHidApp " + std::to_string(value));
}
DWORD CBtHidApp::GetConnectionState(const BYTE* peer) {
    CBtComIfLock lock;
    for (const CBtHidApp* app : g_btComIf.m_hidApps)
        if (app && app->m_connected && std::memcmp(app->m_peer, peer, 6) == 0)
            return 2;
    return 1;
}
void CBtHidApp::GetConnectionStats(const BYTE*, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
}

void CBtHidAppStatics::DeviceUp() {
    Record("CBtHidApp::DeviceUp");
}
void CBtHidAppStatics::DeviceDown() {
    Record("CBtHidApp::DeviceDown");
}
BtResult CBtAvApp::connect(void*, AudioStateCallback, const BYTE*, const char*) {
    Record("connect CBtAvApp");
    return profile_standin::StartResult("CBtAvApp::connect");
}
void CBtAvApp::ShutdownAll() {
    Record("CBtAvApp::ShutdownAll");
}

namespace {
std::mutex& AvLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<std::array<BYTE, 6>>& AvPeers() {
    static auto* peers = new std::vector<std::array<BYTE, 6>>;
    return *peers;
}
bool AnyPeer(const BYTE* peer) {
    static constexpr BYTE kAny[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return std::memcmp(peer, kAny, 6) == 0;
}
}  // namespace

void CBtAvApp::DisconnectDevice(const BYTE* peer) {
    Record("disconnect CBtAvApp");
    SetConnected(peer, false);
}
DWORD CBtAvApp::GetConnectionState(const BYTE* peer) {
    std::lock_guard g(AvLock());
    for (const auto& p : AvPeers())
        if (AnyPeer(peer) || std::memcmp(p.data(), peer, 6) == 0)
            return 2;
    return 1;
}
BOOL CBtAvApp::GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
    return GetConnectionState(peer) == 2;
}
void CBtAvApp::SetConnected(const BYTE* peer, bool connected) {
    std::lock_guard g(AvLock());
    auto& peers = AvPeers();
    std::array<BYTE, 6> p;
    std::memcpy(p.data(), peer, 6);
    std::erase(peers, p);
    if (connected)
        peers.push_back(p);
}
void profile_standin::ResetAvLinks() {
    std::lock_guard g(AvLock());
    AvPeers().clear();
}
void CBtExtApp::InitTable() {}
void CBtExtApp::DeleteAll() {}
void CBtExtApp::DeleteAllDisconnectedObjects() {}
CBtExtApp* CBtExtApp::Find(const BYTE*, const BYTE*) {
    return nullptr;
}
void CBtExtApp::GetConnectionStats(const BYTE*, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
}
void SYNC_ClearServerCallbacks() {
    Record("SYNC_ClearServerCallbacks");
}
LRESULT CBtExtApp::HandleCopyData(WPARAM, LPARAM) {
    return 0;
}
void RegisterAvSourceCallback() {}
void RegisterAvSecurity() {
    Record("RegisterAvSecurity");
}
void DeleteAvSdpRecords() {
    Record("DeleteAvSdpRecords");
}
BOOL IsBtAudioDevicePresent(int) {
    return TRUE;
}
void InstallBluetoothAudioDevice(int) {}
BOOL IsBluetoothNetworkAdapterInstalled() {
    return TRUE;
}
void InstallBluetoothNetworkAdapter() {}
