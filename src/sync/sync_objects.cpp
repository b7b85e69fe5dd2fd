#include "sync/sync_objects.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "sync/sync_change_log.h"
#include "sync/sync_names.h"
#include "sync/sync_pim.h"

namespace {

constexpr const char* kLuidProperty = "X-IRMC-LUID";

bool ReadWhole(const std::u16string& path, std::string* text) {
    std::ifstream in(sync_Narrow(path), std::ios::binary);
    if (!in) {
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > kSyncMaxObjectFile) {
        return false;
    }
    in.seekg(0);
    text->assign(static_cast<size_t>(size), '\0');
    in.read(text->data(), size);
    return static_cast<bool>(in);
}

bool WriteWhole(const std::u16string& path, const std::string& text, bool append) {
    std::ofstream out(sync_Narrow(path), append ? std::ios::binary | std::ios::app
                                                : std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

bool StartsWithNoCase(const std::string& line, const char* prefix) {
    const size_t n = strlen(prefix);
    return line.size() >= n && strncasecmp(line.c_str(), prefix, n) == 0;
}

// One line of `text` from `at`, without its line end; `at` moves past it.
std::string NextLine(const std::string& text, size_t& at) {
    const size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

struct ReadContext {
    SyncObjectCallback callback;
    void* context;
    const char* luid;
    bool any;
};

void OnObject(int type, OsifObject* object, uint32_t parseStatus, void* context) {
    auto& c = *static_cast<ReadContext*>(context);
    c.any = true;
    c.callback(type, object, parseStatus, c.luid, c.context);
}

}  // namespace

OsifStatus sync_AppendObjectWithLuid(int type, const OsifObject* object, const char* luid,
                                     const std::u16string& path, const std::u16string& scratch,
                                     bool first) {
    const OsifFunctions* pim = sync_Pim();
    const OsifStatus status = pim->WriteObject(type, object, scratch.c_str(), 1);
    if (status != kOsifOk) {
        return status;
    }
    std::string text;
    if (!ReadWhole(scratch, &text)) {
        return 1;
    }
    // The outermost END is the last one.
    size_t end = text.rfind("END:");
    while (end != std::string::npos && end != 0 && text[end - 1] != '\n') {
        end = text.rfind("END:", end - 1);
    }
    if (end == std::string::npos) {
        return 2;
    }
    text.insert(end, std::string(kLuidProperty) + ":" + luid + "\r\n");
    return WriteWhole(path, text, !first) ? kOsifOk : 1;
}

OsifStatus sync_ReadObjectsWithLuids(const std::u16string& path, const std::u16string& scratch,
                                     SyncObjectCallback callback, void* context) {
    std::string text;
    if (!ReadWhole(path, &text)) {
        return 10;
    }
    const OsifFunctions* pim = sync_Pim();
    bool any = false;
    size_t at = 0;
    while (at < text.size()) {
        // Skip to the next top-level BEGIN, then gather up to its matching END.
        std::string line = NextLine(text, at);
        if (!StartsWithNoCase(line, "BEGIN:")) {
            continue;
        }
        std::string object = line + "\r\n";
        std::string luid;
        int depth = 1;
        while (depth > 0 && at < text.size()) {
            line = NextLine(text, at);
            if (StartsWithNoCase(line, "BEGIN:")) {
                ++depth;
            } else if (StartsWithNoCase(line, "END:")) {
                --depth;
            } else if (depth == 1 && StartsWithNoCase(line, kLuidProperty) &&
                       line.size() > strlen(kLuidProperty) &&
                       (line[strlen(kLuidProperty)] == ':' || line[strlen(kLuidProperty)] == ';')) {
                const size_t colon = line.find(':');
                luid = colon == std::string::npos ? "" : line.substr(colon + 1);
                continue;  // the PIM keeps no LUID of a peer
            }
            object += line + "\r\n";
        }
        if (!sync_IsValidLuid(luid.c_str(), luid.size())) {
            luid.clear();
        }
        if (!WriteWhole(scratch, object, false)) {
            return 1;
        }
        ReadContext c{callback, context, luid.c_str(), false};
        pim->ReadObjects(scratch.c_str(), OnObject, &c);
        any = any || c.any;
    }
    return any ? kOsifOk : kOsifNoneRead;
}
