// Records the suite's network adapter as installed, as the device installer does (in the
// current MORVANE_HOME), for tests of the LAN access and PAN service and its callers.
#pragma once

#include "suite/installer/installer_state.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

inline void InstallNetworkAdapter() {
    ::mkdir(installer::Folder().c_str(), 0700);
    ASSERT_TRUE(installer::Update(
        [](installer::State& state) { state.drivers.push_back(installer::kNetworkAdapterId); }));
}

// Where the rights allow it, moves this process into a network namespace of its own, once, so
// that the adapters the radio makes for its hosts (named after their addresses, the same in
// every test) never meet those of a test running beside it. Called before the radio's threads
// start: a namespace is a thread's, and threads made afterwards share it.
inline void UsePrivateNetworkNamespace() {
    static const bool entered = ::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0;
    (void)entered;
}
