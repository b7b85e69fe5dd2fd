#include "obexapps/ftp_file.h"

#include <cstring>

#include "platform/trace.h"
#include "stack/gki/gki.h"
#include "stack/obex/obex_trace.h"

namespace {

void ClearTransfer(FtpFileRecord* record) {
    record->transferPath[0] = 0;
    record->transferPathLength = 0;
    record->size = 0;
    record->transferred = 0;
    record->created = record->modified = record->accessed = 0;
    record->modifiedUtc = 0;
    record->kind = FTP_KIND_UNKNOWN;
}

}  // namespace

void ftp_init_file(FtpFileRecord* record, const WCHAR* root) {
    *record = FtpFileRecord{};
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
    const bool reading = mode != nullptr && mode[0] == 'r';
    bool ok = false;
    if (writing) {
        ok = record->incoming.Open(path, category);
    } else {
        record->stream = btOpenFile(path, mode, category);
        ok = record->stream != nullptr;
    }
    if (ok) {
        BtWideCopy(record->transferPath, path, kFtpTransferPathChars);
        record->transferPathLength = static_cast<DWORD>(BtWideLength(record->transferPath));
        record->writing = writing ? 1 : 0;
        ok = writing || reading;
        BtFileInfo info;
        if (btGetFileInfo(writing ? record->incoming.PartialPath() : path, &info)) {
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
    if (record == nullptr || (record->stream == nullptr && !record->incoming.IsOpen())) {
        return true;
    }
    OBEX_TRACE(4, "FTP:  Closing file %s", WideToTraceString(record->transferPath));
    bool ok = true;
    if (record->stream != nullptr) {
        std::fclose(record->stream);
        record->stream = nullptr;
    }
    if (record->incoming.IsOpen()) {
        if (delete_partial) {
            OBEX_TRACE(4, "FTP:  Deleting file %s", WideToTraceString(record->transferPath));
            record->incoming.Discard();
        } else {
            ok = record->incoming.Commit(record->transferPath, true, nullptr);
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
    const DWORD before = record->incoming.Written();
    const bool whole = record->incoming.Write(data, length);
    const DWORD written = record->incoming.Written() - before;
    record->transferred += written;
    if (!whole) {
        OBEX_TRACE(1, "FTP:  wrote incorrect # bytes %d", static_cast<int>(written));
        return false;
    }
    return true;
}
