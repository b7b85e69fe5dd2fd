#include "driver_fake.h"

#include "drivers/interface/btm_codes.h"
#include "win32/errors.h"

#include <algorithm>

namespace {

class FakeConnection : public win32::DeviceConnection {
  public:
    FakeConnection(FakeDriver& driver, win32::DeviceKind kind) : driver_(driver), kind_(kind) {}
    win32::DeviceReply Control(DWORD code, std::span<const uint8_t> in,
                               DWORD outCapacity) override {
        return driver_.Handle(kind_, closed_, code, in, outCapacity);
    }
    void Close() override { driver_.Closed(closed_); }

  private:
    FakeDriver& driver_;
    win32::DeviceKind kind_;
    bool closed_ = false;  // written and read under the driver's lock
};

win32::DeviceReply Ok(Bytes out, DWORD capacity) {
    if (out.size() > capacity)
        out.resize(capacity);
    return {true, 0, std::move(out)};
}

}  // namespace

FakeDriver::FakeDriver() {
    Reply(IOCTL_STACK_DRIVER_VERSION, RecordBuilder().u32(0x00020000));
    win32::SetDeviceProvider([this](const win32::DeviceName& name,
                                    DWORD& error) -> std::shared_ptr<win32::DeviceConnection> {
        std::lock_guard guard(lock_);
        if (failOpen_[name.kind]) {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        return std::make_shared<FakeConnection>(*this, name.kind);
    });
}

FakeDriver::~FakeDriver() {
    win32::SetDeviceProvider(nullptr);
}

void FakeDriver::Reply(DWORD code, Bytes out) {
    On(code, [out](const Call& call) { return Ok(out, call.outCapacity); });
}

void FakeDriver::Refuse(DWORD code, DWORD error) {
    On(code, [error](const Call&) { return win32::DeviceReply{false, error, {}}; });
}

void FakeDriver::RefuseAll(DWORD error) {
    std::lock_guard guard(lock_);
    refuseAll_ = error;
}

void FakeDriver::On(DWORD code, Answer answer) {
    std::lock_guard guard(lock_);
    answers_[code] = std::move(answer);
}

void FakeDriver::FailOpen(win32::DeviceKind kind, bool fail) {
    std::lock_guard guard(lock_);
    failOpen_[kind] = fail;
}

void FakeDriver::PushEvent(Bytes record) {
    std::lock_guard guard(lock_);
    events_.push_back(std::move(record));
    changed_.notify_all();
}

void FakeDriver::PushTrace(Bytes record) {
    std::lock_guard guard(lock_);
    traces_.push_back(std::move(record));
    changed_.notify_all();
}

std::vector<FakeDriver::Call> FakeDriver::Calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

std::vector<FakeDriver::Call> FakeDriver::CallsOf(DWORD code) const {
    std::lock_guard guard(lock_);
    std::vector<Call> out;
    for (const Call& c : calls_)
        if (c.code == code)
            out.push_back(c);
    return out;
}

void FakeDriver::ClearCalls() {
    std::lock_guard guard(lock_);
    calls_.clear();
}

int FakeDriver::ParkedReads(DWORD code) const {
    std::lock_guard guard(lock_);
    auto it = parked_.find(code);
    return it == parked_.end() ? 0 : it->second;
}

bool FakeDriver::WaitFor(const std::function<bool(const FakeDriver&)>& pred,
                         std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred(*this)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::milliseconds(5));
    }
    return true;
}

void FakeDriver::Closed(bool& flag) {
    std::lock_guard guard(lock_);
    flag = true;
    changed_.notify_all();
}

win32::DeviceReply FakeDriver::Read(std::deque<Bytes>& queue, uint64_t& generation,
                                    const bool& ended, DWORD code, const bool& closed,
                                    DWORD outCapacity) {
    std::unique_lock guard(lock_);
    if (ended && queue.empty())
        return {true, 0, {}};
    uint64_t start = generation;
    ++parked_[code];
    changed_.notify_all();
    changed_.wait(guard, [&] { return !queue.empty() || generation != start || closed; });
    --parked_[code];
    changed_.notify_all();
    if (generation != start || closed)
        return {true, 0, {}};
    Bytes record = std::move(queue.front());
    queue.pop_front();
    return Ok(std::move(record), outCapacity);
}

win32::DeviceReply FakeDriver::Handle(win32::DeviceKind kind, const bool& closed, DWORD code,
                                      std::span<const uint8_t> in, DWORD outCapacity) {
    Call call{kind, code, Bytes(in.begin(), in.end()), outCapacity};
    Answer answer;
    {
        std::lock_guard guard(lock_);
        calls_.push_back(call);
        changed_.notify_all();
        switch (code) {
            case IOCTL_BTM_READ:
            case IOCTL_TRACE_READ:
                break;
            case IOCTL_STACK_START:
                btmEnded_ = traceEnded_ = false;
                break;
            case IOCTL_BTM_REGISTER:
                btmEnded_ = false;
                break;
            case IOCTL_STACK_STOP:
                ++btmGeneration_;
                ++traceGeneration_;
                btmEnded_ = traceEnded_ = true;
                break;
            case IOCTL_BTM_DEREGISTER:
                ++btmGeneration_;
                btmEnded_ = true;
                break;
            case IOCTL_TRACE_DISABLE:
                ++traceGeneration_;
                traceEnded_ = true;
                break;
        }
        if (refuseAll_ != 0 && code != IOCTL_BTM_READ && code != IOCTL_TRACE_READ)
            return {false, refuseAll_, {}};
        auto it = answers_.find(code);
        if (it != answers_.end())
            answer = it->second;
    }
    if (answer)
        return answer(call);
    if (code == IOCTL_BTM_READ)
        return Read(events_, btmGeneration_, btmEnded_, code, closed, outCapacity);
    if (code == IOCTL_TRACE_READ)
        return Read(traces_, traceGeneration_, traceEnded_, code, closed, outCapacity);
    return Ok(Bytes(outCapacity, 0), outCapacity);
}
