// pelmont_explorer [/Install | /Uninstall]: the send-to integration of the file browser. The
// request is recorded; exit status 0 for a known request, 1 otherwise.
#include "suite/common/call_log.h"

#include <string>

int main(int argc, char** argv) {
    std::string request = argc == 2 ? argv[1] : "";
    if (request != "/Install" && request != "/Uninstall")
        return 1;
    suite::LogCall("pelmont_explorer " + request);
    return 0;
}
