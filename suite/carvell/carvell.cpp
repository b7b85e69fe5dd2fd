// The suite's service configuration library. The services it would set up on the desktop are
// configured by the host from its own records here, so the calls are only recorded.
#include "suite/common/call_log.h"

#include <string>

extern "C" {

__attribute__((visibility("default"))) int CARVELL_ConfigureServices(int flags) {
    suite::LogCall("CARVELL_ConfigureServices " + std::to_string(flags));
    return 0;
}

__attribute__((visibility("default"))) int CARVELL_DisableOutlookPreFirstRunMessage() {
    suite::LogCall("CARVELL_DisableOutlookPreFirstRunMessage");
    return 0;
}

}  // extern "C"
