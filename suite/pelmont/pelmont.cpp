// The suite's send-to library. The send-to entries of a desktop are not kept by this system,
// so its calls are only recorded.
#include "suite/common/call_log.h"

#include <string>

extern "C" {

__attribute__((visibility("default"))) void BluetoothUpdateSendTo() {
    suite::LogCall("BluetoothUpdateSendTo");
}

__attribute__((visibility("default"))) int SENDTO_DeleteUselessLinks(int flags, int kind) {
    suite::LogCall("SENDTO_DeleteUselessLinks " + std::to_string(flags) + " " +
                   std::to_string(kind));
    return 0;
}

}  // extern "C"
