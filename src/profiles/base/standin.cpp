// STAND-IN: see standin.h.
#include "profiles/base/standin.h"

#include "platform/sdp_uuid.h"

#include <cstring>
#include <map>
#include <mutex>

namespace profile_standin {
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
std::vector<void (*)()>& ResetHooks() {
    static auto* hooks = new std::vector<void (*)()>;
    return *hooks;
}
std::function<void(const std::string&)>& Observer() {
    static auto* observer = new std::function<void(const std::string&)>;
    return *observer;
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
void AddResetHook(void (*hook)()) {
    std::lock_guard g(Lock());
    ResetHooks().push_back(hook);
}
void Reset() {
    std::vector<void (*)()> hooks;
    {
        std::lock_guard g(Lock());
        Lines().clear();
        Results().clear();
        hooks = ResetHooks();
    }
    for (auto hook : hooks)
        hook();
}
}  // namespace profile_standin

using profile_standin::Record;

namespace {
void SetGuid(CBTAppSrvCfg& cfg, const BYTE* guid) {
    if (guid)
        std::memcpy(&cfg.m_guid, guid, sizeof cfg.m_guid);
    cfg.m_uuid = SdpUuidShortValue(cfg.m_guid);
}
}  // namespace

StandinService::StandinService(const char* className, void* owner, const BYTE* guid)
    : CBtService(owner, guid, nullptr), m_className(className), m_cfg(nullptr) {
    SetGuid(m_cfg, guid);
    m_pCfg = &m_cfg;
    Record("new " + m_className);
}
StandinService::~StandinService() {
    Record("delete " + m_className);
}
BtResult StandinService::Start() {
    Record("start " + m_className);
    return profile_standin::StartResult(m_className);
}
void StandinService::ReadConfig() {
    Record("readconfig " + m_className);
}
void StandinService::EventAuthorization(LONG session, LONG event, LONG answer, const WCHAR*) {
    Record("authorization " + m_className + " " + std::to_string(session) + " " +
           std::to_string(event) + " " + std::to_string(answer));
}

StandinApp::StandinApp(const char* className, void* owner, const BYTE* peer, const BYTE* guid,
                       const char* serviceName)
    : CBtApp(owner, peer, guid), m_className(className), m_cfg(nullptr) {
    SetGuid(m_cfg, guid);
    m_pCfg = &m_cfg;
    if (serviceName)
        CopyTextField(m_ServiceName, sizeof m_ServiceName, serviceName);
    Record("new " + m_className);
}
StandinApp::~StandinApp() {
    Record("delete " + m_className);
}
BtResult StandinApp::Start() {
    Record("start " + m_className);
    const BtResult result = profile_standin::StartResult(m_className);
    m_bConnected = result == BT_SUCCESS ? 1 : 0;
    return result;
}
