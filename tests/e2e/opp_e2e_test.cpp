// Object push between two morvane hosts on one zoriand, driven through D-Bus only: A's client
// pushes a file and a business card to B's object push service (started by B from its
// configuration record), which B's user allows through B's security object; the file lands byte
// for byte in B's inbox, the card in B's PIM store; A pulls B's business card into a folder of A's and
// exchanges cards; progress events reach A's client.
#include "e2e/ftp_app_records.h"
#include "e2e/morvane_host.h"
#include "support/processor_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace zorian::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char kCardOfB[] =
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Bee;Bea\r\nFN:Bea Bee\r\nTEL:+100200\r\nEND:VCARD\r\n";
const char kCardOfA[] =
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Ay;Ada\r\nFN:Ada Ay\r\nEMAIL:ada@example.org\r\nEND:VCARD\r\n";

void SetValue(const std::string& key, const char* name, DWORD value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              0);
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(k);
}

void SetText(const std::string& key, const char* name, const std::string& text) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              0);
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(k);
}

// Read in bulk: a byte at a time, the check of a 100 MB push took ten seconds.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// B: the object push service starts with the radio; cards go to the PIM store, other objects to
// the inbox, and B's own card is served to a peer that asks. The machine's settings are those of
// an installation that runs no setup wizard, so that the host's first start keeps the record's
// automatic start.
void ConfigureB(const std::string& home) {
    WriteNoSetupWizard(home);
    HomeInUse inUse(home);
    const std::string key = "Software\\Kelvorn\\BTConfig\\Services\\0001";
    SetValue(key, "UUID", 0x1105);
    SetText(key, "GUID", "{00001105-0000-1000-8000-00805F9B34FB}");
    SetText(key, "Name", "Object Push");
    SetValue(key, "Auto", 1);
    SetValue(key, "Authorization", 0);
    SetValue(key, "Authentication", 0);
    SetValue(key, "Encryption", 0);
    SetValue(key, "SecurityId", 0);
    SetText(key, "InboxDirectory", home + "/inbox");
    SetValue(key, "AcceptBusinessCards", 2);
    SetValue(key, "AcceptCalendarItems", 0);
    SetValue(key, "AcceptEmailMessages", 0);
    SetValue(key, "AcceptNotes", 0);
    SetValue(key, "AcceptOther", 1);
    SetValue(key, "SendBusinessCardOnRequest", 1);
    SetText(key, "DefaultBusinessCard", "FILE:" + home + "/me.vcf");
}

void PrepareB(const std::string& home) {
    Write(fs::path(home) / "me.vcf", kCardOfB);
    fs::create_directories(fs::path(home) / "inbox");
    ConfigureB(home);
}

void PrepareA(const std::string& home) {
    Write(fs::path(home) / "out" / "ada.vcf", kCardOfA);
    fs::create_directories(fs::path(home) / "cards");
}

class OppE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok()) << bus.error();
        CreateHostsAB(daemon);
        a = std::make_unique<MorvaneHost>(daemon, bus, "opp-a", kAddrA, PrepareA);
        b = std::make_unique<MorvaneHost>(daemon, bus, "opp-b", kAddrB, PrepareB);
        ASSERT_TRUE(a->IsUp());
        ASSERT_TRUE(b->IsUp());
        // A's client record, once A has brought its configuration up to date at its start.
        WriteClientRecord(a->home.path(), "0001", 0x1105, "Object Push");
        opp = a->Make("BTOPPApi");
        ASSERT_TRUE(b->LocalServiceStarted(0x1105)) << "B's configured object push service";
        // B's user answers the object push service's questions.
        security = b->Make("BTSecurityCallback");
        ASSERT_EQ(b->client->Call(security, "IBTSecurityCallback", "RegisterSecurity",
                                  {int32_t{5}})
                      .hr,
                  S_OK);
    }
    void TearDown() override {
        a.reset();
        b.reset();
    }
    fs::path HomeA() const { return a->home.path(); }
    fs::path HomeB() const { return b->home.path(); }

    // B's question of the object push service: (event, session).
    struct Question {
        int32_t event = -1;
        int32_t session = -1;
    };
    Question AskedOnB() {
        auto asked = b->Await("BTSyncServerEventCallback", 60s);
        EXPECT_TRUE(asked) << "B was not asked";
        if (!asked)
            return {};
        return {std::get<int32_t>(asked->args[0]), std::get<int32_t>(asked->args[4])};
    }
    void Answer(const Question& q, int32_t answer) {
        EXPECT_EQ(b->client
                      ->Call(security, "IBTSecurityCallback", "OPP_ServerEventAuthorization",
                             {q.session, q.event, answer, std::string()})
                      .hr,
                  S_OK);
    }
    // Answers B's next question of the object push service with `answer` (0 allows).
    void AnswerOnB(int32_t answer) { Answer(AskedOnB(), answer); }
    // The result event of A's running request: (transaction, file name, result).
    struct Outcome {
        int32_t transaction = -1;
        std::string file;
        int32_t result = -1;
    };
    Outcome Await(const std::string& event) {
        Outcome o;
        auto got = a->Await(event, 120s);
        if (!got) {
            ADD_FAILURE() << "no " << event;
            return o;
        }
        EXPECT_EQ(got->args[1], dbus::WireValue(kB));
        o.transaction = std::get<int32_t>(got->args[2]);
        o.file = std::get<std::string>(got->args[3]);
        o.result = std::get<int32_t>(got->args[4]);
        return o;
    }
    dbus::CallReply Push(const fs::path& file) {
        return a->client->Call(opp, "IBTOPPApi", "OPP_Push",
                               {kB, ServiceGuid(0x1105), std::string("Object Push"), file.string()});
    }

    Daemon daemon{{"--acl-idle-ms", "600000"}};
    testsupport::PrivateBus bus;
    std::unique_ptr<MorvaneHost> a, b;
    std::string opp, security;
};

