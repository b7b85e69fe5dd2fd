#include "com_server_fixture.h"
#include "support/built_programs.h"
#include "support/child_process.h"
#include "win32/dbus/bus_names.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

bool IsPushed(const dbus::Signal& s) {
    return s.member == "Pushed";
}

TEST_F(ComServerTest, CallFromAnotherProcessRepliesHresultThenOutArgumentsOrAnError) {
    // Push numbers its pushes across every object of the process: the next number is read here
    // rather than assumed, as earlier tests (or an earlier --gtest_repeat round) pushed too.
    auto local = NewClient();
    const dbus::CallReply numbered = Push(*local, Create(*local), "first");
    ASSERT_EQ(numbered.hr, S_OK) << numbered.error;
    const int32_t nextHandle = std::get<int32_t>(numbered.outs.at(0)) + 1;
    local.reset();
    struct Case {
        std::vector<std::string> args;
        std::string expected;  // the reply line the client prints
    } cases[] = {
        {{"Push", "ay:010203040506", "s:hello"},
         "call 0x00000000 i:" + std::to_string(nextHandle)},
        // A failing method is an error reply carrying its code; an unnamed code is "HResult".
        {{"Push", "ay:010203040506", "s:"},
         "call 0x81000002 failed com.kelvorn.Morvane.Error.HResult"},
        // Shorter than the six bytes the method reads: refused before it runs.
        {{"Push", "ay:0102030405", "s:x"},
         "call 0x80070057 failed com.kelvorn.Morvane.Error.InvalidArg"},
        {{"Peek", "ay:010203040506", "n:0"}, "call 0x00000000 ay:060504030201 i:0"},
        {{"Peek", "ay:01", "n:0"}, "call 0x80070057 failed com.kelvorn.Morvane.Error.InvalidArg"},
        {{"Push", "i:1"}, "error org.freedesktop.DBus.Error.InvalidArgs"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {testsupport::ComClientProgram(), "--address",
                                         bus_->address(), "Sample"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string output;
        auto code = testsupport::RunProgram(argv, &output, 20s);
        ASSERT_TRUE(code.has_value());
        EXPECT_NE(output.find(c.expected + "\n"), std::string::npos) << c.args[0] << " printed:\n"
                                                                     << output;
    }
    EXPECT_TRUE(module_.WaitForCount(0, 10s)) << "each client's object went with it";
}

TEST_F(ComServerTest, FactoryAnswersUnknownClassWithClassNotRegistered) {
    auto client = NewClient();
    dbus::CallReply reply = client->CreateInstance("NoSuchClass");
    ASSERT_TRUE(reply.Answered()) << reply.error;
    EXPECT_EQ(reply.hr, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(reply.failureName, "com.kelvorn.Morvane.Error.ClassNotRegistered");
    EXPECT_EQ(reply.failureText.rfind("0x80040154: ", 0), 0u) << reply.failureText;
    EXPECT_TRUE(reply.outs.empty());
}

TEST_F(ComServerTest, EventReachesOnlyTheAdvisingClient) {
    auto a = NewClient();
    auto b = NewClient();
    std::string pathA = Create(*a);
    std::string pathB = Create(*b);
    ASSERT_NE(pathA, pathB);
    dbus::CallReply advised = a->Advise(pathA);
    ASSERT_EQ(advised.hr, S_OK);

    dbus::CallReply pushed = Push(*a, pathA, "card.vcf");
    ASSERT_EQ(pushed.hr, S_OK);
    auto event = a->WaitSignal(10s, IsPushed);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->path, pathA);
    EXPECT_EQ(event->interfaceName, "com.kelvorn.Morvane.ISample");
    ASSERT_EQ(event->args.size(), 3u);
    EXPECT_EQ(event->args[0], pushed.outs[0]);
    EXPECT_EQ(event->args[1], dbus::WireValue(dbus::Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(event->args[2], dbus::WireValue(std::string("card.vcf")));

    // B has no sink: its own push raises nothing, and A's event never reached it. The signal
    // that A's second push raises marks the point by which B would have had the first.
    ASSERT_EQ(Push(*b, pathB, "other").hr, S_OK);
    ASSERT_EQ(Push(*a, pathA, "marker").hr, S_OK);
    ASSERT_TRUE(a->WaitSignal(10s, IsPushed));
    EXPECT_TRUE(b->TakeSignals().empty());
    EXPECT_TRUE(a->TakeSignals().empty()) << "B's push has no sink of A";
}

TEST_F(ComServerTest, TwoClientsEachGetTheirOwnEvents) {
    auto a = NewClient();
    auto b = NewClient();
    std::string pathA = Create(*a), pathB = Create(*b);
    ASSERT_EQ(a->Advise(pathA).hr, S_OK);
    ASSERT_EQ(b->Advise(pathB).hr, S_OK);
    ASSERT_EQ(Push(*a, pathA, "from-a", {0xA, 0, 0, 0, 0, 0}).hr, S_OK);
    ASSERT_EQ(Push(*b, pathB, "from-b", {0xB, 0, 0, 0, 0, 0}).hr, S_OK);
    auto eventA = a->WaitSignal(10s, IsPushed);
    auto eventB = b->WaitSignal(10s, IsPushed);
    ASSERT_TRUE(eventA && eventB);
    EXPECT_EQ(eventA->args[2], dbus::WireValue(std::string("from-a")));
    EXPECT_EQ(eventB->args[2], dbus::WireValue(std::string("from-b")));
    EXPECT_TRUE(a->TakeSignals().empty());
    EXPECT_TRUE(b->TakeSignals().empty());
}

TEST_F(ComServerTest, UnadvisedClientGetsNoMoreEvents) {
    auto a = NewClient();
    std::string path = Create(*a);
    dbus::CallReply first = a->Advise(path), second = a->Advise(path);
    ASSERT_EQ(first.hr, S_OK);
    ASSERT_EQ(second.hr, S_OK);
    uint32_t cookie1 = std::get<uint32_t>(first.outs[0]);
    uint32_t cookie2 = std::get<uint32_t>(second.outs[0]);
    EXPECT_NE(cookie1, cookie2);
    EXPECT_EQ(a->Unadvise(path, cookie1).hr, S_OK);
    EXPECT_EQ(a->Unadvise(path, cookie1).hr, CONNECT_E_NOCONNECTION);
    ASSERT_EQ(Push(*a, path, "one").hr, S_OK);
    ASSERT_TRUE(a->WaitSignal(10s, IsPushed));
    EXPECT_EQ(a->Unadvise(path, cookie2).hr, S_OK);
    ASSERT_EQ(Push(*a, path, "two").hr, S_OK);
    // The reply to a later call comes after any signal the push raised.
    ASSERT_EQ(a->Call(path, "ISample", "Peek", {dbus::Bytes(6), int16_t{0}}).hr, S_OK);
    EXPECT_TRUE(a->TakeSignals().empty());
}

TEST_F(ComServerTest, ObjectsBelongToTheClientThatCreatedThem) {
    auto a = NewClient();
    auto b = NewClient();
    std::string path = Create(*a);
    for (auto call :
         {+[](dbus::AutomationClient&c, const std::string&p) {
              return c.Call(p, "ISample", "Push", {dbus::Bytes(6), std::string("x")});
          },
          +[](dbus::AutomationClient&c, const std::string&p) { return c.Advise(p); },
          +[](dbus::AutomationClient&c, const std::string&p) { return c.Release(p); }}) {
        // B talks to the same server process by its unique name.
        b->CreateInstance("Sample", a->ServerUniqueName());
        dbus::CallReply reply = call(*b, path);
        EXPECT_EQ(reply.error, "org.freedesktop.DBus.Error.UnknownObject");
    }
    EXPECT_EQ(Push(*a, path, "still mine").hr, S_OK);
}

TEST_F(ComServerTest, ReleaseEndsTheObjectAndUnlocksTheModule) {
    auto a = NewClient();
    std::string path = Create(*a);
    EXPECT_EQ(module_.GetLockCount(), 1);
    EXPECT_EQ(a->Release(path).hr, S_OK);
    EXPECT_EQ(module_.GetLockCount(), 0) << "the release is done when its reply arrives";
    EXPECT_EQ(server_->LiveObjectCount(), 0u);
    EXPECT_EQ(Push(*a, path, "gone").error, "org.freedesktop.DBus.Error.UnknownObject");
}

TEST_F(ComServerTest, DisconnectReleasesEveryObjectOfTheClient) {
    testsupport::ChildProcess child;
    ASSERT_TRUE(child.Start(
        {testsupport::ComClientProgram(), "--address", bus_->address(), "Sample", "--hold"}));
    auto created = child.ReadLine(20s);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->rfind("create 0x00000000 /com/kelvorn/Morvane/Sample/", 0), 0u) << *created;
    ASSERT_EQ(child.ReadLine(20s), "holding");
    EXPECT_EQ(module_.GetLockCount(), 1);
    EXPECT_EQ(server_->LiveObjectCount(), 1u);
    int zeroesBefore = module_.ReachedZero();

    child.Kill(SIGKILL);
    ASSERT_TRUE(child.Wait(20s));
    EXPECT_TRUE(module_.WaitForCount(0, 20s));
    EXPECT_EQ(module_.ReachedZero(), zeroesBefore + 1)
        << "the monitor would see the last client leave";
    EXPECT_TRUE(Eventually([&] { return server_->LiveObjectCount() == 0; }));
}

TEST_F(ComServerTest, SharedObjectIsHeldOncePerReferenceOfEachClient) {
    auto a = NewClient();
    auto b = NewClient();
    std::string pathA = Create(*a, "SharedSample");
    std::string pathB = Create(*b, "SharedSample");
    EXPECT_EQ(pathA, pathB) << "one object, one path";
    EXPECT_EQ(module_.GetLockCount(), 2) << "each reference of the shared object is a module lock";
    dbus::CallReply adviseA = a->Advise(pathA);
    ASSERT_EQ(b->Advise(pathB).hr, S_OK);
    ASSERT_EQ(adviseA.hr, S_OK);
    EXPECT_EQ(b->Unadvise(pathB, std::get<uint32_t>(adviseA.outs[0])).hr, CONNECT_E_NOCONNECTION)
        << "a client cannot take out another client's sink";

    a.reset();  // A leaves: its reference and its sink go, B keeps the object
    EXPECT_TRUE(module_.WaitForCount(1, 20s));
    ASSERT_EQ(Push(*b, pathB, "after").hr, S_OK);
    auto event = b->WaitSignal(10s, IsPushed);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->args[2], dbus::WireValue(std::string("after")));
    EXPECT_EQ(b->Release(pathB).hr, S_OK);
    EXPECT_EQ(module_.GetLockCount(), 0);
}

TEST_F(ComServerTest, CallerOfAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to another user needs root";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child only makes plain calls and leaves with _exit: nothing of the parent runs.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(77);
        auto client = dbus::AutomationClient::Connect(bus_->address());
        if (!client)
            _exit(78);
        dbus::CallReply reply = client->CreateInstance("Sample");
        if (reply.error != "org.freedesktop.DBus.Error.AccessDenied")
            _exit(3);
        // Not even what the bus library answers by itself (introspection) is given out.
        sd_bus* raw = nullptr;
        if (sd_bus_new(&raw) < 0 || sd_bus_set_address(raw, bus_->address().c_str()) < 0 ||
            sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0)
            _exit(78);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* answer = nullptr;
        int r = sd_bus_call_method(raw, dbus::MorvaneBusName().c_str(), "/com/kelvorn/Morvane",
                                   "org.freedesktop.DBus.Introspectable", "Introspect", &error,
                                   &answer, "");
        _exit(r < 0 && sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this system does not let root become nobody";
    ASSERT_NE(WEXITSTATUS(status), 78) << "nobody could not reach the bus";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the call of another user was not refused";
    EXPECT_EQ(module_.GetLockCount(), 0);
}

TEST_F(ComServerTest, SlowMethodDoesNotBlockAFreeLaneCall) {
    auto slowClient = NewClient();
    auto other = NewClient();
    std::string slowPath = Create(*slowClient);
    std::string otherPath = Create(*other);
    sample_gate::Close();
    dbus::CallReply slowReply;
    std::thread slow([&] { slowReply = Push(*slowClient, slowPath, "slow"); });
    ASSERT_TRUE(sample_gate::WaitForWaiter(10s));

    other->SetCallTimeout(10s);
    dbus::CallReply peek = other->Call(otherPath, "ISample", "Peek", {dbus::Bytes(6), int16_t{0}});
    EXPECT_EQ(peek.hr, S_OK) << peek.error;
    EXPECT_EQ(slowReply.outs.size(), 0u) << "the slow call is still running";

    sample_gate::Open();
    slow.join();
    EXPECT_EQ(slowReply.hr, S_OK);
}

// A TryOnBus method answers on the bus thread, even while every worker is busy; one that would
// have to wait there (E_PENDING) is run on a worker and answers the same.
TEST_F(ComServerTest, TryOnBusMethodAnswersOnTheBusThreadOrElseOnAWorker) {
    auto client = NewClient();
    std::string path = Create(*client);
    ASSERT_EQ(Push(*client, path, "one").hr, S_OK);
    client->SetCallTimeout(10s);
    auto count = [&] {
        dbus::CallReply r = client->Call(path, "ISample", "Count", {});
        EXPECT_EQ(r.hr, S_OK) << r.error;
        return r.outs.size() == 1 ? std::get<int32_t>(r.outs[0]) : -1;
    };

    // The serialised worker waits at the gate with another client's push.
    auto busy = NewClient();
    std::string busyPath = Create(*busy);
    sample_gate::Close();
    dbus::CallReply slowReply;
    std::thread slow([&] { slowReply = Push(*busy, busyPath, "slow"); });
    ASSERT_TRUE(sample_gate::WaitForWaiter(10s));
    sample_count::AnswerOnBus(true);
    EXPECT_EQ(count(), 1);
    EXPECT_FALSE(sample_count::LastRunMayWait()) << "answered by the bus thread";

    sample_count::AnswerOnBus(false);
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(sample_count::LastRunMayWait()) << "run on a worker";
    sample_count::AnswerOnBus(true);

    sample_gate::Open();
    slow.join();
    EXPECT_EQ(slowReply.hr, S_OK);
}

TEST_F(ComServerTest, SuspendReleasesTheNameAndResumeTakesItBack) {
    auto client = NewClient();
    std::string path = Create(*client);
    std::string server = client->ServerUniqueName();

    ASSERT_EQ(CoSuspendClassObjects(), S_OK);
    EXPECT_FALSE(server_->OwnsName());
    dbus::CallReply byName = client->CreateInstance("Sample");
    EXPECT_EQ(byName.error, "org.freedesktop.DBus.Error.ServiceUnknown");
    dbus::CallReply byUnique = client->CreateInstance("Sample", server);
    ASSERT_TRUE(byUnique.Answered()) << byUnique.error;
    EXPECT_EQ(byUnique.hr, CO_E_SERVER_STOPPING);
    EXPECT_EQ(Push(*client, path, "live objects still serve").hr, S_OK);

    ASSERT_EQ(CoResumeClassObjects(), S_OK);
    EXPECT_TRUE(server_->OwnsName());
    EXPECT_EQ(client->CreateInstance("Sample").hr, S_OK);
}

// Another thread reads the server's name while clients call it and while it stops: it sees the
// name clients reach it by until the stop, then nothing (and the thread sanitizer sees no race
// with the connection going away).
TEST_F(ComServerTest, UniqueNameIsReadFromAnyThreadUntilTheServerStops) {
    auto client = NewClient();
    std::string path = Create(*client);
    const std::string server = client->ServerUniqueName();
    ASSERT_FALSE(server.empty());
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!done.load()) {
            std::string name = server_->UniqueName();
            if (!name.empty() && name != server)
                ++wrong;
        }
    });
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Push(*client, path, "while the name is read").hr, S_OK);
    EXPECT_EQ(server_->UniqueName(), server);
    server_->Stop();
    EXPECT_EQ(server_->UniqueName(), "");
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ComServerTest, BusctlIntrospectListsTheInterface) {
    auto client = NewClient();
    std::string path = Create(*client);
    std::string output;
    auto code = testsupport::RunProgram({"busctl", "--address=" + bus_->address(), "introspect",
                                         "--no-pager", server_->BusName(), path},
                                        &output, 20s);
    ASSERT_EQ(code, 0) << output;
    for (const char* expected :
         {"com.kelvorn.Morvane.ISample", ".Push", "ays", ".Peek", ".Pushed", "iays",
          "com.kelvorn.Morvane.Object", ".Advise", ".Unadvise", ".Release"})
        EXPECT_NE(output.find(expected), std::string::npos) << expected << " in\n" << output;
    code = testsupport::RunProgram({"busctl", "--address=" + bus_->address(), "introspect",
                                    "--no-pager", server_->BusName(), "/com/kelvorn/Morvane"},
                                   &output, 20s);
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find("com.kelvorn.Morvane.Factory"), std::string::npos) << output;
    EXPECT_NE(output.find(".CreateInstance"), std::string::npos) << output;
}

