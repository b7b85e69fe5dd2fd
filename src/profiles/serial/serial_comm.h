// SerialComm: the bridge between a local COM port (a modem's tty) and an open RFCOMM port, so
// that a peer connected to the dial-up or fax gateway talks to the modem as if cabled to it.
// A watch thread carries the tty's input and line changes to RFCOMM; the RFCOMM port's reader
// calls PortCallback, which carries received data and the peer's lines to the tty.
#pragma once

#include "profiles/serial/modem_lines.h"
#include "win32/types.h"

#include <atomic>
#include <memory>
#include <thread>

// Blocks move at most this many bytes in either direction.
inline constexpr DWORD kBridgeBlockSize = 1024;
// RFCOMM port events the bridge listens to: data, CTS and DSR changes with their levels, errors.
inline constexpr DWORD kBridgeEventMask = 0x8C19;

class SerialComm {
  public:
    SerialComm();
    ~SerialComm();
    SerialComm(const SerialComm&) = delete;
    SerialComm& operator=(const SerialComm&) = delete;

    // Opens and configures COM port m_Port, starts the watch thread and hooks RFCOMM port
    // m_hRfcomPort; FALSE, with nothing left open, when any step fails.
    BOOL OpenCommPort();
    // Stops the bridge; harmless when it is not open. Always TRUE.
    BOOL CloseCommPort();
    // What the tty has queued, at most `maximum` bytes.
    DWORD ReadData(BYTE* buffer, DWORD maximum);
    // Writes the whole block to the tty, then waits (at most 40 polls of 50 ms) for it to leave.
    BOOL WriteData(const BYTE* buffer, DWORD length);
    // The RFCOMM port event callback.
    static void PortCallback(DWORD events, WORD portHandle);

    // Set by the owner before each open.
    BYTE m_Port = 1;
    DWORD m_BaudRate = 19200;
    DWORD m_FlowControl = 1;  // RTS handshaking when non-zero; bit 0 also CTS output flow
    // Line levels last passed on to the peer (from the watch thread only).
    DWORD m_CtsState = 0;
    DWORD m_DsrState = 0;
    DWORD m_RingState = 0;
    DWORD m_RlsdState = 0;
    int m_hComm = -1;
    std::atomic<DWORD> m_bOpen{0};
    WORD m_hRfcomPort = 0;

  private:
    bool Configure();
    void CommWatchProc();
    // Sends the changes between the levels last passed on and `lines` (TIOCM bits).
    void PassLineChanges(int lines);
    void ForwardInput();
    void CloseHandles();

    std::unique_ptr<ModemLines> m_lines;
    int m_wakeFd = -1;  // an eventfd the close signals to end the watch thread's wait
    std::thread m_hWatchThread;
};

// The bridge serving RFCOMM port `handle` (1 to 20), else null. For tests and the log.
SerialComm* BridgeForPort(WORD handle);