TEST_F(OppE2e, AFileAndACardPushedLandInBsInboxAndPimStore) {
    std::string data;
    for (int i = 0; i < 300000; ++i) {
        data.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
    }
    Write(HomeA() / "out" / "photo.bin", data);
    ASSERT_EQ(Push(HomeA() / "out" / "photo.bin").hr, S_OK);
    AnswerOnB(0);
    Outcome pushed = Await("OnPush");
    EXPECT_EQ(pushed.transaction, 1);
    EXPECT_EQ(pushed.result, 0);
    EXPECT_EQ(pushed.file, (HomeA() / "out" / "photo.bin").string());
    EXPECT_TRUE(Read(HomeB() / "inbox" / "photo.bin") == data) << "the file, byte for byte";
    // Progress reached A's client, the last at the whole size.
    std::optional<dbus::Signal> progress;
    for (dbus::Signal& s : a->client->TakeSignals()) {
        if (s.member == "OnProgress") {
            progress = s;
        }
    }
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->args[4], dbus::WireValue(int32_t(data.size())));

    // The card goes to B's PIM store.
    ASSERT_EQ(Push(HomeA() / "out" / "ada.vcf").hr, S_OK);
    AnswerOnB(0);
    EXPECT_EQ(Await("OnPush").result, 0);
    bool stored = false;
    for (const auto& e : fs::directory_iterator(HomeB() / "pim" / "contacts")) {
        stored = stored || Read(e.path()).find("FN:Ada Ay") != std::string::npos;
    }
    EXPECT_TRUE(stored) << "the card is in B's contacts";

    // B's user refuses the next object: nothing lands, and A hears why.
    Write(HomeA() / "out" / "refused.txt", "no thanks");
    ASSERT_EQ(Push(HomeA() / "out" / "refused.txt").hr, S_OK);
    AnswerOnB(1);
    EXPECT_NE(Await("OnPush").result, 0);
    EXPECT_FALSE(fs::exists(HomeB() / "inbox" / "refused.txt"));
}

// B's user lets a push wait: A's client gives up when B has not answered for its minute of write
// timeout (a wait of real time: the hosts run on their own clocks), which ends the session under
// the push (0x8100012A), and nothing lands. The
// answer that comes too late lets nothing in; the next push is asked about anew, and the
// user's answer lets it in.
TEST_F(OppE2e, APushLeftUnansweredExpiresAndTheNextIsAskedAnew) {
    constexpr int32_t kSessionEnded = static_cast<int32_t>(0x8100012A);
    Write(HomeA() / "out" / "late.txt", "left waiting");
    ASSERT_EQ(Push(HomeA() / "out" / "late.txt").hr, S_OK);
    const Question unanswered = AskedOnB();
    EXPECT_EQ(Await("OnPush").result, kSessionEnded);
    Answer(unanswered, 0);
    EXPECT_FALSE(fs::exists(HomeB() / "inbox" / "late.txt"));

    Write(HomeA() / "out" / "next.txt", "asked and allowed");
    ASSERT_EQ(Push(HomeA() / "out" / "next.txt").hr, S_OK);
    AnswerOnB(0);
    EXPECT_EQ(Await("OnPush").result, 0);
    EXPECT_EQ(Read(HomeB() / "inbox" / "next.txt"), "asked and allowed");
    EXPECT_FALSE(fs::exists(HomeB() / "inbox" / "late.txt"));
}