// The class path serves one-shot callers: each call makes an object, runs the method and
// releases the object, so nothing is left held once busctl has gone. A failure is a D-Bus error
// that busctl prints, with the code in its text.
TEST_F(ComServerTest, BusctlCallsTheClassPathAndSeesFailuresAsErrors) {
    struct Case {
        std::vector<std::string> call;  // after "call BUS PATH IFACE"
        int exitCode;
        std::string expected;
    } cases[] = {
        {{"Push", "ays", "6", "1", "2", "3", "4", "5", "6", "hello"}, 0, "ii 0 "},
        {{"Peek", "ayn", "6", "1", "2", "3", "4", "5", "6", "0"}, 0, "iayi 0 6 6 5 4 3 2 1 0"},
        // A refused argument is named, with what was wrong with it.
        {{"Push", "ays", "2", "1", "2", "x"}, 1, "0x80070057: address: 2 bytes, 6 expected"},
        {{"Push", "ays", "6", "1", "2", "3", "4", "5", "6", ""}, 1, "0x81000002"},
        {{"Push", "i", "1"}, 1, "nvalid"},
    };
    for (const Case& c : cases) {
        // busctl prints errors on standard error.
        std::vector<std::string> argv = {"/bin/sh",
                                         "-c",
                                         "exec \"$@\" 2>&1",
                                         "sh",
                                         "busctl",
                                         "--address=" + bus_->address(),
                                         "call",
                                         server_->BusName(),
                                         "/com/kelvorn/Morvane/Sample",
                                         "com.kelvorn.Morvane.ISample"};
        argv.insert(argv.end(), c.call.begin(), c.call.end());
        std::string output;
        auto code = testsupport::RunProgram(argv, &output, 20s);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, c.exitCode) << output;
        EXPECT_NE(output.find(c.expected), std::string::npos) << c.call[0] << " printed:\n"
                                                              << output;
    }
    EXPECT_TRUE(module_.WaitForCount(0, 10s)) << "every one-shot object was released";
    EXPECT_EQ(server_->LiveObjectCount(), 0u);

    std::string output;
    ASSERT_EQ(
        testsupport::RunProgram({"busctl", "--address=" + bus_->address(), "introspect",
                                 "--no-pager", server_->BusName(), "/com/kelvorn/Morvane/Sample"},
                                &output, 20s),
        0)
        << output;
    EXPECT_NE(output.find(".Push"), std::string::npos) << output;
}

}  // namespace
