#include "drivers/radio/inprocess.h"

#include "win32/errors.h"

#include <condition_variable>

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

}  // namespace

TestRadio::TestRadio(RadioOptions options) : impl_(std::make_shared<Impl>(options)) {}

TestRadio::~TestRadio() {
    win32::SetDeviceProvider(nullptr);
    std::lock_guard g(impl_->lock);
    impl_->core.CloseAll();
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
