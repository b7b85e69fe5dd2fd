// zorianctl's RFCOMM <-> TCP bridge on a private zoriand: a host speaking raw port records on
// one controller, the bridge on another, and the test's own TCP ends on 127.0.0.1.
#include "drivers/bridge.h"
#include "drivers/host_port.h"
#include "drivers/radio_host.h"

#include "drivers/interface/port_records.h"
#include "drivers/radio/rfcomm.h"
#include "drivers/radio/sdp.h"
#include "drivers/interface/sdp_records.h"
#include "win32/device_socket.h"

#include <atomic>
#include <cstring>
#include <functional>

namespace zorian::testing {
namespace {

constexpr char kHostAddr[] = "00:00:00:0a:0a:0a";
constexpr char kBridgeAddr[] = "00:00:00:0b:0b:0b";
constexpr auto kDeadline = std::chrono::seconds(30);

std::shared_ptr<win32::DeviceConnection> Handle(const Daemon& daemon, const char* controller) {
    DWORD error = 0;
    auto conn =
        win32::ConnectRadio(daemon.socket(), {win32::DeviceKind::Stack, 0}, controller, error);
    EXPECT_TRUE(conn) << "error " << error;
    return conn;
}

// A port opener on the daemon's controller.
HostPort::Opener On(const Daemon& daemon, const char* controller) {
    return [&daemon, controller] { return Handle(daemon, controller); };
}

// A server port of the test's own on the controller of `control`, listening on channel for any
// peer: its handle, or 0.
uint16_t OpenServerPort(win32::DeviceConnection& control, uint8_t channel) {
    PortOpenRequest open{};
    open.scn = channel;
    open.isServer = 1;
    kAnyAddr.To(open.peer);
    const auto opened = control.Control(IOCTL_PORT_OPEN, ToBytes(open), sizeof(PortOpenReply));
    return opened.ok && opened.out.size() == sizeof(PortOpenReply) ? U16At(opened.out, 2) : 0;
}

// 1 MB each way at once between a TCP socket and a host port joined by the bridge.
void ExchangeMegabyte(HostPort& port, int tcp, uint32_t seed) {
    constexpr size_t kSize = 1 << 20;
    const std::string up = Pattern(kSize, seed), down = Pattern(kSize, seed + 1);
    std::atomic<bool> sent{false}, written{false};
    std::thread tcpWriter([&] { sent = SendTcp(tcp, up); });
    std::thread portWriter([&] { written = port.WriteAll(down); });
    const std::string atPort = port.Read(kSize);
    const std::string atTcp = ReadTcp(tcp, kSize, nullptr, kDeadline);
    tcpWriter.join();
    portWriter.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(written);
    EXPECT_EQ(atPort.size(), kSize);
    EXPECT_TRUE(atPort == up) << "TCP to RFCOMM bytes differ";
    EXPECT_EQ(atTcp.size(), kSize);
    EXPECT_TRUE(atTcp == down) << "RFCOMM to TCP bytes differ";
}

class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(daemon_.Ctl({"create", kHostAddr, "Host"}), 0);
        ASSERT_EQ(daemon_.Ctl({"create", kBridgeAddr, "Bridge"}), 0);
    }
    // A TCP server of the test's own and `bridge` serving the bridge controller's channel to
    // it (with `more` options): the server's descriptor, or -1.
    int Serve(BridgeProcess& bridge, std::vector<std::string> more = {}) {
        uint16_t tcpPort = 0;
        const int server = ListenTcp(tcpPort);
        std::vector<std::string> args{"serve", kBridgeAddr, std::to_string(tcpPort)};
        args.insert(args.end(), more.begin(), more.end());
        if (server >= 0 && !bridge.Start(daemon_, args)) {
            ::close(server);
            return -1;
        }
        return server;
    }

    // The long idle time keeps links up until a test drops them.
    Daemon daemon_{{"--acl-idle-ms", "600000"}};
};