TEST_F(OppE2e, APullAndAnExchangeBringBsCardIntoAsFolder) {
    const std::string folder = (HomeA() / "cards").string();
    ASSERT_EQ(a->client
                  ->Call(opp, "IBTOPPApi", "OPP_Pull",
                         {kB, ServiceGuid(0x1105), std::string("Object Push"), folder,
                          int32_t{0}})
                  .hr,
              S_OK);
    AnswerOnB(0);
    Outcome pulled = Await("OnPull");
    EXPECT_EQ(pulled.transaction, 2);
    EXPECT_EQ(pulled.result, 0);
    size_t cards = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        cards += Read(e.path()) == kCardOfB ? 1 : 0;
    }
    EXPECT_EQ(cards, 1u) << "B's card, byte for byte, in A's folder";

    // The exchange: A's card to B, then B's card to A.
    ASSERT_EQ(a->client
                  ->Call(opp, "IBTOPPApi", "OPP_Exchange",
                         {kB, ServiceGuid(0x1105), std::string("Object Push"),
                          (HomeA() / "out" / "ada.vcf").string(), folder})
                  .hr,
              S_OK);
    AnswerOnB(0);  // the push step
    AnswerOnB(0);  // the pull step
    Outcome exchanged = Await("OnExchange");
    EXPECT_EQ(exchanged.transaction, 4);
    EXPECT_EQ(exchanged.result, 0);
    cards = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        cards += Read(e.path()) == kCardOfB ? 1 : 0;
    }
    EXPECT_EQ(cards, 2u) << "a second copy under a name of its own";
}

// The processor seconds the processes on the object push's path have used: A's and B's hosts,
// zoriand, the bus daemon and this process (the client program that calls and takes the events).
struct PathProcessorTime {
    double a, b, radio, bus, client;
};

// A push of many megabytes through the automation call, timed from the call to the outcome event
// (B's user answering at once). For scripts/bench it prints "opp push <MB/s> <seconds to the
// first progress event>" and "opp cost <A> <B> <zoriand> <bus> <client>", the processor seconds
// per 100 MB of each process meanwhile. MB are 10^6 bytes, as the bench's other trials count
// them. MORVANE_OPP_PUSH_MB sets the size (2 MB by default; the bench passes its own).
TEST_F(OppE2e, ALargePushThroughTheAutomationCallIsTimed) {
    const auto spent = [&] {
        using testsupport::ProcessorSeconds;
        return PathProcessorTime{ProcessorSeconds(a->process.pid()),
                                 ProcessorSeconds(b->process.pid()), ProcessorSeconds(daemon.pid()),
                                 ProcessorSeconds(bus.pid()), ProcessorSeconds(::getpid())};
    };
    const char* wanted = std::getenv("MORVANE_OPP_PUSH_MB");
    const double mb = wanted != nullptr ? std::atof(wanted) : 2.0;
    const size_t size = static_cast<size_t>(mb * 1e6);
    ASSERT_GT(size, 0u);
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    Write(HomeA() / "out" / "large.bin", data);
    const PathProcessorTime before = spent();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Push(HomeA() / "out" / "large.bin").hr, S_OK);
    AnswerOnB(0);
    // Each progress event is taken as it comes, as a client program would, so that thousands of
    // them do not pile up in the client while it looks for the outcome.
    std::optional<std::chrono::steady_clock::time_point> firstProgress;
    std::vector<int32_t> done;  // each progress event's count of bytes sent
    std::optional<dbus::Signal> pushed;
    while (!pushed) {
        auto got = a->client->WaitSignal(120s, [](const dbus::Signal& s) {
            return s.member == "OnProgress" || s.member == "OnPush";
        });
        ASSERT_TRUE(got) << "no OnPush";
        if (got->member == "OnPush") {
            pushed = std::move(got);
            continue;
        }
        if (!firstProgress) {
            firstProgress = std::chrono::steady_clock::now();
        }
        done.push_back(std::get<int32_t>(got->args[4]));
    }
    const auto end = std::chrono::steady_clock::now();
    const PathProcessorTime after = spent();
    EXPECT_EQ(pushed->args[1], dbus::WireValue(kB));
    EXPECT_EQ(pushed->args[4], dbus::WireValue(int32_t{0}));
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), static_cast<int32_t>(size)) << "the last progress event at the whole size";
    // One event per block, in order, none lost or merged on the way: from the second event
    // until the one that reaches the whole size, every event is one whole block further (the
    // first packet also carries the object's headers; the engine reports the end once more).
    std::set<int32_t> steps;
    size_t i = 1;
    for (; i < done.size() && done[i] < static_cast<int32_t>(size); ++i) {
        if (i >= 2) {
            steps.insert(done[i] - done[i - 1]);
        }
    }
    EXPECT_LE(steps.size(), 1u) << "steps from " << *steps.begin() << " to " << *steps.rbegin();
    for (; i < done.size(); ++i) {
        EXPECT_EQ(done[i], static_cast<int32_t>(size)) << "event " << i << " after the end";
    }
    EXPECT_TRUE(Read(HomeB() / "inbox" / "large.bin") == data) << "the file, byte for byte";
    ASSERT_TRUE(firstProgress);
    std::printf("opp push %.2f %.3f\n",
                static_cast<double>(size) / 1e6 / std::chrono::duration<double>(end - start).count(),
                std::chrono::duration<double>(*firstProgress - start).count());
    const double per100Mb = 1e8 / static_cast<double>(size);
    std::printf("opp cost %.2f %.2f %.2f %.2f %.2f\n", (after.a - before.a) * per100Mb,
                (after.b - before.b) * per100Mb, (after.radio - before.radio) * per100Mb,
                (after.bus - before.bus) * per100Mb, (after.client - before.client) * per100Mb);
}

}  // namespace
}  // namespace zorian::testing
