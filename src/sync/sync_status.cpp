#include "sync/sync_status.h"

#include <iterator>

#include "stack/obex/obex_trace.h"

BtResult sync_TranslateError(DWORD status) {
    static constexpr BtResult kResults[] = {
        0,          0x81000173, 49,         0x81000164, 0x81000165, 0x81000166,
        0x81000167, 0x81000168, 0x81000169, 0x8100016A, 0x8100016B, 0x81000170,
        0x81000172, 0x81000171, 0x81000138, 0x8100012D,
    };
    if (status < std::size(kResults)) {
        return kResults[status];
    }
    OBEX_TRACE(1, "UNKNOWN Sync error code in sync_TranslateError: %d", static_cast<int>(status));
    return 49;
}
