// Virtual COM ports on the in-process radio: two controllers with an RFCOMM link whose ports are
// bound to pseudo-terminals, a terminal program played by the test on each slave.
#include "drivers/host_port.h"
#include "support/fd_io.h"

#include "drivers/radio/inprocess.h"
#include "drivers/radio/rfcomm.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>

namespace zorian::testing {
namespace {

constexpr uint8_t kChannel = 3;
constexpr uint8_t kComA = 3;
constexpr uint8_t kComB = 4;
constexpr size_t kMegabyte = 1 << 20;
constexpr uint32_t kEvents = PORT_EV_RXCHAR | PORT_EV_TXEMPTY | PORT_EV_CONNECT_ERR | PORT_EV_CTS |
                             PORT_EV_DSR | PORT_EV_CTSS | PORT_EV_DSRS;

// A pseudo-terminal as the installer makes one: raw, its master kept by its maker; the test
// plays the terminal program on the slave.
struct Terminal {
    Terminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        EXPECT_EQ(::grantpt(master), 0);
        EXPECT_EQ(::unlockpt(master), 0);
        slave = ::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(slave, 0);
        termios modes{};
        ::tcgetattr(slave, &modes);
        ::cfmakeraw(&modes);
        ::tcsetattr(slave, TCSANOW, &modes);
    }
    ~Terminal() {
        ::close(slave);
        ::close(master);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    int master = -1;
    int slave = -1;
};

using fd_io::WriteAll;

// Reads until `want` bytes came or nothing came for the port deadline.
std::string ReadUpTo(int fd, size_t want, size_t chunk = 65536) {
    return fd_io::ReadUpTo(fd, want, kPortDeadline, chunk);
}

// What is there to read now, without waiting.
size_t Pending(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
}

class ComPortTest : public ::testing::Test {
  protected:
    ComPortTest() {
        radio_.Locked([this](Radio& core) {
            core.openComPort = [this](const Session& s, uint8_t number) -> int {
                const auto it = given_.find({s.controller, number});
                return it == given_.end() ? -1 : ::dup(it->second);
            };
        });
    }

    HostPort::Opener On(Controller& c) {
        return [this, &c] { return radio_.Open(c); };
    }

    // B's server port bound to its COM port before the link, A's client port bound after.
    void Link(HostPort& server, HostPort& client) {
        server.Open(true, kChannel, kAnyAddr, kEvents);
        server.AssignCom(kComB);
        client.Open(false, kChannel, b_.addr, kEvents);
        client.AssignCom(kComA);
        ASSERT_EQ(server.Management(), PORT_MGMT_UP);
        ASSERT_EQ(client.Management(), PORT_MGMT_UP);
    }

