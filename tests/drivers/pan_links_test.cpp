// What the driver owes PAN and LAN access links beyond their ups and downs: the BNEP packets
// the frames cross the air as, new roles on a link that is up, the serving host ending a LAN
// access link through the port-control request, and each host's network adapter carrying IP to
// the peer's.
#include "drivers/interface/port_codes.h"
#include "drivers/interface/port_records.h"
#include "drivers/interface/profile_link_records.h"
#include "drivers/radio/bnep_frame.h"
#include "drivers/radio/pan_adapters.h"
#include "drivers/radio/profile_links.h"
#include "radio_host.h"
#include "pan_namespaces.h"
#include "support/temp_folder.h"
#include "win32/errors.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace zorian::testing {
namespace {

// ---- BNEP packets --------------------------------------------------------------------------

const MacAddr kSender{0x02, 0, 0, 0, 0, 0x0a};
const MacAddr kReceiver{0x02, 0, 0, 0, 0, 0x0b};
const MacAddr kThird{0x02, 0, 0, 0, 0, 0x0c};

Bytes Frame(const MacAddr& dst, const MacAddr& src, Bytes payload) {
    Bytes f(dst.begin(), dst.end());
    f.insert(f.end(), src.begin(), src.end());
    f.push_back(0x08);  // IPv4
    f.push_back(0x00);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Mac(const MacAddr& m) {
    return Bytes(m.begin(), m.end());
}

TEST(BnepFrame, AFrameCrossesAsTheGeneralFormAndComesBackWhole) {
    const Bytes frame = Frame(kThird, kSender, {1, 2, 3});
    auto packet = BnepFromEthernet(frame);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->at(0), BNEP_GENERAL_ETHERNET);
    EXPECT_EQ(EthernetFromBnep(*packet, kSender, kReceiver), frame);

    EXPECT_FALSE(BnepFromEthernet(Bytes(13, 0)));  // shorter than its header
    EXPECT_FALSE(BnepFromEthernet(Bytes(kMaxEthernetFrame + 1, 0)));
    EXPECT_TRUE(BnepFromEthernet(Bytes(kMaxEthernetFrame, 0)));
}

// Each received form, with the addresses it leaves out taken from the link's ends.
TEST(BnepFrame, ReceivedFormsFillTheAddressesTheyLeaveOut) {
    const Bytes proto{0x08, 0x00}, payload{0xAA, 0xBB};
    struct Case {
        const char* form;
        Bytes packet;
        std::optional<Bytes> frame;
    } cases[] = {
        {"compressed", Cat({{BNEP_COMPRESSED_ETHERNET}, proto, payload}),
         Frame(kReceiver, kSender, payload)},
        {"source only", Cat({{BNEP_COMPRESSED_SRC_ONLY}, Mac(kThird), proto, payload}),
         Frame(kReceiver, kThird, payload)},
        {"destination only", Cat({{BNEP_COMPRESSED_DST_ONLY}, Mac(kThird), proto, payload}),
         Frame(kThird, kSender, payload)},
        // Two extension headers (the first says another follows) before the payload.
        {"extensions",
         Cat({{BNEP_COMPRESSED_ETHERNET | BNEP_EXTENSION_FLAG},
              proto,
              {0x80, 1, 9},
              {0x00, 0},
              payload}),
         Frame(kReceiver, kSender, payload)},
        {"extension past the end",
         Cat({{BNEP_COMPRESSED_ETHERNET | BNEP_EXTENSION_FLAG}, proto, {0x00, 5, 1}}),
         {}},
        {"general cut short", Cat({{BNEP_GENERAL_ETHERNET}, Mac(kThird), {1, 2}}), {}},
        {"no protocol", {BNEP_COMPRESSED_ETHERNET, 0x08}, {}},
        {"control", {BNEP_CONTROL, 0x01, 0x00}, {}},
        {"unknown type", {0x05, 0x08, 0x00}, {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EthernetFromBnep(c.packet, kSender, kReceiver), c.frame) << c.form;
}

// ---- Links between two hosts on the in-process radio -----------------------------------------

Bytes PanRequest(BtmPanOperation op, const BdAddr& peer, uint16_t client = 0, uint16_t server = 0) {
    BtmPanRequest r{};
    r.operation = op;
    peer.To(r.addr);
    auto put = [](BYTE* arg, uint16_t cls) {
        BtmPanUuid u{};
        u.length = 2;
        u.value[0] = static_cast<uint8_t>(cls);
        u.value[1] = static_cast<uint8_t>(cls >> 8);
        std::memcpy(arg, &u, sizeof u);
    };
    if (op == BTM_PAN_CONNECT) {
        put(r.connect.first, client);
        put(r.connect.second, server);
    }
    return Rec(r);
}

struct PanLinkFixture : TwoHostFixture {
    PanLinkFixture() : TwoHostFixture("Host B", 0x020104) {}

    void SetUp() override {
        TwoHostFixture::SetUp();
        BtmLapConfig config{};
        ASSERT_TRUE(hostB.Call(IOCTL_BTM_LAP_SERVICE_START, Rec(config), 0).ok);
    }
    // Event 23: service class at 14, handle at 16, status at 18, server flag at 22.
    Event AwaitPan(Host& host) {
        auto e = host.Await(BTM_EVT_GNW_STATUS);
        EXPECT_TRUE(e.has_value());
        return e.value_or(Event{0, Bytes(24, 0xEE)});
    }
    void ConnectPan(uint16_t client, uint16_t server) {
        ASSERT_EQ(hostA.Status(IOCTL_BTM_PAN, PanRequest(BTM_PAN_CONNECT, b.addr, client, server)),
                  BTM_CMD_STARTED);
        radio.Advance(10);
    }
};

// The client asks again over the link that is up with other classes: both hosts hear the link
// up with the same handles and the new classes, which is how a host follows a role change.
TEST_F(PanLinkFixture, AConnectOverAnUpLinkChangesItsRoles) {
    ConnectPan(UUID_PANU, UUID_GN);
    Event clientUp = AwaitPan(hostA), serverUp = AwaitPan(hostB);
    ASSERT_EQ(clientUp.U32(18), PAN_STATUS_UP);
    ASSERT_EQ(serverUp.U32(18), PAN_STATUS_UP);

    ConnectPan(UUID_GN, UUID_PANU);
    Event client = AwaitPan(hostA), server = AwaitPan(hostB);
    EXPECT_EQ(client.U32(18), PAN_STATUS_UP);
    EXPECT_EQ(client.U16(16), clientUp.U16(16));
    EXPECT_EQ(client.U16(14), UUID_PANU);
    EXPECT_EQ(server.U32(18), PAN_STATUS_UP);
    EXPECT_EQ(server.U16(16), serverUp.U16(16));
    EXPECT_EQ(server.U16(14), UUID_PANU);  // the server's own class now
    EXPECT_EQ(server.U16(22), UUID_GN);    // and the client's

    // The same classes again are no change: refused as busy, nobody hears anything.
    EXPECT_EQ(hostA.Status(IOCTL_BTM_PAN, PanRequest(BTM_PAN_CONNECT, b.addr, UUID_GN, UUID_PANU)),
              BTM_BUSY);
    Settle(radio, a, hostA.index());
    EXPECT_TRUE(hostA.Take(BTM_EVT_GNW_STATUS).empty());
}

// The serving host ends a LAN access link by dropping DTR on its handle (from 0x100); its
// carrier after that names no link any more.
TEST_F(PanLinkFixture, TheServerEndsALanAccessLinkThroughPortControl) {
    ASSERT_TRUE(radio.Locked([&](Radio& r) {
        return ProfileLinksOf(r).Start(ProfileKind::Lan, {&a, {}, UUID_LAN_ACCESS, false},
                                       {&b, {}, UUID_LAN_ACCESS, false});
    }));
    radio.Advance(10);
    auto up = hostB.Await(BTM_EVT_LAN_UP);
    ASSERT_TRUE(up);
    const uint16_t handle = static_cast<uint16_t>(up->U16(14));
    EXPECT_EQ(handle, PORT_FIRST_LAN_HANDLE);

    auto control = [&](Host& host, uint16_t h, uint8_t signal) {
        return host.Call(IOCTL_PORT_CONTROL, Rec(PortByteRequest{h, signal}), 0);
    };
    EXPECT_FALSE(control(hostA, handle, PORT_CLR_DTRDSR).ok);  // not the client's to end so
    EXPECT_TRUE(control(hostB, handle, PORT_SET_RI).ok);       // a signal that ends nothing
    EXPECT_TRUE(control(hostB, handle, PORT_CLR_DTRDSR).ok);
    auto down = hostB.Await(BTM_EVT_LAN_DOWN);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->U16(14), handle);
    auto carrier = control(hostB, handle, PORT_CLR_DCD);
    EXPECT_FALSE(carrier.ok);
    EXPECT_EQ(carrier.error, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
}

// ---- Network adapters carry IP over the link ----------------------------------------------
// A gets its address from B's DHCP server, then ping and 10 MB of TCP each way.

using pan_testing::HasProgram;
using pan_testing::Namespace;

TEST_F(PanLinkFixture, EachHostsAdapterCarriesIpToThePeersInItsOwnNamespace) {
    if (::geteuid() != 0 || ::access("/dev/net/tun", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs root and /dev/net/tun to make network adapters";
    if (!HasProgram("ping") || !HasProgram("nsenter") || !HasProgram("unshare"))
        GTEST_SKIP() << "needs ping, nsenter and unshare";
    Namespace nsA, nsB;
    ASSERT_TRUE(nsA.Start() && nsB.Start());
    radio.Locked([&](Radio&) {
        a.hostPid = nsA.pid();
        b.hostPid = nsB.pid();
        return 0;
    });
    ConnectPan(UUID_PANU, UUID_NAP);
    ASSERT_EQ(AwaitPan(hostA).U32(18), PAN_STATUS_UP);
    BD_ADDR rawA, rawB;
    a.addr.To(rawA);
    b.addr.To(rawB);
    const std::string nameA = PanAdapterName(rawA), nameB = PanAdapterName(rawB);
    EXPECT_EQ(nameA, "bt00000000000a");
    ASSERT_EQ(radio.Locked([&](Radio& r) { return PanAdaptersOf(r).AdapterOf(a.addr); }), nameA)
        << radio.Locked([&](Radio& r) { return PanAdaptersOf(r).LastError(); });

    // Each adapter is in its host's namespace only.
    EXPECT_EQ(nsA.Run({"ip", "link", "show", nameA}), 0);
    EXPECT_NE(nsA.Run({"ip", "link", "show", nameB}), 0);
    EXPECT_EQ(nsB.Run({"ip", "link", "show", nameB}), 0);
    // B serves addresses on its adapter, A's DHCP client takes one over the link.
    ASSERT_EQ(nsB.Run({"ip", "addr", "add", "10.201.0.1/24", "dev", nameB}), 0);
    std::string out;
    if (HasProgram("dnsmasq") && HasProgram("dhclient")) {
        TempFolder files{"pan-dhcp"};
        testsupport::ChildProcess dnsmasq;
        ASSERT_TRUE(dnsmasq.Start(
            {"nsenter", "-t", std::to_string(nsB.pid()), "-n", "dnsmasq", "--keep-in-foreground",
             "--conf-file=/dev/null", "--port=0", "--interface=" + nameB, "--bind-interfaces",
             "--dhcp-range=10.201.0.50,10.201.0.60,1h", "--dhcp-option=option:router",
             "--dhcp-option=option:dns-server", "--dhcp-leasefile=" + files.path() + "/leases",
             "--pid-file=" + files.path() + "/dnsmasq.pid"}));
        // dnsmasq writes its pid file once it serves: the DHCP client asks only then.
        for (int i = 0; i < 500 && !std::filesystem::exists(files.path() + "/dnsmasq.pid"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(nsA.Run({"dhclient", "-1", "-pf", files.path() + "/dhclient.pid", "-lf",
                           files.path() + "/dhclient.leases", nameA},
                          &out),
                  0)
            << out;
        nsA.Run({"ip", "-4", "-o", "addr", "show", "dev", nameA}, &out);
        // An address of dnsmasq's range, 10.201.0.50 to .60.
        const size_t at = out.find("inet 10.201.0.");
        ASSERT_NE(at, std::string::npos) << out;
        const int host = std::atoi(out.c_str() + at + std::strlen("inet 10.201.0."));
        EXPECT_TRUE(host >= 50 && host <= 60) << out;
        nsA.Run({"dhclient", "-r", "-pf", files.path() + "/dhclient.pid", "-lf",
                 files.path() + "/dhclient.leases", nameA});
        dnsmasq.Kill(SIGTERM);
        dnsmasq.Wait(std::chrono::seconds(5));
    } else {
        std::printf("no dnsmasq or dhclient here: the address is set by hand\n");
    }
    nsA.Run({"ip", "addr", "flush", "dev", nameA});
    ASSERT_EQ(nsA.Run({"ip", "addr", "add", "10.201.0.2/24", "dev", nameA}), 0);
    EXPECT_EQ(nsA.Run({"ping", "-c", "3", "-i", "0.2", "-W", "5", "10.201.0.1"}, &out), 0) << out;
    EXPECT_EQ(nsB.Run({"ping", "-c", "1", "-W", "5", "10.201.0.2"}, &out), 0) << out;
    // 10 MB each way, every byte as sent.
    auto up = pan_testing::TcpTransfer(nsA, nsB, "10.201.0.1", 10'000'000);
    auto down = pan_testing::TcpTransfer(nsB, nsA, "10.201.0.2", 10'000'000);
    ASSERT_TRUE(up && down);
    std::printf("10 MB over the PAN link: %.1f MB/s A to B, %.1f MB/s B to A\n", *up, *down);
    EXPECT_GE(radio.Locked([](Radio& r) { return PanAdaptersOf(r).FramesRelayed(); }), 7000u);

    // The link's end takes the adapters away.
    EXPECT_EQ(hostA.Status(IOCTL_BTM_PAN, PanRequest(BTM_PAN_DISCONNECT, b.addr)), BTM_SUCCESS);
    EXPECT_EQ(AwaitPan(hostA).U32(18), PAN_STATUS_CLOSED);
    EXPECT_NE(nsA.Run({"ip", "link", "show", nameA}), 0);
    EXPECT_EQ(radio.Locked([&](Radio& r) { return PanAdaptersOf(r).AdapterOf(a.addr); }), "");
}

}  // namespace
}  // namespace zorian::testing
