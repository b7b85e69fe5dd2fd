#include "printing/hcrp_print.h"

#include "stack/obex/obex_trace.h"
#include "win32/clock.h"
#include "win32/errors.h"
#include "win32/handle.h"
#include "win32/sync.h"
#include "win32/thread.h"

#include <cstdio>

const HcrpSpooler& PlatformSpooler() {
    static const HcrpSpooler spooler = {OpenPrinterA,  StartDocPrinterA, StartPagePrinter,
                                        WritePrinter,  EndPagePrinter,   EndDocPrinter,
                                        AbortPrinter,  ClosePrinter};
    return spooler;
}

CHcrpPrint::CHcrpPrint(const char* printerName, const HcrpSpooler& spooler) : m_spooler(spooler) {
    m_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_dataEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::snprintf(m_printerName, sizeof m_printerName, "%s", printerName ? printerName : "");
}

CHcrpPrint::~CHcrpPrint() {
    Disconnect();
    CloseHandle(m_stopEvent);
    CloseHandle(m_dataEvent);
    m_stopEvent = nullptr;
    m_dataEvent = nullptr;
}

bool CHcrpPrint::Connect() {
    if (m_thread)
        return false;
    if (!m_spooler.open(m_printerName, &m_printer, nullptr)) {
        m_printer = nullptr;
        return false;
    }
    OBEX_TRACE(4, "BtHcrpPrint::Printer %s opened", m_printerName);
    m_queue.Reset();
    m_stopFlag = 0;
    ResetEvent(m_stopEvent);
    ResetEvent(m_dataEvent);
    m_readyEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_thread = CreateThread(nullptr, 0, &CHcrpPrint::ThreadEntry, this, 0, nullptr);
    bool ready = false;
    if (m_thread) {
        // The writer signals once its document is started, or ends without the signal.
        const HANDLE either[2] = {m_readyEvent, m_thread};
        ready = WaitForMultipleObjects(2, either, FALSE, INFINITE) == WAIT_OBJECT_0;
    }
    CloseHandle(m_readyEvent);
    m_readyEvent = nullptr;
    if (!ready) {
        OBEX_TRACE(1, "BtHcrpPrint::Connect failed, the document could not be started");
        if (m_thread) {
            CloseHandle(m_thread);
            m_thread = nullptr;
        }
        m_spooler.close(m_printer);
        m_printer = nullptr;
        return false;
    }
    OBEX_TRACE(4, "BtHcrpPrint::Connect done");
    return true;
}

void CHcrpPrint::Disconnect() {
    OBEX_TRACE(4, "BtHcrpPrint::Disconnect");
    if (m_thread) {
        m_stopFlag = 1;
        SetEvent(m_stopEvent);
        if (WaitForSingleObject(m_thread, kStopWaitMs) != WAIT_OBJECT_0) {
            // The writer uses this object: it cannot be left running once the object goes.
            OBEX_TRACE(1, "BtHcrpPrint::Disconnect, waiting on for the writer");
            WaitForSingleObject(m_thread, INFINITE);
        }
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    if (m_printer) {
        m_spooler.close(m_printer);
        m_printer = nullptr;
    }
}

void CHcrpPrint::WriteData(const BYTE* data, DWORD length) {
    if (!m_printer || !m_thread)
        return;
    OBEX_TRACE(5, "BtHcrpPrint::WriteData len:%u", static_cast<unsigned>(length));
    const DWORD taken = m_queue.WriteNextChunk(data, length);
    if (taken < length)
        OBEX_TRACE(1, "BtHcrpPrint::WriteData, %u bytes beyond the credit dropped",
                   static_cast<unsigned>(length - taken));
    SetEvent(m_dataEvent);
}

DWORD CHcrpPrint::ThreadEntry(void* self) {
    return static_cast<CHcrpPrint*>(self)->WriteThread();
}

bool CHcrpPrint::PrintChunk(const BYTE* chunk, DWORD length) {
    for (DWORD attempt = 1; attempt <= kWriteTries; ++attempt) {
        DWORD written = 0;
        if (m_spooler.write(m_printer, chunk, length, &written)) {
            OBEX_TRACE(5, "BtHcrpPrint::Read %u bytes, wrote to printer %u bytes",
                       static_cast<unsigned>(length), static_cast<unsigned>(written));
            m_queue.AddCredit(written);
            return true;
        }
        OBEX_TRACE(1, "BtHcrpPrint::WritePrinter failed, err %u",
                   static_cast<unsigned>(GetLastError()));
        Sleep(attempt * 100);
    }
    return false;
}

bool CHcrpPrint::Drain() {
    for (;;) {
        DWORD length = 0;
        const BYTE* chunk = m_queue.ReadNextChunk(&length);
        if (length == 0)
            return true;
        const bool printed = PrintChunk(chunk, length);
        m_queue.ReleaseChunk();
        if (!printed)
            return false;
    }
}

DWORD CHcrpPrint::WriteThread() {
    const DOC_INFO_1A document = {"Bluetooth Document", nullptr, "RAW"};
    if (!m_spooler.startDoc(m_printer, 1, &document))
        return GetLastError();
    if (!m_spooler.startPage(m_printer)) {
        const DWORD error = GetLastError();
        m_spooler.endDoc(m_printer);
        return error;
    }
    SetEvent(m_readyEvent);
    OBEX_TRACE(4, "BtHcrpPrint::StartPage ready");
    const HANDLE wake[2] = {m_stopEvent, m_dataEvent};
    bool failed = false;
    while (!m_stopFlag && !failed) {
        const DWORD which = WaitForMultipleObjects(2, wake, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0) {
            m_stopFlag = 1;
        } else if (which == WAIT_OBJECT_0 + 1) {
            ResetEvent(m_dataEvent);
            failed = !Drain();
        } else {
            failed = true;
        }
    }
    // What arrived before the stop is part of the document.
    if (!failed)
        failed = !Drain();
    if (failed) {
        // A document with a stretch missing would print wrong: it is cancelled whole.
        const DWORD error = GetLastError();
        OBEX_TRACE(1, "BtHcrpPrint::WritePrinter failed, cannot print doc");
        m_spooler.endPage(m_printer);
        m_spooler.abort(m_printer);
        return error;
    }
    m_spooler.endPage(m_printer);
    m_spooler.endDoc(m_printer);
    return 0;
}
