// GOEP requests, confirms and trace texts: header records built for the OBEX client and server
// API.
#include "stack/obex/goep.h"

#include <cstdio>
#include <cstring>

#include "platform/trace.h"
#include "stack/gki/gki.h"
#include "stack/obex/goep_int.h"
#include "stack/obex/goep_trace.h"

namespace {

// Units of a NUL-terminated wide text, the NUL included.
DWORD wide_units(const WCHAR* text) {
    DWORD n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n + 1;
}

const char* yes_no(BYTE flag) {
    return flag ? "TRUE" : "FALSE";
}

// The record to fill: the caller's, or a new one (`made` set).
tOBEX_HEADERS* take_record(tOBEX_HEADERS* headers, bool* made) {
    *made = headers == nullptr;
    return headers != nullptr ? headers : OBEX_AllocHeaders();
}

// A record this layer made is its own to free when the engine worked on a copy of it (a client
// or server that is not well-behaved) or never took it.
void settle_record(tOBEX_HEADERS* record, bool made, bool engine_took) {
    if (made && !engine_took) {
        OBEX_FreeHeaders(record);
    }
}

// Moves `count` triplets out of the caller's buffer into the record and frees the buffer.
void move_triplets(tOBEX_TRIPLET* from, BYTE count, tOBEX_TRIPLET* to, DWORD* to_count) {
    for (BYTE i = 0; i < count; ++i) {
        to[i] = from[i];
    }
    *to_count = count;
    OBEX_FreeBuf(from);
}

// A triplet buffer that cannot go into a record: its data and the buffer are freed, so that
// nothing handed over is lost.
void drop_triplets(tOBEX_TRIPLET* triplets, BYTE count) {
    if (triplets == nullptr) {
        return;
    }
    // The count comes from the caller: no entry beyond the buffer is read.
    const size_t room = GKI_get_buffer_size(triplets) / sizeof(tOBEX_TRIPLET);
    for (size_t i = 0; i < count && i < room; ++i) {
        OBEX_FreeBuf(triplets[i].data);
    }
    OBEX_FreeBuf(triplets);
}

}  // namespace

std::atomic<int>& goep_registrations() {
    // Registration runs on the service start and stop paths, one at a time; the count is atomic
    // so that nothing is lost if two ever met.
    static std::atomic<int> count{0};
    return count;
}

void GOEP_Init() {
    g_goepTraceLevel.store(255, std::memory_order_relaxed);
    goep_registrations().store(0);
    goep_search_reset();
}

void GOEP_SetTraceLevel(BYTE level) {
    g_goepTraceLevel.store(level, std::memory_order_relaxed);
}

BYTE GOEP_GetTraceLevel() {
    return g_goepTraceLevel.load(std::memory_order_relaxed);
}

char* GOEP_BdAddrText(const BYTE* address, char* buffer) {
    return obex_bd_addr_text(address, buffer);
}

const char* GOEP_ErrorName(DWORD err) {
    return obex_error_name(err);
}

const char* GOEP_ResponseName(DWORD rsp_code) {
    return obex_rsp_code_name(rsp_code);
}

void GOEP_TraceResult(const char* operation, DWORD result) {
    if (result != 0) {
        GOEP_TRACE(4, "%s returned error %s", operation, obex_error_name(result));
    }
}

// ---------------------------------------------------------------------------------------------
// Client requests

tOBEX_ERRORS GOEP_PutReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE final, WCHAR* name,
                         BYTE* body, DWORD body_len, tOBEX_HEADERS* headers) {
    GOEP_TRACE(4, "GOEP:  SEND Put Req:  cli    %#lx", static_cast<unsigned long>(client));
    GOEP_TRACE(4, "                      ses    %#lx", static_cast<unsigned long>(session));
    GOEP_TRACE(4, "                      name   %s",
               name != nullptr ? WideToTraceString(name) : "(NONE)");
    GOEP_TRACE(4, "                      final  %s", yes_no(final));
    GOEP_TRACE(4, "                      body   %lu", static_cast<unsigned long>(body_len));
    bool made = false;
    tOBEX_HEADERS* record = take_record(headers, &made);
    if (record == nullptr) {
        GOEP_TraceResult("GOEP:  Put Req", OBEX_FAIL);
        return OBEX_FAIL;
    }
    if (name != nullptr) {
        record->flags |= OBEX_HDR_NAME;
        record->name = name;
        record->name_len = wide_units(name);
    }
    record->flags |= final ? OBEX_HDR_END_BODY : OBEX_HDR_BODY;
    record->body = body;
    record->body_len = body_len;
    const bool took = OBEX_ClientTakesRecords(client) != FALSE;
    const tOBEX_ERRORS err = OBEX_PutReq(client, session, final, record);
    // A refused record is freed unless the engine has freed it already (it takes the records of
    // a well-behaved client whatever the call returns).
    if (!took && (made || err != OBEX_SUCCESS)) {
        OBEX_FreeHeaders(record);
    }
    GOEP_TraceResult("GOEP:  Put Req", err);
    return err;
}

