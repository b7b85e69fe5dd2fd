// File transfer between two morvane hosts on one zoriand, driven through D-Bus only: A's client
// browses the folder B's file transfer service (started by B from its configuration record)
// shares: lists it, gets a file, creates a folder, puts a file into it, goes back up and deletes
// what it made; every file byte for byte.
#include "e2e/ftp_app_records.h"
#include "e2e/morvane_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zorian::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string Pattern(size_t size, int seed) {
    std::string data;
    for (size_t i = 0; i < size; ++i) {
        data.push_back(static_cast<char>((i * seed) ^ (i >> 9)));
    }
    return data;
}

// B's file transfer service starts with the radio and shares `share`, without asking its user.
void ConfigureB(const std::string& home, const std::string& share) {
    WriteNoSetupWizard(home);
    HomeInUse inUse(home);
    const std::string key = "Software\\Kelvorn\\BTConfig\\Services\\0002";
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              0);
    const auto dword = [&](const char* name, DWORD v) {
        RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    };
    const auto text = [&](const char* name, const std::string& t) {
        RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(t.c_str()),
                       static_cast<DWORD>(t.size() + 1));
    };
    dword("UUID", 0x1106);
    text("GUID", "{00001106-0000-1000-8000-00805F9B34FB}");
    text("Name", "File Transfer");
    dword("Auto", 1);
    dword("Authorization", 0);
    dword("Authentication", 0);
    dword("Encryption", 0);
    dword("SecurityId", 0);
    text("Root", share);
    RegCloseKey(k);
}

class FtpAppE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok()) << bus.error();
        CreateHostsAB(daemon);
        a = std::make_unique<MorvaneHost>(daemon, bus, "ftp-a", kAddrA);
        b = std::make_unique<MorvaneHost>(daemon, bus, "ftp-b", kAddrB, [](const std::string& home) {
            fs::create_directories(fs::path(home) / "share");
            ConfigureB(home, (fs::path(home) / "share").string());
        });
        ASSERT_TRUE(a->IsUp());
        ASSERT_TRUE(b->IsUp());
        share = fs::path(b->home.path()) / "share";
        local = fs::path(a->home.path()) / "local";
        fs::create_directories(local);
        WriteClientRecord(a->home.path(), "0002", 0x1106, "File Transfer");
        ftp = a->Make("BTFTPApi");
        ASSERT_TRUE(b->LocalServiceStarted(0x1106)) << "B's configured file transfer service";
    }
    void TearDown() override {
        a.reset();
        b.reset();
    }
    // Calls a request of A's client with the session's handle first.
    void Request(const std::string& method, std::vector<dbus::WireValue> args = {}) {
        args.insert(args.begin(), dbus::WireValue(handle));
        dbus::CallReply r = a->client->Call(ftp, "IBTFTPApi", method, args);
        EXPECT_EQ(r.hr, S_OK) << method << ": " << r.failureText;
    }
    // The error of the next `event` of A's client (its last argument).
    int32_t Outcome(const std::string& event) { return a->AwaitOutcome(event, handle, &last); }

    testsupport::PrivateBus bus;
    Daemon daemon{{"--acl-idle-ms", "600000"}};
    std::unique_ptr<MorvaneHost> a, b;
    std::string ftp;
    int32_t handle = 0;
    fs::path share, local;
    dbus::Signal last;
};

TEST_F(FtpAppE2e, BrowsesGetsPutsCreatesAndDeletesOnThePeer) {
    const std::string remote = Pattern(200000, 37);
    const std::string mine = Pattern(150000, 91);
    Write(share / "remote.bin", remote);
    Write(local / "mine.bin", mine);

    dbus::CallReply opened = a->client->Call(
        ftp, "IBTFTPApi", "FTP_ClientOpen", {kB, ServiceGuid(0x1106), std::string("File Transfer")});
    ASSERT_EQ(opened.hr, S_OK) << opened.failureText;
    handle = std::get<int32_t>(opened.outs.at(0));
    ASSERT_EQ(Outcome("OnOpen"), 0);

    Request("FTP_FolderListing");
    ASSERT_EQ(Outcome("OnFolderListing"), 0);
    const auto& bytes = std::get<dbus::Bytes>(last.args[1]);
    // The listing travels as wide text: its ASCII part without the zero bytes.
    std::string listing(bytes.begin(), bytes.end());
    listing.erase(std::remove(listing.begin(), listing.end(), '\0'), listing.end());
    EXPECT_NE(listing.find("remote.bin"), std::string::npos) << listing;

    Request("FTP_GetFile", {std::string("remote.bin"), local.string()});
    EXPECT_EQ(Outcome("OnGet"), 0);
    EXPECT_TRUE(Read(local / "remote.bin") == remote) << "the file got, byte for byte";

    Request("FTP_CreateFolder", {std::string("new")});
    EXPECT_EQ(Outcome("OnCreate"), 0);
    Request("FTP_PutFile", {(local / "mine.bin").string()});
    EXPECT_EQ(Outcome("OnPut"), 0);
    EXPECT_TRUE(Read(share / "new" / "mine.bin") == mine) << "the file put, byte for byte";

    Request("FTP_DeleteFile", {std::string("mine.bin")});
    EXPECT_EQ(Outcome("OnDelete"), 0);
    Request("FTP_ChangeFolder", {std::string("..")});
    EXPECT_EQ(Outcome("OnChangeFolder"), 0);
    Request("FTP_DeleteFile", {std::string("new")});
    EXPECT_EQ(Outcome("OnDelete"), 0);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(share)) {
        left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"remote.bin"});

    // A folder that is not there.
    Request("FTP_ChangeFolder", {std::string("nowhere")});
    EXPECT_NE(Outcome("OnChangeFolder"), 0);

    Request("FTP_ClientClose");
    EXPECT_EQ(Outcome("OnClose"), 0);
}

}  // namespace
}  // namespace zorian::testing