TEST_F(BridgeTest, ListenJoinsEachTcpClientToThePeersChannel) {
    HostPort first(On(daemon_, kHostAddr)), second(On(daemon_, kHostAddr));
    first.Open(true, 3);
    second.Open(true, 3);
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.Start(daemon_, {"listen", kBridgeAddr, kHostAddr, "3", "0"}));
    ASSERT_NE(bridge.tcpPort(), 0) << bridge.line();

    // Two TCP clients at once, each on a port of its own.
    const int a = ConnectTcp(bridge.tcpPort());
    ASSERT_GE(a, 0);
    ASSERT_EQ(first.Management(), PORT_MGMT_UP);
    const int b = ConnectTcp(bridge.tcpPort());
    ASSERT_GE(b, 0);
    ASSERT_EQ(second.Management(), PORT_MGMT_UP);
    ExchangeMegabyte(first, a, 1);
    ExchangeMegabyte(second, b, 2);

    // TCP end: what the client sent last still arrives, then the port hears the close.
    ASSERT_TRUE(SendTcp(a, "last words"));
    ::close(a);
    EXPECT_EQ(first.Read(10), "last words");
    EXPECT_EQ(first.Management(), PORT_MGMT_CLOSED);

    // RFCOMM end: the same the other way.
    ASSERT_TRUE(second.WriteAll("goodbye"));
    second.Close();
    EXPECT_EQ(ReadTcp(b, 7), "goodbye");
    EXPECT_TRUE(TcpEnds(b));
    ::close(b);
    EXPECT_EQ(bridge.Stop(), 0);
}

TEST_F(BridgeTest, ServeJoinsEachRfcommClientToTheTcpServer) {
    BridgeProcess bridge;
    const int server = Serve(bridge);
    ASSERT_GE(server, 0);
    ASSERT_GE(bridge.channel(), 1) << bridge.line();

    // A client that closes its side: its last words reach the TCP server before the end.
    {
        HostPort client(On(daemon_, kHostAddr));
        client.Open(false, bridge.channel(), Addr(kBridgeAddr));
        ASSERT_EQ(client.Management(), PORT_MGMT_UP);
        const int tcp = AcceptTcp(server);
        ASSERT_GE(tcp, 0);
        ExchangeMegabyte(client, tcp, 3);
        ASSERT_TRUE(client.WriteAll("over and out"));
        client.Close();
        EXPECT_EQ(ReadTcp(tcp, 12), "over and out");
        EXPECT_TRUE(TcpEnds(tcp));
        ::close(tcp);
    }
    // The next client is served as well; this time the TCP server ends it.
    HostPort client(On(daemon_, kHostAddr));
    client.Open(false, bridge.channel(), Addr(kBridgeAddr));
    ASSERT_EQ(client.Management(), PORT_MGMT_UP);
    const int tcp = AcceptTcp(server);
    ASSERT_GE(tcp, 0);
    ASSERT_TRUE(SendTcp(tcp, "closing now"));
    ::close(tcp);
    EXPECT_EQ(client.Read(11), "closing now");
    EXPECT_EQ(client.Management(), PORT_MGMT_CLOSED);

    // No TCP server any more: a client is connected, then let go.
    ::close(server);
    HostPort unserved(On(daemon_, kHostAddr));
    unserved.Open(false, bridge.channel(), Addr(kBridgeAddr));
    EXPECT_EQ(unserved.Management(), PORT_MGMT_UP);
    EXPECT_EQ(unserved.Management(), PORT_MGMT_CLOSED);
    EXPECT_EQ(bridge.Stop(), 0);
}

