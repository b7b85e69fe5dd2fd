// TCP throughput over a PAN link of the virtual radio (two hosts' TAP adapters, each in a
// network namespace of its own, frames crossing as BNEP) beside the same transfer over a veth
// pair between two namespaces. Prints "pan <MB/s>" and "veth <MB/s>", "-" for a trial that
// cannot run here (it needs root, /dev/net/tun, ip, nsenter and unshare).
//
// usage: pan_bench [MB] (a fraction allowed)
#include "drivers/interface/profile_link_records.h"
#include "drivers/radio/inprocess.h"
#include "drivers/radio/pan_adapters.h"
#include "drivers/radio/profile_links.h"
#include "drivers/radio/tap_device.h"
#include "drivers/pan_namespaces.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using pan_testing::Namespace;

void Print(const char* trial, std::optional<double> mbps) {
    if (mbps)
        std::printf("%s %.1f\n", trial, *mbps);
    else
        std::printf("%s -\n", trial);
}

std::optional<double> OverPan(size_t bytes) {
    Namespace nsA, nsB;
    if (!nsA.Start() || !nsB.Start())
        return std::nullopt;
    zorian::TestRadio radio;
    auto& a = radio.AddController("00:00:00:00:00:0a", "Host A", 0x000104);
    auto& b = radio.AddController("00:00:00:00:00:0b", "Host B", 0x020104);
    const bool started = radio.Locked([&](zorian::Radio& r) {
        a.hostPid = nsA.pid();
        b.hostPid = nsB.pid();
        b.lapRunning = true;  // B serves the network access point
        return zorian::ProfileLinksOf(r).Start(zorian::ProfileKind::Pan, {&a, {}, UUID_PANU, false},
                                               {&b, {}, UUID_NAP, false});
    });
    if (!started)
        return std::nullopt;
    radio.Advance(100);
    BD_ADDR rawA, rawB;
    a.addr.To(rawA);
    b.addr.To(rawB);
    const std::string nameA = zorian::PanAdapterName(rawA), nameB = zorian::PanAdapterName(rawB);
    if (radio.Locked([&](zorian::Radio& r) { return zorian::PanAdaptersOf(r).AdapterOf(a.addr); })
            .empty())
        return std::nullopt;
    if (nsA.Run({"ip", "addr", "add", "10.202.0.2/24", "dev", nameA}) != 0 ||
        nsB.Run({"ip", "addr", "add", "10.202.0.1/24", "dev", nameB}) != 0)
        return std::nullopt;
    return pan_testing::TcpTransfer(nsA, nsB, "10.202.0.1", bytes);
}

std::optional<double> OverVeth(size_t bytes) {
    Namespace nsA, nsB;
    if (!nsA.Start() || !nsB.Start())
        return std::nullopt;
    std::string out;
    if (testsupport::RunProgram(
            {"ip", "link", "add", "pbvA", "netns", std::to_string(nsA.pid()), "type", "veth",
             "peer", "name", "pbvB", "netns", std::to_string(nsB.pid())},
            &out, std::chrono::seconds(10))
            .value_or(-1) != 0)
        return std::nullopt;
    if (nsA.Run({"ip", "addr", "add", "10.203.0.2/24", "dev", "pbvA"}) != 0 ||
        nsB.Run({"ip", "addr", "add", "10.203.0.1/24", "dev", "pbvB"}) != 0 ||
        nsA.Run({"ip", "link", "set", "pbvA", "up"}) != 0 ||
        nsB.Run({"ip", "link", "set", "pbvB", "up"}) != 0)
        return std::nullopt;
    return pan_testing::TcpTransfer(nsA, nsB, "10.203.0.1", bytes);
}

}  // namespace

int main(int argc, char** argv) {
    // Megabytes, a fraction allowed (scripts/bench's quick runs give 0.2).
    char* end = nullptr;
    const double mb = argc > 1 ? std::strtod(argv[1], &end) : 100;
    if ((argc > 1 && (end == argv[1] || *end != '\0')) || !(mb > 0) || mb > 100000) {
        std::fprintf(stderr, "usage: pan_bench [MB]\n");
        return 2;
    }
    const bool can = ::geteuid() == 0 && ::access("/dev/net/tun", R_OK | W_OK) == 0 &&
                     pan_testing::HasProgram("ip") && pan_testing::HasProgram("nsenter") &&
                     pan_testing::HasProgram("unshare");
    const size_t bytes = static_cast<size_t>(mb * 1'000'000);
    Print("pan", can ? OverPan(bytes) : std::nullopt);
    Print("veth", can ? OverVeth(bytes) : std::nullopt);
    return 0;
}
