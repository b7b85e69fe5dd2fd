// The voice audio services on the in-process radio: host A runs the manager and the service
// under test, controller B is a scripted peer (a headset, a gateway, a phone) that the test
// plays through raw port records on its own handles. Dialogues are tables of (peer line,
// expected reply, expected state); the air moves on the radio's clock and the services' timers
// on the stack's.
#pragma once

#include "drivers/interface/btm_records.h"
#include "drivers/interface/port_records.h"
#include "support/service_harness.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace audio_test {

using namespace comif_test;
using zorian::Bytes;

// One RFCOMM port of peer B, driven with raw records; its results arrive on a reader thread of
// its own handle.
class PeerPort {
  public:
    PeerPort(zorian::TestRadio& radio, zorian::Controller& b)
        : control_(radio.Open(b)), reader_(radio.Open(b)) {}
    ~PeerPort() {
        if (handle_ && !closed_)
            Close();
        reader_->Close();
        if (thread_.joinable())
            thread_.join();
    }

    // A client port to A's channel, or a server port on `channel` for any peer.
    void Open(bool server, BYTE channel, const BYTE* peer) {
        PortOpenRequest in{};
        in.uuid16 = 0x1108;
        in.scn = channel;
        in.isServer = server ? 1 : 0;
        std::memcpy(in.peer, peer, 6);
        auto r = control_->Control(IOCTL_PORT_OPEN, zorian::ToBytes(in), sizeof(PortOpenReply));
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(zorian::testing::U16At(r.out, 0), 0);
        handle_ = zorian::testing::U16At(r.out, 2);
        PortMaskRequest mask{};
        mask.handle = handle_;
        mask.mask = PORT_EV_RXCHAR | PORT_EV_CONNECT_ERR;
        ASSERT_TRUE(control_->Control(IOCTL_PORT_EVENT_MASK, zorian::ToBytes(mask), 0).ok);
        thread_ = std::thread([this] { ReadResults(); });
    }
    void Write(const std::string& text) {
        PortWriteHeader head{};
        head.handle = handle_;
        head.length = static_cast<DWORD>(text.size());
        Bytes in = zorian::ToBytes(head);
        in.insert(in.end(), text.begin(), text.end());
        ASSERT_TRUE(control_->Control(IOCTL_PORT_WRITE, in, 2).ok);
    }
    // What arrived since the last call.
    std::string Take() {
        auto r = control_->Control(IOCTL_PORT_READ, Handle(), 4096);
        return r.ok ? std::string(r.out.begin(), r.out.end()) : std::string();
    }
    // Connection results so far (0 up, else down).
    std::vector<uint32_t> Results() {
        std::lock_guard g(lock_);
        return {results_.begin(), results_.end()};
    }
    void Close() {
        control_->Control(IOCTL_PORT_CLOSE, Handle(), 0);
        closed_ = true;
    }

  private:
    Bytes Handle() const {
        return {static_cast<uint8_t>(handle_), static_cast<uint8_t>(handle_ >> 8)};
    }
    void ReadResults() {
        for (;;) {
            auto r = reader_->Control(Zorian_IOCTL_PORT_RESULT, Handle(), 7);
            if (!r.ok || r.out.size() != 7)
                return;
            if (zorian::testing::U16At(r.out, 4) == handle_ && r.out[6]) {
                std::lock_guard g(lock_);
                results_.push_back(zorian::testing::U32At(r.out, 0));
            }
        }
    }

    std::shared_ptr<win32::DeviceConnection> control_;
    std::shared_ptr<win32::DeviceConnection> reader_;
    uint16_t handle_ = 0;
    bool closed_ = false;
    std::thread thread_;
    std::mutex lock_;
    std::deque<uint32_t> results_;
};

// What the services told their owners and requesters: (value, result) per call.
struct LinkReport {
    DWORD value;
    DWORD result;
    bool operator==(const LinkReport&) const = default;
};
inline std::mutex g_reportsLock;
inline std::vector<LinkReport> g_reports;
inline void RecordReport(void*, const BYTE*, const BYTE*, const char*, DWORD value, DWORD result) {
    std::lock_guard g(g_reportsLock);
    g_reports.push_back({value, result});
}
inline std::vector<LinkReport> Reports() {
    std::lock_guard g(g_reportsLock);
    return g_reports;
}

