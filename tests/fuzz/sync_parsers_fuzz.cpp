// The synchronisation engine's readers of what a peer sends: change logs and info.log files
// (property lines, plain lines, change-log entries) and requested object names. Whatever the
// bytes, every read stays inside its buffer and every LUID that comes out is one the sync
// table can hold.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sync/sync_change_log.h"
#include "sync/sync_names.h"
#include "sync/sync_store.h"

namespace {

const std::u16string& FilePath() {
    static const std::u16string path = [] {
        char folder[] = "/tmp/sync-fuzz-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            abort();
        }
        return sync_Widen((std::string(folder) + "/input.log").c_str());
    }();
    return path;
}

void Check(bool condition) {
    if (!condition) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sync_ClearStores();
    const SyncStoreHandle h = sync_OpenStore(FilePath().c_str(), true, sync_InitStdioStore);
    Check(h != 0);
    if (size > 0) {
        sync_WriteStore(h, data, static_cast<WORD>(size > 0xFFFF ? 0xFFFF : size));
    }

    sync_SeekStore(h, 0, 0);
    static char line[kSyncLineSize];
    while (sync_ReadLine(h, line, sizeof line) != 0) {
        Check(strlen(line) < sizeof line);
        SyncChangeEntry entry;
        sync_ParseChangeLogEntry(line, &entry);
        if (entry.kind != 0) {
            Check(sync_IsValidLuid(entry.luid));
            Check(strlen(entry.timeStamp) < sizeof entry.timeStamp);
        }
    }

    sync_SeekStore(h, 0, 0);
    static char key[kSyncKeySize];
    static char value[kSyncValueSize];
    while (sync_GetProp(h, key, sizeof key, value, sizeof value) != 0) {
        Check(strlen(key) < sizeof key && strlen(value) < sizeof value);
    }
    char small[27] = {};  // left as it is when the property is missing
    const WORD found = sync_FindProp(h, "DID", small, sizeof small);
    Check(found <= sizeof small && strlen(small) < sizeof small);
    sync_CloseStore(h);

    std::u16string name(size / 2, u'\0');
    memcpy(name.data(), data, name.size() * 2);
    SyncParsedName parsed;
    if (sync_ParseName(name.c_str(), &parsed)) {
        Check(sync_IsValidLuid(parsed.luid));
    }
    return 0;
}
