// STAND-IN: see standin_automation.h.
#include "automation/standin_automation.h"

#include "win32/errors.h"

#include <mutex>

namespace automation_standin {
namespace {
std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}
std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
}
void Record(const std::string& line) {
    std::lock_guard g(Lock());
    Lines().push_back(line);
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
}  // namespace automation_standin

void CBTMApi::BroadcastDeviceStatus(DWORD a, DWORD b) {
    automation_standin::Record("DeviceStatus " + std::to_string(a) + " " + std::to_string(b));
}

void LapStateChangeCallback(void*, const BYTE*, const BYTE*, const char*, const BYTE*, DWORD value,
                            DWORD state) {
    automation_standin::Record("LapStateChange " + std::to_string(value) + " " +
                               std::to_string(state));
}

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