// Writes a client application record (the settings an outgoing link takes when no connection
// record names the peer).
inline void AddAppRecord(WORD uuid, const char* name) {
    CBTAppCfg cfg(nullptr);
    cfg.m_uuid = uuid;
    cfg.m_guid = ShortGuid(uuid);
    CopyTextField(cfg.m_name, sizeof cfg.m_name, name);
    cfg.m_securityId = 0;
    cfg.m_authentication = cfg.m_encryption = 0;  // no pairing needed
    ASSERT_EQ(cfg.Write(), 0);
}

inline const BYTE kA[6] = {0x00, 0x00, 0x00, 0x0a, 0x0a, 0x0a};

class AudioTest : public ComIfTest {
  protected:
    void SetUp() override {
        ComIfTest::SetUp();
        {
            std::lock_guard g(g_reportsLock);
            g_reports.clear();
        }
        port = std::make_unique<PeerPort>(radio, *b);
    }
    void TearDown() override {
        port.reset();
        ComIfTest::TearDown();
    }

    // Moves the air on until `done` holds (bounded).
    bool Air(const std::function<bool()>& done, int steps = 1500) {
        for (int i = 0; i < steps; ++i) {
            if (done())
                return true;
            radio.Advance(20);
            // A service pausing on the stack's clock (the gateway lets a carrier signal reach
            // the headset before the link goes) gets its time.
            if (clock.AwaitTimedWaiters(1, std::chrono::milliseconds(0)))
                clock.Advance(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // On a loaded machine the host's reader threads may still be catching up with air
        // that has already moved: give them real time, without moving the clocks further.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    }
    // Collects what the peer receives until it holds `want` (bounded); returns all collected.
    std::string ReplyHolding(const std::string& want) {
        std::string got;
        Air([&] {
            got += port->Take();
            return got.find(want) != std::string::npos;
        });
        return got;
    }
    // The reports once there are `n` of them (they reach the owner once the lock is left).
    std::vector<LinkReport> ReportsAfter(size_t n) {
        Air([&] { return Reports().size() >= n; });
        return Reports();
    }
    // Nothing more arrives while the air moves a while.
    std::string Quiet() {
        std::string got;
        Air(
            [&] {
                got += port->Take();
                return false;
            },
            30);
        return got;
    }
    // Reads a field of the service in a slot under the manager's lock.
    template <typename F>
    auto Locked(F&& f) {
        CBtComIfLock lock;
        return f();
    }
    // Peer B's SCO entries: an accepting one for A, or a link it opens to A.
    WORD PeerSco(BYTE originator) {
        BtmCreateScoRequest in{};
        std::memcpy(in.addr, kA, 6);
        in.originator = originator;
        in.packetTypes = 0x00E0;
        auto r = peer->Call(IOCTL_BTM_CREATE_SCO, zorian::ToBytes(in));
        return zorian::testing::U16At(r.out, 2);
    }
    void PeerRemoveSco(WORD index) {
        peer->Call(IOCTL_BTM_REMOVE_SCO,
                   {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)});
    }
    // A record on B listing `classes` with RFCOMM `channel`, through B's own driver requests.
    // (A search for the headset class also names the sink and both remote-control classes, and the
    // radio's search wants every named class in a record: a headset record lists all four.)
    void ClassesOnB(std::initializer_list<WORD> classes, BYTE channel) {
        auto created = peer->Call(IOCTL_SDP_CREATE_RECORD, Bytes(19, 0), 1020);
        ASSERT_EQ(zorian::testing::StatusOf(created), 0);
        const uint32_t handle = zorian::testing::U32At(created.out, 4);
        RecordBuilder list;
        list.u32(handle).u16(static_cast<uint16_t>(classes.size()));
        for (WORD c : classes)
            list.u16(c);
        list.zeros(20 - 2 * classes.size());
        ASSERT_EQ(zorian::testing::StatusOf(peer->Call(IOCTL_SDP_ADD_CLASS_ID_LIST, list, 1020)),
                  0);
        RecordBuilder protocols;
        protocols.u32(handle).u16(2).u16(0x0100).u16(0).u16(0).u16(0x0003).u16(1).u16(channel);
        protocols.padTo(66);
        ASSERT_EQ(
            zorian::testing::StatusOf(peer->Call(IOCTL_SDP_ADD_PROTOCOL_LIST, protocols, 1020)), 0);
    }
    // The stack's timer list ticks `seconds` times; the BTU task then has run the expiries.
    void Seconds(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            stack.Tick();
            BTU_WaitIdle();
        }
    }

    std::unique_ptr<PeerPort> port;
};

}  // namespace audio_test
