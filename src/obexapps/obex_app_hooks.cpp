#include "obexapps/obex_app_hooks.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<ObexPeerLookup> g_lookup{nullptr};

}  // namespace

const char* AuthorizationResultName(DWORD result) {
    switch (result) {
        case AUTHORIZED:
            return "AUTHORIZED";
        case DENIED:
            return "DENIED";
        case PENDING:
            return "PENDING";
        default:
            return "UNKNOWN";
    }
}

void ObexApps_SetPeerLookup(ObexPeerLookup lookup) {
    g_lookup = lookup;
}

bool ObexApps_LookupPeer(const BYTE* address, char* name, BYTE* deviceClass) {
    std::memset(name, 0, kPeerNameSize);
    std::memset(deviceClass, 0, 3);
    ObexPeerLookup lookup = g_lookup;
    return lookup != nullptr && lookup(address, name, deviceClass);
}
