#include "installer_fixture.h"

#include "platform/com_port_pool.h"
#include "platform/installer_client.h"
#include "platform/installer_library.h"

#include "config/app_cfg.h"

#include "suite/installer/installer_state.h"

#include "win32/library.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Installer = InstallerTest;

std::vector<int> InstalledPorts() {
    int table[kComPortTableSize] = {};
    EXPECT_TRUE(InstallerListInstalledPorts(table));
    std::vector<int> ports;
    for (int n = 0; n < kComPortTableSize; ++n)
        if (table[n])
            ports.push_back(n);
    return ports;
}

std::vector<std::array<BYTE, 6>> InstalledHid() {
    std::vector<std::array<BYTE, 6>> found;
    DWORD result = 99;
    auto collect = [](const BYTE* address, void* context) {
        auto* list = static_cast<std::vector<std::array<BYTE, 6>>*>(context);
        list->push_back({});
        std::memcpy(list->back().data(), address, 6);
        return 1;
    };
    EXPECT_TRUE(InstallerEnumInstalledHid(collect, &found, &result));
    EXPECT_EQ(result, 0u);
    return found;
}

// Reads what arrives on fd within a second, up to `size` bytes.
std::string ReadSome(int fd, size_t size) {
    std::string got;
    while (got.size() < size) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            break;
        char buffer[256];
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, size - got.size()));
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace

TEST_F(Installer, MorePortsAreTerminalsLinkedUnderDevAndListedAsInstalled) {
    StartInstaller();
    EXPECT_TRUE(InstalledPorts().empty());
    ASSERT_TRUE(InstallerRequest(kInstallerMorePorts, 0));
    EXPECT_EQ(InstalledPorts(), (std::vector<int>{3, 4}));
    for (int port : {3, 4}) {
        fs::path link = home_.path() + "/dev/COM" + std::to_string(port);
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link).string().rfind("/dev/pts/", 0), 0u);
    }
    ASSERT_TRUE(InstallerRequest(kInstallerMorePorts, 0));
    EXPECT_EQ(InstalledPorts(), (std::vector<int>{3, 4, 5, 6}));

    // A reserved port is not offered to the pool until it is released; an unknown one fails.
    ASSERT_TRUE(InstallerRequest(kInstallerReservePort, 4));
    EXPECT_EQ(InstalledPorts(), (std::vector<int>{3, 5, 6}));
    ASSERT_TRUE(InstallerRequest(kInstallerReleasePort, 4));
    EXPECT_EQ(InstalledPorts(), (std::vector<int>{3, 4, 5, 6}));

    // A restart makes the terminals again from the state; a clean end removes the links.
    ASSERT_TRUE(StopInstaller());
    EXPECT_FALSE(fs::exists(fs::symlink_status(home_.path() + "/dev/COM3")));
    StartInstaller();
    EXPECT_TRUE(fs::is_symlink(home_.path() + "/dev/COM6"));
    EXPECT_EQ(InstalledPorts(), (std::vector<int>{3, 4, 5, 6}));
}

