#include "radio_host.h"

#include "win32/errors.h"

#include <future>

namespace zorian::testing {
namespace {

struct StackFixture : ::testing::Test {
    TestRadio radio;
    Controller& a = radio.AddController("00:00:00:00:00:0a", "A", 0x000104);
};

TEST_F(StackFixture, DriverVersionIsNewerThanTheOldSearchForm) {
    Host host(radio, a);
    auto r = host.Call(IOCTL_STACK_DRIVER_VERSION, {}, 4);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.out.size(), 4u);
    EXPECT_GT(r.out[0] | (r.out[1] << 8) | (r.out[2] << 16), 0x10314);
}

TEST_F(StackFixture, StopEndsEveryBlockedReadWithNoBytes) {
    Host host(radio, a);
    host.Start();
    const uint32_t index = host.Register();
    auto traceReader = radio.Open(a);
    auto trace = std::async(std::launch::async,
                            [&] { return traceReader->Control(IOCTL_TRACE_READ, {}, 1608); });
    ASSERT_TRUE(radio.WaitFor(
        [&](Radio&) { return a.registrations[index]->read.has_value() && a.traceRead; }));
    ASSERT_TRUE(host.Call(IOCTL_STACK_STOP, {}, 0).ok);
    EXPECT_TRUE(host.AwaitReaderEnd());
    ASSERT_EQ(trace.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto r = trace.get();
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.out.empty());
    // The registration went with the stack: a read on it is refused.
    EXPECT_FALSE(host.Call(IOCTL_BTM_READ, U32Bytes(index), 367).ok);
}

TEST_F(StackFixture, RegistrationsAreLimitedToFortyNine) {
    Host host(radio, a);
    host.Start();
    for (uint32_t i = 0; i < kMaxRegistrations; ++i) {
        auto r = host.Call(IOCTL_BTM_REGISTER);
        ASSERT_EQ(StatusOf(r), 0);
        EXPECT_EQ(r.out[2], i);
    }
    auto full = host.Call(IOCTL_BTM_REGISTER);
    EXPECT_EQ(StatusOf(full), BTM_BUSY);
    EXPECT_EQ(U32At(full.out, 2), 0xFFFFFFFFu);
}

TEST_F(StackFixture, RegistrationNeedsAStartedStack) {
    auto& idle = radio.Locked([&](Radio& r) -> Controller& {
        return r.AddController(Addr("00:00:00:00:00:0b"), "idle", DeviceClass{}, false);
    });
    Host host(radio, idle);
    auto r = host.Call(IOCTL_BTM_REGISTER);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_NOT_READY);
}

TEST_F(StackFixture, DeregisterEndsThatIndexReadOnly) {
    Host first(radio, a);
    first.Start();
    Host second(radio, a);
    const uint32_t i1 = first.Register();
    const uint32_t i2 = second.Register();
    Settle(radio, a, i1);
    Settle(radio, a, i2);
    EXPECT_EQ(first.Status(IOCTL_BTM_DEREGISTER, U32Bytes(i1)), 0);
    EXPECT_TRUE(first.AwaitReaderEnd());
    EXPECT_TRUE(radio.Locked([&](Radio&) { return a.registrations[i2]->read.has_value(); }));
    // Unknown indexes: deregistration says so, a mask is refused outright.
    EXPECT_EQ(first.Status(IOCTL_BTM_DEREGISTER, U32Bytes(i1)), BTM_ILLEGAL_VALUE);
    BtmReadMaskRequest m{};
    m.index = i1;
    m.mask = 2;
    EXPECT_FALSE(first.Call(IOCTL_BTM_SET_READ_MASK, Rec(m)).ok);
}

TEST_F(StackFixture, ReadMaskSelectsEventsPerRegistration) {
    Host detach(radio, a);
    detach.Start();
    Host all(radio, a);
    const uint32_t withBits = detach.Register(1u << BTM_EVT_DEVICE_REMOVED);
    const uint32_t without = all.Register(1u << BTM_EVT_DEVICE_ENABLED);
    radio.Locked([&](Radio& r) { return r.SetAttached(a, false), 0; });
    ASSERT_TRUE(detach.Await(BTM_EVT_DEVICE_REMOVED));
    Settle(radio, a, withBits);
    Settle(radio, a, without);
    EXPECT_TRUE(all.Codes().empty());
}

