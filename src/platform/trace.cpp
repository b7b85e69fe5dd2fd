#include "platform/trace.h"

#include "win32/registry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdarg>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::atomic<BYTE> g_obexTraceLevel{0};
std::atomic<BYTE> g_goepTraceLevel{0};
std::atomic<BYTE> g_appTraceLevel{0};
std::atomic<BYTE> g_syncAppTraceLevel{0};
std::atomic<BYTE> g_gapTraceLevel{0};
std::atomic<BYTE> g_rfcommTraceLevel{0};
std::atomic<BYTE> g_sdpTraceLevel{0};
std::atomic<BYTE> g_l2capTraceLevel{0};
std::atomic<BYTE> g_spareTraceLevel{0};
std::atomic<BYTE> g_btmTraceLevel{0};
std::atomic<BYTE> g_traceLayerLevels[kTraceLayerTableSize];

namespace {

constexpr uint32_t kAddressUnread = 255;
constexpr size_t kMaxDatagram = 65507;

std::atomic<uint32_t> g_receiver{kAddressUnread};
std::atomic<uint16_t> g_port{kTracePort};
std::atomic<int> g_socket{-1};
std::atomic<BtTraceCallback> g_first{nullptr};
std::atomic<BtTraceCallback> g_second{nullptr};

void PutU16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

WORD GetU16(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

void Send(int sock, const iovec* parts, size_t count) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(g_port.load(std::memory_order_relaxed));
    to.sin_addr.s_addr = htonl(g_receiver.load(std::memory_order_relaxed));
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = const_cast<iovec*>(parts);
    msg.msg_iovlen = count;
    // A lost or refused datagram is simply gone.
    (void)sendmsg(sock, &msg, MSG_NOSIGNAL);
}

void SendLine(WORD type, const char* format, va_list args) {
    int sock = g_socket.load(std::memory_order_acquire);
    if (sock < 0)
        return;
    BYTE buffer[kTraceLineBufferSize];
    char* text = reinterpret_cast<char*>(buffer + sizeof(TraceRecordHeader));
    int n = std::vsnprintf(text, kTraceLineBufferSize - sizeof(TraceRecordHeader), format, args);
    if (n < 0)
        return;
    // vsnprintf reports the length it would have written; only what fits is sent.
    size_t length = static_cast<size_t>(n) < kTraceMaxText ? static_cast<size_t>(n) : kTraceMaxText;
    PutU16(buffer + 0, type);
    PutU16(buffer + 2, static_cast<WORD>(length));
    PutU16(buffer + 4, 0);
    PutU16(buffer + 6, 0);
    iovec part{buffer, sizeof(TraceRecordHeader) + length};
    Send(sock, &part, 1);
}

// Appends the UTF-8 form of one code point; returns its byte count.
size_t Utf8Length(uint32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

char* PutUtf8(char* out, uint32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Reads the next code point of a UTF-16 text; an unpaired surrogate becomes U+FFFD.
uint32_t NextCodePoint(const WCHAR*& p) {
    uint32_t u = *p++;
    if (u >= 0xD800 && u <= 0xDBFF && *p >= 0xDC00 && *p <= 0xDFFF) {
        uint32_t low = *p++;
        return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
    if (u >= 0xD800 && u <= 0xDFFF)
        return 0xFFFD;
    return u;
}

struct TraceRing {
    char data[kTraceRingSize];
    size_t position = 0;
    size_t left = kTraceRingSize;
};

thread_local TraceRing t_ring;

}  // namespace

void BtTrace(WORD type, const char* format, ...) {
    if (g_socket.load(std::memory_order_acquire) < 0)
        return;
    va_list args;
    va_start(args, format);
    SendLine(type, format, args);
    va_end(args);
}

void BtTraceLineType1(const char* format, DWORD first, DWORD second) {
    if (format == nullptr)
        return;
    BtTrace(kTraceTypeFailure, format, first, second);
}

void BtTraceSendRecord(WORD type, const TraceRecordHeader* record, size_t recordSize) {
    int sock = g_socket.load(std::memory_order_acquire);
    if (sock < 0 || record == nullptr || recordSize < sizeof(TraceRecordHeader))
        return;
    const BYTE* raw = reinterpret_cast<const BYTE*>(record);
    size_t payload = static_cast<size_t>(GetU16(raw + 2)) + GetU16(raw + 4);
    if (payload > recordSize - sizeof(TraceRecordHeader) ||
        payload > kMaxDatagram - sizeof(TraceRecordHeader))
        return;
    // The header goes out from a copy carrying the given type, so the caller's record is
    // never written to (another thread may be reading it).
    BYTE header[sizeof(TraceRecordHeader)];
    std::memcpy(header, raw, sizeof header);
    PutU16(header, type);
    iovec parts[2] = {{header, sizeof header}, {const_cast<BYTE*>(raw + sizeof header), payload}};
    Send(sock, parts, 2);
}

void BtTraceFlagRecord(TraceRecordHeader* record, size_t recordSize, BYTE flag, BYTE value) {
    if (record == nullptr || recordSize < sizeof(TraceRecordHeader))
        return;
    PutU16(reinterpret_cast<BYTE*>(record) + 6, value);
    BtTraceSendRecord(flag != 0 ? 13 : 14, record, recordSize);
}

void SetTraceLevel(int32_t selector, BYTE level) {
    std::atomic<BYTE>* nine[] = {&g_obexTraceLevel,    &g_goepTraceLevel,  &g_appTraceLevel,
                                 &g_syncAppTraceLevel, &g_gapTraceLevel,   &g_rfcommTraceLevel,
                                 &g_sdpTraceLevel,     &g_l2capTraceLevel, &g_spareTraceLevel};
    switch (selector) {
        case 0:
            for (auto* b : nine)
                b->store(5, std::memory_order_relaxed);
            break;
        case 1:
            for (auto* b : nine)
                b->store(0, std::memory_order_relaxed);
            break;
        case 2:
            g_spareTraceLevel = level;
            break;
        case 3:
            g_l2capTraceLevel = level;
            break;
        case 4:
            g_sdpTraceLevel = level;
            break;
        case 5:
            g_rfcommTraceLevel = level;
            break;
        case 7:
            g_gapTraceLevel = level;
            break;
        case 8:
            g_obexTraceLevel = level;
            break;
        default:  // 6 and everything outside 0..8: no byte
            break;
    }
}

void SetTraceLayerLevel(int32_t selector, BYTE level) {
    static constexpr int kOdd[] = {2, 4, 6, 8, 11, 13, 15, 17, 19, 21};
    static constexpr int kEven[] = {3, 5, 7, 9, 12, 14, 16, 18, 20, 22};
    if (selector == 100) {
        for (auto& b : g_traceLayerLevels)
            b.store(level, std::memory_order_relaxed);
    } else if (selector == 101) {
        for (int i : kOdd)
            g_traceLayerLevels[i] = level;
    } else if (selector == 102) {
        for (int i : kEven)
            g_traceLayerLevels[i] = level;
    } else if (selector >= 0 && selector < kTraceLayerTableSize) {
        g_traceLayerLevels[selector] = level;
    }
}

void BtTraceInit(BtTraceCallback first, BtTraceCallback second) {
    if (g_receiver.load() == kAddressUnread) {
        DWORD address = 0;
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kelvorn\\BTConfig\\Debug", 0, KEY_READ,
                          &key) == ERROR_SUCCESS) {
            DWORD size = sizeof address;
            if (RegQueryValueExA(key, "LogIpAddr", nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(&address), &size) != ERROR_SUCCESS)
                address = 0;
            RegCloseKey(key);
        }
        g_receiver.store(address);
    }
    if (g_receiver.load() == 0)
        return;
    g_first.store(first);
    g_second.store(second);
    SetTraceLevel(1, 5);
    SetTraceLayerLevel(100, 0);

    WORD port = kTracePort;
    if (const char* env = std::getenv("MORVANE_TRACE_PORT")) {
        long v = std::strtol(env, nullptr, 10);
        if (v > 0 && v < 65536)
            port = static_cast<WORD>(v);
    }
    g_port.store(port);
    if (g_socket.load() >= 0)
        return;
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = 0;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    (void)bind(sock, reinterpret_cast<sockaddr*>(&any), sizeof any);
    int expected = -1;
    if (!g_socket.compare_exchange_strong(expected, sock))
        close(sock);
}

const char* WideToTraceString(const WCHAR* wide) {
    if (wide == nullptr)
        return "";
    // Measure, cutting where the ring would be overrun.
    size_t n = 1;
    for (const WCHAR* p = wide; *p != 0;) {
        size_t len = Utf8Length(NextCodePoint(p));
        if (n + len > kTraceRingSize)
            break;
        n += len;
    }
    TraceRing& ring = t_ring;
    if (n > ring.left) {
        ring.position = 0;
        ring.left = kTraceRingSize;
    }
    char* result = ring.data + ring.position;
    ring.left -= n;
    char* out = result;
    const WCHAR* p = wide;
    while (static_cast<size_t>(out - result) + 1 < n)
        out = PutUtf8(out, NextCodePoint(p));
    *out = '\0';
    if (ring.left > 0) {
        ring.position += n;
    } else {
        ring.position = 0;
        ring.left = kTraceRingSize;
    }
    return result;
}

void BtTraceResetForTests() {
    g_receiver.store(kAddressUnread);
    int sock = g_socket.exchange(-1);
    if (sock >= 0)
        close(sock);
    g_port.store(kTracePort);
}

void BtTraceCaughtException(const char* where) {
    try {
        throw;
    } catch (const std::exception& e) {
        BtTrace(0, "%s: caught an exception (%s)", where, e.what());
    } catch (...) {
        BtTrace(0, "%s: caught an exception of unknown type", where);
    }
}
