// Where this build put the programs and files the tests use, and where the source tree is. The
// paths are compiled into one file only, not into the tests: a fresh clone of the tree builds
// elsewhere, and every file that held a path would miss the compiler cache.
#pragma once

namespace testsupport {

const char* MorvaneProgram();
const char* HostAgentProgram();
const char* RegProgram();  // morvane-reg
const char* ZoriandProgram();
const char* ComClientProgram();        // the COM tests' client
const char* ComSampleServerProgram();  // the COM tests' sample server
const char* SuiteFolder();             // the suite's built libraries and programs
const char* SourceFolder();            // the source tree
const char* BuildFolder();             // this build tree

}  // namespace testsupport
