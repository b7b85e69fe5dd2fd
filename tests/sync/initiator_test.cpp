// The initiating side against a scripted phone over the OBEX engine, on the PIM library's real
// vdir store: a first (slow) synchronisation, fast ones after edits on both sides, conflicts
// and their decisions, and the ways a session ends early.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "phone_peer.h"
#include "support/temp_home.h"
#include "sync/sync_initiator.h"
#include "sync_files.h"

namespace sync_test {
namespace {

namespace fs = std::filesystem;
using namespace obex_engine_test;

std::string Card(const std::string& name) {
    return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nFN:" + name + "\r\nUID:uid-" + name +
           "\r\nEND:VCARD\r\n";
}

struct AppLog {
    std::vector<DWORD> opened;
    std::vector<DWORD> closed;
    std::vector<DWORD> conflictTypes;
    std::vector<std::string> conflictNames;
    DWORD lastDone = 0;
    DWORD lastTotal = 0;
};
AppLog* g_app = nullptr;

void OpenResult(DWORD status, WORD) {
    g_app->opened.push_back(status);
}
void Closed(DWORD status) {
    g_app->closed.push_back(status);
}
void Progress(DWORD, DWORD done, DWORD total, DWORD) {
    g_app->lastDone = done;
    g_app->lastTotal = total;
}
void Conflict(DWORD, const char* name, DWORD type, DWORD) {
    g_app->conflictTypes.push_back(type);
    g_app->conflictNames.push_back(name);
}

class InitiatorTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_app = &app_;
        fs::create_directories(Contacts());
    }
    void TearDown() override {
        if (SYNC_IsServerActive()) {
            SYNC_StopServer();
            Pump();
        }
        EXPECT_EQ(sync_ServerState(), 0);
        ExpectPoolsBack();
        g_app = nullptr;
        EngineTest::TearDown();
    }
    std::string Contacts() const { return home_.path() + "/pim/contacts"; }
    // The cards of the local store, by name.
    std::set<std::string> LocalNames() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(Contacts())) {
            if (e.path().extension() != ".vcf") {
                continue;
            }
            const std::string text = ReadFile(e.path());
            const size_t fn = text.find("FN:");
            names.insert(text.substr(fn + 3, text.find('\r', fn) - fn - 3));
        }
        return names;
    }
    std::set<std::string> PhoneNames() const {
        std::set<std::string> names;
        for (const auto& [luid, card] : phone_.cards) {
            const size_t fn = card.find("FN:");
            names.insert(card.substr(fn + 3, card.find('\r', fn) - fn - 3));
        }
        return names;
    }
    std::string LocalFileOf(const std::string& name) const {
        for (const auto& e : fs::directory_iterator(Contacts())) {
            if (ReadFile(e.path()).find("FN:" + name + "\r") != std::string::npos) {
                return e.path();
            }
        }
        return {};
    }
    DWORD Start(SyncConflictCallback conflict = Conflict) {
        const std::u16string work = work_.WidePath();
        const BYTE peer[6] = {1, 2, 3, 4, 5, 6};
        const DWORD result = SYNC_StartServer(20, 7, work.c_str(), work.c_str(), peer, 0x01,
                                              OpenResult, Closed, Progress, conflict);
        Pump();
        return result;
    }
    WORD ClientPort() {
        for (auto& [h, p] : ports_.ports) {
            if (p.open && !p.is_server) {
                return h;
            }
        }
        return 0;
    }
    // Lets the phone answer until the initiator has nothing more to say.
    void Pump() {
        for (int round = 0; round < 10000; ++round) {
            Settle();
            const WORD port = ClientPort();
            const Bytes sent = port != 0 ? TakeTx(port) : Bytes{};
            if (sent.empty()) {
                return;
            }
            const Bytes answer = phone_.Answer(sent);
            if (!answer.empty()) {
                Feed(port, answer);
            }
        }
        FAIL() << "the exchange does not end";
    }
    // A whole synchronisation, to its close.
    void Synchronise(SyncConflictCallback conflict = Conflict) {
        ASSERT_EQ(Start(conflict), 0u);
        Pump();
        EXPECT_EQ(sync_ServerState(), 0);
    }
    size_t Requests(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& r : phone_.requests) {
            n += r.rfind(prefix, 0) == 0;
        }
        return n;
    }

    TempHome home_;
    WorkFolder work_;
    AppLog app_;
    Phone phone_;
};