// An OBEX-like exchange: each request of the TCP client is answered by the port before the next
// goes, in packets of changing sizes, and the client ends right after its last request. Every
// request and answer arrives whole and in order, and the end after the last request.
TEST_F(BridgeTest, SmallRequestsEachAnsweredCrossWholeAndInOrder) {
    HostPort port(On(daemon_, kHostAddr));
    port.Open(true, 3);
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.Start(daemon_, {"listen", kBridgeAddr, kHostAddr, "3", "0"}));
    const int tcp = ConnectTcp(bridge.tcpPort());
    ASSERT_GE(tcp, 0);
    ASSERT_EQ(port.Management(), PORT_MGMT_UP);
    for (uint32_t i = 0; i < 300; ++i) {
        const std::string request = Pattern(1 + (i * 997) % 3000, i);
        const std::string answer = Pattern(3 + i % 5, ~i);
        ASSERT_TRUE(SendTcp(tcp, request));
        ASSERT_TRUE(port.Read(request.size()) == request) << "request " << i;
        ASSERT_TRUE(port.WriteAll(answer));
        ASSERT_TRUE(ReadTcp(tcp, answer.size()) == answer) << "answer " << i;
    }
    const std::string last = Pattern(1024, 7);
    ASSERT_TRUE(SendTcp(tcp, last));
    ::close(tcp);
    EXPECT_TRUE(port.Read(last.size()) == last);
    EXPECT_EQ(port.Management(), PORT_MGMT_CLOSED);
    EXPECT_EQ(bridge.Stop(), 0);
}

// A side that ends right after a burst of writes, while the bridge still holds much of it:
// every byte reaches the other side, in order, before the end does; both directions, with the
// bridge listening and serving.
TEST_F(BridgeTest, AnEndRightAfterABurstComesAfterEveryByte) {
    constexpr size_t kBurst = 1 << 20;
    struct Case {
        bool serve;
        bool fromTcp;
    } cases[] = {{false, true}, {false, false}, {true, true}, {true, false}};
    uint32_t seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serve ? "serve, " : "listen, ") +
                     (c.fromTcp ? "TCP ends" : "RFCOMM ends"));
        HostPort port(On(daemon_, kHostAddr));
        BridgeProcess bridge;
        int tcp = -1, server = -1;
        if (c.serve) {
            server = Serve(bridge);
            ASSERT_GE(server, 0);
            port.Open(false, bridge.channel(), Addr(kBridgeAddr));
            ASSERT_EQ(port.Management(), PORT_MGMT_UP);
            tcp = AcceptTcp(server);
        } else {
            port.Open(true, 3);
            ASSERT_TRUE(bridge.Start(daemon_, {"listen", kBridgeAddr, kHostAddr, "3", "0"}));
            tcp = ConnectTcp(bridge.tcpPort());
            ASSERT_EQ(port.Management(), PORT_MGMT_UP);
        }
        ASSERT_GE(tcp, 0);
        const std::string burst = Pattern(kBurst, seed++);
        std::atomic<bool> sent{false};
        std::thread writer([&] {
            if (c.fromTcp) {
                sent = SendTcp(tcp, burst);
                ::shutdown(tcp, SHUT_WR);
            } else {
                sent = port.WriteAll(burst);
                port.Close();
            }
        });
        std::string got;
        bool ended = false;
        if (c.fromTcp) {
            got = port.Read(kBurst);
            ended = port.Management() == PORT_MGMT_CLOSED;
        } else {
            got = ReadTcp(tcp, kBurst + 1, &ended, kDeadline);
        }
        writer.join();
        EXPECT_TRUE(sent);
        EXPECT_TRUE(ended);
        EXPECT_EQ(got.size(), kBurst);
        EXPECT_TRUE(got == burst) << "bytes differ";
        ::close(tcp);
        EXPECT_EQ(bridge.Stop(), 0);
        if (server >= 0)
            ::close(server);
    }
}

