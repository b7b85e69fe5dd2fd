#include "support/built_programs.h"

namespace testsupport {

const char* MorvaneProgram() {
    return MORVANE_EXE;
}

const char* HostAgentProgram() {
    return MORVANE_HOST_AGENT;
}

}  // namespace testsupport
