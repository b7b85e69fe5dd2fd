// The installer client against a scripted installer in the test: the bytes of each request,
// what runs around it (the "BtDevAdded" mutex, the driver-signing switch) and its time limit.
#include "platform/drv_sign.h"
#include "platform/installer_client.h"

#include "support/temp_home.h"

#include "win32/clock.h"
#include "win32/handle.h"
#include "win32/registry.h"
#include "win32/sync.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Request = std::array<BYTE, kInstallerRequestSize>;

// Listens where the installer would and runs `onRequest` for each request it reads; replies
// with 4 zero bytes unless told to stay silent.
class ScriptedInstaller {
  public:
    explicit ScriptedInstaller(const std::string& home) {
        ::mkdir((home + "/installer").c_str(), 0700);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = InstallerSocketPath();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
    }
    ~ScriptedInstaller() {
        ::shutdown(listener_, SHUT_RDWR);
        if (server_.joinable())
            server_.join();
        ::close(listener_);
        for (int fd : silent_)
            ::close(fd);
    }
    void Serve(int requests, std::function<void(const Request&)> onRequest, bool reply = true) {
        server_ = std::thread([=, this] {
            for (int i = 0; i < requests; ++i) {
                int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0)
                    return;
                Request request{};
                size_t got = 0;
                while (got < request.size()) {
                    ssize_t n = ::read(fd, request.data() + got, request.size() - got);
                    if (n <= 0)
                        break;
                    got += static_cast<size_t>(n);
                }
                received.push_back(request);
                onRequest(request);
                if (!reply) {
                    silent_.push_back(fd);
                    continue;
                }
                const BYTE status[4] = {};
                EXPECT_EQ(::write(fd, status, sizeof status), 4);
                ::close(fd);
            }
        });
    }
    void Join() { server_.join(); }
    std::vector<Request> received;

  private:
    int listener_ = -1;
    std::thread server_;
    std::vector<int> silent_;
};

void SetPolicy(HKEY hive, BYTE policy) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(hive, kDriverSigningKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              0);
    const BYTE value[4] = {policy, 0, 0, 0};
    ASSERT_EQ(RegSetValueExA(key, "Policy", 0, REG_BINARY, value, sizeof value), 0);
    RegCloseKey(key);
}

// The saved "Option", or -1 without the backup key.
long SavedOption() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kDriverSigningBackupKey, 0, KEY_READ, &key) != 0)
        return -1;
    DWORD option = 0, size = sizeof option;
    RegQueryValueExA(key, "Option", nullptr, nullptr, reinterpret_cast<BYTE*>(&option), &size);
    RegCloseKey(key);
    return static_cast<long>(option);
}

bool DeviceAddedMutexExists() {
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "BtDevAdded");
    if (!m)
        return false;
    CloseHandle(m);
    return true;
}

}  // namespace

TEST(InstallerClient, RequestsCarryTheirCodeArgumentOrAddressAndZerosToTheEnd) {
    TempHome home;
    ScriptedInstaller installer(home.path());
    installer.Serve(3, [](const Request&) {});
    const BYTE address[6] = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6};
    EXPECT_TRUE(InstallerRequest(kInstallerReservePort, 7));
    EXPECT_TRUE(InstallerRequest(kInstallerMorePorts, 0));
    EXPECT_TRUE(InstallerRequestForDevice(kInstallerRemoveHid, address));
    // Code 150 is answered here: nothing reaches the installer.
    EXPECT_TRUE(InstallerRequest(kInstallerNoRequest, 9));
    installer.Join();

    struct Expected {
        BYTE bytes[7];
    };
    const Expected expected[] = {{{171, 7, 0, 0, 0, 0, 0}},
                                 {{159, 0, 0, 0, 0, 0, 0}},
                                 {{174, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6}}};
    ASSERT_EQ(installer.received.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const Request& r = installer.received[i];
        EXPECT_EQ(std::memcmp(r.data(), expected[i].bytes, 7), 0) << "request " << i;
        EXPECT_TRUE(std::all_of(r.begin() + 7, r.end(), [](BYTE b) { return b == 0; }))
            << "request " << i;
    }
}

TEST(InstallerClient, FailsWithoutAnInstallerAndAgainstAnotherUsersFolder) {
    TempHome home;
    EXPECT_FALSE(InstallerRequest(kInstallerMorePorts, 0));
    ScriptedInstaller installer(home.path());
    ::chmod((home.path() + "/installer").c_str(), 0755);
    EXPECT_FALSE(InstallerRequest(kInstallerMorePorts, 0));
}

