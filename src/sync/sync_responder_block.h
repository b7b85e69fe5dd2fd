// The responding side's state block and the functions its files share (BTU task only, except
// where sync_responder.h says otherwise).
#pragma once

#include <string>

#include "stack/obex/obex_headers.h"
#include "stack/obex/obex_sapi.h"
#include "sync/sync_change_log.h"
#include "sync/sync_engine.h"
#include "sync/sync_names.h"
#include "sync/sync_responder.h"
#include "sync/sync_store.h"

struct SyncClientBlock {
    WORD state;
    SyncWatchdog watchdog;
    BYTE dataTypes;     // implemented
    BYTE commandTypes;  // collected from a sync command
    BYTE scn;
    BYTE peer[6];
    std::u16string workFolder;
    std::u16string changeLogFolder;
    char sat[3];  // anchor type of the open store: "C" counter, "T" time stamp
    DWORD anchorCounter;
    char anchorTimeStamp[kSyncTimeStampSize];
    DWORD openStore;  // kSyncNoStore when none
    WORD pimHandle;
    SyncSessionOpenCallback sessionOpen;
    SyncSessionCloseCallback sessionClose;
    SyncCommandCallback syncCommand;
    SyncOwnerCardCallback ownerCard;
    bool commandOnly;  // the session connected without a Target: only a sync command
    SyncStoreHandle deviceInfo;
    SyncStoreHandle storeInfo;
    SyncStoreHandle transfer;
    std::u16string transferPath;
    char luid[kSyncLuidSize];  // of the current request
    tOBEX_HANDLE server;
    tOBEX_HANDLE session;  // the session served; 0 when none
    // A PUT in progress: its request type (kept from the first packet's name) and its answer.
    bool putInProgress;
    SyncRequestType putType;
    BYTE putAnswer;
    bool getInProgress;    // a multi-packet GET answer is being sent from `transfer`
    bool ownerGetPending;  // a GET of the owner's card waits for the application
};

SyncClientBlock& sync_Client();

// Confirms the pending GET: 0x20 sends the file (from its start with `rewind`), block by block;
// any other answer closes both the transfer file and the given one.
void sync_GOEP_GetCnf(BYTE answer, SyncStoreHandle file, bool rewind);
// Confirms the pending PUT; 0x20 with a LUID and an anchor carries the anchor parameters.
void sync_GOEP_PutCnf(BYTE answer, const char* luid, const DWORD* counter, const char* timeStamp);
// Creates "<work folder>/temp.txt" as a new file; 0 on failure.
SyncStoreHandle sync_CreateTempFile();
std::u16string sync_TempPath();
// Application Parameters of an answer: LUID (tag 1), then the counter (tag 2) and time stamp
// (tag 3) as the open store's anchor type allows; null when no buffer could be had.
tOBEX_HEADERS* sync_BuildAnchorParams(const char* luid, DWORD counter, const char* timeStamp);
// The built-in empty owner's card written to the temporary file; the open handle, 0 on failure.
SyncStoreHandle sync_WriteEmptyOwnerCard();

// Handlers of the side's table (sync_responder_requests.cpp and the store file).
WORD sync_RequestData(SyncEventValue headers);
WORD sync_ResponseData(SyncEventValue requestType);
// The deletion behind a DELETE or CREATE indication: the answer, and its headers in *answer.
BYTE sync_DeleteRequest(tOBEX_HEADERS* headers, tOBEX_HEADERS** answer);
// The OBEX answer of making a store the open one (0x20, 0x50, 0x51).
BYTE sync_OpenOSIF(DWORD store);
// TRUE when the request's maximum expected change counter is below the open store's counter.
bool sync_CheckMaxExpectedCC(const tOBEX_HEADERS* headers);
// Closes the open PIM store and its change log.
void sync_CloseOSIF();
// The data types named by the received sync command file.
BYTE sync_GetSyncCommandTypes();