tOBEX_ERRORS GOEP_GetReq(tOBEX_HANDLE client, tOBEX_HANDLE session, WCHAR* name, char* type,
                         BYTE final, tOBEX_HEADERS* headers) {
    GOEP_TRACE(4, "GOEP:  SEND Get Req:  cli %#lx, ses %#lx, name %s, type %s;  final %s",
               static_cast<unsigned long>(client), static_cast<unsigned long>(session),
               name != nullptr ? WideToTraceString(name) : "(NONE)",
               type != nullptr ? type : "(NONE)", yes_no(final));
    bool made = false;
    tOBEX_HEADERS* record = take_record(headers, &made);
    if (record == nullptr) {
        GOEP_TraceResult("GOEP:  Get Req", OBEX_FAIL);
        return OBEX_FAIL;
    }
    if (name != nullptr) {
        record->flags |= OBEX_HDR_NAME;
        record->name = name;
        record->name_len = wide_units(name);
    }
    if (type != nullptr) {
        record->flags |= OBEX_HDR_TYPE;
        record->type = reinterpret_cast<BYTE*>(type);
        record->type_len = static_cast<DWORD>(std::strlen(type) + 1);
    }
    const bool took = OBEX_ClientTakesRecords(client) != FALSE;
    const tOBEX_ERRORS err = OBEX_GetReq(client, session, final, record);
    settle_record(record, made, took);
    GOEP_TraceResult("GOEP:  Get Req", err);
    return err;
}

tOBEX_ERRORS GOEP_OpenReq(tOBEX_HANDLE client, tOBEX_HANDLE* session, BYTE scn, const BYTE* peer,
                          tOBEX_HEADERS* headers) {
    GOEP_TRACE(4, "GOEP:  SEND Open Req:  cli %#lx, scn %d)", static_cast<unsigned long>(client),
               scn);
    bool made = false;
    tOBEX_HEADERS* record = take_record(headers, &made);
    if (record == nullptr || session == nullptr) {
        settle_record(record, made, false);
        GOEP_TraceResult("GOEP:  Open Req", OBEX_FAIL);
        return OBEX_FAIL;
    }
    *session = 0;
    const bool took = OBEX_ClientTakesRecords(client) != FALSE;
    const tOBEX_ERRORS err = OBEX_OpenReq(client, scn, peer, GOEP_MAX_MTU, record, session);
    settle_record(record, made, took);
    if (err == OBEX_SUCCESS) {
        GOEP_TRACE(4, "GOEP:  Open Req obtains session %#lx", static_cast<unsigned long>(*session));
    } else {
        GOEP_TraceResult("GOEP:  Open Req", err);
    }
    return err;
}

tOBEX_ERRORS GOEP_ReOpenReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE scn, const BYTE* peer,
                            tOBEX_HEADERS* headers) {
    GOEP_TRACE(4, "GOEP:  SEND ReOpen Req:  cli %#lx, ses %#lx, scn %d)",
               static_cast<unsigned long>(client), static_cast<unsigned long>(session), scn);
    bool made = false;
    tOBEX_HEADERS* record = take_record(headers, &made);
    if (record == nullptr) {
        GOEP_TraceResult("GOEP:  ReOpen Req", OBEX_FAIL);
        return OBEX_FAIL;
    }
    const bool took = OBEX_ClientTakesRecords(client) != FALSE;
    const tOBEX_ERRORS err = OBEX_ReOpenReq(client, scn, peer, GOEP_MAX_MTU, record, session);
    settle_record(record, made, took);
    if (err == OBEX_SUCCESS) {
        GOEP_TRACE(4, "GOEP:  ReOpen Req successful");
    } else {
        GOEP_TraceResult("GOEP:  ReOpen Req", err);
    }
    return err;
}

