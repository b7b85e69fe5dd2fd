// HCRP between two host processes on one zoriand: a scripted client on A opens the control and
// data channels of B's HCRP printer, asks for its status, device id and credit and prints a file,
// which arrives byte-exact in the queue of B's default printer on a private CUPS scheduler.
#include "e2e/hosts.h"
#include "support/private_cups.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace zorian::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class HcrpPrintE2e : public ManagedHosts {
  protected:
    void SetUp() override {
        cups.emplace(std::vector<testsupport::CupsPrinter>{
            {"Office", "usb://Acme/Laser", false, {}, true}});
        ManagedHosts::SetUp();
        StartBoth();
    }
    std::optional<testsupport::PrivateCups> cups;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The cid a "hcrp-up <cid>" or "hcrp-connect <cid> <result>" event names.
std::string Word(const std::string& event, size_t n) {
    size_t at = 0;
    for (size_t i = 0; i < n; ++i)
        at = event.find(' ', at) + 1;
    return event.substr(at, event.find(' ', at) - at);
}

TEST_F(HcrpPrintE2e, AClientOnAnotherHostPrintsRawBytesThatArriveByteExact) {
    if (!cups->ok())
        GTEST_SKIP() << cups->error();
    b->Do("printer-id USB001 MFG:Acme;MDL:Laser 9;CLS:PRINTER;");
    b->Do("print-service-open");
    const std::string started = b->Do("hcrp-server");
    ASSERT_EQ(started.rfind("0x00000000 ", 0), 0u) << started;
    const std::string control = Word(started, 1), data = Word(started, 2);

    // Each step needs the one before it: the first that fails ends the test.
    const std::string ctl = a->Do(std::string("hcrp-connect ") + kAddrB + " " + control);
    ASSERT_EQ(a->Await("hcrp-connect", 60s).value_or(""), "hcrp-connect " + ctl + " 0");
    ASSERT_EQ(a->Await("hcrp-up", 60s).value_or(""), "hcrp-up " + ctl);
    // Opened at once: the host may not have taken the control channel's last configuration step
    // yet, and must let the data channel wait for it rather than refuse it.
    const std::string dat = a->Do(std::string("hcrp-connect ") + kAddrB + " " + data);
    ASSERT_EQ(a->Await("hcrp-connect", 60s).value_or(""), "hcrp-connect " + dat + " 0");
    ASSERT_EQ(a->Await("hcrp-up", 60s).value_or(""), "hcrp-up " + dat);

    // LPT status, then the credit: the whole ring to begin with.
    a->Do("hcrp-send " + ctl + " 000500010000");
    ASSERT_EQ(a->Await("hcrp-data", 60s).value_or(""), "hcrp-data " + ctl + " 000500010003000118");
    a->Do("hcrp-send " + ctl + " 000200020000");
    ASSERT_EQ(a->Await("hcrp-data", 60s).value_or(""),
              "hcrp-data " + ctl + " 0002000200060001" + "00000fff");

    std::string job;
    for (int i = 0; i < 4000; ++i)
        job.push_back(static_cast<char>(i * 11 + (i >> 6)));
    const fs::path file = fs::path(homeA.path()) / "job.prn";
    std::ofstream(file, std::ios::binary) << job;
    ASSERT_EQ(a->Do("hcrp-send-file " + dat + " " + file.string()), "4000");
    a->Do("hcrp-disconnect " + dat);
    // The host drops the orphaned control channel after its grace period.
    ASSERT_EQ(a->Await("hcrp-down", 60s).value_or(""), "hcrp-down " + ctl);

    const fs::path queue = fs::path(cups->dir()) / "jobs" / "usb";
    std::string printed;
    for (int i = 0; i < 500 && printed.size() < job.size(); ++i) {
        std::this_thread::sleep_for(20ms);
        printed = ReadFile(queue);
    }
    EXPECT_EQ(printed, job);
}

}  // namespace
}  // namespace zorian::testing
