#include "installer_fixture.h"

#include "platform/com_port_pool.h"
#include "platform/installer_client.h"

#include "config/app_cfg.h"
#include "config/service_cfg.h"

#include "suite/installer/installer_state.h"

#include "win32/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <set>
#include <thread>
#include <vector>

namespace {

using ComPortPool = InstallerTest;

// Serial ports as the installer records them, without the installer running.
void InstallPorts(std::initializer_list<int> numbers, std::initializer_list<int> reserved = {}) {
    ASSERT_TRUE(installer::Update([&](installer::State& state) {
        for (int n : numbers)
            state.ports.push_back({n, installer::PortKind::Serial,
                                   std::find(reserved.begin(), reserved.end(), n) != reserved.end()});
    }));
}

void NameInServiceRecord(DWORD port) {
    CBTSPPServiceCfg service;
    service.m_comPortNumber = port;
    ASSERT_EQ(service.Write(), 0);
}

void NameInAppRecord(DWORD port) {
    CBTSPPAppCfg app;
    app.m_comPortNumber = port;
    ASSERT_EQ(app.Write(), 0);
}

}  // namespace

TEST_F(ComPortPool, HandsOutTheLowestInstalledPortNoRecordNames) {
    MakeInstallerFolder();
    InstallPorts({3, 4, 5, 9}, {5});
    NameInServiceRecord(3);
    NameInAppRecord(4);
    ComPortTables tables = RefreshComPortTables();
    EXPECT_TRUE(tables.installed[3] && tables.installed[9] && !tables.installed[5]);
    EXPECT_TRUE(tables.used[3] && tables.used[4] && !tables.used[9]);
    EXPECT_EQ(CountFreeComPorts(), 1);
    EXPECT_EQ(AllocateComPort(0, FALSE, nullptr), 9);
    // A hint is taken as it is, installed or not, and reserves nothing.
    EXPECT_EQ(AllocateComPort(7, TRUE, nullptr), 7);
    ReleaseComPort(7, FALSE);
    ReleaseComPort(9, FALSE);
}

TEST_F(ComPortPool, WithNoFreePortAsksTheInstallerOnceForMore) {
    StartInstaller();
    BOOL asked = FALSE;
    EXPECT_EQ(AllocateComPort(0, FALSE, &asked), 3);
    EXPECT_TRUE(asked);
    EXPECT_EQ(AllocateComPort(0, FALSE, &asked), 4);
    EXPECT_FALSE(asked);
    ReleaseComPort(3, FALSE);
    ReleaseComPort(4, FALSE);
    // Without an installer nothing more comes: 0, after asking.
    ASSERT_TRUE(StopInstaller());
    NameInAppRecord(3);
    NameInAppRecord(4);
    EXPECT_EQ(AllocateComPort(0, FALSE, &asked), 0);
    EXPECT_TRUE(asked);
}

TEST_F(ComPortPool, ManyThreadsAtOnceAreNeverHandedTheSamePort) {
    MakeInstallerFolder();
    InstallPorts({3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    // Each thread takes a port, keeps it a moment, gives it back, and again: a port is never
    // out with two threads at once, and every call gets one (at most 8 of 16 are out).
    constexpr int kThreads = 8, kRounds = 25;
    std::mutex heldLock;
    std::set<int> held;
    std::atomic<int> duplicates{0}, misses{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                BYTE port = AllocateComPort(0, FALSE, nullptr);
                if (port == 0) {
                    ++misses;
                    continue;
                }
                {
                    std::lock_guard<std::mutex> hold(heldLock);
                    if (!held.insert(port).second)
                        ++duplicates;
                }
                std::this_thread::yield();
                {
                    std::lock_guard<std::mutex> hold(heldLock);
                    held.erase(port);
                }
                ReleaseComPort(port, FALSE);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(misses, 0);
    EXPECT_EQ(CountFreeComPorts(), 16);
}

TEST_F(ComPortPool, APortHandedOutIsHeldUntilReleasedOrItsTimeRunsOut) {
    win32::FakeClock clock;
    win32::SetClock(&clock);
    MakeInstallerFolder();
    InstallPorts({3, 4});
    EXPECT_EQ(AllocateComPort(0, FALSE, nullptr), 3);
    EXPECT_EQ(AllocateComPort(0, FALSE, nullptr), 4);
    EXPECT_EQ(AllocateComPort(0, FALSE, nullptr), 0);
    ReleaseComPort(4, FALSE);
    EXPECT_EQ(AllocateComPort(0, FALSE, nullptr), 4);
    // The caller of 3 wrote it into a record; the other never did, and 4 comes back in time.
    NameInAppRecord(3);
    clock.Advance(kComPortHoldMs);
    EXPECT_EQ(AllocateComPort(0, FALSE, nullptr), 4);
    ReleaseComPort(4, FALSE);
    ReleaseComPort(3, FALSE);
    win32::SetClock(nullptr);
}

TEST_F(ComPortPool, ReservedPortsStayWithTheirHolderUntilUnreserved) {
    StartInstaller();
    ASSERT_TRUE(InstallerRequest(kInstallerMorePorts, 0));
    EXPECT_EQ(AllocateComPort(0, TRUE, nullptr), 3);
    ReleaseComPort(3, FALSE);  // forgotten by the pool, still reserved with the installer
    EXPECT_EQ(AllocateComPort(0, FALSE, nullptr), 4);
    ReleaseComPort(3, TRUE);
    EXPECT_EQ(AllocateComPort(0, FALSE, nullptr), 3);
    ReleaseComPort(3, FALSE);
    ReleaseComPort(4, FALSE);
}

TEST_F(ComPortPool, SerialClientGetsAPortFromThePool) {
    CBTSPPAppCfg app;
    ASSERT_EQ(app.Write(), 0);
    StartInstaller();
    EXPECT_EQ(EnsureAppComPort(0x1101), 1);
    CBTSPPAppCfg after;
    ASSERT_EQ(after.ReadByName(nullptr), 0);
    EXPECT_EQ(after.m_comPortNumber, 3u);
    ReleaseComPort(3, FALSE);
    EXPECT_EQ(EnsureAppComPort(0x1106), 1);  // no port to make sure of
}
