// The virtual radio inside a test process: no daemon, a clock that only the test moves.
//
//   zorian::TestRadio radio;
//   auto& a = radio.AddController(*zorian::BdAddr::Parse("00:11:22:33:44:55"), "A", cls);
//   radio.UseFor(a);          // CreateFileA("\\.\Zorian") in this process reaches a
//   ... host code runs, blocked reads wait ...
//   radio.Advance(1280);      // the air moves on: timers due by then run, events go out
//
// Scripted peers are controllers that test code answers for (PIN, authorization) or drives
// through their own handles (Open) with the driver's request records.
//
// Every method is thread-safe: host threads call into the radio through their handles while the
// test thread configures it and moves the clock.
//
// A port bound to a virtual COM port reaches the terminal of that port of the installer of
// $MORVANE_HOME (none when it is not set), unless the test gives the radio an openComPort of its
// own.
#pragma once

#include "drivers/radio/radio.h"
#include "win32/device.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zorian {

class TestRadio {
  public:
    explicit TestRadio(RadioOptions options = {});
    // Closes every handle still open (their waiting reads end with 0 bytes) and gives
    // CreateFileA back to the daemon's socket.
    ~TestRadio();
    TestRadio(const TestRadio&) = delete;
    TestRadio& operator=(const TestRadio&) = delete;

    // A controller with its stack running, discoverable, connectable and pairable.
    Controller& AddController(const BdAddr& addr, std::string name, DeviceClass cls);
    Controller& AddController(const std::string& addr, std::string name, uint32_t cls);

    // From now on CreateFileA of a radio device in this process opens a handle on c.
    void UseFor(Controller& c);
    // A handle on c that does not go through CreateFileA (the driver side of a test).
    std::shared_ptr<win32::DeviceConnection> Open(
        Controller& c, win32::DeviceKind kind = win32::DeviceKind::Stack);

    // The virtual clock, in milliseconds since the radio was made.
    uint64_t Now();
    void Advance(uint64_t ms);

    // Scripts what c answers when the radio asks it for a PIN or an authorization and no host
    // of c listens for those events.
    void Script(Controller& c, PeerScript script);
    // The same fixed PIN for every peer (what a headset does).
    void SetFixedPin(Controller& c, std::string pin);

    // Runs f on the core under the radio's lock: to look at or change state directly.
    template <typename F>
    decltype(auto) Locked(F&& f) {
        std::lock_guard g(impl_->lock);
        return f(impl_->core);
    }

    // Waits (on real time, up to timeout) until pred holds on the core; for tests that wait for
    // host threads to reach the radio. Returns whether it held.
    bool WaitFor(std::function<bool(Radio&)> pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

    struct Impl {
        explicit Impl(RadioOptions o) : core(o) {}
        std::mutex lock;
        std::condition_variable changed;
        Radio core;
        Controller* bound = nullptr;
        // The descriptors the core watches (virtual COM ports' terminals), polled by a thread
        // of their own, started with the first.
        int epollFd = -1;
        int stopFd = -1;
        std::thread fdThread;
    };

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace zorian
