// IrMC synchronisation between two morvane hosts on one zoriand, driven through D-Bus only: A's
// client asks A to synchronise with B's sync service, which serves A once B's client trusts A
// for it; both hosts' vdir stores end with the union of their cards and notes, and a later run
// carries edits made by other programs in the store folders.
#include "e2e/morvane_host.h"
#include "support/temp_home.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <set>
#include <string>
#include <thread>

namespace zorian::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const dbus::Bytes kA = {0x00, 0x00, 0x00, 0x0a, 0x0a, 0x0a};
const dbus::Bytes kCAddr = {0x00, 0x00, 0x00, 0x0c, 0x0c, 0x0c};

void SetValue(HKEY root, const std::string& key, const char* name, DWORD value) {
    HKEY k = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(k);
}

void SetText(HKEY root, const std::string& key, const char* name, const std::string& text) {
    HKEY k = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(k);
}

// The sync service (security id 7, no link authorization, started by the host from its record)
// and the sync client, both with phonebook and notes, on a store folder in the home. The
// machine's settings are those of an installation that runs no setup wizard, so that the host's
// first start keeps the records' automatic start.
void ConfigureSync(const std::string& home) {
    HomeInUse inUse(home);
    SetValue(HKEY_LOCAL_MACHINE, "Software\\Kelvorn\\BTConfig\\General", "ShowSvcWizardOnStartup", 0);
    const std::string service = "Software\\Kelvorn\\BTConfig\\Services\\0001";
    const std::string app = "Software\\Kelvorn\\BTConfig\\Applications\\0001";
    for (const std::string& key : {service, app}) {
        SetValue(HKEY_CURRENT_USER, key, "UUID", 0x1104);
        SetValue(HKEY_CURRENT_USER, key, "Authentication", 0);
        SetValue(HKEY_CURRENT_USER, key, "Encryption", 0);
        SetValue(HKEY_CURRENT_USER, key, "SyncBusinessCards", 1);
        SetValue(HKEY_CURRENT_USER, key, "SyncNotes", 1);
        SetText(HKEY_CURRENT_USER, key, "Name", "PIM Synchronization");
        SetText(HKEY_CURRENT_USER, key, "GUID", "{00001104-0000-1000-8000-00805F9B34FB}");
    }
    SetValue(HKEY_CURRENT_USER, service, "Authorization", 0);
    SetValue(HKEY_CURRENT_USER, service, "SecurityId", 7);
    SetValue(HKEY_CURRENT_USER, service, "Auto", 1);
    SetText(HKEY_CURRENT_USER, service, "LocalStoreDirectory", home + "/sync");
    SetValue(HKEY_CURRENT_USER, app, "Authorization", 0);
    SetValue(HKEY_CURRENT_USER, app, "SecurityId", 0);
}

std::string Card(const std::string& name) {
    return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nFN:" + name + "\r\nUID:uid-" + name +
           "\r\nEND:VCARD\r\n";
}
std::string Note(const std::string& text) {
    return "BEGIN:VNOTE\r\nVERSION:1.1\r\nBODY:" + text + "\r\nEND:VNOTE\r\n";
}

void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The values of one property of every item of a store folder.
std::set<std::string> Values(const std::string& folder, const std::string& property) {
    std::set<std::string> found;
    if (!fs::exists(folder)) {
        return found;
    }
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string text = Read(e.path());
        const size_t at = text.find("\n" + property + ":");
        if (e.path().filename().string()[0] == '.' || at == std::string::npos) {
            continue;
        }
        const size_t start = at + property.size() + 2;
        found.insert(text.substr(start, text.find('\r', start) - start));
    }
    return found;
}

