// RFCOMM commands of the agent: server channel allocation, listening and client ports, and
// generated data streamed through a port by a sender thread that copes with writes the driver
// takes only in part. Received data is counted and hashed on the port's reader thread; the
// connection results and the ends of transfers come as events:
//     rfcomm-mgmt HANDLE CODE
//     rfcomm-sent HANDLE BYTES DIGEST PARTIAL-WRITES
//     rfcomm-received HANDLE BYTES DIGEST
#include "e2e/agent/agent.h"

#include "platform/sdp_uuid.h"
#include "stack/rfcomm/port.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using agent::Args;
using namespace std::chrono_literals;

constexpr WORD kSerialPort = 0x1101;
// Bytes per write: more than a port's receive queue holds, so that the radio takes writes in part
// however fast the peer reads.
constexpr WORD kChunk = 24000;

// FNV-1a, fed as bytes arrive.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void Add(const BYTE* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    }
    std::string Text() const { return agent::Hex(&h, sizeof h); }
};

// The bytes a sender sends: they depend on the seed and the position.
struct Generator {
    uint32_t x;
    explicit Generator(uint32_t seed) : x(seed | 1) {}
    BYTE Next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<BYTE>(x);
    }
};

struct Port {
    uint64_t received = 0;
    uint64_t expected = 0;  // 0: nothing awaited
    Digest digest;
    bool txEmpty = false;
    bool ended = false;
};

std::mutex g_lock;
std::condition_variable g_changed;
std::map<WORD, Port> g_ports;
std::vector<std::thread> g_senders;

void OnMgmt(DWORD code, WORD handle) {
    {
        std::lock_guard lock(g_lock);
        if (code != PORT_MGMT_UP)
            g_ports[handle].ended = true;
        g_changed.notify_all();
    }
    agent::Emit("rfcomm-mgmt " + std::to_string(handle) + " " + std::to_string(code));
}

void OnEvent(DWORD events, WORD handle) {
    if (events & PORT_EV_TXEMPTY) {
        std::lock_guard lock(g_lock);
        g_ports[handle].txEmpty = true;
        g_changed.notify_all();
    }
    if (!(events & PORT_EV_RXCHAR))
        return;
    BYTE buffer[4096];
    for (;;) {
        WORD count = 0;
        if (PORT_ReadData(handle, buffer, sizeof buffer, &count) != PORT_SUCCESS || count == 0)
            break;
        std::string done;
        {
            std::lock_guard lock(g_lock);
            Port& p = g_ports[handle];
            p.digest.Add(buffer, count);
            p.received += count;
            if (p.expected != 0 && p.received >= p.expected) {
                done = std::to_string(p.received) + " " + p.digest.Text();
                p.expected = 0;
            }
        }
        if (!done.empty())
            agent::Emit("rfcomm-received " + std::to_string(handle) + " " + done);
    }
}

// Starts a port's events and its bookkeeping once the driver gave the handle.
std::string Opened(int result, WORD handle) {
    if (result != PORT_SUCCESS)
        throw agent::Failure{"open failed " + std::to_string(result)};
    {
        std::lock_guard lock(g_lock);
        g_ports[handle] = Port{};
    }
    PORT_SetEventCallback(handle, OnEvent);
    PORT_SetEventMask(handle, PORT_EV_RXCHAR | PORT_EV_TXEMPTY);
    return std::to_string(handle);
}

// rfcomm-alloc NAME: a server channel for the serial-port service.
std::string Allocate(const Args& a) {
    GUID uuid;
    MakeBaseUuid32(kSerialPort, &uuid);
    const std::string name = agent::Rest(a, 1);
    const BYTE scn = RFCOMM_AllocateSCN(&uuid, name.c_str());
    if (scn == 0)
        throw agent::Failure{"no channel"};
    return std::to_string(scn);
}

