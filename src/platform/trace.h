// The debug trace: every layer sends its lines as UDP datagrams to the receiver whose IPv4
// address is the DWORD "LogIpAddr" under HKCU\Software\Kelvorn\BTConfig\Debug (absent or 0:
// tracing off). Port 37926. Each datagram is an 8-byte header and its payload, nothing else.
// Lines are never about secrets: PINs, link keys and passwords are not traced.
#pragma once

#include "win32/types.h"

#include <atomic>
#include <cstddef>

inline constexpr WORD kTracePort = 37926;  // 0x94 0x26 on the wire
inline constexpr size_t kTraceLineBufferSize = 1000;
inline constexpr size_t kTraceMaxText = 991;  // the 992-byte text area less room for a NUL
inline constexpr size_t kTraceRingSize = 600;

// The start of every datagram; all fields little-endian.
struct TraceRecordHeader {
    WORD type;          // 0: the record's trace type
    WORD firstLength;   // 2: payload bytes of the first part
    WORD secondLength;  // 4: payload bytes of the second part (0 in a text line)
    WORD value;         // 6: record-specific (0 in a text line)
};
static_assert(sizeof(TraceRecordHeader) == 8);

// Trace types of text lines: 0 ordinary, 1 transport target failures, BTU task exit and GKI
// exceptions.
inline constexpr WORD kTraceTypeLine = 0;
inline constexpr WORD kTraceTypeFailure = 1;

// The per-layer level bytes: a call site sends a line of level N (1 errors, 2 warnings,
// 3 API calls and dumps, 4 events, 5 details) only when its layer's byte is at least N.
extern std::atomic<BYTE> g_obexTraceLevel;
extern std::atomic<BYTE> g_goepTraceLevel;
extern std::atomic<BYTE> g_appTraceLevel;
extern std::atomic<BYTE> g_syncAppTraceLevel;
extern std::atomic<BYTE> g_gapTraceLevel;
extern std::atomic<BYTE> g_rfcommTraceLevel;
extern std::atomic<BYTE> g_sdpTraceLevel;
extern std::atomic<BYTE> g_l2capTraceLevel;
extern std::atomic<BYTE> g_spareTraceLevel;
extern std::atomic<BYTE> g_btmTraceLevel;  // not touched by SetTraceLevel
inline constexpr int kTraceLayerTableSize = 30;
extern std::atomic<BYTE> g_traceLayerLevels[kTraceLayerTableSize];

using BtTraceCallback = void (*)();

// Sends one text line (at most 991 bytes of text; longer text is cut) when tracing is on.
// The format is always the caller's own literal: text from outside goes in through "%s".
void BtTrace(WORD type, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Sends a line when the level byte `levelByte` (one of the bytes above) is at least `level`:
// every layer's trace macro is this one over its own byte. The format is the caller's literal.
#define BT_TRACE_IF(levelByte, level, ...)                          \
    do {                                                            \
        if ((levelByte).load(std::memory_order_relaxed) >= (level)) \
            BtTrace(kTraceTypeLine, __VA_ARGS__);                   \
    } while (0)
// The automation-and-profiles layer's lines: the connection manager, the profiles, the
// automation classes and the host, and the stack's protocol trace reader.
#define APP_TRACE(level, ...) BT_TRACE_IF(g_appTraceLevel, (level), __VA_ARGS__)

// Inside a catch (...) block: traces at level 0 that `where` caught an exception, with its
// what() when it is a std::exception, so that no caught failure goes unseen.
void BtTraceCaughtException(const char* where);
// Sends a record (header and its two payload parts) under `type` when tracing is on, without
// changing it. recordSize is the number of bytes the caller holds at `record`; a record whose
// lengths claim more is not sent.
void BtTraceSendRecord(WORD type, const TraceRecordHeader* record, size_t recordSize);
// Starts the trace: reads "LogIpAddr" at the first call, and with a receiver configured sets
// the nine level bytes and the layer table to 0 and opens the trace socket (once per process;
// later calls keep it, so a thread sending meanwhile never sees it closed).
void BtTraceInit(BtTraceCallback first, BtTraceCallback second);
// 0: the nine bytes become 5; 1: they become 0; 2 spare, 3 L2CAP, 4 SDP, 5 RFCOMM, 7 GAP,
// 8 OBEX byte = level; any other selector changes nothing.
void SetTraceLevel(int32_t selector, BYTE level);
// 100: all 30 entries; 101: 2,4,6,8,11,13,15,17,19,21; 102: 3,5,7,9,12,14,16,18,20,22;
// 0..29: that entry; other selectors nothing.
void SetTraceLayerLevel(int32_t selector, BYTE level);
// Converts a wide string to the ANSI code page (UTF-8) into the calling thread's own 600-byte
// ring and returns it; the text stays intact until that thread's later conversions have used
// up the ring after it. Text longer than the ring is cut at a character boundary.
const char* WideToTraceString(const WCHAR* wide);

// Entry points with no caller in the system.
void BtTraceLineType1(const char* format, DWORD first, DWORD second);
void BtTraceFlagRecord(TraceRecordHeader* record, size_t recordSize, BYTE flag, BYTE value);

// Tests: forget the receiver address and close the socket, so that the next BtTraceInit reads
// the registry again. The destination port can be moved with MORVANE_TRACE_PORT (read by
// BtTraceInit) so that tests running side by side do not receive each other's lines.
void BtTraceResetForTests();
