// The suite's stand-ins that have nothing to do on this platform record that they were called:
// when MORVANE_SUITE_CALL_LOG names a file, each call appends one line "<name> <arguments>".
#pragma once

#include <string>

namespace suite {
void LogCall(const std::string& line);
}  // namespace suite
