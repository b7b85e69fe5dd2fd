#include "obexapps/opp_file.h"

#include "obexapps/pim_if.h"
#include "platform/trace.h"
#include "stack/gki/gki.h"
#include "stack/obex/obex_trace.h"
#include "win32/codepage.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

void opp_init_file(OppTransferFile* record) {
    record->stream = nullptr;
    record->write = 0;
    record->size = 0;
    record->transferred = 0;
    record->path[0] = 0;
    record->name[0] = 0;
    record->incoming.Discard();
}

bool opp_is_open(const OppTransferFile* record) {
    return record->stream != nullptr || record->incoming.IsOpen();
}

bool opp_open_file(OppTransferFile* record, const char* mode, BYTE* category) {
    if (opp_is_open(record)) return false;
    DWORD length = 0;
    btGetFileNamePart(record->path, record->name, &length);
    bool ok;
    if (mode[0] == 'r') {
        record->write = 0;
        record->stream = btOpenFile(record->path, mode, category);
        ok = record->stream != nullptr;
        // The file is read a whole OBEX block at a time: without the stream's own small buffer
        // each block is one read() straight into the packet's buffer, not two and a copy.
        if (ok) std::setvbuf(record->stream, nullptr, _IONBF, 0);
        BtFileInfo info;
        record->size = ok && btGetFileInfo(record->path, &info) ? info.size : 0;
    } else {
        record->write = 1;
        ok = record->incoming.Open(record->path, category);
    }
    record->transferred = 0;
    if (!ok) OBEX_TRACE(1, "Could not open file %s", WideToTraceString(record->path));
    return ok;
}

int opp_read_file(OppTransferFile* record, WORD length, BYTE** buffer, WORD* count) {
    if (!record || !record->stream || !buffer || !count || length == 0) {
        OBEX_TRACE(1, "opp_read_file:  Bad parameters");
        return OPP_READ_ERROR;
    }
    *count = 0;
    auto* data = static_cast<BYTE*>(GKI_get_buffer(length));
    *buffer = data;
    if (!data) {
        OBEX_TRACE(1, "opp_read_file: Cannot allocate buffer to transmit");
        return OPP_READ_ERROR;
    }
    size_t n = btReadFile(data, length, record->stream);
    if (btFileError(record->stream)) return OPP_READ_ERROR;
    record->transferred += static_cast<DWORD>(n);
    *count = static_cast<WORD>(n);
    return n == 0 ? OPP_READ_END : OPP_READ_DATA;
}

bool opp_write_file(OppTransferFile* record, const BYTE* data, DWORD length) {
    if (!record->incoming.IsOpen()) return false;
    if (!data || length == 0) {
        OBEX_TRACE(4, "OPP:  0 bytes to store");
        return true;
    }
    const DWORD before = record->incoming.Written();
    const bool whole = record->incoming.Write(data, length);
    const DWORD written = record->incoming.Written() - before;
    record->transferred += written;
    if (!whole) OBEX_TRACE(1, "OPP:  wrote incorrect # bytes %d", static_cast<int>(written));
    return whole;
}

bool opp_close_file(OppTransferFile* record, bool delete_flag) {
    bool ok = true;
    if (record->stream) {
        btCloseFile(record->stream);
        record->stream = nullptr;
    }
    if (record->incoming.IsOpen()) {
        if (delete_flag)
            record->incoming.Discard();
        else
            ok = record->incoming.Commit(record->path, true, nullptr);
    }
    record->size = 0;
    record->transferred = 0;
    return ok;
}

std::unique_ptr<WCHAR[]> opp_get_temp_filename() {
    WCHAR folder[MAX_PATH] = {};
    if (GetTempFolderW(MAX_PATH, folder) == 0 || folder[0] == 0) {
        OBEX_TRACE(1, "OPP:  GetTempPath failed");
        return nullptr;
    }
    char narrow[4 * MAX_PATH];
    if (!BtWideToUtf8Path(folder, narrow, sizeof narrow - 16)) return nullptr;
    std::string pattern = std::string(narrow) + "btXXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        OBEX_TRACE(1, "OPP:  GetTempFileName failed");
        return nullptr;
    }
    close(fd);
    auto out = std::make_unique<WCHAR[]>(MAX_PATH);
    if (MultiByteToWideChar(CP_UTF8, 0, pattern.c_str(), -1, out.get(), MAX_PATH) == 0) {
        unlink(pattern.c_str());
        return nullptr;
    }
    return out;
}

void OppMapNameToCodePage(WCHAR* destination, const WCHAR* source, size_t capacity) {
    BtWideCopy(destination, source, capacity);
}

void OppSanitizeName(WCHAR* name) {
    static constexpr char16_t kForbidden[] = u"\\/:*?<>|\"";
    for (; *name; ++name)
        if (*name < 32 || std::char_traits<char16_t>::find(kForbidden, 9, *name)) *name = u'x';
}

bool OppBaseName(const WCHAR* pushed, WCHAR* out, size_t capacity) {
    out[0] = 0;
    if (!pushed) return false;
    const WCHAR* base = pushed;
    for (const WCHAR* p = pushed; *p; ++p)
        if (*p == u'/' || *p == u'\\') base = p + 1;
    std::u16string name(base);
    if (name.empty() || name == u"." || name == u"..") return false;
    BtWideCopy(out, name.c_str(), capacity);
    OppSanitizeName(out);
    return true;
}
