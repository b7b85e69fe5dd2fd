// STAND-IN: see standin_automation.h.
#include "automation/standin_automation.h"

#include "win32/errors.h"

#include <cstdio>
#include <mutex>

namespace automation_standin {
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
std::function<void(const std::string&)>& Observer() {
    static auto* observer = new std::function<void(const std::string&)>;
    return *observer;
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
}  // namespace

void SetObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard g(Lock());
    Observer() = std::move(observer);
}

std::vector<std::string> Log() {
    std::lock_guard g(Lock());
    return Lines();
}
void ClearLog() {
    std::lock_guard g(Lock());
    Lines().clear();
}
}  // namespace automation_standin

HRESULT CBTSecurityCallback::SendPINCodeRequest(CBTSecurityCallback* object, const BYTE* addr,
                                                const BYTE* devClass, const char* name) {
    if (!object || !object->m_events.pinRequest)
        return E_NOINTERFACE;
    return object->m_events.pinRequest(addr, devClass, name);
}

HRESULT CBTSecurityCallback::SendAuthorizeRequest(CBTSecurityCallback* object, const BYTE* addr,
                                                  const BYTE* devClass, const char* name,
                                                  BYTE serviceId, const char* serviceName) {
    if (!object || !object->m_events.authorizeRequest)
        return E_NOINTERFACE;
    return object->m_events.authorizeRequest(addr, devClass, name, serviceId, serviceName);
}

HRESULT CBTSecurityCallback::SendAuthenticationComplete(CBTSecurityCallback* object,
                                                        const BYTE* addr, const BYTE* devClass,
                                                        const char* name, DWORD status) {
    if (!object || !object->m_events.authenticationComplete)
        return E_NOINTERFACE;
    return object->m_events.authenticationComplete(addr, devClass, name, status);
}

namespace {
HRESULT LogQuestion(const char* event, const BYTE* addr) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", addr[0], addr[1], addr[2],
                  addr[3], addr[4], addr[5]);
    automation_standin::Record(std::string(event) + " " + text);
    return S_OK;
}
}  // namespace

HRESULT CBTSecurityCallback::SendSyncServerEvent(CBTSecurityCallback*, LONG, const BYTE* addr,
                                                 const BYTE*, const char*, LONG, const WCHAR*) {
    return LogQuestion("BTSyncServerEventCallback", addr);
}
HRESULT CBTSecurityCallback::SendFTPServerEvent(CBTSecurityCallback*, LONG, const BYTE* addr,
                                                const BYTE*, const char*, LONG, const WCHAR*) {
    return LogQuestion("BTFTPServerEventCallback", addr);
}
HRESULT CBTSecurityCallback::SendOAPPAuthenticateOBEX(CBTSecurityCallback*, LONG, const BYTE* addr,
                                                      const BYTE*, const char*, BYTE, BYTE, LONG,
                                                      const WCHAR*, const WCHAR*) {
    return LogQuestion("BTOAPPAuthenticateOBEXCallback", addr);
}
HRESULT CBTSecurityCallback::SendSyncConflictEvent(CBTSecurityCallback*, const BYTE* addr,
                                                   const BYTE*, const char*, LONG, const WCHAR*,
                                                   LONG, LONG) {
    return LogQuestion("BTSyncConflictEventCallback", addr);
}
HRESULT CBTSecurityCallback::SendSync0VcfEvent(CBTSecurityCallback*, const BYTE* addr, const BYTE*,
                                               const char*, LONG, const WCHAR*) {
    return LogQuestion("BTSync0VcfEventCallback", addr);
}
HRESULT CBTSecurityCallback::SendHFPNotification(CBTSecurityCallback*, const BYTE* addr,
                                                 const BYTE*, const char*, BYTE, BYTE, BYTE,
                                                 const WCHAR*) {
    return LogQuestion("BTHFPNotificationCallback", addr);
}