TEST_F(Installer, APortCarriesBytesBothWaysBetweenATerminalProgramAndTheBluetoothSide) {
    StartInstaller();
    BYTE port = AllocateComPort(0, FALSE, nullptr);
    ASSERT_EQ(port, 3);
    int master = OpenVirtualComPortMaster(port);
    ASSERT_GE(master, 0);
    EXPECT_LT(OpenVirtualComPortMaster(9), 0);  // no such port

    // What a terminal program does: open the device by its COM name and set its modes.
    std::string device = home_.path() + "/dev/COM3";
    int terminal = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0) << std::strerror(errno);
    termios modes{};
    ASSERT_EQ(::tcgetattr(terminal, &modes), 0);
    ::cfmakeraw(&modes);
    ::cfsetspeed(&modes, B115200);
    ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &modes), 0);

    const char raw[] = "AT\r\n\0\x7f\xff binary";
    const std::string out(raw, sizeof raw - 1);
    ASSERT_EQ(::write(terminal, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    EXPECT_EQ(ReadSome(master, out.size()), out);
    const std::string in = "OK\r\nCONNECT 115200\r\n";
    ASSERT_EQ(::write(master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    EXPECT_EQ(ReadSome(terminal, in.size()), in);
    ::close(terminal);
    ::close(master);
    ReleaseComPort(port, FALSE);
}

TEST_F(Installer, ModemRequestsWriteTheirPortIntoTheClientRecord) {
    CBTDUNAppCfg dialup;
    ASSERT_EQ(dialup.Write(), 0);
    CBTFAXAppCfg fax;
    ASSERT_EQ(fax.Write(), 0);
    StartInstaller();
    EXPECT_EQ(EnsureAppComPort(0x1103), 1);
    EXPECT_EQ(EnsureAppComPort(0x1111), 1);
    CBTDUNAppCfg dialupAfter;
    ASSERT_EQ(dialupAfter.Read(), 0);
    CBTFAXAppCfg faxAfter;
    ASSERT_EQ(faxAfter.Read(), 0);
    EXPECT_EQ(dialupAfter.m_comPortNumber, 3u);
    EXPECT_EQ(faxAfter.m_comPortNumber, 4u);
    // Modem ports are not virtual COM ports of the pool, and a second install reuses the port.
    EXPECT_TRUE(InstalledPorts().empty());
    ASSERT_TRUE(InstallerRequest(kInstallerDialupModem, 0));
    EXPECT_EQ(installer::Load().ports.size(), 2u);

    // The device library lists both modems by name.
    HMODULE sorrin = LoadLibraryA("sorrin.dll");
    ASSERT_NE(sorrin, nullptr);
    auto getModems = reinterpret_cast<uint32_t (*)(unsigned char*, uint32_t*)>(
        GetProcAddress(sorrin, "SORRIN_GetModems"));
    ASSERT_NE(getModems, nullptr);
    std::vector<unsigned char> entries(16 * 524);
    uint32_t count = 16;
    ASSERT_EQ(getModems(entries.data(), &count), 0u);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(reinterpret_cast<char*>(entries.data()), "Bluetooth Modem (COM3)");
    uint32_t number;
    std::memcpy(&number, entries.data() + 524 + 520, 4);
    EXPECT_EQ(number, 4u);
    FreeLibrary(sorrin);
}

TEST_F(Installer, DriversAndHidDevicesAreRecordedAndRemoved) {
    StartInstaller();
    EXPECT_FALSE(InstallerIsDeviceInstalled(kNetworkAdapterHardwareId));
    ASSERT_TRUE(InstallerRequest(kInstallerNetworkAdapter, 0));
    EXPECT_TRUE(InstallerIsDeviceInstalled(kNetworkAdapterHardwareId));
    // Once installed, the request is answered without the installer.
    ASSERT_TRUE(StopInstaller());
    EXPECT_TRUE(InstallerRequest(kInstallerNetworkAdapter, 0));
    EXPECT_FALSE(InstallerRequest(kInstallerAudio, 0));
    StartInstaller();

    const BYTE keyboard[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const BYTE mouse[6] = {0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb};
    ASSERT_TRUE(InstallerRequestForDevice(kInstallerHidKeyboard, keyboard));
    ASSERT_TRUE(InstallerRequestForDevice(kInstallerHidMouse, mouse));
    auto hid = InstalledHid();
    ASSERT_EQ(hid.size(), 2u);
    EXPECT_EQ(std::memcmp(hid[0].data(), keyboard, 6), 0);

    // A walk that stops at the mouse reports that it was stopped.
    DWORD result = 0;
    auto stopAtMouse = [](const BYTE* address, void* context) {
        return std::memcmp(address, context, 6) == 0 ? 0 : 1;
    };
    ASSERT_TRUE(InstallerEnumInstalledHid(stopAtMouse, const_cast<BYTE*>(mouse), &result));
    EXPECT_EQ(result, 1223u);

    ASSERT_TRUE(InstallerRequestForDevice(kInstallerRemoveHid, keyboard));
    hid = InstalledHid();
    ASSERT_EQ(hid.size(), 1u);
    EXPECT_EQ(std::memcmp(hid[0].data(), mouse, 6), 0);
}

TEST_F(Installer, NoRequestGoesToAnInstallerWhoseFolderIsOpenToOthers) {
    StartInstaller();
    fs::permissions(home_.path() + "/installer", fs::perms::owner_all | fs::perms::group_exec |
                                                     fs::perms::others_exec);
    EXPECT_FALSE(InstallerRequest(kInstallerMorePorts, 0));
    EXPECT_TRUE(installer::Load().ports.empty());
    fs::permissions(home_.path() + "/installer", fs::perms::owner_all);
    EXPECT_TRUE(InstallerRequest(kInstallerMorePorts, 0));
}

// A HID request without an address installs the device the host's HID description names: the
// device is recorded and its description copied to its hardware key, which removal deletes.
TEST_F(Installer, HidRequestWithoutAddressInstallsTheDescribedDevice) {
    StartInstaller();
    const BYTE keyboard[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const DWORD usage = 0x40;
    HKEY description;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, installer::kHidDescriptionKey, 0, nullptr, 0,
                              KEY_WRITE, nullptr, &description, nullptr),
              0);
    RegSetValueExA(description, "BDAddr", 0, REG_BINARY, keyboard, 6);
    RegSetValueExA(description, "Usage", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&usage),
                   sizeof usage);
    RegCloseKey(description);

    ASSERT_TRUE(InstallerRequest(kInstallerHidKeyboard, 0));
    auto hid = InstalledHid();
    ASSERT_EQ(hid.size(), 1u);
    EXPECT_EQ(std::memcmp(hid[0].data(), keyboard, 6), 0);
    const std::string hardwareKey = std::string(installer::kHidDeviceKeysRoot) + "\\001122334455";
    HKEY device;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, hardwareKey.c_str(), 0, KEY_READ, &device), 0);
    DWORD copied = 0, size = sizeof copied;
    EXPECT_EQ(RegQueryValueExA(device, "Usage", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(&copied), &size),
              0);
    EXPECT_EQ(copied, usage);
    RegCloseKey(device);

    ASSERT_TRUE(InstallerRequestForDevice(kInstallerRemoveHid, keyboard));
    EXPECT_TRUE(InstalledHid().empty());
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, hardwareKey.c_str(), 0, KEY_READ, &device), 0);
}

// The home goes while the installer serves it, as a test's temporary home does: the installer
// ends cleanly without making the home (or its folders) again.
TEST_F(Installer, AnEndAfterTheHomeWasRemovedLeavesNoHomeBehind) {
    StartInstaller();
    ASSERT_TRUE(InstallerRequest(kInstallerMorePorts, 0));  // terminals whose links go at the end
    fs::remove_all(home_.path());
    EXPECT_TRUE(StopInstaller());
    EXPECT_FALSE(fs::exists(home_.path())) << "the installer made its home again";
}
