#include "sync/sync_pim.h"

const OsifFunctions* sync_Pim() {
    return OsifLibrary();
}

int sync_PimType(DWORD store) {
    return store < kPimTypeMessages ? static_cast<int>(store) : kPimTypeMessages;
}

const char* sync_PimText(OsifStatus status) {
    const OsifFunctions* pim = sync_Pim();
    const char* text =
        pim != nullptr && pim->CodeToString != nullptr ? pim->CodeToString(status) : nullptr;
    return text != nullptr ? text : "PIM library not loaded";
}

bool sync_PimSupports(int type) {
    const OsifFunctions* pim = sync_Pim();
    WORD handle = 0;
    if (pim == nullptr || pim->Open == nullptr || pim->Open(type, &handle) != kOsifOk) {
        return false;
    }
    const bool supported = pim->IsSupported == nullptr || pim->IsSupported(handle, type) != 0;
    pim->Close(handle);
    return supported;
}