class SyncE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok()) << bus.error();
        CreateHostsAB(daemon);
        a = std::make_unique<MorvaneHost>(daemon, bus, "sync-a", kAddrA, ConfigureSync);
        b = std::make_unique<MorvaneHost>(daemon, bus, "sync-b", kAddrB, ConfigureSync);
        ASSERT_TRUE(a->IsUp());
        ASSERT_TRUE(b->IsUp());
        sync = a->Make("BTSYNCApi");
        // Each host starts its sync service from the service record once its connection
        // manager is up, two stack ticks after the radio; no client starts it. The test waits
        // for both, so that no synchronisation runs while a manager is still coming up.
        ASSERT_TRUE(ServiceStarted(*b)) << "B's configured sync service did not start";
        ASSERT_TRUE(ServiceStarted(*a)) << "A's configured sync service did not start";
    }
    // Whether the host lists its sync service as started among its local services, within 30
    // seconds (each record: its service class at 105, its state at 2122, 2435 bytes in all).
    static bool ServiceStarted(MorvaneHost& h) {
        constexpr size_t kRecord = 2435, kClass = 105, kState = 2122;
        const dbus::Bytes sync = ServiceGuid(0x1104);
        const std::string gap = h.Make("BTGAPApi");
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        do {
            dbus::CallReply listed =
                h.client->Call(gap, "IBTGAPApi", "GAPGetLocalServices", {int32_t{16}});
            const dbus::Bytes* records =
                listed.outs.size() == 2 ? std::get_if<dbus::Bytes>(&listed.outs[1]) : nullptr;
            for (size_t at = 0; records && at + kRecord <= records->size(); at += kRecord) {
                if (std::equal(sync.begin(), sync.end(), records->begin() + at + kClass) &&
                    (*records)[at + kState] != 0) {
                    return true;
                }
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    void TearDown() override {
        a.reset();
        b.reset();
    }
    std::string Contacts(const MorvaneHost& h) const { return h.home.path() + "/pim/contacts"; }
    std::string Notes(const MorvaneHost& h) const { return h.home.path() + "/pim/notes"; }

    // One synchronisation of A with B; its outcome.
    int32_t Synchronise() {
        dbus::CallReply started =
            a->client->Call(sync, "IBTSYNCApi", "SYNC_Synchronize",
                            {kB, ServiceGuid(0x1104), std::string("PIM Synchronization")});
        EXPECT_EQ(started.hr, S_OK) << started.failureText;
        auto outcome = a->Await("OnSynchronize", 600s);
        if (!outcome) {
            ADD_FAILURE() << "no outcome";
            return -1;
        }
        EXPECT_EQ(outcome->args[0], dbus::WireValue(kB));
        return std::get<int32_t>(outcome->args[1]);
    }
    // B's user trusts a peer for the sync service (security id 7).
    void Trust(const dbus::Bytes& peer) {
        const std::string gap = b->Make("BTGAPApi");
        EXPECT_EQ(b->client
                      ->Call(gap, "IBTGAPApi", "GAPBond",
                             {peer, int32_t{0}, dbus::Bytes{}, int32_t{1 << 7}, int32_t{0}})
                      .hr,
                  S_OK);
    }
    void TrustA() { Trust(kA); }

    Daemon daemon{{"--acl-idle-ms", "600000"}};
    testsupport::PrivateBus bus;
    std::unique_ptr<MorvaneHost> a, b;
    std::string sync;
};

TEST_F(SyncE2e, TwoHostsSynchroniseCardsAndNotesBothWays) {
    Write(Contacts(*b) + "/ann.vcf", Card("Ann"));
    Write(Contacts(*b) + "/bob.vcf", Card("Bob"));
    Write(Notes(*b) + "/n1.vnt", Note("milk"));
    Write(Contacts(*a) + "/cy.vcf", Card("Cy"));

    // B serves only peers its user trusts for the service (B asks no question: its service
    // needs no authorization of the link).
    EXPECT_EQ(Synchronise(), static_cast<int32_t>(0x8100016B));
    EXPECT_EQ(Values(Contacts(*a), "FN"), std::set<std::string>{"Cy"});
    TrustA();
    ASSERT_EQ(Synchronise(), 0);
    const std::set<std::string> all = {"Ann", "Bob", "Cy"};
    EXPECT_EQ(Values(Contacts(*a), "FN"), all);
    EXPECT_EQ(Values(Contacts(*b), "FN"), all);
    EXPECT_EQ(Values(Notes(*a), "BODY"), std::set<std::string>{"milk"});

    // Edits by other programs in both store folders; then a fast run.
    const std::string bob = Contacts(*b) + "/bob.vcf";
    std::string text = Read(bob);
    Write(bob, text.replace(text.find("FN:Bob"), 6, "FN:Robert"));
    Write(Contacts(*a) + "/dee.vcf", Card("Dee"));
    fs::remove(Contacts(*b) + "/ann.vcf");
    ASSERT_EQ(Synchronise(), 0);
    const std::set<std::string> after = {"Robert", "Cy", "Dee"};
    EXPECT_EQ(Values(Contacts(*a), "FN"), after);
    EXPECT_EQ(Values(Contacts(*b), "FN"), after);
    // The first run was slow (the whole store), the second fast: B's work files show both.
    EXPECT_TRUE(fs::exists(a->home.path() + "/sync/server/0000000B0B0B/pb_sync.tbl"));
}

// A card changed on both hosts since the last run: A's user is asked through A's security
// object and answers through A's sync object; the answer decides which version both keep.
TEST_F(SyncE2e, AConflictIsPutToTheUserAndDecidedThroughTheAutomationInterface) {
    Write(Contacts(*b) + "/ann.vcf", Card("Ann"));
    TrustA();
    ASSERT_EQ(Synchronise(), 0);
    const std::string security = a->Make("BTSecurityCallback");
    ASSERT_EQ(a->client->Call(security, "IBTSecurityCallback", "RegisterSecurity", {int32_t{5}}).hr,
              S_OK);

    const std::string onB = Contacts(*b) + "/ann.vcf";
    std::string text = Read(onB);
    Write(onB, text.replace(text.find("FN:Ann"), 6, "FN:Ann on B"));
    for (const auto& e : fs::directory_iterator(Contacts(*a))) {
        std::string mine = Read(e.path());
        if (mine.find("FN:Ann\r") != std::string::npos) {
            Write(e.path(), mine.replace(mine.find("FN:Ann"), 6, "FN:Ann on A"));
        }
    }
    dbus::CallReply started =
        a->client->Call(sync, "IBTSYNCApi", "SYNC_Synchronize",
                        {kB, ServiceGuid(0x1104), std::string("PIM Synchronization")});
    ASSERT_EQ(started.hr, S_OK) << started.failureText;
    auto conflict = a->Await("BTSyncConflictEventCallback", 60s);
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->args[0], dbus::WireValue(kB));
    EXPECT_EQ(conflict->args[3], dbus::WireValue(int32_t{0}));               // the phonebook
    EXPECT_EQ(conflict->args[4], dbus::WireValue(std::string("Ann on A")));  // this host's card
    EXPECT_EQ(conflict->args[5], dbus::WireValue(int32_t{1}));               // changed on both
    EXPECT_EQ(
        a->client
            ->Call(sync, "IBTSYNCApi", "SYNC_ResolveConflict", {int32_t{0}, uint8_t{3}, int32_t{0}})
            .hr,
        S_OK);
    auto outcome = a->Await("OnSynchronize", 60s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->args[1], dbus::WireValue(int32_t{0}));
    EXPECT_EQ(Values(Contacts(*a), "FN"), std::set<std::string>{"Ann on B"});
    EXPECT_EQ(Values(Contacts(*b), "FN"), std::set<std::string>{"Ann on B"});
}

// Many cards: the first synchronisation (the whole store read from B and every card added to
// A's PIM) beside a plain OBEX GET of the same store by a third device; both times are printed
// for the record. MORVANE_SYNC_CARDS sets the count (5000 for the full measurement; the default
// stays small for CI, each card the store writes being flushed to the disk).
TEST_F(SyncE2e, ManyCardsSynchroniseBesideAPlainGetOfTheSameBytes) {
    const char* cards = getenv("MORVANE_SYNC_CARDS");
    const int kCards = cards != nullptr ? atoi(cards) : 300;
    for (int i = 0; i < kCards; ++i) {
        Write(Contacts(*b) + "/c" + std::to_string(i) + ".vcf",
              Card("Person " + std::to_string(i)));
    }
    ASSERT_EQ(daemon.Ctl({"create", kAddrC, "Host C", "000104"}), 0);
    HostAgent c(daemon, kAddrC);
    c.Do("start");
    Trust(kCAddr);
    c.Do("goep-find " + std::string(kAddrB) + " 1104");
    const std::string found = c.Await("goep-found", 60s).value_or("");
    ASSERT_EQ(found.rfind("goep-found 0 ", 0), 0u) << found;
    const int scn = std::stoi(found.substr(13));
    c.Do("goep-connect " + std::string(kAddrB) + " " + std::to_string(scn) +
         " 49524d432d53594e43");  // "IRMC-SYNC"
    ASSERT_TRUE(c.Await("obex-open", 60s));
    const auto getStart = std::chrono::steady_clock::now();
    c.Do("goep-get telecom/pb.vcf");
    const std::string got = c.Await("obex-get", 300s).value_or("");
    const double getSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - getStart).count();
    ASSERT_EQ(got.rfind("obex-get 0 32 ", 0), 0u) << got;
    std::printf("plain OBEX GET of %d cards: %.2f s\n", kCards, getSeconds);
    c.Do("goep-disconnect");
    c.Await("obex-close", 60s);

    TrustA();
    const auto syncStart = std::chrono::steady_clock::now();
    ASSERT_EQ(Synchronise(), 0);
    const double syncSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - syncStart).count();
    EXPECT_EQ(Values(Contacts(*a), "FN").size(), static_cast<size_t>(kCards));
    std::printf("sync of %d cards: %.2f s; plain OBEX GET of the store (%s bytes): %.2f s\n",
                kCards, syncSeconds, got.substr(14, got.find(' ', 14) - 14).c_str(), getSeconds);
}

}  // namespace
}  // namespace zorian::testing
