#include "obexapps/ftp_profile.h"

#include <cstring>

#include "obexapps/bt_file.h"
#include "obexapps/ftp_listing.h"
#include "obexapps/obex_text_headers.h"
#include "stack/gki/gki.h"
#include "stack/obex/goep.h"
#include "stack/obex/goep_trace.h"

namespace {

BYTE* TargetBuf() {
    BYTE* target = static_cast<BYTE*>(GKI_get_pool_buffer(0));
    if (target != nullptr) {
        std::memcpy(target, kFtpTargetUuid, sizeof kFtpTargetUuid);
    }
    return target;
}

// The record to fill: the caller's or a new one; null when none can be had (the caller's own
// is then freed, since it was handed over).
tOBEX_HEADERS* Record(tOBEX_HEADERS* headers) {
    return headers != nullptr ? headers : OBEX_AllocHeaders();
}

tOBEX_ERRORS NoResources(tOBEX_HEADERS* record) {
    OBEX_FreeHeaders(record);
    return OBEX_ERR_RESOURCES;
}

bool AddName(tOBEX_HEADERS* record, const WCHAR* name) {
    WCHAR* copy = ObexWideBuf(name);
    if (copy == nullptr) {
        return false;
    }
    OBEX_RemoveHeaders(record, OBEX_HDR_NAME, TRUE);
    record->flags |= OBEX_HDR_NAME;
    record->name = copy;
    record->name_len = static_cast<DWORD>(BtWideLength(name) + 1);
    return true;
}

bool AddTarget(tOBEX_HEADERS* record) {
    BYTE* target = TargetBuf();
    if (target == nullptr) {
        return false;
    }
    OBEX_RemoveHeaders(record, OBEX_HDR_TARGET, TRUE);
    record->flags |= OBEX_HDR_TARGET;
    record->target_count = 1;
    record->targets[0].len = sizeof kFtpTargetUuid;
    record->targets[0].data = target;
    return true;
}

}  // namespace

tOBEX_ERRORS FTP_ServerRegister(BYTE scn, const tOBEX_SERVER_CBACKS* callbacks,
                                tOBEX_HANDLE* handle) {
    BYTE uuid[sizeof kFtpTargetUuid];
    std::memcpy(uuid, kFtpTargetUuid, sizeof uuid);
    const tOBEX_TARGET target = {sizeof uuid, uuid};
    const tOBEX_ERRORS err = OBEX_ServerRegister(1, &target, scn, callbacks, handle);
    GOEP_TRACE(3, "FTP:  Server Register returns %s", GOEP_ErrorName(err));
    GOEP_TRACE(3, "      scn:              %#x", scn);
    GOEP_TRACE(3, "      handle returned:  %#lx",
               static_cast<unsigned long>(handle != nullptr ? *handle : 0));
    GOEP_TRACE(3, "      callbacks:        %#lx",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(callbacks)));
    return err;
}

tOBEX_ERRORS FTP_OpenCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE rsp_code, WORD mtu,
                         tOBEX_HEADERS* headers) {
    GOEP_TRACE(3, "FTP:  Open Cnf");
    GOEP_TRACE(3, "      srv   %#lx", static_cast<unsigned long>(server));
    GOEP_TRACE(3, "      ses   %#lx", static_cast<unsigned long>(session));
    GOEP_TRACE(3, "      mtu   %d", mtu);
    GOEP_TRACE(3, "      resp  %s", GOEP_ResponseName(rsp_code));
    BYTE* who = TargetBuf();
    tOBEX_ERRORS err;
    if (who == nullptr) {
        OBEX_FreeHeaders(headers);
        err = OBEX_ERR_RESOURCES;
    } else {
        err = GOEP_OpenCnf(server, session, rsp_code, who, sizeof kFtpTargetUuid, mtu, headers);
    }
    GOEP_TRACE(3, "FTP:  Open Cnf returns %s", GOEP_ErrorName(err));
    return err;
}

