#include "obexapps/opp_client_requests.h"

#include <cstring>

#include "obexapps/obex_text_headers.h"
#include "stack/obex/goep.h"
#include "stack/obex/goep_trace.h"

namespace {

// The caller's record dropped with what it holds: a request that cannot be built still owns it.
tOBEX_ERRORS NoRecord(tOBEX_HEADERS* headers, BYTE* body, WCHAR* name, char* type) {
    OBEX_FreeHeaders(headers);
    OBEX_FreeBuf(body);
    OBEX_FreeBuf(name);
    OBEX_FreeBuf(type);
    return OBEX_FAIL;
}

}  // namespace

tOBEX_ERRORS OPP_SendOpenReq(tOBEX_HANDLE client, tOBEX_HANDLE* session, BYTE scn,
                             const BYTE* peer, tOBEX_HEADERS* headers) {
    char address[16];
    GOEP_TRACE(3, "OPP:  SEND Open Req:  cli %#lx, bdaddr %s, scn %d",
               static_cast<unsigned long>(client), GOEP_BdAddrText(peer, address), scn);
    const tOBEX_ERRORS err = GOEP_OpenReq(client, session, scn, peer, headers);
    GOEP_TraceResult("OPP:  Open Req", err);
    return err;
}

tOBEX_ERRORS OPP_SendPushReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE final,
                             const WCHAR* name, BYTE* body, DWORD body_len, DWORD total_len,
                             tOBEX_HEADERS* headers) {
    GOEP_TRACE(3, "OPP:  SEND Put Req:  cli %#lx, ses %#lx, final %d, body %lu, length %lu",
               static_cast<unsigned long>(client), static_cast<unsigned long>(session), final,
               static_cast<unsigned long>(body_len), static_cast<unsigned long>(total_len));
    WCHAR* copy = name != nullptr ? ObexWideBuf(name) : nullptr;
    tOBEX_HEADERS* record = headers != nullptr ? headers : OBEX_AllocHeaders();
    if (record == nullptr || (name != nullptr && copy == nullptr)) {
        GOEP_TraceResult("OPP:  Put Req", OBEX_FAIL);
        return NoRecord(record, body, copy, nullptr);
    }
    if (total_len != 0) {
        record->flags |= OBEX_HDR_LENGTH;
        record->length = total_len;
    }
    const bool has_body = body != nullptr && body_len != 0;
    if (!has_body) {
        OBEX_FreeBuf(body);
    }
    const tOBEX_ERRORS err = GOEP_PutReq(client, session, final, copy, has_body ? body : nullptr,
                                         has_body ? body_len : 0, record);
    GOEP_TraceResult("OPP:  Put Req", err);
    return err;
}

tOBEX_ERRORS OPP_SendPullReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE final,
                             const WCHAR* name, const char* type, tOBEX_HEADERS* headers) {
    GOEP_TRACE(3, "OPP:  SEND Get Req:  cli %#lx, ses %#lx, final %d, type %s",
               static_cast<unsigned long>(client), static_cast<unsigned long>(session), final,
               type != nullptr ? type : "(NONE)");
    WCHAR* name_copy = name != nullptr ? ObexWideBuf(name) : nullptr;
    char* type_copy = nullptr;
    if (type != nullptr) {
        const size_t size = std::strlen(type) + 1;
        type_copy = size <= 0xFFFF ? reinterpret_cast<char*>(OBEX_GetBuf(static_cast<WORD>(size)))
                                   : nullptr;
        if (type_copy != nullptr) {
            std::memcpy(type_copy, type, size);
        }
    }
    tOBEX_HEADERS* record = headers != nullptr ? headers : OBEX_AllocHeaders();
    if (record == nullptr || (name != nullptr && name_copy == nullptr) ||
        (type != nullptr && type_copy == nullptr)) {
        GOEP_TraceResult("OPP:  Get Req", OBEX_FAIL);
        return NoRecord(record, nullptr, name_copy, type_copy);
    }
    const tOBEX_ERRORS err = GOEP_GetReq(client, session, name_copy, type_copy, final, record);
    GOEP_TraceResult("OPP:  Get Req", err);
    return err;
}
