// The send-to integration of the mail client: the installation call is recorded.
#include "suite/common/call_log.h"

extern "C" __attribute__((visibility("default"))) void SENDTO_NOTES_Install() {
    suite::LogCall("SENDTO_NOTES_Install");
}