tOBEX_ERRORS FTP_OpenReq(tOBEX_HANDLE client, tOBEX_HANDLE* session, BYTE scn, const BYTE* peer,
                         tOBEX_HEADERS* headers) {
    char address[16];
    GOEP_TRACE(3, "FTP:  Open Req:  cli     %#lx", static_cast<unsigned long>(client));
    GOEP_TRACE(3, "                 bdaddr  %s", GOEP_BdAddrText(peer, address));
    GOEP_TRACE(3, "                 scn     %d", scn);
    tOBEX_ERRORS err;
    tOBEX_HEADERS* record = Record(headers);
    if (session == nullptr || record == nullptr || !AddTarget(record)) {
        err = NoResources(record);
    } else {
        err = GOEP_OpenReq(client, session, scn, peer, record);
    }
    GOEP_TRACE(3, "FTP:  Open Req returns %s", GOEP_ErrorName(err));
    return err;
}

tOBEX_ERRORS FTP_ReOpenReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE scn, const BYTE* peer,
                           tOBEX_HEADERS* headers) {
    char address[16];
    GOEP_TRACE(3, "FTP: ReOpen Req:  cli     %#lx", static_cast<unsigned long>(client));
    GOEP_TRACE(3, "                  bdaddr  %s", GOEP_BdAddrText(peer, address));
    GOEP_TRACE(3, "                  scn     %d", scn);
    tOBEX_ERRORS err;
    tOBEX_HEADERS* record = Record(headers);
    if (record == nullptr || !AddTarget(record)) {
        err = NoResources(record);
    } else {
        err = GOEP_ReOpenReq(client, session, scn, peer, record);
    }
    GOEP_TRACE(3, "FTP:  ReOpen Req returns %s", GOEP_ErrorName(err));
    return err;
}

tOBEX_ERRORS FTP_FolderReq(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    GOEP_TRACE(3, "FTP:  Folder Req:  cli     %#lx", static_cast<unsigned long>(client));
    GOEP_TRACE(3, "                   ses     %#lx", static_cast<unsigned long>(session));
    tOBEX_ERRORS err;
    if (headers != nullptr &&
        (headers->flags & (OBEX_HDR_TYPE | OBEX_HDR_OBJ_CLASS | OBEX_HDR_APP_PARAMS)) != 0) {
        OBEX_FreeHeaders(headers);
        err = OBEX_ERR_PARAM;
    } else {
        auto* type = reinterpret_cast<char*>(OBEX_GetBuf(sizeof kFolderListingType));
        if (type == nullptr) {
            err = NoResources(headers);
        } else {
            std::memcpy(type, kFolderListingType, sizeof kFolderListingType);
            tOBEX_HEADERS* record = Record(headers);
            if (record == nullptr) {
                OBEX_FreeBuf(type);
                err = OBEX_ERR_RESOURCES;
            } else {
                err = GOEP_GetReq(client, session, nullptr, type, 1, record);
            }
        }
    }
    GOEP_TRACE(3, "FTP:  Folder Req returns %s", GOEP_ErrorName(err));
    return err;
}

bool FTP_IsFolderReq(const tOBEX_HEADERS* headers) {
    const bool is = headers != nullptr && (headers->flags & OBEX_HDR_TYPE) != 0 &&
                    headers->type_len != 0 &&
                    (headers->flags & (OBEX_HDR_OBJ_CLASS | OBEX_HDR_APP_PARAMS)) == 0 &&
                    OBEX_CompareTypeHeader(headers, kFolderListingType) == 0;
    GOEP_TRACE(3, "FTP:  Is Folder Req returns %s", is ? "TRUE" : "FALSE");
    return is;
}