    TestRadio radio_;
    Controller& a_ = radio_.AddController("00:00:00:0c:0c:0a", "A", 0x000104);
    Controller& b_ = radio_.AddController("00:00:00:0c:0c:0b", "B", 0x000104);
    Terminal comA_, comB_;
    // The masters the radio is handed for (controller, COM port); other ports have none.
    std::map<std::pair<Controller*, uint8_t>, int> given_ = {{{&a_, kComA}, comA_.master},
                                                             {{&b_, kComB}, comB_.master}};
};

TEST_F(ComPortTest, MegabyteEachWayAtOnceArrivesIntact) {
    HostPort server(On(b_)), client(On(a_));
    Link(server, client);
    const std::string up = Pattern(kMegabyte, 1), down = Pattern(kMegabyte, 2);
    std::atomic<bool> upSent{false}, downSent{false};
    std::thread fromA([&] { upSent = WriteAll(comA_.slave, up); });
    std::thread fromB([&] { downSent = WriteAll(comB_.slave, down); });
    std::string atB, atA;
    std::thread toB([&] { atB = ReadUpTo(comB_.slave, kMegabyte); });
    atA = ReadUpTo(comA_.slave, kMegabyte);
    toB.join();
    fromA.join();
    fromB.join();
    EXPECT_TRUE(upSent && downSent);
    EXPECT_EQ(atB.size(), kMegabyte);
    EXPECT_TRUE(atB == up) << "A to B bytes differ";
    EXPECT_EQ(atA.size(), kMegabyte);
    EXPECT_TRUE(atA == down) << "B to A bytes differ";
}

// A terminal program that does not read holds the other side back: the radio stops reading the
// writer's terminal while the reader's port queue is full, and every byte arrives once the
// reader reads, a little at a time.
TEST_F(ComPortTest, ReaderThatDoesNotReadHoldsTheWriterBackAndLosesNothing) {
    HostPort server(On(b_)), client(On(a_));
    Link(server, client);
    const std::string data = Pattern(kMegabyte, 3);
    ASSERT_EQ(::fcntl(comA_.slave, F_SETFL, ::fcntl(comA_.slave, F_GETFL) | O_NONBLOCK), 0);
    // Writes what A's terminal takes until the radio has filled B's queue and stopped reading.
    size_t written = 0;
    auto fill = [&] {
        for (;;) {
            const ssize_t n = ::write(comA_.slave, data.data() + written, data.size() - written);
            if (n <= 0)
                return;
            written += static_cast<size_t>(n);
        }
    };
    auto bFull = [&](Radio&) {
        const Port* p = b_.rfcomm ? b_.rfcomm->ports[0].get() : nullptr;
        return p && p->rx.size() == kQueueLimit;
    };
    for (int i = 0; i < 1000 && !radio_.WaitFor(bFull, std::chrono::milliseconds(5)); ++i)
        fill();
    ASSERT_TRUE(radio_.WaitFor(bFull));
    fill();  // what A's terminal still takes while it is no longer read
    const size_t held = written;
    EXPECT_LT(held, data.size());
    // Nothing more leaves A's terminal while B does not read.
    EXPECT_TRUE(radio_.WaitFor(bFull, std::chrono::milliseconds(50)));
    EXPECT_GT(Pending(comA_.master) + Pending(comB_.slave), 0u);

    std::thread writer([&] {
        ASSERT_EQ(::fcntl(comA_.slave, F_SETFL, ::fcntl(comA_.slave, F_GETFL) & ~O_NONBLOCK), 0);
        EXPECT_TRUE(WriteAll(comA_.slave, data.substr(held)));
    });
    const std::string got = ReadUpTo(comB_.slave, data.size(), 97);
    writer.join();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "bytes lost or reordered under flow control";
}

// Closing a port, from either side, ends the other's connection with "closed"; B's server port
// listens again with its COM port still bound, and the next connection carries bytes.
TEST_F(ComPortTest, CloseFromEitherSideAndTheServerPortServesAgain) {
    for (const bool clientCloses : {true, false}) {
        SCOPED_TRACE(clientCloses ? "client closes" : "server closes");
        HostPort server(On(b_));
        {
            HostPort client(On(a_));
            Link(server, client);
            ASSERT_TRUE(WriteAll(comA_.slave, "before"));
            EXPECT_EQ(ReadUpTo(comB_.slave, 6), "before");
            (clientCloses ? client : server).Close();
            HostPort& other = clientCloses ? server : client;
            EXPECT_EQ(other.Management(), PORT_MGMT_CLOSED);
            EXPECT_TRUE(other.AwaitEvents(PORT_EV_CONNECT_ERR));
        }
        if (!clientCloses)
            continue;
        HostPort again(On(a_));
        again.Open(false, kChannel, b_.addr, kEvents);
        again.AssignCom(kComA);
        ASSERT_EQ(server.Management(), PORT_MGMT_UP);
        ASSERT_EQ(again.Management(), PORT_MGMT_UP);
        ASSERT_TRUE(WriteAll(comB_.slave, "after"));
        EXPECT_EQ(ReadUpTo(comA_.slave, 5), "after");
    }
}

// A port bound to a virtual COM port raises DTR and RTS once it is linked (B's bound before the
// link came up, A's after): each peer sees both signals, and B, whose events were asked for
// before, hears DSR and CTS come on.
TEST_F(ComPortTest, BoundPortsRaiseTheirLinesToThePeer) {
    HostPort server(On(b_)), client(On(a_));
    Link(server, client);
    EXPECT_TRUE(server.AwaitEvents(PORT_EV_DSR | PORT_EV_DSRS | PORT_EV_CTS | PORT_EV_CTSS));
    EXPECT_EQ(server.PeerSignals(), kSignalDtr | kSignalRts);
    EXPECT_EQ(client.PeerSignals(), kSignalDtr | kSignalRts);
}

// Bytes reach the host itself when the port has no terminal: no such COM port, or a descriptor
// that is not a pseudo-terminal master (which is refused, never read).
TEST_F(ComPortTest, PortWithoutATerminalGivesItsBytesToTheHost) {
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    given_[{&b_, 9}] = pipeFds[0];
    for (const uint8_t com : {uint8_t{7}, uint8_t{9}}) {
        SCOPED_TRACE(static_cast<int>(com));
        HostPort server(On(b_)), client(On(a_));
        server.Open(true, kChannel, kAnyAddr, kEvents);
        server.AssignCom(com);
        client.Open(false, kChannel, b_.addr, kEvents);
        client.AssignCom(kComA);
        ASSERT_EQ(server.Management(), PORT_MGMT_UP);
        ASSERT_EQ(client.Management(), PORT_MGMT_UP);
        ASSERT_TRUE(WriteAll(comA_.slave, "to the host"));
        EXPECT_EQ(server.Read(11), "to the host");
        EXPECT_TRUE(server.WriteAll("to the terminal"));
        EXPECT_EQ(ReadUpTo(comA_.slave, 15), "to the terminal");
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

// Two ports bound to one COM port would split its stream: the one bound last takes the terminal
// over, and the first gives its bytes to its host.
TEST_F(ComPortTest, PortBoundLastTakesTheComPortOver) {
    HostPort first(On(b_)), second(On(b_)), client(On(a_)), other(On(a_));
    first.Open(true, kChannel, kAnyAddr, kEvents);
    first.AssignCom(kComB);
    second.Open(true, kChannel + 1, kAnyAddr, kEvents);
    second.AssignCom(kComB);
    client.Open(false, kChannel, b_.addr, kEvents);
    other.Open(false, kChannel + 1, b_.addr, kEvents);
    for (HostPort* p : {&first, &second, &client, &other})
        ASSERT_EQ(p->Management(), PORT_MGMT_UP);
    EXPECT_TRUE(client.WriteAll("to the first"));
    EXPECT_EQ(first.Read(12), "to the first");
    EXPECT_TRUE(other.WriteAll("to the second"));
    EXPECT_EQ(ReadUpTo(comB_.slave, 13), "to the second");
}

}  // namespace
}  // namespace zorian::testing
