#include "obexapps/ftp_file.h"

#include <cstring>

#include "platform/trace.h"
#include "stack/gki/gki.h"
#include "stack/obex/obex_trace.h"

namespace {

void ClearTransfer(FtpFileRecord* record) {
    record->transferPath[0] = 0;
    record->transferPathLength = 0;
    record->partialPath[0] = 0;
    record->size = 0;
    record->transferred = 0;
    record->created = record->modified = record->accessed = 0;
    record->kind = FTP_KIND_UNKNOWN;
}

}  // namespace

void ftp_init_file(FtpFileRecord* record, const WCHAR* root) {
    std::memset(record, 0, sizeof *record);
    btAppendPath(record->rootFolder, root);
    BtWideCopy(record->currentFolder, record->rootFolder, kFtpFolderChars);
    record->currentFolderLength = static_cast<DWORD>(BtWideLength(record->currentFolder));
    record->kind = FTP_KIND_UNKNOWN;
}

bool ftp_parent_path(FtpFileRecord* record) {
    const WCHAR* last = nullptr;
    for (const WCHAR* p = record->currentFolder; *p != 0; ++p) {
        if (*p == u'\\') {
            last = p;
        }
    }
    if (last == nullptr) {
        return false;
    }
    size_t n = static_cast<size_t>(last - record->currentFolder);
    std::memcpy(record->transferPath, record->currentFolder, n * sizeof(WCHAR));
    record->transferPath[n] = 0;
    record->transferPathLength = static_cast<DWORD>(n);
    return true;
}

bool ftp_open_file(FtpFileRecord* record, const WCHAR* path, const char* mode, BYTE* category) {
    const bool writing = mode != nullptr && mode[0] == 'w';
    record->partialPath[0] = 0;
    record->stream = writing ? btOpenPartialFile(path, record->partialPath, category)
                             : btOpenFile(path, mode, category);
    bool ok = record->stream != nullptr;
    if (ok) {
        BtWideCopy(record->transferPath, path, kFtpTransferPathChars);
        record->transferPathLength = static_cast<DWORD>(BtWideLength(record->transferPath));
        if (writing) {
            record->writing = 1;
        } else if (mode[0] == 'r') {
            record->writing = 0;
        } else {
            ok = false;
        }
        BtFileInfo info;
        if (btGetFileInfo(writing ? record->partialPath : path, &info)) {
            record->size = info.size;
            record->kind = info.isFile;
            record->created = info.created;
            record->modified = info.modified;
            record->accessed = info.accessed;
        } else {
            record->size = 0;
            record->kind = FTP_KIND_UNKNOWN;
        }
        record->transferred = 0;
    }
    OBEX_TRACE(4, "Open File %s %s", WideToTraceString(path), ok ? "succeeds" : "fails");
    return ok;
}

bool ftp_close_file(FtpFileRecord* record, bool delete_partial) {
    if (record == nullptr || record->stream == nullptr) {
        return true;
    }
    OBEX_TRACE(4, "FTP:  Closing file %s", WideToTraceString(record->transferPath));
    const bool flushed = std::fclose(record->stream) == 0;
    record->stream = nullptr;
    bool ok = true;
    if (record->writing != 0) {
        if (delete_partial || !flushed) {
            OBEX_TRACE(4, "FTP:  Deleting file %s", WideToTraceString(record->transferPath));
            btDeleteFile(record->partialPath, nullptr);
            ok = delete_partial;
        } else if (!btCommitPartialFile(record->partialPath, record->transferPath, nullptr)) {
            btDeleteFile(record->partialPath, nullptr);
            ok = false;
        }
    }
    ClearTransfer(record);
    return ok;
}

int FtpBtReadFile(FtpFileRecord* record, WORD max_length, BYTE** buffer, WORD* count) {
    if (count != nullptr) {
        *count = 0;
    }
    if (record == nullptr || record->stream == nullptr || buffer == nullptr || count == nullptr ||
        max_length == 0) {
        OBEX_TRACE(1, "FtpBtReadFile:  Bad parameters");
        return FTP_READ_FAILED;
    }
    auto* data = static_cast<BYTE*>(GKI_get_buffer(max_length));
    if (data == nullptr) {
        OBEX_TRACE(1, "FtpBtReadFile: Cannot allocate buffer to transmit");
        *buffer = nullptr;
        return FTP_READ_FAILED;
    }
    size_t n = btReadFile(data, max_length, record->stream);
    const bool failed = btFileError(record->stream) != 0;
    if (n == 0 || failed) {
        GKI_free_buffer(data);
        *buffer = nullptr;
        return failed ? FTP_READ_FAILED : FTP_READ_EOF;
    }
    record->transferred += static_cast<DWORD>(n);
    *buffer = data;
    *count = static_cast<WORD>(n);
    return FTP_READ_DATA;
}

bool ftp_write_file(FtpFileRecord* record, const BYTE* data, DWORD length) {
    if (data == nullptr || length == 0) {
        OBEX_TRACE(4, "FTP:  0 bytes to store");
        return true;
    }
    size_t written = btWriteFile(data, length, record->stream);
    record->transferred += static_cast<DWORD>(written);
    if (written != length) {
        OBEX_TRACE(1, "FTP:  wrote incorrect # bytes %d", static_cast<int>(written));
        return false;
    }
    return true;
}

bool ftp_is_plain_name(const WCHAR* name, DWORD units) {
    if (name == nullptr || units < 2 || name[units - 1] != 0) {
        return false;
    }
    for (DWORD i = 0; i + 1 < units; ++i) {
        const WCHAR c = name[i];
        if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\' || c == u':') {
            return false;  // NUL, control characters and separators of any system
        }
    }
    const bool dot = units == 2 && name[0] == u'.';
    const bool dot_dot = units == 3 && name[0] == u'.' && name[1] == u'.';
    return !dot && !dot_dot;
}
