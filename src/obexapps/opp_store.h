// The object store of object push: after a whole object stream has arrived in a file, it splits
// the stream into one object per vCard, vCalendar, vMessage and vNote, and by the user's
// setting for each kind drops it, moves it into the inbox folder under the object's own name, or
// adds it to (or updates it in) the default PIM. Runs on the BTU task; takes no lock.
#pragma once

#include "config/service_cfg.h"
#include "obexapps/opp_file.h"
#include "obexapps/pim_osif.h"
#include "win32/types.h"

#include <memory>
#include <string>
#include <vector>

// OppObjectTypeMask.
inline constexpr WORD kOppVCard21 = 0x01;
inline constexpr WORD kOppVCard30 = 0x02;
inline constexpr WORD kOppVCal10 = 0x04;
inline constexpr WORD kOppICal20 = 0x08;
inline constexpr WORD kOppVNote = 0x10;
inline constexpr WORD kOppVMessage = 0x20;
inline constexpr WORD kOppOther = 0x40;
inline constexpr WORD kOppAnyType = 0xFF;

// OppSaveAction.
inline constexpr DWORD kOppDoNotAccept = 0;
inline constexpr DWORD kOppSaveToInbox = 1;
inline constexpr DWORD kOppSaveToPim = 2;

// Results of the store.
inline constexpr DWORD kOppNotAccepted = 0x8100012F;
inline constexpr DWORD kOppPimStoreFailed = 0x81000139;
inline constexpr DWORD kOppPimParseFailed = 0x8100013A;
inline constexpr DWORD kOppFileOther = 0x81000128;
inline constexpr DWORD kOppPathTooLong = 0x8100013C;
inline constexpr DWORD kOppPimOther = 44;
// The status the per-object callback sets for a kind the user does not accept.
inline constexpr DWORD kOppTypeRefused = 17;

struct OppObjectNode {
    std::u16string tempPath;  // removed with the node unless it was moved
    int pimType;
    const char* extension;
    DWORD action;
};

// The objects of a stream, each in a temporary file; dropping the list deletes the files still
// in place.
class OppObjectList {
  public:
    OppObjectList() = default;
    ~OppObjectList();
    OppObjectList(const OppObjectList&) = delete;
    OppObjectList& operator=(const OppObjectList&) = delete;
    std::vector<OppObjectNode> nodes;
};

struct OppParseContext {
    WCHAR name[kOppPathChars];
    DWORD status;
    DWORD action;
    WORD mask;
    DWORD allowed;
    class CPimIF* pim;
};

DWORD OppStoreReceivedFile(OppTransferFile* file, const WCHAR* inbox, BYTE forceAcceptCards,
                           WORD mask);
// Null when the stream holds no object or a temporary file cannot be made.
std::unique_ptr<OppObjectList> OppSplitObjects(const WCHAR* path, const CBTOPPServiceCfg& cfg);
// Moves source into folder under name; an inbox file of that name is kept and the object takes
// the first free "name_N.ext" instead (the name actually used goes to the record).
DWORD OppMoveToFolder(const WCHAR* source, const WCHAR* folder, const WCHAR* name,
                      OppTransferFile* record, BYTE* moved);
void OppPimObjectCallback(int type, OsifObject* object, uint32_t status, void* context);
const char* OppSaveActionName(DWORD action);
