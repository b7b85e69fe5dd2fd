// A scripted stack driver behind the device layer: it records every request with its bytes and
// answers from a script, so that tests see exactly what the stack access layer sends. Event and
// protocol trace reads block until the test queues a record, and end with 0 bytes on a stack
// stop, a BTM deregistration, a trace disable or a handle close, as the driver's do.
#pragma once

#include "win32/device.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

using Bytes = std::vector<uint8_t>;

class FakeDriver {
  public:
    struct Call {
        win32::DeviceKind kind;
        DWORD code;
        Bytes in;
        DWORD outCapacity;
    };
    using Answer = std::function<win32::DeviceReply(const Call&)>;

    FakeDriver();
    ~FakeDriver();

    // Answers `code` with success and these bytes (cut to the caller's capacity).
    void Reply(DWORD code, Bytes out);
    void Refuse(DWORD code, DWORD error);
    // Every request but the blocking reads is refused with `error` (0 turns it off).
    void RefuseAll(DWORD error);
    void On(DWORD code, Answer answer);
    // Opening this device kind fails.
    void FailOpen(win32::DeviceKind kind, bool fail = true);

    void PushEvent(Bytes record);
    void PushTrace(Bytes record);

    std::vector<Call> Calls() const;
    std::vector<Call> CallsOf(DWORD code) const;
    void ClearCalls();
    // Number of reads of `code` blocked in the driver right now.
    int ParkedReads(DWORD code) const;
    // Waits (real time, bounded) until `pred` holds over the recorded calls.
    bool WaitFor(const std::function<bool(const FakeDriver&)>& pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    // Answers a read: blocks until a record, or 0 bytes once `generation` moved on. While
    // `ended` holds (the stack stopped, the registration or trace ended) a read gets 0 bytes at
    // once, as it does from the driver: a reader that had not yet parked when the stop came
    // must not wait for a stop that is already over.
    win32::DeviceReply Read(std::deque<Bytes>& queue, uint64_t& generation, const bool& ended,
                            DWORD code, const bool& closed, DWORD outCapacity);
    win32::DeviceReply Handle(win32::DeviceKind kind, const bool& closed, DWORD code,
                              std::span<const uint8_t> in, DWORD outCapacity);
    void Closed(bool& flag);

  private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    std::map<DWORD, Answer> answers_;
    std::map<win32::DeviceKind, bool> failOpen_;
    DWORD refuseAll_ = 0;
    std::deque<Bytes> events_;
    std::deque<Bytes> traces_;
    uint64_t btmGeneration_ = 0;
    uint64_t traceGeneration_ = 0;
    bool btmEnded_ = false;
    bool traceEnded_ = false;
    std::map<DWORD, int> parked_;
};

// Little-endian record builder for expected bytes.
struct RecordBuilder {
    Bytes bytes;
    RecordBuilder& u8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    RecordBuilder& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    RecordBuilder& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    RecordBuilder& raw(const void* p, size_t n) {
        auto b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    RecordBuilder& zeros(size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    RecordBuilder& text(const char* s, size_t field) {
        size_t n = 0;
        for (; s[n] != '\0' && n < field; ++n)
            bytes.push_back(static_cast<uint8_t>(s[n]));
        return zeros(field - n);
    }
    // Pads with zeros up to `size` bytes in all.
    RecordBuilder& padTo(size_t size) {
        if (bytes.size() < size)
            zeros(size - bytes.size());
        return *this;
    }
    operator Bytes() const { return bytes; }
};
