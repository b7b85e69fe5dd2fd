// The file layer of the object exchange engines. Paths enter as wide (UTF-16) text with "\" or
// "/" between components and are stored on disk in UTF-8. Failures are reported as one-byte
// file-error categories that the engines turn into OBEX responses or results. The layer keeps
// no state and takes no lock; the only shared values are the three start-up globals.
//
// Confinement: while a BtFileRoot is active on the calling thread, every path must lie inside
// its folder and is resolved beneath it (symbolic links included); a path outside is refused
// as access denied. The FTP server holds one around each request of a peer.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/process_globals.h"  // UseWideFileApi, AnsiCodePage, Utf8CodePage
#include "win32/types.h"

// File-error categories (values 5 and 6 are never produced).
inline constexpr BYTE FILE_CAT_SUCCESS = 0;
inline constexpr BYTE FILE_CAT_SHARING = 1;
inline constexpr BYTE FILE_CAT_BAD_NAME = 2;
inline constexpr BYTE FILE_CAT_ACCESS_DENIED = 3;
inline constexpr BYTE FILE_CAT_TOO_MANY_OPEN = 4;
inline constexpr BYTE FILE_CAT_NO_SPACE = 7;
inline constexpr BYTE FILE_CAT_OTHER = 8;
inline constexpr BYTE FILE_CAT_NOT_FOUND = 9;
inline constexpr BYTE FILE_CAT_NOT_EMPTY = 10;
inline constexpr BYTE FILE_CAT_PATH_TOO_LONG = 11;

// Paths of more wide characters than this report a missing object as "path too long".
inline constexpr size_t kBtMaxPathChars = 260;
// Room for the path of a partial file: a transfer path and the temporary name's additions.
inline constexpr size_t kBtPartialPathChars = 600;

// Maps a Win32 error to its category (a null out pointer is allowed); true only for 0.
bool FileErrorCategory(DWORD win32Error, BYTE* category);
// The Win32 error that stands for an errno value of the file functions.
DWORD BtErrnoToWin32(int error);

struct BtFileInfo {
    DWORD isFile;  // 1 file, 0 folder
    DWORD size;    // low 32 bits
    DWORD created;  // seconds since 1970, UTC
    DWORD modified;
    DWORD accessed;
    BYTE permissions;  // 0 folder; 1 read only; 7 read, write and delete
    BYTE reserved[7];
};

// Scoped confinement of the calling thread's file calls beneath a folder (see above); scopes
// nest, the innermost wins. A null or empty root confines nothing.
class BtFileRoot {
  public:
    explicit BtFileRoot(const WCHAR* root);
    ~BtFileRoot();
    BtFileRoot(const BtFileRoot&) = delete;
    BtFileRoot& operator=(const BtFileRoot&) = delete;

  private:
    const void* previous_;
    char utf8_[4 * kBtMaxPathChars];
};

bool btIsReadOnly(const WCHAR* path);
bool btIsHidden(const WCHAR* path);  // a name that starts with "."
bool btIsParentReadOnly(const WCHAR* path);
bool btIsParentHidden(const WCHAR* path);
bool btIsReadOnlyOrParentReadOnly(const WCHAR* path);
bool btIsHiddenOrParentHidden(const WCHAR* path);
bool btFileExists(const WCHAR* path);
bool btFolderExists(const WCHAR* path);
bool btParentFolderExists(const WCHAR* path);

bool btGetFileInfo(const WCHAR* path, BtFileInfo* out);

// Modes "r", "rb", "r+b", "w", "wb", "w+b", "a", "ab". A writing open never follows a link in
// the last component and creates a missing file exclusively.
FILE* btOpenFile(const WCHAR* path, const char* mode, BYTE* category);
// Replaces ? : | * " < > in the last component by x (the narrow path's rule).
void btSanitizeAnsiName(char* path);
void btCloseFile(FILE* stream);
size_t btReadFile(void* buffer, size_t length, FILE* stream);
size_t btWriteFile(const void* data, size_t length, FILE* stream);
int btFileAtEof(FILE* stream);
int btFileError(FILE* stream);

bool btDeleteFile(const WCHAR* path, BYTE* category);
bool btRemoveFolder(const WCHAR* path, BYTE* category);
bool btCreateFolder(const WCHAR* path, BYTE* category);
// Never replaces `to`; across file systems the file is copied and the source removed.
bool btRenameFile(const WCHAR* from, const WCHAR* to, BYTE* category);

// A file for writing under a fresh hidden name in the folder of `final_path` (created
// exclusively, never through a link); its path goes to temp_path (kBtPartialPathChars units).
// A folder or a read-only file of the final name refuses the open as access denied.
FILE* btOpenPartialFile(const WCHAR* final_path, WCHAR* temp_path, BYTE* category);
// Moves a finished partial file to its final name, replacing an earlier file of that name.
bool btCommitPartialFile(const WCHAR* temp_path, const WCHAR* final_path, BYTE* category);

// The files and folders of a folder, sorted by name, without "." and ".."; entries that are
// neither (links, devices) are left out. False when the folder cannot be opened.
struct BtFolderEntry {
    std::u16string name;
    BtFileInfo info;
};
bool btListFolder(const WCHAR* path, std::vector<BtFolderEntry>* entries);

// Path text.
size_t btGetFileNamePart(const WCHAR* path, WCHAR* out, DWORD* length);
void btAppendPath(WCHAR* base, const WCHAR* component);

// Wide text helpers.
size_t BtWideLength(const WCHAR* text);
void BtWideCopy(WCHAR* dest, const WCHAR* source, size_t capacity);
bool BtWideEqual(const WCHAR* a, const WCHAR* b);
// The path as UTF-8 with "/" separators into out (out_size bytes); false when it does not fit.
bool BtWideToUtf8Path(const WCHAR* path, char* out, size_t out_size);
