// GOEP service discovery: one SDP search of a peer for a service class at a time, into a
// discovery database of its own, and the look-up in the local SDP cache.
#include <cstring>
#include <mutex>

#include "stack/gki/gki.h"
#include "stack/obex/goep.h"
#include "stack/obex/goep_int.h"
#include "stack/obex/goep_trace.h"
#include "stack/sdp/sdp_api.h"

namespace {

constexpr uint8_t kContextPool = 3;  // the 16448-byte pool
constexpr uint8_t kExtraPool = 2;    // the 272-byte pool

// The search context at the start of its pool buffer; the discovery database fills the rest.
struct GoepSearch {
    BYTE peer[6];
    WORD uuid;
    BYTE* extra;
    GoepSearchCallback callback;
    void* context;
    SdpDiscoveryDb* db;
};

std::mutex g_lock;
GoepSearch* g_pending = nullptr;  // guarded by g_lock

void release(GoepSearch* search) {
    {
        std::lock_guard lock(g_lock);
        if (g_pending == search) {
            g_pending = nullptr;
        }
    }
    if (search->extra != nullptr) {
        GKI_free_buffer(search->extra);
    }
    GKI_free_buffer(search);
}

// The search's end, on its SDP reader thread: the caller's callback reads the database, then
// the context goes and the next search may start.
void search_done(WORD status) {
    GoepSearch* search;
    {
        std::lock_guard lock(g_lock);
        search = g_pending;
    }
    if (search == nullptr) {
        return;
    }
    if (search->callback != nullptr) {
        search->callback(status, search->db, search->context);
    }
    release(search);
}

}  // namespace

void goep_search_reset() {
    std::lock_guard lock(g_lock);
    g_pending = nullptr;
}

tOBEX_ERRORS GOEP_ServiceSearch(const BYTE* peer, WORD uuid, BYTE extra_buffer,
                                GoepSearchCallback callback, void* context) {
    if (peer == nullptr) {
        return OBEX_ERR_PARAM;
    }
    auto* search = static_cast<GoepSearch*>(GKI_get_pool_buffer(kContextPool));
    {
        std::lock_guard lock(g_lock);
        if (g_pending != nullptr) {
            if (search != nullptr) {
                GKI_free_buffer(search);
            }
            return OBEX_ERR_STATE;
        }
        if (search == nullptr) {
            GOEP_TRACE(4, "GOEP:  Service Search failed with error %#x", OBEX_ERR_RESOURCES);
            return OBEX_ERR_RESOURCES;
        }
        std::memset(search, 0, sizeof *search);
        g_pending = search;
    }
    auto fail = [&](tOBEX_ERRORS err) {
        release(search);
        GOEP_TRACE(4, "GOEP:  Service Search failed with error %#x", err);
        return err;
    };
    std::memcpy(search->peer, peer, 6);
    search->uuid = uuid;
    search->callback = callback;
    search->context = context;
    if (extra_buffer) {
        search->extra = static_cast<BYTE*>(GKI_get_pool_buffer(kExtraPool));
        if (search->extra == nullptr) {
            return fail(OBEX_ERR_RESOURCES);
        }
    }
    // The database takes the rest of the buffer, aligned for its nodes.
    const size_t header = (sizeof(GoepSearch) + 7) & ~size_t{7};
    const DWORD db_len = static_cast<DWORD>(GKI_get_buffer_size(search) - header);
    search->db = reinterpret_cast<SdpDiscoveryDb*>(reinterpret_cast<BYTE*>(search) + header);
    SdpUuid filter{};
    filter.len = 2;
    std::memcpy(filter.value, &uuid, sizeof uuid);
    if (!SDP_DbInit(search->db, db_len, 1, &filter, 0, nullptr)) {
        return fail(OBEX_FAIL);
    }
    if (!SDP_StartServiceSearch(peer, search->db, search_done)) {
        return fail(OBEX_FAIL);
    }
    return OBEX_SUCCESS;
}

const SdpDiscRecord* GOEP_FindService(const BYTE* peer, WORD uuid, const char* name, BYTE* scn) {
    GOEP_TRACE(4, "GOEP:  Find service '%s' in local SDP cache", name != nullptr ? name : "NULL");
    SdpUuid filter{};
    filter.len = 2;
    std::memcpy(filter.value, &uuid, sizeof uuid);
    for (const SdpDiscRecord* r = SDP_DbFindLocalService(&filter); r != nullptr; r = r->Next()) {
        if (peer == nullptr || std::memcmp(r->peer, peer, 6) != 0) {
            continue;
        }
        SdpProtocolElem l2cap{}, rfcomm{};
        if (!SDP_DbFindProtocolListElem(r, kSdpProtocolL2cap, &l2cap) ||
            !SDP_DbFindProtocolListElem(r, kSdpProtocolRfcomm, &rfcomm) || rfcomm.numParams == 0) {
            continue;
        }
        if (scn != nullptr) {
            *scn = static_cast<BYTE>(rfcomm.param);
        }
        if (name != nullptr) {
            const SdpDiscAttr* a = SDP_DbFindAttribute(r, SDP_ATTR_SERVICE_NAME);
            if (a == nullptr ||
                std::strncmp(name, reinterpret_cast<const char*>(a->value.bytes), a->Size()) != 0) {
                continue;
            }
        }
        return r;
    }
    GOEP_TRACE(4, "GOEP:  Failed to locate service '%s'", name != nullptr ? name : "NULL");
    return nullptr;
}