TEST_F(BridgeTest, ServeKeepsAListenerWhileEarlierClientsStayConnected) {
    BridgeProcess bridge;
    const int server = Serve(bridge);
    ASSERT_GE(server, 0);
    HostPort clients[] = {HostPort(On(daemon_, kHostAddr)), HostPort(On(daemon_, kHostAddr)),
                          HostPort(On(daemon_, kHostAddr))};
    std::vector<int> tcp;
    for (auto& c : clients) {
        c.Open(false, bridge.channel(), Addr(kBridgeAddr));
        ASSERT_EQ(c.Management(), PORT_MGMT_UP);
        tcp.push_back(AcceptTcp(server));
        ASSERT_GE(tcp.back(), 0);
    }
    // Each client reaches its own TCP connection, both ways.
    for (size_t i = 0; i < tcp.size(); ++i) {
        const std::string mine = "client " + std::to_string(i);
        ASSERT_TRUE(clients[i].WriteAll(mine));
        EXPECT_EQ(ReadTcp(tcp[i], mine.size()), mine);
        ASSERT_TRUE(SendTcp(tcp[i], "to " + mine));
        EXPECT_EQ(clients[i].Read(mine.size() + 3), "to " + mine);
    }
    EXPECT_EQ(bridge.Stop(), 0);
    for (size_t i = 0; i < tcp.size(); ++i) {
        EXPECT_EQ(clients[i].Management(), PORT_MGMT_CLOSED);
        EXPECT_TRUE(TcpEnds(tcp[i]));
        ::close(tcp[i]);
    }
    ::close(server);
}

// With every port of the bridge's controller taken, the only port a new peer can reach is one whose
// peer has just left, while the bridge, not yet told, may close it because its TCP server ended
// that session. The new peer waits for the port and is then served on its own TCP connection;
// the connection of the peer that left ends as it would have.
TEST_F(BridgeTest, ServeServesAPeerThatReachedAPortWhosePeerLeft) {
    BridgeProcess bridge;
    const int server = Serve(bridge);
    ASSERT_GE(server, 0);
    std::vector<std::unique_ptr<HostPort>> clients;
    std::vector<int> tcp;
    for (size_t i = 0; i < PORT_MAX_HANDLES; ++i) {
        clients.push_back(std::make_unique<HostPort>(On(daemon_, kHostAddr)));
        clients.back()->Open(false, bridge.channel(), Addr(kBridgeAddr));
        ASSERT_EQ(clients.back()->Management(), PORT_MGMT_UP) << i;
        tcp.push_back(AcceptTcp(server));
        ASSERT_GE(tcp.back(), 0) << i;
    }
    // The bridge holds still while the first peer leaves, its TCP server ends its session and a
    // new peer comes: the port the first one left is the only one it can reach.
    bridge.Signal(SIGSTOP);
    clients[0].reset();
    ::shutdown(tcp[0], SHUT_WR);
    HostPort late(On(daemon_, kHostAddr));
    late.Open(false, bridge.channel(), Addr(kBridgeAddr));
    bridge.Signal(SIGCONT);
    ASSERT_EQ(late.Management(), PORT_MGMT_UP);

    EXPECT_TRUE(TcpEnds(tcp[0])) << "the first peer's TCP connection ends as it left";
    const int lateTcp = AcceptTcp(server);
    ASSERT_GE(lateTcp, 0) << "the new peer was turned away";
    ASSERT_TRUE(late.WriteAll("late but here"));
    EXPECT_EQ(ReadTcp(lateTcp, 13), "late but here");
    ASSERT_TRUE(SendTcp(lateTcp, "welcome"));
    EXPECT_EQ(late.Read(7), "welcome");
    EXPECT_EQ(bridge.Stop(), 0);
    for (int fd : tcp)
        ::close(fd);
    ::close(lateTcp);
    ::close(server);
}