TEST_F(StackFixture, ReadNeedsRoomForTheWholeRecord) {
    Host host(radio, a);
    host.Start();
    auto reg = host.Call(IOCTL_BTM_REGISTER);
    auto r = host.Call(IOCTL_BTM_READ, Bytes(reg.out.begin() + 2, reg.out.begin() + 6), 366);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(StackFixture, RadioStateEventsFollowTheAdminCommands) {
    Host host(radio, a);
    host.Start();
    host.Register();
    auto up = [&] { return host.Call(IOCTL_BTM_IS_DEVICE_UP).out.at(0); };
    EXPECT_EQ(up(), 1);
    struct Step {
        const char* command;
        uint32_t event;
        uint8_t upAfter;
    } steps[] = {{"detach", BTM_EVT_DEVICE_REMOVED, 0},
                 {"attach", BTM_EVT_DEVICE_DETECTED, 1},
                 {"disable", BTM_EVT_DEVICE_DISABLED, 0},
                 {"enable", BTM_EVT_DEVICE_ENABLED, 1}};
    for (const auto& s : steps) {
        radio.Locked([&](Radio& r) { return r.admin(r, {s.command, "A"}); });
        EXPECT_TRUE(host.Await(s.event)) << s.command;
        EXPECT_EQ(up(), s.upAfter) << s.command;
    }
}

TEST_F(StackFixture, TraceRecordsNameEventsButNeverCarryKeys) {
    Host host(radio, a);
    host.Start();
    const uint32_t index = host.Register();
    ASSERT_TRUE(host.Call(IOCTL_TRACE_SET_FLAGS, U32Bytes(0xFFFF), 0).ok);
    BtmSecurityEventRecord e{};
    std::memset(e.linkKey, 0xA5, sizeof(e.linkKey));
    radio.Locked([&](Radio& r) { return r.Emit(a, BTM_EVT_LINK_KEY, e); });
    auto t = host.Call(IOCTL_TRACE_READ, {}, 1608);
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.out.size(), 1608u);
    const uint16_t len = static_cast<uint16_t>(t.out[2] | (t.out[3] << 8));
    ASSERT_LE(len, 1600);
    EXPECT_EQ(t.out[8], BTM_EVT_LINK_KEY);
    EXPECT_EQ(std::search_n(t.out.begin(), t.out.end(), 4, 0xA5), t.out.end());
    // Disabling ends a waiting trace read with no bytes.
    auto reader = radio.Open(a);
    auto read =
        std::async(std::launch::async, [&] { return reader->Control(IOCTL_TRACE_READ, {}, 1608); });
    ASSERT_TRUE(radio.WaitFor([&](Radio&) { return a.traceRead.has_value(); }));
    ASSERT_TRUE(host.Call(IOCTL_TRACE_DISABLE, {}, 0).ok);
    EXPECT_TRUE(read.get().out.empty());
    (void)index;
}

TEST_F(StackFixture, TheHostsLastHandleEndsItsStackAndItsLinks) {
    auto& b = radio.AddController("00:00:00:00:00:0b", "B", 0x000104);
    Host peer(radio, b);
    const uint32_t pi = peer.Register();
    {
        Host host(radio, a);
        host.Start();
        host.Register();
        radio.Locked([&](Radio& r) {
            r.Connect(a, b, [](uint8_t, AclLink*) {});
            return 0;
        });
        ASSERT_TRUE(peer.Await(BTM_EVT_ACL_CHANGE));
    }
    auto down = peer.Await(BTM_EVT_ACL_CHANGE);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->U8(8), 0);
    EXPECT_EQ(down->Addr(9), a.addr);
    EXPECT_FALSE(radio.Locked([&](Radio&) { return a.stackStarted; }));
    Settle(radio, b, pi);
}

}  // namespace
}  // namespace zorian::testing