// The first run is slow: both stores end with the union of their cards, the phone's new
// LUIDs go into the sync table, and the anchors are written. The next run after edits on both
// sides, one of them by another program in the store folder, is fast.
TEST_F(InitiatorTest, AFirstSlowSyncThenAFastOneCarryEditsBothWays) {
    phone_.Edit("1", Card("Ann"));
    phone_.Edit("2", Card("Bob"));
    WriteFile(Contacts() + "/cy.vcf", Card("Cy"));

    Synchronise();
    EXPECT_EQ(app_.opened, std::vector<DWORD>{0});
    EXPECT_EQ(app_.closed, std::vector<DWORD>{0});
    ASSERT_FALSE(phone_.requests.empty());
    EXPECT_EQ(phone_.requests.front(), "GET telecom/pb/luid/0.log");
    EXPECT_EQ(Requests("GET telecom/pb.vcf"), 1u);
    EXPECT_EQ(Requests("PUT telecom/pb/luid/.vcf"), 1u);  // Cy is new to the phone
    EXPECT_EQ(LocalNames(), (std::set<std::string>{"Ann", "Bob", "Cy"}));
    EXPECT_EQ(PhoneNames(), (std::set<std::string>{"Ann", "Bob", "Cy"}));
    const std::string table = ReadFile(work_.File("pb_sync.tbl"));
    EXPECT_NE(table.find(":1\r\n"), std::string::npos) << table;
    EXPECT_NE(table.find(":2\r\n"), std::string::npos);
    EXPECT_NE(table.find(":100\r\n"), std::string::npos);
    const std::string anchors = ReadFile(work_.File("pb_anchor.log"));
    EXPECT_NE(anchors.find("DEVICE-CC:" + std::to_string(phone_.counter) + "\r\n"),
              std::string::npos)
        << anchors;

    // Edits: the phone changes Ann and deletes Bob; here another program edits Cy and adds Dee.
    phone_.requests.clear();
    const DWORD before = phone_.counter;
    phone_.Edit("1", Card("Ann Two"));
    phone_.Remove("2");
    std::string cy = ReadFile(LocalFileOf("Cy"));
    WriteFile(LocalFileOf("Cy"), cy.replace(cy.find("FN:Cy"), 5, "FN:Cy Two"));
    WriteFile(Contacts() + "/dee.vcf", Card("Dee"));

    Synchronise();
    EXPECT_EQ(app_.closed.back(), 0u);
    EXPECT_EQ(phone_.requests.front(), "GET telecom/pb/luid/" + std::to_string(before) + ".log");
    EXPECT_EQ(Requests("GET telecom/pb.vcf"), 0u);
    EXPECT_EQ(Requests("GET telecom/pb/luid/1.vcf"), 1u);
    EXPECT_EQ(LocalNames(), (std::set<std::string>{"Ann Two", "Cy Two", "Dee"}));
    EXPECT_EQ(PhoneNames(), (std::set<std::string>{"Ann Two", "Cy Two", "Dee"}));
    EXPECT_EQ(app_.lastDone, app_.lastTotal);

    // Nothing changed: nothing moves.
    phone_.requests.clear();
    Synchronise();
    EXPECT_EQ(phone_.requests.size(), 1u) << phone_.requests.back();
}

TEST_F(InitiatorTest, ConflictsAreDecidedByTheUserOrKeptLocalWithoutOne) {
    phone_.Edit("1", Card("Ann"));
    phone_.Edit("2", Card("Bob"));
    Synchronise();
    ASSERT_EQ(LocalNames(), (std::set<std::string>{"Ann", "Bob"}));

    const auto bothEdit = [this](const std::string& name, const std::string& luid,
                                 const std::string& phoneName, const std::string& localName) {
        phone_.Edit(luid, Card(phoneName));
        std::string text = ReadFile(LocalFileOf(name));
        WriteFile(LocalFileOf(name), text.replace(text.find("FN:" + name + "\r"),
                                                  3 + name.size() + 1, "FN:" + localName + "\r"));
    };
    // Changed on both sides: the user keeps the phone's version for all.
    bothEdit("Ann", "1", "Ann Phone", "Ann Here");
    bothEdit("Bob", "2", "Bob Phone", "Bob Here");
    ASSERT_EQ(Start(), 0u);
    Pump();
    ASSERT_EQ(app_.conflictTypes, std::vector<DWORD>{1});
    EXPECT_EQ(sync_ServerState(), 2);  // CONFLICT
    SYNC_ResolveConflict(0, SYNC_DECISION_USE_REMOTE, TRUE);
    Pump();
    EXPECT_EQ(app_.conflictTypes.size(), 1u);  // the second one took the same decision
    EXPECT_EQ(LocalNames(), (std::set<std::string>{"Ann Phone", "Bob Phone"}));
    EXPECT_EQ(app_.closed.back(), 0u);

    // Without a conflict callback this host's version wins.
    bothEdit("Ann Phone", "1", "Ann P2", "Ann H2");
    Synchronise(nullptr);
    EXPECT_EQ(PhoneNames(), (std::set<std::string>{"Ann H2", "Bob Phone"}));
    EXPECT_EQ(LocalNames(), (std::set<std::string>{"Ann H2", "Bob Phone"}));

    // Cancel ends the session with its own status.
    bothEdit("Bob Phone", "2", "Bob P3", "Bob H3");
    ASSERT_EQ(Start(), 0u);
    Pump();
    SYNC_ResolveConflict(0, SYNC_DECISION_CANCEL, FALSE);
    Pump();
    EXPECT_EQ(app_.closed.back(), 1u);
    EXPECT_EQ(sync_ServerState(), 0);
}

