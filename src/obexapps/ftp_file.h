// The per-session file record of the FTP server and client: the session's folder position and
// the one file being transferred, with the five operations on it. A file received from a peer
// is written under a temporary name in its folder and appears under its own name only when
// the transfer completes (ftp_close_file without deletion); see ObexIncomingFile.
#pragma once

#include <cstdio>

#include "obexapps/bt_file.h"
#include "obexapps/obex_incoming_file.h"
#include "obexapps/obex_peer_names.h"
#include "win32/types.h"

inline constexpr size_t kFtpFolderChars = 260;
inline constexpr size_t kFtpNameChars = 256;
inline constexpr size_t kFtpTransferPathChars = 518;

inline constexpr DWORD FTP_KIND_FOLDER = 0;
inline constexpr DWORD FTP_KIND_FILE = 1;
inline constexpr DWORD FTP_KIND_UNKNOWN = 2;

struct FtpFileRecord {
    FILE* stream;  // the file being read; a file being written is `incoming`
    WCHAR rootFolder[kFtpFolderChars];
    WCHAR currentFolder[kFtpFolderChars];
    DWORD currentFolderLength;
    WCHAR name[kFtpNameChars];
    DWORD nameLength;
    WCHAR transferPath[kFtpTransferPathChars];
    DWORD transferPathLength;
    DWORD transferred;
    DWORD size;
    DWORD kind;
    DWORD created;
    DWORD modified;
    DWORD accessed;
    BYTE modifiedUtc;  // 1 when a peer's Time header gave `modified` in UTC (its "Z" form)
    BYTE writing;
    WORD txMtu;
    ObexIncomingFile incoming;
};

// Results of FtpBtReadFile.
inline constexpr int FTP_READ_EOF = 0;
inline constexpr int FTP_READ_FAILED = 1;
inline constexpr int FTP_READ_DATA = 2;

void ftp_init_file(FtpFileRecord* record, const WCHAR* root);
bool ftp_parent_path(FtpFileRecord* record);
// "rb" opens the file; "wb" opens a partial file that ftp_close_file turns into the file.
bool ftp_open_file(FtpFileRecord* record, const WCHAR* path, const char* mode, BYTE* category);
// Closes the file. A file being written is deleted when asked, else moved under its name;
// false when that move or the final flush failed (the partial file is then removed).
bool ftp_close_file(FtpFileRecord* record, bool delete_partial);
// Reads up to max_length bytes into a new GKI buffer that the caller owns.
int FtpBtReadFile(FtpFileRecord* record, WORD max_length, BYTE** buffer, WORD* count);
bool ftp_write_file(FtpFileRecord* record, const BYTE* data, DWORD length);

// The FTP engines' name for ObexIsPlainName.
inline bool ftp_is_plain_name(const WCHAR* name, DWORD units) {
    return ObexIsPlainName(name, units);
}