// The bridge's next result read of a port whose handle went, while the bridge held still, to a
// port of someone else on the controller is answered "port gone": the bridge ends that link and
// leaves the other port alone, where a read of the handle alone parked on the other port and
// kept the link open with no peer behind it.
TEST_F(BridgeTest, AResultReadOfAPortWhoseHandleWentToAnotherPortEndsTheLink) {
    BridgeProcess bridge;
    const int server = Serve(bridge);
    ASSERT_GE(server, 0);
    HostPort client(On(daemon_, kHostAddr));
    client.Open(false, bridge.channel(), Addr(kBridgeAddr));
    ASSERT_EQ(client.Management(), PORT_MGMT_UP);
    const int first = AcceptTcp(server);
    ASSERT_GE(first, 0);

    // A second peer reaches the bridge's new listener while the bridge holds still; its port's
    // result ("up") waits in the bridge's socket. Then the port goes and its handle is given
    // to a port of the test's own.
    bridge.Signal(SIGSTOP);
    HostPort second(On(daemon_, kHostAddr));
    second.Open(false, bridge.channel(), Addr(kBridgeAddr));
    ASSERT_EQ(second.Management(), PORT_MGMT_UP);
    auto control = Handle(daemon_, kBridgeAddr);
    ASSERT_TRUE(control);
    const uint16_t taken = 2;  // the bridge's second port: its first serves `client`
    ASSERT_TRUE(control->Control(IOCTL_PORT_CLOSE, HandleIn(taken), 0).ok);
    ASSERT_EQ(OpenServerPort(*control, 9), taken)
        << "the radio gives the freed handle to the next port";
    bridge.Signal(SIGCONT);

    // The bridge dials its TCP server for the peer it heard of, then learns the port is gone.
    const int dialled = AcceptTcp(server, std::chrono::seconds(5));
    if (dialled >= 0) {
        EXPECT_TRUE(TcpEnds(dialled)) << "the link of the port that went stayed open";
        ::close(dialled);
    }
    HostPort third(On(daemon_, kHostAddr));
    third.Open(false, 9, Addr(kBridgeAddr));
    EXPECT_EQ(third.Management(), PORT_MGMT_UP) << "the test's own port was taken from it";
    // The first link is unharmed.
    ASSERT_TRUE(client.WriteAll("still here"));
    EXPECT_EQ(ReadTcp(first, 10), "still here");
    EXPECT_EQ(bridge.Stop(), 0);
    ::close(first);
    ::close(server);
}

// A server port whose peer left takes no new peer until its owner has heard of the end (it came
// back for its next result): an owner that closes the port for the connection that ended never
// closes a new peer's unserved. A page meanwhile waits, and then connects or fails.
TEST_F(BridgeTest, AServerPortTakesANewPeerOnlyOnceItsOwnerHeardTheLastOneLeave) {
    for (const bool ownerComesBack : {true, false}) {
        SCOPED_TRACE(ownerComesBack ? "the owner comes back" : "the owner closes the port");
        auto control = Handle(daemon_, kBridgeAddr), reader = Handle(daemon_, kBridgeAddr);
        ASSERT_TRUE(control && reader);
        const uint16_t handle = OpenServerPort(*control, 4);
        ASSERT_NE(handle, 0);
        PortMaskRequest mask{};
        mask.handle = handle;
        mask.mask = PORT_EV_RXCHAR | PORT_EV_TXEMPTY | PORT_EV_CONNECT_ERR;
        ASSERT_TRUE(control->Control(IOCTL_PORT_EVENT_MASK, ToBytes(mask), 0).ok);
        // The owner's next management result (the data events between are passed over).
        auto nextManagement = [&] {
            for (;;) {
                const auto r = reader->Control(Zorian_IOCTL_PORT_RESULT, HandleIn(handle),
                                               sizeof(PortResultReply));
                PortResultReply result{};
                if (!r.ok || r.out.size() != sizeof result)
                    return ~0u;
                std::memcpy(&result, r.out.data(), sizeof result);
                if (result.management)
                    return result.code;
            }
        };
        auto first = std::make_unique<HostPort>(On(daemon_, kHostAddr));
        first->Open(false, 4, Addr(kBridgeAddr));
        ASSERT_EQ(first->Management(), PORT_MGMT_UP);
        ASSERT_EQ(nextManagement(), PORT_MGMT_UP);
        first.reset();
        ASSERT_EQ(nextManagement(), PORT_MGMT_CLOSED);

        HostPort next(On(daemon_, kHostAddr));
        next.Open(false, 4, Addr(kBridgeAddr));
        if (ownerComesBack) {
            EXPECT_EQ(nextManagement(), PORT_MGMT_UP);
            EXPECT_EQ(next.Management(), PORT_MGMT_UP);
        } else {
            ASSERT_TRUE(control->Control(IOCTL_PORT_CLOSE, HandleIn(handle), 0).ok);
            EXPECT_EQ(next.Management(), PORT_MGMT_START_FAILED)
                << "a peer was connected to a port whose owner then closed it unserved";
        }
    }
}

