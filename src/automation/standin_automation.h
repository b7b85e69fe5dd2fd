// STAND-IN for the automation classes' parts that the connection manager calls, until the real
// classes exist: a log that tests and the test agent read. Replace this file and
// standin_automation.cpp with the real classes.
#pragma once

#include "automation/lap_api.h"  // LapStateChangeCallback, which the manager hands on
#include "connmgr/requester_callbacks.h"
#include "win32/types.h"

#include <functional>
#include <string>
#include <vector>

namespace automation_standin {
std::vector<std::string> Log();
void ClearLog();
// Called with every new line, on the thread that logs it (the test agent's events).
void SetObserver(std::function<void(const std::string&)> observer);
}  // namespace automation_standin