tOBEX_ERRORS GOEP_OpenReqWithAuth(tOBEX_HANDLE client, tOBEX_HANDLE session,
                                  tOBEX_TRIPLET* triplets, BYTE count, tOBEX_HEADERS* headers) {
    GOEP_TRACE(4, "GOEP:  Send Open Req With Auth:  cli %#lx, ses %#lx",
               static_cast<unsigned long>(client), static_cast<unsigned long>(session));
    if (headers == nullptr || triplets == nullptr || count > OBEX_MAX_TRIPLETS) {
        drop_triplets(triplets, count);
        GOEP_TraceResult("GOEP:  Open Req With Auth", OBEX_FAIL);
        return OBEX_FAIL;
    }
    headers->flags |= OBEX_HDR_AUTH_RESP;
    move_triplets(triplets, count, headers->auth_resp, &headers->auth_resp_count);
    const tOBEX_ERRORS err = OBEX_AuthReq(client, session, headers);
    GOEP_TraceResult("GOEP:  Open Req With Auth", err);
    return err;
}

// ---------------------------------------------------------------------------------------------
// Server confirms

tOBEX_ERRORS GOEP_PutCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE rsp_code,
                         tOBEX_HEADERS* headers) {
    GOEP_TRACE(4, "GOEP:  SEND Put Cnf:  srv %#lx, ses %#lx, rsp %s, headers %#lx)",
               static_cast<unsigned long>(server), static_cast<unsigned long>(session),
               obex_rsp_code_name(rsp_code),
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(headers)));
    const tOBEX_ERRORS err = OBEX_PutCnf(server, session, OBEX_SUCCESS, rsp_code, headers);
    GOEP_TraceResult("GOEP:  Put Cnf", err);
    return err;
}

tOBEX_ERRORS GOEP_GetCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE* body, DWORD body_len,
                         BYTE final, BYTE rsp_code, tOBEX_HEADERS* headers) {
    GOEP_TRACE(4, "GOEP:  SEND Get Cnf:  srv %#lx, ses %#lx, rsp %s, headers %#lx)",
               static_cast<unsigned long>(server), static_cast<unsigned long>(session),
               obex_rsp_code_name(rsp_code),
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(headers)));
    GOEP_TRACE(4, "                      body len %ld, final %s", static_cast<long>(body_len),
               yes_no(final));
    bool made = false;
    tOBEX_HEADERS* record = headers;
    if (body != nullptr && body_len != 0) {
        record = take_record(headers, &made);
        if (record == nullptr) {
            GOEP_TraceResult("GOEP:  Get Cnf", OBEX_ERR_RESOURCES);
            return OBEX_ERR_RESOURCES;
        }
        record->flags |= final ? OBEX_HDR_END_BODY : OBEX_HDR_BODY;
        record->body = body;
        record->body_len = body_len;
    }
    const bool took = OBEX_ServerTakesRecords(server) != FALSE;
    const tOBEX_ERRORS err = OBEX_GetCnf(server, session, OBEX_SUCCESS, rsp_code, final, record);
    settle_record(record, made, took);
    GOEP_TraceResult("GOEP:  Get Cnf", err);
    return err;
}

tOBEX_ERRORS GOEP_OpenCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE rsp_code, BYTE* who,
                          WORD who_len, WORD mtu, tOBEX_HEADERS* headers) {
    GOEP_TRACE(4, "GOEP:  SEND Open Cnf:  srv %#lx, ses %#lx, rsp %s",
               static_cast<unsigned long>(server), static_cast<unsigned long>(session),
               obex_rsp_code_name(rsp_code));
    bool made = false;
    tOBEX_HEADERS* record = take_record(headers, &made);
    if (record != nullptr) {
        record->flags |= OBEX_HDR_WHO;
        record->who = who;
        record->who_len = who_len;
    }
    // Without a record the CONNECT is still answered, only without headers.
    const bool took = OBEX_ServerTakesRecords(server) != FALSE;
    const tOBEX_ERRORS err = OBEX_OpenCnf(server, session, OBEX_SUCCESS, rsp_code, mtu, record);
    settle_record(record, made, took);
    GOEP_TraceResult("GOEP:  Open Cnf", err);
    return err;
}

