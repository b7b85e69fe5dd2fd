#include "drivers/radio/inprocess.h"

#include "drivers/radio/installer_ports.h"
#include "win32/errors.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <utility>

namespace zorian {
namespace {

// A handle on the in-process radio: requests run on the core under the radio's lock; a request
// the core parks waits on the radio's condition until its completion runs.
class InProcessConnection final : public win32::DeviceConnection {
  public:
    InProcessConnection(std::shared_ptr<TestRadio::Impl> impl, uint64_t session)
        : impl_(std::move(impl)), session_(session) {}
    ~InProcessConnection() override { Close(); }

    win32::DeviceReply Control(DWORD code, std::span<const uint8_t> in,
                               DWORD outCapacity) override {
        std::unique_lock lk(impl_->lock);
        Session* s = closed_ ? nullptr : impl_->core.FindSession(session_);
        if (!s)
            return {false, ERROR_INVALID_HANDLE, {}};
        auto slot = std::make_shared<std::optional<Reply>>();
        auto impl = impl_.get();
        impl_->core.Submit(*s, code, in, outCapacity, [slot, impl](Reply r) {
            *slot = std::move(r);
            impl->changed.notify_all();
        });
        impl_->changed.notify_all();
        impl_->changed.wait(lk, [&] { return slot->has_value(); });
        Reply& r = **slot;
        return {r.ok, r.error, std::move(r.out)};
    }

    void Close() override {
        std::lock_guard g(impl_->lock);
        if (closed_)
            return;
        closed_ = true;
        if (Session* s = impl_->core.FindSession(session_))
            impl_->core.Close(*s);
        impl_->changed.notify_all();
    }

  private:
    std::shared_ptr<TestRadio::Impl> impl_;
    uint64_t session_;
    bool closed_ = false;
};

std::shared_ptr<win32::DeviceConnection> OpenOn(const std::shared_ptr<TestRadio::Impl>& impl,
                                                Controller& c, const win32::DeviceName& name,
                                                DWORD& error) {
    std::lock_guard g(impl->lock);
    uint32_t err = 0;
    Session* s = impl->core.Open(c.addr.ToText(), name.kind, name.unit, err);
    if (!s) {
        error = err;
        return nullptr;
    }
    return std::make_shared<InProcessConnection>(impl, s->id);
}

constexpr uint64_t kStopKey = ~0ull;

// Hands the watched descriptors' readiness to the core, under the radio's lock, until stopped.
void PollWatched(TestRadio::Impl* impl) {
    epoll_event events[16];
    for (;;) {
        const int n = ::epoll_wait(impl->epollFd, events, 16, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        std::lock_guard g(impl->lock);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == kStopKey)
                return;
            const int fd = static_cast<int>(events[i].data.u64);
            if (!impl->core.FdReady(fd, events[i].events))
                ::epoll_ctl(impl->epollFd, EPOLL_CTL_DEL, fd, nullptr);
        }
        impl->changed.notify_all();
    }
}

// Called by the core under the radio's lock.
void SetInterest(TestRadio::Impl* impl, int fd, uint32_t events) {
    if (impl->epollFd < 0 && events == 0)
        return;
    if (impl->epollFd < 0) {
        impl->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        impl->stopFd = ::eventfd(0, EFD_CLOEXEC);
        epoll_event stop{};
        stop.events = EPOLLIN;
        stop.data.u64 = kStopKey;
        ::epoll_ctl(impl->epollFd, EPOLL_CTL_ADD, impl->stopFd, &stop);
        impl->fdThread = std::thread(PollWatched, impl);
    }
    if (events == 0) {
        ::epoll_ctl(impl->epollFd, EPOLL_CTL_DEL, fd, nullptr);
        return;
    }
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = static_cast<uint64_t>(fd);
    if (::epoll_ctl(impl->epollFd, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT)
        ::epoll_ctl(impl->epollFd, EPOLL_CTL_ADD, fd, &ev);
}

}  // namespace

TestRadio::TestRadio(RadioOptions options) : impl_(std::make_shared<Impl>(options)) {
    Impl* impl = impl_.get();
    impl->core.fdInterest = [impl](int fd, uint32_t events) { SetInterest(impl, fd, events); };
    // Only a test that named its instance folder reaches an installer: one that did not must
    // not take the terminals of the user's own instance.
    impl->core.openComPort = [](const Session&, uint8_t number) {
        const char* home = std::getenv("MORVANE_HOME");
        return home && *home ? OpenInstallerPortMaster(home, number) : -1;
    };
}

TestRadio::~TestRadio() {
    win32::SetDeviceProvider(nullptr);
    if (impl_->fdThread.joinable()) {
        const uint64_t one = 1;
        if (::write(impl_->stopFd, &one, sizeof one) == sizeof one)
            impl_->fdThread.join();
        else
            impl_->fdThread.detach();
    }
    std::lock_guard g(impl_->lock);
    impl_->core.CloseAll();
    impl_->core.fdInterest = nullptr;
    for (int* fd : {&impl_->epollFd, &impl_->stopFd})
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
    impl_->changed.notify_all();
}

Controller& TestRadio::AddController(const BdAddr& addr, std::string name, DeviceClass cls) {
    std::lock_guard g(impl_->lock);
    return impl_->core.AddController(addr, std::move(name), cls);
}

Controller& TestRadio::AddController(const std::string& addr, std::string name, uint32_t cls) {
    auto parsed = BdAddr::Parse(addr);
    return AddController(parsed.value_or(BdAddr{}), std::move(name), DeviceClass::Of(cls));
}

void TestRadio::UseFor(Controller& c) {
    std::weak_ptr<Impl> weak = impl_;
    Controller* target = &c;
    win32::SetDeviceProvider(
        [weak, target](const win32::DeviceName& name,
                       DWORD& error) -> std::shared_ptr<win32::DeviceConnection> {
            auto impl = weak.lock();
            if (!impl) {
                error = ERROR_FILE_NOT_FOUND;
                return nullptr;
            }
            return OpenOn(impl, *target, name, error);
        });
}

std::shared_ptr<win32::DeviceConnection> TestRadio::Open(Controller& c, win32::DeviceKind kind) {
    DWORD error = 0;
    return OpenOn(impl_, c, win32::DeviceName{kind, 0}, error);
}

uint64_t TestRadio::Now() {
    std::lock_guard g(impl_->lock);
    return impl_->core.Now();
}

void TestRadio::Advance(uint64_t ms) {
    std::lock_guard g(impl_->lock);
    impl_->core.AdvanceTo(impl_->core.Now() + ms);
    impl_->changed.notify_all();
}

void TestRadio::Script(Controller& c, PeerScript script) {
    std::lock_guard g(impl_->lock);
    c.script = std::move(script);
}

void TestRadio::SetFixedPin(Controller& c, std::string pin) {
    std::lock_guard g(impl_->lock);
    c.pinType = 1;
    c.fixedPin = std::move(pin);
}

bool TestRadio::WaitFor(std::function<bool(Radio&)> pred, std::chrono::milliseconds timeout) {
    std::unique_lock lk(impl_->lock);
    return impl_->changed.wait_for(lk, timeout, [&] { return pred(impl_->core); });
}

}  // namespace zorian