TEST_F(BridgeTest, TheBridgeEndsWhenTheRadioGoes) {
    for (const char* mode : {"listen", "serve"}) {
        Daemon daemon;
        BridgeProcess bridge;
        ASSERT_TRUE(bridge.Start(
            daemon,
            std::string(mode) == "listen"
                ? std::vector<std::string>{"listen", kBridgeAddr, kHostAddr, "3", "0", "--create"}
                : std::vector<std::string>{"serve", kBridgeAddr, "65000", "--create"}))
            << mode;
        daemon.Stop();
        EXPECT_EQ(bridge.Wait(), 1) << mode;
    }
}

TEST_F(BridgeTest, LinkLossAndFailedPagesEndTheTcpSide) {
    HostPort port(On(daemon_, kHostAddr));
    port.Open(true, 5);
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.Start(daemon_, {"listen", kBridgeAddr, kHostAddr, "5", "0"}));
    const int tcp = ConnectTcp(bridge.tcpPort());
    ASSERT_GE(tcp, 0);
    ASSERT_EQ(port.Management(), PORT_MGMT_UP);
    ASSERT_EQ(daemon_.Ctl({"drop", kBridgeAddr, kHostAddr}), 0);
    EXPECT_EQ(port.Management(), PORT_MGMT_LINK_LOST);
    EXPECT_TRUE(TcpEnds(tcp));
    ::close(tcp);

    // A channel nobody listens on: the page fails and the TCP client is let go.
    BridgeProcess nowhere;
    ASSERT_TRUE(nowhere.Start(daemon_, {"listen", kBridgeAddr, kHostAddr, "9", "0"}));
    const int lost = ConnectTcp(nowhere.tcpPort());
    ASSERT_GE(lost, 0);
    EXPECT_TRUE(TcpEnds(lost));
    ::close(lost);
}

// A TCP client the bridge cannot serve is reset, never ended as if its session went well, and
// the bridge says why: a page that fails, every port of the controller taken, the bridge's end.
TEST_F(BridgeTest, ClientsItCannotServeAreResetWithAReason) {
    BridgeProcess nowhere;  // the host is up; nothing listens on its channel 9
    ASSERT_TRUE(nowhere.StartLogged(daemon_, {"listen", kBridgeAddr, kHostAddr, "9", "0"}));
    const int lost = ConnectTcp(nowhere.tcpPort());
    ASSERT_GE(lost, 0);
    EXPECT_TRUE(TcpResets(lost));
    ::close(lost);
    const auto why = nowhere.NextLine();
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("TCP client reset: rfcomm " + std::string(kHostAddr) +
                        " channel 9 not reached: the connection failed"),
              std::string::npos)
        << *why;

    // Pages of a detached peer wait for the (long) page time-out, each holding a port.
    Daemon slow{{"--page-timeout-ms", "600000"}};
    ASSERT_EQ(slow.Ctl({"create", kHostAddr, "Host"}), 0);
    ASSERT_EQ(slow.Ctl({"detach", kHostAddr}), 0);
    BridgeProcess busy;
    ASSERT_TRUE(busy.StartLogged(slow, {"listen", kBridgeAddr, kHostAddr, "3", "0", "--create"}));
    std::vector<int> paging;
    for (uint16_t i = 0; i < PORT_MAX_HANDLES; ++i) {
        paging.push_back(ConnectTcp(busy.tcpPort()));
        ASSERT_GE(paging.back(), 0);
    }
    const int beyond = ConnectTcp(busy.tcpPort());
    ASSERT_GE(beyond, 0);
    EXPECT_TRUE(TcpResets(beyond));
    ::close(beyond);
    const auto full = busy.NextLine();
    ASSERT_TRUE(full);
    EXPECT_NE(full->find("TCP client reset: no free port on the controller (a controller has 20 "
                         "RFCOMM ports)"),
              std::string::npos)
        << *full;
    EXPECT_EQ(busy.Stop(), 0);
    for (int fd : paging) {
        EXPECT_TRUE(TcpResets(fd));
        ::close(fd);
    }
}

