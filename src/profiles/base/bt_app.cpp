#include "profiles/base/bt_app.h"

#include "config/service_cache_cfg.h"
#include "platform/sdp_uuid.h"
#include "profiles/base/profile_hooks.h"
#include "stack/rfcomm/port.h"

#include <cstring>

CBtApp::CBtApp(void* owner, const BYTE* peer, const BYTE* serviceGuid) : m_pOwner(owner) {
    if (peer)
        std::memcpy(m_BdAddr, peer, sizeof m_BdAddr);
    if (serviceGuid)
        std::memcpy(&m_ServiceGuid, serviceGuid, sizeof m_ServiceGuid);
    ManagerStopInquiry();
}

CBtApp::~CBtApp() = default;

void CBtApp::GetConnectionStats(const BYTE*, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
    if (m_bConnected && m_hRfcomPort)
        PORT_GetConnectionStats(m_hRfcomPort, stats);
}

void CBtApp::ResolveServiceName() {
    SdpUuid uuid{};
    UuidToSdpUuid(m_ServiceGuid, &uuid);
    char found[kServiceNameSize] = {};
    FindCachedServiceName(m_BdAddr, uuid.Uuid16(), m_ServiceName, found);
    std::memcpy(m_ServiceName, found, sizeof m_ServiceName);
    m_ServiceName[sizeof m_ServiceName - 1] = 0;
}
