// Where this build put the programs the end-to-end tests start. The paths are compiled into one
// file only, not into the headers that many tests include: a fresh clone of the tree builds
// elsewhere, and every file that held a path would miss the compiler cache.
#pragma once

namespace testsupport {

const char* MorvaneProgram();
const char* HostAgentProgram();

}  // namespace testsupport