TEST_F(BridgeTest, ServeWithServiceClassPublishesAnSdpRecordUntilItEnds) {
    BridgeProcess bridge;
    const int server = Serve(bridge, {"--uuid", "0x1106", "--name", "Bridged files"});
    ASSERT_GE(server, 0);
    Host host([&] { return Handle(daemon_, kHostAddr); });

    // Searches the bridge's database for the class; the status and the record's attributes.
    struct Found {
        uint16_t status = 0xFFFF;
        std::vector<uint16_t> protocols;  // each protocol's UUID in the descriptor list
        uint32_t channel = 0;
        std::string name;
    };
    auto search = [&] {
        Found f;
        SdpStartSearchHead head{};
        head.dbSize = 4096;
        head.numUuid = 1;
        Addr(kBridgeAddr).To(head.peer);
        Bytes in = ToBytes(head);
        // One UUID record: length 2, the short value 0x1106, zeros to 18 bytes.
        const Bytes uuid{2, 0, 0x06, 0x11};
        in.insert(in.end(), uuid.begin(), uuid.end());
        in.resize(in.size() + SDP_UUID_RECORD_LEN - uuid.size(), 0);
        auto started = host.Call(IOCTL_SDP_START_SEARCH, in, SDP_REPLY_SIZE);
        EXPECT_TRUE(started.ok && started.out.size() >= 4);
        if (!started.ok || started.out.size() < 4)
            return f;
        const Bytes index(started.out.begin() + 2, started.out.begin() + 4);
        auto waited = host.Call(IOCTL_SDP_WAIT_SEARCH, index, SDP_REPLY_SIZE);
        f.status = StatusOf(waited);
        Bytes readRecord = index;
        readRecord.resize(6, 0);
        auto rec = host.Call(IOCTL_SDP_READ_RECORD, readRecord, SDP_REPLY_SIZE);
        if (f.status == 0 && rec.out.size() >= 16) {
            // Walks the attribute nodes: list nodes carry their first child's handle.
            std::function<void(uint32_t, int, uint16_t)> walk = [&](uint32_t h, int depth,
                                                                    uint16_t attr) {
                for (; h != 0;) {
                    auto a = host.Call(IOCTL_SDP_READ_ATTRIBUTE, U32Bytes(h), SDP_REPLY_SIZE);
                    if (a.out.size() < 20)
                        return;
                    const uint16_t id = depth == 0 ? U16At(a.out, 16) : attr;
                    const uint16_t type = U16At(a.out, 18) >> 12;
                    const Bytes value(a.out.begin() + 20, a.out.end());
                    if (type == SDP_DE_SEQUENCE && value.size() >= 4)
                        walk(U32At(value, 0), depth + 1, id);
                    else if (id == 0x0004 && type == SDP_DE_UUID && value.size() == 2)
                        f.protocols.push_back(U16At(value, 0));
                    else if (id == 0x0004 && type == SDP_DE_UINT && !value.empty())
                        f.channel = value[0];
                    else if (id == 0x0100 && type == SDP_DE_TEXT)
                        f.name = GetText(value.data(), value.size());
                    h = U32At(a.out, 12);
                }
            };
            walk(U32At(rec.out, 12), 0, 0);
        }
        host.Call(IOCTL_SDP_RELEASE_SEARCH, index, 0);
        return f;
    };

    const Found found = search();
    EXPECT_EQ(found.status, SDP_SEARCH_OK);
    EXPECT_EQ(found.protocols, (std::vector<uint16_t>{0x0100, 0x0003, 0x0008}));
    EXPECT_EQ(found.channel, bridge.channel());
    EXPECT_EQ(found.name, "Bridged files");

    EXPECT_EQ(bridge.Stop(), 0);
    EXPECT_EQ(search().status, SDP_SEARCH_NO_RECORDS);
    ::close(server);
}

