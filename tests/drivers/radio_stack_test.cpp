#include "radio_host.h"

#include "win32/errors.h"

#include <thread>

namespace zorian::testing {
namespace {

TEST(RadioStack, DriverVersionIsNewerThanTheOldSearchForm) {
    TestRadio radio;
    auto& a = radio.AddController("00:00:00:00:00:0a", "A", 0x000104);
    Host host(radio, a);
    auto r = host.Call(req::kDriverVersion, {}, 4);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.out.size(), 4u);
    EXPECT_GT(r.out[0] | (r.out[1] << 8) | (r.out[2] << 16), 0x10314);
}

TEST(RadioStack, StopEndsEveryBlockedReadWithNoBytes) {
    TestRadio radio;
    auto& a = radio.AddController("00:00:00:00:00:0a", "A", 0x000104);
    Host host(radio, a);
    host.Start();
    const uint32_t index = host.Register();
    auto reader = radio.Open(a);
    auto traceReader = radio.Open(a);
    Le32 in;
    in.set(index);
    auto btm = std::async(std::launch::async,
                          [&] { return reader->Control(req::kBtmRead, Rec(in), 367); });
    auto trace = std::async(std::launch::async,
                            [&] { return traceReader->Control(req::kTraceRead, {}, 1608); });
    ASSERT_TRUE(radio.WaitFor([&](Radio&) { return a.registrations[index]->read && a.traceRead; }));
    ASSERT_TRUE(host.Call(req::kStopStack, {}, 0).ok);
    for (auto* f : {&btm, &trace}) {
        ASSERT_EQ(f->wait_for(std::chrono::seconds(10)), std::future_status::ready);
        auto r = f->get();
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.out.empty());
    }
}

}  // namespace
}  // namespace zorian::testing
