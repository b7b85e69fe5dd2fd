// The ring between the HCRP data channel and the printer: received payloads are appended by the
// channel's reader, the writer thread takes contiguous chunks out and prints them in place.
//
// The ring holds 4095 bytes. A client may have at most that much unprinted data in flight: it
// starts with 4095 bytes of credit and is granted, on each credit request, what was printed since
// the last one. The ring does not rely on that: bytes that do not fit (queued, or handed to the
// writer and not yet printed) are refused, never written over queued data.
#pragma once

#include "win32/sync.h"
#include "win32/types.h"

class CHcrpPrintQueue {
  public:
    static constexpr DWORD kSize = 4095;

    CHcrpPrintQueue();
    virtual ~CHcrpPrintQueue();
    CHcrpPrintQueue(const CHcrpPrintQueue&) = delete;
    CHcrpPrintQueue& operator=(const CHcrpPrintQueue&) = delete;

    // Empties the ring; the credit becomes its size.
    void Reset();
    // Appends what fits of the data and returns how many bytes were taken.
    DWORD WriteNextChunk(const BYTE* data, DWORD length);
    // The next contiguous stretch of queued bytes (length 0 when none). The stretch stays
    // reserved for the writer, and is not written over, until ReleaseChunk.
    const BYTE* ReadNextChunk(DWORD* length);
    void ReleaseChunk();
    // The credit gathered since the last call, which clears it.
    DWORD GetCredit();
    void AddCredit(DWORD n);

    DWORD writeOffset() const { return m_writeOffset; }
    DWORD count() const { return m_count; }

  private:
    DWORD m_writeOffset = 0;
    DWORD m_readOffset = 0;
    DWORD m_credit = kSize;
    DWORD m_count = 0;
    DWORD m_held = 0;  // bytes handed to the writer and not yet released
    BYTE m_ring[kSize] = {};
    CRITICAL_SECTION m_lock;
};
