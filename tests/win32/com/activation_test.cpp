#include "support/child_process.h"
#include "support/built_programs.h"
#include "support/private_bus.h"
#include "win32/dbus/activation_file.h"
#include "win32/dbus/automation_client.h"
#include "win32/dbus/bus_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace std::chrono_literals;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The registration writes the activation file; the bus then starts the server from it when a
// client asks for the name, and the unregistration takes the file away again.
TEST(Activation, RegisteredServerIsStartedByTheBus) {
    setenv("MORVANE_INSTANCE", "activation-1", 1);
    char dataHome[] = "/tmp/morvane-data-XXXXXX";
    ASSERT_TRUE(mkdtemp(dataHome));
    setenv("XDG_DATA_HOME", dataHome, 1);
    testsupport::PrivateBus bus(dataHome);  // activated servers inherit XDG_DATA_HOME too
    ASSERT_TRUE(bus.ok()) << bus.error();
    std::string busName = dbus::MorvaneBusName();
    EXPECT_EQ(busName, "com.kelvorn.Morvane.activation-1");

    std::string output;
    ASSERT_EQ(testsupport::RunProgram({testsupport::ComSampleServerProgram(), "-RegServer"},
                                      &output, 20s),
              0);
    std::string file = dbus::ActivationFilePath(busName);
    EXPECT_EQ(file, std::string(dataHome) + "/dbus-1/services/" + busName + ".service");
    std::string text = ReadFile(file);
    EXPECT_NE(text.find("Name=" + busName + "\n"), std::string::npos) << text;
    // The bus starts the server of this instance, whatever the bus's own environment says.
    EXPECT_NE(text.find("Exec='/usr/bin/env' 'MORVANE_INSTANCE=activation-1' "), std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string(" '") + testsupport::ComSampleServerProgram() + "'\n"),
              std::string::npos)
        << text;

    auto client = dbus::AutomationClient::Connect(bus.address());
    ASSERT_TRUE(client);
    dbus::CallReply created = client->CreateInstance("Sample");
    ASSERT_TRUE(created.Answered()) << created.error;
    ASSERT_EQ(created.hr, S_OK);
    std::string path = std::get<dbus::ObjectPath>(created.outs[0]).value;
    dbus::CallReply pushed =
        client->Call(path, "ISample", "Push", {dbus::Bytes{1, 2, 3, 4, 5, 6}, std::string("a")});
    EXPECT_EQ(pushed.hr, S_OK) << pushed.error;
    EXPECT_NE(client->ServerUniqueName(), client->UniqueName());

    ASSERT_EQ(testsupport::RunProgram({testsupport::ComSampleServerProgram(), "/unregserver"},
                                      &output, 20s),
              0);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(dbus::UnregisterServer(busName), S_OK) << "no file is not an error";
    std::filesystem::remove_all(dataHome);
}

TEST(Activation, ExecPathIsQuotedForTheBus) {
    char pattern[] = "/tmp/morvane-act-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    setenv("XDG_DATA_HOME", pattern, 1);
    ASSERT_EQ(dbus::RegisterServer("/opt/it's here/server", "com.kelvorn.Morvane.q"), S_OK);
    EXPECT_NE(ReadFile(dbus::ActivationFilePath("com.kelvorn.Morvane.q"))
                  .find("'/opt/it'\\''s here/server'\n"),
              std::string::npos);
    EXPECT_EQ(dbus::RegisterServer("/opt/two\nlines", "com.kelvorn.Morvane.q"), E_INVALIDARG);
    std::filesystem::remove_all(pattern);
}

TEST(BusNames, InstanceBecomesAValidNameElement) {
    struct {
        const char* instance;
        const char* name;
    } cases[] = {
        {"", "com.kelvorn.Morvane"},
        {"second", "com.kelvorn.Morvane.second"},
        {"2nd", "com.kelvorn.Morvane._2nd"},
        {"a.b c", "com.kelvorn.Morvane.a_b_c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dbus::BusNameForInstance(c.instance), c.name);
}

}  // namespace