// rfcomm-listen SCN: a server port for any peer.
std::string Listen(const Args& a) {
    const BYTE scn = static_cast<BYTE>(agent::Num(a, 1));
    const BYTE anyPeer[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    WORD handle = 0;
    const int r = RFCOMM_CreateConnection(kSerialPort, scn, 1, 0, anyPeer, &handle, OnMgmt);
    return Opened(r, handle);
}

// rfcomm-connect PEER SCN
std::string Connect(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    const BYTE scn = static_cast<BYTE>(agent::Num(a, 2));
    WORD handle = 0;
    const int r = RFCOMM_CreateConnection(kSerialPort, scn, 0, 0, peer, &handle, OnMgmt);
    return Opened(r, handle);
}

// rfcomm-expect HANDLE BYTES: report once that many bytes have arrived in all.
std::string Expect(const Args& a) {
    const WORD handle = static_cast<WORD>(agent::Num(a, 1));
    const uint64_t bytes = agent::Num(a, 2);
    std::string done;
    {
        std::lock_guard lock(g_lock);
        Port& p = g_ports[handle];
        if (p.received >= bytes)
            done = std::to_string(p.received) + " " + p.digest.Text();
        else
            p.expected = bytes;
    }
    if (!done.empty())
        agent::Emit("rfcomm-received " + std::to_string(handle) + " " + done);
    return "expecting";
}

void Send(WORD handle, uint64_t size, uint32_t seed) {
    Generator gen(seed);
    Digest digest;
    std::vector<BYTE> chunk;
    uint64_t sent = 0;
    int partial = 0;
    while (sent < size) {
        chunk.resize(static_cast<size_t>(std::min<uint64_t>(kChunk, size - sent)));
        for (BYTE& b : chunk)
            b = gen.Next();
        size_t at = 0;
        while (at < chunk.size()) {
            {
                std::lock_guard lock(g_lock);
                if (g_ports[handle].ended) {
                    agent::Emit("rfcomm-send-failed " + std::to_string(handle) + " " +
                                std::to_string(sent + at));
                    return;
                }
                g_ports[handle].txEmpty = false;
            }
            WORD written = 0;
            const WORD offered = static_cast<WORD>(chunk.size() - at);
            if (PORT_WriteData(handle, chunk.data() + at, offered, &written) != PORT_SUCCESS) {
                agent::Emit("rfcomm-send-failed " + std::to_string(handle) + " " +
                            std::to_string(sent + at));
                return;
            }
            digest.Add(chunk.data() + at, written);
            at += written;
            if (written < offered) {
                ++partial;
                // The queue is full: wait for it to drain (or retry after a while).
                std::unique_lock lock(g_lock);
                g_changed.wait_for(
                    lock, 200ms, [&] { return g_ports[handle].txEmpty || g_ports[handle].ended; });
            }
        }
        sent += chunk.size();
    }
    agent::Emit("rfcomm-sent " + std::to_string(handle) + " " + std::to_string(sent) + " " +
                digest.Text() + " " + std::to_string(partial));
}

// rfcomm-send HANDLE BYTES SEED: streams generated bytes on a thread of its own.
std::string StartSend(const Args& a) {
    const WORD handle = static_cast<WORD>(agent::Num(a, 1));
    const uint64_t size = agent::Num(a, 2);
    const uint32_t seed = static_cast<uint32_t>(agent::Num(a, 3));
    std::lock_guard lock(g_lock);
    g_senders.emplace_back(Send, handle, size, seed);
    return "sending";
}

// rfcomm-close HANDLE
std::string Close(const Args& a) {
    const WORD handle = static_cast<WORD>(agent::Num(a, 1));
    const int r = RFCOMM_RemoveConnection(handle);
    if (r != PORT_SUCCESS)
        throw agent::Failure{"close failed " + std::to_string(r)};
    return "closed";
}

// Joins the senders when the agent's program ends.
struct Senders {
    ~Senders() {
        std::vector<std::thread> senders;
        {
            std::lock_guard lock(g_lock);
            for (auto& [handle, port] : g_ports)
                port.ended = true;
            g_changed.notify_all();
            senders.swap(g_senders);
        }
        for (auto& t : senders)
            t.join();
    }
} g_joinAtExit;

agent::Command allocCommand{"rfcomm-alloc", Allocate};
agent::Command listenCommand{"rfcomm-listen", Listen};
agent::Command connectCommand{"rfcomm-connect", Connect};
agent::Command expectCommand{"rfcomm-expect", Expect};
agent::Command sendCommand{"rfcomm-send", StartSend};
agent::Command closeCommand{"rfcomm-close", Close};

}  // namespace
