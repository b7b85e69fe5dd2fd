// Virtual COM ports between two host processes on one zoriand, each host with its own home and
// device installer: B listens and A connects on RFCOMM, each binds its port to COM3 of its own
// home, and a terminal program (the test) on A's dev/COM3 talks to the one on B's dev/COM3: a
// megabyte each way arrives intact. Closing B's port ends A's with "closed".
#include "e2e/agent_client.h"
#include "e2e/com_terminal.h"

#include "support/temp_folder.h"

namespace zorian::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kAddrA[] = "00:00:00:0a:0a:0a";
constexpr char kAddrB[] = "00:00:00:0b:0b:0b";

TEST(ComportE2e, TerminalProgramsOnTwoHostsTalkThroughTheirComPorts) {
    Daemon daemon{{"--acl-idle-ms", "600000"}};
    ASSERT_EQ(daemon.Ctl({"create", kAddrA, "Host A", "000104"}), 0);
    ASSERT_EQ(daemon.Ctl({"create", kAddrB, "Host B", "5a020c"}), 0);
    TempFolder homeA{"morvane-com-a"}, homeB{"morvane-com-b"};
    Installer installerA(homeA.path()), installerB(homeB.path());
    ASSERT_EQ(installerA.Request(kInstallerMorePorts), 0);
    ASSERT_EQ(installerB.Request(kInstallerMorePorts), 0);
    HostAgent a(daemon, kAddrA, homeA.path()), b(daemon, kAddrB, homeB.path());
    a.Do("start");
    b.Do("start");

    const std::string scn = b.Do("rfcomm-alloc Serial Port");
    const std::string server = b.Do("rfcomm-listen " + scn);
    EXPECT_EQ(b.Do("rfcomm-com " + server + " 3"), "bound");
    const std::string client = a.Do("rfcomm-connect " + std::string(kAddrB) + " " + scn);
    EXPECT_EQ(a.Do("rfcomm-com " + client + " 3"), "bound");
    ASSERT_EQ(a.Await("rfcomm-mgmt " + client, 60s).value_or(""), "rfcomm-mgmt " + client + " 0");
    ASSERT_EQ(b.Await("rfcomm-mgmt " + server, 60s).value_or(""), "rfcomm-mgmt " + server + " 0");

    ComPort comA(homeA.path() + "/dev/COM3"), comB(homeB.path() + "/dev/COM3");
    ExpectMegabyteEachWay(comA, comB, 5);

    b.Do("rfcomm-close " + server);
    EXPECT_EQ(a.Await("rfcomm-mgmt " + client, 60s).value_or(""), "rfcomm-mgmt " + client + " 21");
}

}  // namespace
}  // namespace zorian::testing