tOBEX_ERRORS GOEP_OpenUnauthorizedCnf(tOBEX_HANDLE server, tOBEX_HANDLE session,
                                      tOBEX_TRIPLET* triplets, BYTE count, tOBEX_HEADERS* headers) {
    GOEP_TRACE(4, "GOEP:  SEND Open Unauthorized Cnf:  srv %#lx, ses %#lx, num challenge %d",
               static_cast<unsigned long>(server), static_cast<unsigned long>(session), count);
    if (triplets == nullptr || count > OBEX_MAX_TRIPLETS) {
        drop_triplets(triplets, count);
        GOEP_TraceResult("GOEP:  Open Unauthorized Cnf", OBEX_FAIL);
        return OBEX_FAIL;
    }
    bool made = false;
    tOBEX_HEADERS* record = take_record(headers, &made);
    if (record == nullptr) {
        drop_triplets(triplets, count);
        GOEP_TraceResult("GOEP:  Open Unauthorized Cnf", OBEX_FAIL);
        return OBEX_FAIL;
    }
    record->flags |= OBEX_HDR_AUTH_CHAL;
    move_triplets(triplets, count, record->auth_chal, &record->auth_chal_count);
    const bool took = OBEX_ServerTakesRecords(server) != FALSE;
    const tOBEX_ERRORS err =
        OBEX_OpenCnf(server, session, OBEX_FAIL, RSP_UNAUTHORIZED, GOEP_MAX_MTU, record);
    settle_record(record, made, took);
    GOEP_TraceResult("GOEP:  Open Unauthorized Cnf", err);
    return err;
}

// ---------------------------------------------------------------------------------------------
// Record traces

void GOEP_TraceSupportedFormats(BYTE format_count, const BYTE* formats) {
    if (formats == nullptr) {
        return;
    }
    char line[200];
    int used = std::snprintf(line, sizeof line, "%s", "        Types:  ");
    int on_line = 0;
    for (BYTE i = 0; i < format_count; ++i) {
        char name[32];
        switch (formats[i]) {
            case 0x01:
                std::snprintf(name, sizeof name, "vCard 2.1 (0x01), ");
                break;
            case 0x02:
                std::snprintf(name, sizeof name, "vCard 3.0 (0x02), ");
                break;
            case 0x03:
                std::snprintf(name, sizeof name, "vCal 2.1 (0x03), ");
                break;
            case 0x04:
                std::snprintf(name, sizeof name, "iCal 1.0 (0x04), ");
                break;
            case 0x05:
                std::snprintf(name, sizeof name, "vNote (0x05), ");
                break;
            case 0x06:
                std::snprintf(name, sizeof name, "vMessage (0x06), ");
                break;
            case 0xFF:
                std::snprintf(name, sizeof name, "ANY (0xFF), ");
                break;
            default:
                std::snprintf(name, sizeof name, "UNKNOWN! (%#x), ", formats[i]);
                break;
        }
        used += std::snprintf(line + used, sizeof line - static_cast<size_t>(used), "%s", name);
        if (++on_line == 4) {
            GOEP_TRACE(4, "%s", line);
            used = std::snprintf(line, sizeof line, "%s", "                ");
            on_line = 0;
        }
    }
    if (on_line != 0) {
        GOEP_TRACE(4, "%s", line);
    }
}

void GOEP_TraceOppRecordName(const char* name, BYTE scn, WORD version) {
    GOEP_TRACE(4, "    OPP Record:  Name %s, scn %d, ver %#x", name != nullptr ? name : "NULL", scn,
               version);
}

void GOEP_TraceOppRecord(const char* name, BYTE scn, WORD version, BYTE format_count,
                         const BYTE* formats) {
    GOEP_TraceOppRecordName(name, scn, version);
    GOEP_TraceSupportedFormats(format_count, formats);
}

void GOEP_TraceSyncRecord(const char* name, BYTE scn, WORD version, BYTE format_count,
                          const BYTE* formats) {
    GOEP_TRACE(4, "    SYNC Record:  Name %s, scn %d, ver %#x", name != nullptr ? name : "NULL",
               scn, version);
    GOEP_TraceSupportedFormats(format_count, formats);
}