// A user who answers while the conflict notice is still going out (a fast client, a busy
// engine thread): the decision is kept for the conflict rather than dropped, which would leave
// the session waiting for an answer already given.
void ResolveAtOnce(DWORD store, const char* name, DWORD type, DWORD zero) {
    Conflict(store, name, type, zero);
    SYNC_ResolveConflict(0, SYNC_DECISION_USE_REMOTE, FALSE);
}

TEST_F(InitiatorTest, ADecisionGivenWhileTheConflictIsReportedIsKept) {
    phone_.Edit("1", Card("Ann"));
    Synchronise();
    phone_.Edit("1", Card("Ann Phone"));
    std::string text = ReadFile(LocalFileOf("Ann"));
    WriteFile(LocalFileOf("Ann"), text.replace(text.find("FN:Ann\r"), 7, "FN:Ann Here\r"));

    Synchronise(ResolveAtOnce);
    EXPECT_EQ(app_.conflictTypes, std::vector<DWORD>{1});
    EXPECT_EQ(LocalNames(), (std::set<std::string>{"Ann Phone"}));
    EXPECT_EQ(PhoneNames(), (std::set<std::string>{"Ann Phone"}));
    ASSERT_FALSE(app_.closed.empty());
    EXPECT_EQ(app_.closed.back(), 0u);
}

TEST_F(InitiatorTest, APhoneLogThatDoesNotReachBackForcesASlowRun) {
    phone_.Edit("1", Card("Ann"));
    Synchronise();
    phone_.requests.clear();
    phone_.logReachesBack = false;
    Synchronise();
    EXPECT_EQ(Requests("GET telecom/pb.vcf"), 1u);
    EXPECT_EQ(LocalNames(), (std::set<std::string>{"Ann"}));  // nothing doubled
    EXPECT_EQ(PhoneNames(), (std::set<std::string>{"Ann"}));
}

TEST_F(InitiatorTest, SessionsEndEarlyWithTheirStatus) {
    // A phone that wants authentication.
    phone_.connectAnswer = 0xC1;
    Synchronise();
    EXPECT_EQ(app_.opened, std::vector<DWORD>{15});

    // A phone that goes quiet: five watchdog periods end the session.
    phone_.connectAnswer = 0xA0;
    phone_.silent = true;
    ASSERT_EQ(Start(), 0u);
    EXPECT_EQ(Start(), 4u);  // already running
    for (int i = 0; i < 5 * 20 + 20 && SYNC_IsServerActive(); ++i) {
        Tick();
        Pump();
    }
    EXPECT_EQ(app_.closed.back(), 13u);
    EXPECT_EQ(sync_ServerState(), 0);
}

TEST_F(InitiatorTest, StartIsRefusedWithoutADataTypeOrWithAnOverlongFolder) {
    const std::u16string work = work_.WidePath();
    EXPECT_EQ(SYNC_StartServer(20, 7, work.c_str(), work.c_str(), nullptr, 0x02, nullptr, nullptr,
                               nullptr, nullptr),
              14u);
    const std::u16string longFolder = work + u"/" + std::u16string(140, u'x');
    EXPECT_EQ(SYNC_StartServer(20, 7, longFolder.c_str(), work.c_str(), nullptr, 0x01, nullptr,
                               nullptr, nullptr, nullptr),
              5u);
    EXPECT_FALSE(SYNC_IsServerActive());
}

}  // namespace
}  // namespace sync_test