TEST_F(BridgeTest, BadCommandLinesAreRefusedWithAReason) {
    struct Case {
        std::vector<std::string> words;
        const char* says;
    } cases[] = {
        {{"bridge"}, "listen or serve"},
        {{"bridge", "connect", kBridgeAddr}, "listen or serve"},
        {{"bridge", "listen", kBridgeAddr, kHostAddr, "3"}, "needs CONTROLLER PEER"},
        {{"bridge", "listen", kBridgeAddr, "host", "3", "0"}, "bad peer address"},
        {{"bridge", "listen", kBridgeAddr, kHostAddr, "31", "0"}, "bad channel"},
        {{"bridge", "listen", kBridgeAddr, kHostAddr, "0", "0"}, "bad channel"},
        {{"bridge", "listen", kBridgeAddr, kHostAddr, "3", "65536"}, "bad TCP port"},
        {{"bridge", "listen", kBridgeAddr, kHostAddr, "3", "-1"}, "bad TCP port"},
        {{"bridge", "serve", kBridgeAddr, "0"}, "bad TCP port"},
        {{"bridge", "serve", kBridgeAddr, "650", "--channel"}, "needs a value"},
        {{"bridge", "serve", kBridgeAddr, "650", "--channel", "x"}, "bad channel"},
        {{"bridge", "serve", kBridgeAddr, "650", "--uuid", "0x10000"}, "bad service class"},
        {{"bridge", "serve", kBridgeAddr, "650", "--name", "Files"}, "--name needs --uuid"},
        {{"bridge", "serve", kBridgeAddr, "650", "--uuid", "1106", "--name", std::string(100, 'n')},
         "1 to 99"},
        {{"bridge", "serve", kBridgeAddr, "650", "--verbose", "1"}, "unknown option"},
        {{"bridge", "serve", std::string(65, 'c'), "650"}, "a controller is"},
        {{"bridge", "listen", kBridgeAddr, "ff:ff:ff:ff:ff:ff", "3", "0"}, "bad peer address"},
        {{"bridge", "listen", kBridgeAddr, "00:00:00:00:00:00", "3", "0"}, "bad peer address"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(daemon_.Ctl(c.words, &out), 2) << c.says;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    // A mistyped controller is not made into a new one unless --create asks for it.
    std::string listed;
    ASSERT_EQ(daemon_.Ctl({"list"}, &listed), 0);
    for (const char* mode : {"listen", "serve"}) {
        std::string said;
        EXPECT_EQ(daemon_.Ctl(
                      std::string(mode) == "listen"
                          ? std::vector<std::string>{"bridge", "listen", "bad", kHostAddr, "3", "0"}
                          : std::vector<std::string>{"bridge", "serve", "bad", "650"},
                      &said),
                  1);
        EXPECT_NE(said.find("no controller bad on the radio (create it with zorianctl create, or "
                            "give --create)"),
                  std::string::npos)
            << said;
    }
    std::string after;
    ASSERT_EQ(daemon_.Ctl({"list"}, &after), 0);
    EXPECT_EQ(after, listed);
    // A controller that cannot come up, and a port already taken, end it at once.
    ASSERT_EQ(daemon_.Ctl({"detach", kBridgeAddr}), 0);
    std::string out;
    EXPECT_EQ(daemon_.Ctl({"bridge", "listen", kBridgeAddr, kHostAddr, "3", "0"}, &out), 1);
    EXPECT_NE(out.find("not up"), std::string::npos) << out;
    uint16_t taken = 0;
    const int holder = ListenTcp(taken);
    ASSERT_GE(holder, 0);
    EXPECT_EQ(
        daemon_.Ctl({"bridge", "listen", kHostAddr, kBridgeAddr, "3", std::to_string(taken)}, &out),
        1);
    EXPECT_NE(out.find("cannot listen"), std::string::npos) << out;
    ::close(holder);
}

}  // namespace
}  // namespace zorian::testing
