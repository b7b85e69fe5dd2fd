// The HCRP print sink: the byte stream of one HCRP connection becomes one raw print job. The
// data channel's reader queues payloads in the ring; a writer thread of the sink takes them out
// and writes them to the printer, and what it wrote is the credit the control channel grants.
#pragma once

#include "printing/hcrp_print_queue.h"
#include "win32/print_spooler.h"
#include "win32/types.h"

#include <atomic>

// The spooler calls the sink prints through (the platform's by default).
struct HcrpSpooler {
    BOOL (*open)(const char* name, HANDLE* printer, void* defaults);
    DWORD (*startDoc)(HANDLE printer, DWORD level, const DOC_INFO_1A* info);
    BOOL (*startPage)(HANDLE printer);
    BOOL (*write)(HANDLE printer, const void* data, DWORD count, DWORD* written);
    BOOL (*endPage)(HANDLE printer);
    BOOL (*endDoc)(HANDLE printer);
    BOOL (*abort)(HANDLE printer);
    BOOL (*close)(HANDLE printer);
};
const HcrpSpooler& PlatformSpooler();

class CHcrpPrint {
  public:
    static constexpr DWORD kWriteTries = 10;
    static constexpr DWORD kStopWaitMs = 5000;

    explicit CHcrpPrint(const char* printerName, const HcrpSpooler& spooler = PlatformSpooler());
    virtual ~CHcrpPrint();
    CHcrpPrint(const CHcrpPrint&) = delete;
    CHcrpPrint& operator=(const CHcrpPrint&) = delete;

    // Opens the printer and starts the writer with a new document; false when the printer
    // cannot be opened or the document cannot be started.
    bool Connect();
    // Stops the writer, which prints what is queued and ends the document, and closes the
    // printer.
    void Disconnect();
    // Queues received bytes (only while connected); what does not fit in the ring is dropped.
    void WriteData(const BYTE* data, DWORD length);
    DWORD GetCredit() { return m_queue.GetCredit(); }

    const CHcrpPrintQueue& queue() const { return m_queue; }

  private:
    static DWORD ThreadEntry(void* self);
    DWORD WriteThread();
    // Prints one chunk with retries; false when every try failed (or the sink is stopping).
    bool PrintChunk(const BYTE* chunk, DWORD length);
    // Prints every queued chunk; false when a chunk could not be printed.
    bool Drain();

    char m_printerName[260] = {};
    const HcrpSpooler& m_spooler;
    HANDLE m_thread = nullptr;
    HANDLE m_printer = nullptr;
    HANDLE m_stopEvent = nullptr;
    HANDLE m_dataEvent = nullptr;
    HANDLE m_readyEvent = nullptr;
    std::atomic<DWORD> m_stopFlag{0};
    CHcrpPrintQueue m_queue;
};
