// Records the suite's network adapter as installed, as the device installer does (in the
// current MORVANE_HOME), for tests of the LAN access and PAN service and its callers.
#pragma once

#include "suite/installer/installer_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

inline void InstallNetworkAdapter() {
    ::mkdir(installer::Folder().c_str(), 0700);
    ASSERT_TRUE(installer::Update(
        [](installer::State& state) { state.drivers.push_back(installer::kNetworkAdapterId); }));
}
