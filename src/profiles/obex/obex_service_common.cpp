#include "profiles/obex/obex_service_common.h"

#include "config/dev_per_user_cfg.h"
#include "config/device_address.h"
#include "config/device_cfg.h"
#include "obexapps/obex_app_hooks.h"
#include "profiles/base/service_record.h"
#include "profiles/obex/obex_app_record.h"
#include "stack/btm/btm_requests.h"
#include "stack/rfcomm/port.h"
#include "stack/sdp/sdp_api.h"
#include "win32/clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const BYTE kMultiple[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
static_assert(sizeof(CBtService::m_DevName) == kPeerNameSize, "a peer's name fits the service's");

void CopyPeerOf(CBtService& service, const BYTE* peer, int tries) {
    std::memcpy(service.m_BdAddr, peer, 6);
    for (int i = 0; i < tries; ++i) {
        if (LookupPeerRecord(peer, service.m_DevName, service.m_DevClass)) return;
        if (i + 1 < tries) Sleep(100);
    }
}

// The report of one session names its own peer (with its name when the device is known), not the
// service's peer, which may be "Multiple".
void ReportFor(CBtService& service, DWORD state, const BYTE* peer) {
    BYTE savedAddr[6];
    char savedName[sizeof service.m_DevName];
    std::memcpy(savedAddr, service.m_BdAddr, 6);
    std::memcpy(savedName, service.m_DevName, sizeof savedName);
    std::memcpy(service.m_BdAddr, peer, 6);
    BYTE unusedClass[3];
    if (!LookupPeerRecord(peer, service.m_DevName, unusedClass)) service.m_DevName[0] = 0;
    service.ReportServiceState(state);
    std::memcpy(service.m_BdAddr, savedAddr, 6);
    std::memcpy(service.m_DevName, savedName, sizeof savedName);
}

void SetMultiple(CBtService& service) {
    std::memcpy(service.m_BdAddr, kMultiple, 6);
    std::snprintf(service.m_DevName, sizeof service.m_DevName, "Multiple");
}

// Days since 1899-12-30, the fraction the time of day, in local time.
double NowAsOleDate() {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    // Days from 1970-01-01 of the civil date (proleptic Gregorian).
    int y = st.wYear, m = st.wMonth, d = st.wDay;
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days1970 = static_cast<long>(era) * 146097 + doe - 719468;
    const double fraction = (st.wHour * 3600.0 + st.wMinute * 60.0 + st.wSecond) / 86400.0;
    return static_cast<double>(days1970 + 25569) + fraction;
}

}  // namespace

void ObexSessionTable::Open(CBtService& service, DWORD handle, const BYTE* peer, WORD port) {
    auto free = std::find_if(slots_.begin(), slots_.end(), [](const ObexServiceSession& s) { return s.port == 0; });
    if (free != slots_.end()) {
        free->handle = handle;
        std::memcpy(free->peer, peer, 6);
        free->port = port;
    }
    ++count_;
    service.m_bConnected = 1;
    if (HasMultiplePeers()) {
        SetMultiple(service);
    } else {
        CopyPeerOf(service, peer, 10);
    }
    ReportFor(service, 2, peer);
}

void ObexSessionTable::Close(CBtService& service, DWORD handle) {
    --count_;
    BYTE peer[6] = {};
    auto slot = std::find_if(slots_.begin(), slots_.end(),
                             [&](const ObexServiceSession& s) { return s.port != 0 && s.handle == handle; });
    if (slot != slots_.end()) {
        std::memcpy(peer, slot->peer, 6);
        *slot = ObexServiceSession{};
    }
    if (count_ <= 0) {
        count_ = 0;
        service.m_bConnected = 0;
    } else if (HasMultiplePeers()) {
        SetMultiple(service);
    } else if (auto first = std::find_if(slots_.begin(), slots_.end(), [](const ObexServiceSession& s) { return s.port != 0; });
               first != slots_.end()) {
        CopyPeerOf(service, first->peer, 1);
    }
    ReportFor(service, 0, peer);
}

bool ObexSessionTable::HasMultiplePeers() const {
    if (count_ == 0) return false;
    const ObexServiceSession* first = nullptr;
    for (const ObexServiceSession& s : slots_) {
        if (s.port == 0) continue;
        if (!first)
            first = &s;
        else if (std::memcmp(first->peer, s.peer, 6) != 0)
            return true;
    }
    return false;
}

void ObexSessionTable::GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) const {
    if (!stats) return;
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
    for (const ObexServiceSession& s : slots_) {
        if (s.port != 0 && peer && std::memcmp(s.peer, peer, 6) == 0) {
            PORT_GetConnectionStats(s.port, stats);
            return;
        }
    }
}

DWORD CreateObexSdpRecord(CBtService& service, WORD classUuid, BYTE scn, WORD listAttribute,
                          std::span<const BYTE> list) {
    const DWORD record = CreateObexRecord(classUuid, classUuid, scn);
    if (record == 0) return 0;
    service.m_hSdpRecord = record;
    service.SetServiceName(0, nullptr);
    if (listAttribute && !list.empty()) {
        const size_t count = std::min<size_t>(list.size(), 10);
        BYTE types[10], lengths[10];
        const BYTE* values[10];
        for (size_t i = 0; i < count; ++i) {
            types[i] = 1;
            lengths[i] = 1;
            values[i] = &list[i];
        }
        SDP_AddSequence(record, listAttribute, static_cast<WORD>(count), types, lengths, values);
    }
    return record;
}

bool IsPeerTrusted(const BYTE* peer, DWORD trustBit, bool forFileTransfer) {
    char text[32];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", peer[0], peer[1], peer[2],
                  peer[3], peer[4], peer[5]);
    CBTDevCfg device(text);
    CBTDevPerUserCfg user(text);
    if (device.Read() != 0 || user.ReadTrustedMask() != 0) return false;
    if (user.m_trustedMask[0] & trustBit) return true;
    const char* expires = forFileTransfer ? device.m_ftpAuthorizationExpires : device.m_oppAuthorizationExpires;
    if (!expires[0]) return false;
    char* end = nullptr;
    double date = std::strtod(expires, &end);
    return end != expires && date >= NowAsOleDate();
}