TEST(InstallerClient, AHungInstallerFailsTheRequestAtItsTimeLimit) {
    TempHome home;
    win32::FakeClock clock;
    win32::SetClock(&clock);
    ScriptedInstaller installer(home.path());
    std::atomic<bool> arrived{false};
    installer.Serve(1, [&](const Request&) { arrived = true; }, /*reply=*/false);
    auto result = std::async(std::launch::async, [] {
        BYTE request[kInstallerRequestSize] = {kInstallerReservePort, 5};
        BYTE reply[kInstallerReplySize];
        return InstallerPipeCall(request, reply, sizeof reply);
    });
    while (!arrived)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    clock.Advance(kInstallerRequestTimeoutMs - 1000);
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    clock.Advance(1000);
    EXPECT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    installer.Join();
    win32::SetClock(nullptr);
}

TEST(InstallerClient, DeviceAddedMutexAndSigningSwitchLastForTheRequestsThatNeedThem) {
    TempHome home;
    SetPolicy(HKEY_LOCAL_MACHINE, 2);  // block, and no user value
    ScriptedInstaller installer(home.path());
    std::vector<long> optionDuring;
    std::vector<bool> mutexDuring;
    installer.Serve(4, [&](const Request&) {
        optionDuring.push_back(SavedOption());
        mutexDuring.push_back(DeviceAddedMutexExists());
    });
    const BYTE address[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(InstallerRequest(kInstallerMorePorts, 0));
    EXPECT_TRUE(InstallerRequest(kInstallerReservePort, 3));
    EXPECT_TRUE(InstallerRequest(kInstallerReleasePort, 3));
    EXPECT_TRUE(InstallerRequestForDevice(kInstallerRemoveHid, address));
    installer.Join();
    EXPECT_EQ(optionDuring, (std::vector<long>{0x0202, -1, -1, -1}));
    EXPECT_EQ(mutexDuring, (std::vector<bool>{true, true, true, true}));
    EXPECT_FALSE(DeviceAddedMutexExists());
    EXPECT_EQ(SavedOption(), -1);
    EXPECT_EQ(ReadDriverSigningPolicies(), 0x0202);
}

TEST(InstallerClient, PolicyComesBackAfterItsTimeLimitWhileTheRequestStillRuns) {
    TempHome home;
    win32::FakeClock clock;
    win32::SetClock(&clock);
    SetPolicy(HKEY_LOCAL_MACHINE, 1);
    SetPolicy(HKEY_CURRENT_USER, 2);
    ScriptedInstaller installer(home.path());
    std::atomic<bool> arrived{false};
    installer.Serve(1, [&](const Request&) { arrived = true; }, /*reply=*/false);
    auto result = std::async(std::launch::async, [] {
        BYTE request[kInstallerRequestSize] = {kInstallerMorePorts};
        BYTE reply[kInstallerReplySize];
        return InstallerPipeCall(request, reply, sizeof reply);
    });
    while (!arrived)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(SavedOption(), 0x0201);
    ASSERT_TRUE(clock.AwaitTimedWaiters(1));  // the restore thread
    clock.Advance(kDriverSigningRestoreMs);
    for (int i = 0; i < 500 && SavedOption() != -1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(SavedOption(), -1);
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    clock.Advance(kInstallerRequestTimeoutMs);
    EXPECT_FALSE(result.get());
    EXPECT_EQ(ReadDriverSigningPolicies(), 0x0201);
    installer.Join();
    win32::SetClock(nullptr);
}

TEST(DriverSigning, WithoutAPolicyTheSwitchSaysSoAndChangesNothing) {
    TempHome home;
    EXPECT_EQ(DrvSignSuspendPolicy(), DriverSigningSuspend::kNoPolicy);
    EXPECT_EQ(SavedOption(), -1);
    SetPolicy(HKEY_LOCAL_MACHINE, 0);
    EXPECT_EQ(DrvSignSuspendPolicy(), DriverSigningSuspend::kAlreadyIgnore);
    EXPECT_EQ(SavedOption(), -1);
}

TEST(DriverSigning, PoliciesOfBothHivesReadAndWrittenAsOneValue) {
    TempHome home;
    EXPECT_EQ(ReadDriverSigningPolicies(), -1);
    SetPolicy(HKEY_LOCAL_MACHINE, 2);
    EXPECT_EQ(ReadDriverSigningPolicies(), 0x0202);  // no user value: the machine's twice
    SetPolicy(HKEY_CURRENT_USER, 1);
    EXPECT_EQ(ReadDriverSigningPolicies(), 0x0102);
    EXPECT_TRUE(WriteDriverSigningPolicies(0x0001));
    EXPECT_EQ(AccessDriverSigningPolicy(HKEY_LOCAL_MACHINE, -1), 1);
    EXPECT_EQ(AccessDriverSigningPolicy(HKEY_CURRENT_USER, -1), 0);
}
