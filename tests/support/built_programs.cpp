#include "support/built_programs.h"

#include "build_paths.h"

namespace testsupport {

const char* MorvaneProgram() {
    return MORVANE_EXE;
}

const char* HostAgentProgram() {
    return MORVANE_HOST_AGENT;
}

const char* RegProgram() {
    return MORVANE_REG;
}

const char* ZoriandProgram() {
    return MORVANE_ZORIAND;
}

const char* ComClientProgram() {
    return MORVANE_COM_CLIENT;
}

const char* ComSampleServerProgram() {
    return MORVANE_COM_SAMPLE_SERVER;
}

const char* SuiteFolder() {
    return MORVANE_SUITE_DIR;
}

const char* SourceFolder() {
    return MORVANE_SOURCE_DIR;
}

const char* BuildFolder() {
    return MORVANE_BUILD_DIR;
}

}  // namespace testsupport
