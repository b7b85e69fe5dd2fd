// CPimIF: the object exchange code's access to the user's PIM through the PIM library. An
// instance is short-lived (one piece of work on the caller's stack); the library's store handles
// stay open in one process-wide cache until the last instance goes.
#pragma once

#include "obexapps/pim_osif.h"
#include "win32/types.h"

#include <cstdint>

// PIM ids: 0 the default PIM, 1 to 6 particular ones (presence tests accept only those).
inline constexpr int kPimIdDefault = 0;
inline constexpr int kPimIdCount = 7;
inline constexpr int kPimTypesPerPim = 6;

// Results of CPimIF::GetDefaultBusinessCard.
inline constexpr int kCardMade = 0;
inline constexpr int kCardNone = 1;
inline constexpr int kCardUnknownContact = 2;
inline constexpr int kCardFailed = 3;
inline constexpr int kCardNoOutput = 4;

// Result of the wrappers when the store cannot be opened or the library lacks the function.
inline constexpr OsifStatus kPimNoStore = 15;

class CPimIF {
  public:
    explicit CPimIF(int pimId);
    ~CPimIF();
    CPimIF(const CPimIF&) = delete;
    CPimIF& operator=(const CPimIF&) = delete;

    // Store handle of (type, PIM id), opened on first use and cached; 0 when it cannot be
    // opened (retried on the next lookup) or for type 255.
    OsifHandle GetStore(int type, int pimId);

    uint32_t GetObjectName(int type, const OsifObject* object, LPWSTR buffer, uint32_t capacity);
    OsifStatus FreeObject(int type, OsifObject* object);
    // 0 when the library read the file, else 3 (the library's status in LastStatus()).
    OsifStatus ReadObjects(LPCWSTR path, OsifReadCallback callback, void* context);
    OsifStatus GetObjectCount(int type, uint32_t* count);
    BOOLEAN FindObject(int type, const OsifObject* object, char* match);
    OsifStatus ModifyObject(int type, const char* match, const OsifObject* object,
                            uint32_t argument);
    OsifStatus AddObject(int type, const OsifObject* object, char* id, uint32_t argument);
    OsifStatus GetObjectById(int type, const char* id, OsifObject* object);
    OsifStatus GetFirstObject(int type, OsifObject* object);
    OsifStatus GetNextObject(int type, OsifObject* object);
    OsifStatus WriteObject(int type, const OsifObject* object, LPCWSTR path, BYTE flag);
    const char* CodeToString(OsifStatus status);

    static BOOL IsPresent(int pimId);
    BOOL IsSupported(int type, int pimId);

    // Writes the default business card to a .vcf file in the temporary folder (or names the
    // configured file) and copies its path (260 characters) out; see kCard* for the results.
    int GetDefaultBusinessCard(LPWSTR path, const char* cardId);

    int32_t LastStatus() const { return m_lastStatus; }
    int PimId() const { return m_pimId; }

    // Tests put a recording library in place of the loaded one; null puts the loaded one back.
    static void UseLibrary(const OsifFunctions* functions);

  private:
    int32_t m_lastStatus = 0;
    int m_pimId;
};

// The temporary folder (ends with a separator) in `buffer` of `capacity` characters.
DWORD GetTempFolderW(DWORD capacity, LPWSTR buffer);
// Copies `source` without characters below 32 and without \ / : * ? < > | " into `destination`,
// at most limit - 1 characters, terminated. Null pointers do nothing.
void SanitizeFileNameW(LPCWSTR source, LPWSTR destination, size_t limit);
// 0 vcf/vcd, 1 vcs/ics, 2 vnt, 3 vmg (case-sensitive, after the last "."), else 255.
int PimObjectTypeFromExtension(LPCWSTR fileName);
// Rewrites the list of installed PIMs; TRUE when the set of installed PIMs changed.
BOOL RefreshInstalledPims();