tOBEX_ERRORS FTP_SetPathReq(tOBEX_HANDLE client, tOBEX_HANDLE session, const WCHAR* name,
                            BYTE backup, BYTE create, tOBEX_HEADERS* headers) {
    GOEP_TRACE(3, "FTP:  Set Path Req.  cli    %#lx", static_cast<unsigned long>(client));
    GOEP_TRACE(3, "                     ses    %#lx", static_cast<unsigned long>(session));
    GOEP_TRACE(3, "                     name   %s",
               name != nullptr ? WideToTraceString(name) : "(NONE)");
    GOEP_TRACE(3, "                     backup %s", backup ? "TRUE" : "FALSE");
    GOEP_TRACE(3, "                     create %s", create ? "TRUE" : "FALSE");
    tOBEX_ERRORS err;
    tOBEX_HEADERS* record = Record(headers);
    const bool want_name = name != nullptr || backup == 0;
    if (record == nullptr || (want_name && !AddName(record, name != nullptr ? name : u""))) {
        err = NoResources(record);
    } else {
        err = OBEX_SetpathReq(client, session, backup, create, record);
    }
    GOEP_TRACE(3, "FTP:  Set Path Req returns %s", GOEP_ErrorName(err));
    return err;
}

tOBEX_ERRORS FTP_PutReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE final, const WCHAR* name,
                        BYTE* body, DWORD body_len, DWORD total_len, tOBEX_HEADERS* headers) {
    GOEP_TRACE(3, "FTP:  Put Req:  cli %#lx, ses %#lx, final %d, body %lu, length %lu",
               static_cast<unsigned long>(client), static_cast<unsigned long>(session), final,
               static_cast<unsigned long>(body_len), static_cast<unsigned long>(total_len));
    tOBEX_ERRORS err;
    tOBEX_HEADERS* record = Record(headers);
    if (record == nullptr || (name != nullptr && !AddName(record, name))) {
        OBEX_FreeBuf(body);
        err = NoResources(record);
    } else {
        record->flags |= final ? OBEX_HDR_END_BODY : OBEX_HDR_BODY;
        const bool has_body = body != nullptr && body_len != 0;
        if (!has_body) {
            OBEX_FreeBuf(body);
        }
        record->body = has_body ? body : nullptr;
        record->body_len = has_body ? body_len : 0;
        if (total_len != 0) {
            record->flags |= OBEX_HDR_LENGTH;
            record->length = total_len;
        }
        err = OBEX_PutReq(client, session, final, record);
    }
    GOEP_TRACE(3, "FTP:  Put Req returns %s", GOEP_ErrorName(err));
    return err;
}

tOBEX_ERRORS FTP_GetReq(tOBEX_HANDLE client, tOBEX_HANDLE session, const WCHAR* name,
                        tOBEX_HEADERS* headers) {
    GOEP_TRACE(3, "FTP:  Get Req:  cli %#lx, ses %#lx, name %s", static_cast<unsigned long>(client),
               static_cast<unsigned long>(session),
               name != nullptr ? WideToTraceString(name) : "(NONE)");
    tOBEX_ERRORS err;
    WCHAR* copy = name != nullptr ? ObexWideBuf(name) : nullptr;
    tOBEX_HEADERS* record = Record(headers);
    if (record == nullptr || (name != nullptr && copy == nullptr)) {
        OBEX_FreeBuf(copy);
        err = NoResources(record);
    } else {
        err = GOEP_GetReq(client, session, copy, nullptr, 1, record);
    }
    GOEP_TRACE(3, "FTP:  Get Req returns %s", GOEP_ErrorName(err));
    return err;
}

tOBEX_ERRORS FTP_DeleteReq(tOBEX_HANDLE client, tOBEX_HANDLE session, const WCHAR* name,
                           tOBEX_HEADERS* headers) {
    GOEP_TRACE(3, "FTP:  Delete Req:  cli %#lx, ses %#lx, name %s",
               static_cast<unsigned long>(client), static_cast<unsigned long>(session),
               name != nullptr ? WideToTraceString(name) : "(NONE)");
    tOBEX_ERRORS err;
    if (name == nullptr) {
        OBEX_FreeHeaders(headers);
        err = OBEX_ERR_PARAM;
    } else {
        tOBEX_HEADERS* record = Record(headers);
        if (record == nullptr || !AddName(record, name)) {
            err = NoResources(record);
        } else {
            err = OBEX_PutReq(client, session, 1, record);
        }
    }
    GOEP_TRACE(3, "FTP:  Delete Req returns %s", GOEP_ErrorName(err));
    return err;
}
