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
