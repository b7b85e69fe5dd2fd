#include "profiles/serial/serial_comm.h"

#include "common/comif_trace.h"
#include "profiles/serial/com_port_path.h"
#include "stack/rfcomm/port.h"
#include "win32/clock.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Input from the tty is gathered this long after it starts arriving, so that it leaves in
// blocks rather than byte by byte.
constexpr DWORD kGatherMs = 50;
// The watch thread looks at the input lines at least this often (ptys and many USB modems
// cannot wake a waiter when a line changes, and a TIOCMIWAIT cannot be cut short by a close).
constexpr int kLinePollMs = 20;
// A write to the tty returns once its output queue is empty, or after this many pauses.
constexpr int kDrainPolls = 40;
constexpr DWORD kDrainPauseMs = 50;
// How long a writer waits before offering RFCOMM the rest of a block it took in part.
constexpr DWORD kRetryPauseMs = 10;

// Bridges by RFCOMM port handle (1 to 20), with the number of port callbacks running on each,
// so that a close waits until no callback still uses the bridge it takes away.
std::mutex g_bridgeLock;
std::condition_variable g_bridgeIdle;
std::array<SerialComm*, PORT_MAX_HANDLES + 1> g_bridges{};
std::array<int, PORT_MAX_HANDLES + 1> g_inCallback{};
thread_local SerialComm* t_callbackBridge = nullptr;

bool ValidHandle(WORD handle) {
    return handle >= 1 && handle <= PORT_MAX_HANDLES;
}

SerialComm* AcquireBridge(WORD handle) {
    std::lock_guard g(g_bridgeLock);
    if (!ValidHandle(handle) || !g_bridges[handle])
        return nullptr;
    ++g_inCallback[handle];
    return g_bridges[handle];
}

void ReleaseBridge(WORD handle) {
    std::lock_guard g(g_bridgeLock);
    --g_inCallback[handle];
    g_bridgeIdle.notify_all();
}

void EnterBridge(WORD handle, SerialComm* bridge) {
    std::lock_guard g(g_bridgeLock);
    g_bridges[handle] = bridge;
}

// Clears the entry when it is the bridge's, then waits for the callbacks running on it (not
// for the one this thread may be inside).
void RemoveBridge(WORD handle, SerialComm* bridge) {
    if (!ValidHandle(handle))
        return;
    std::unique_lock lk(g_bridgeLock);
    if (g_bridges[handle] != bridge)
        return;
    g_bridges[handle] = nullptr;
    const int own = t_callbackBridge == bridge ? 1 : 0;
    g_bridgeIdle.wait(lk, [&] { return g_inCallback[handle] <= own; });
}

speed_t SpeedOf(DWORD baud) {
    switch (baud) {
        case 300: return B300;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 921600: return B921600;
        default: return B0;
    }
}

struct LineCode {
    int bit;
    DWORD SerialComm::*state;
    BYTE on;
    BYTE off;
};
// In the order the lines are passed on when the bridge opens.
constexpr LineCode kLineCodes[] = {
    {TIOCM_CTS, &SerialComm::m_CtsState, PORT_SET_CTSRTS, PORT_CLR_CTSRTS},
    {TIOCM_DSR, &SerialComm::m_DsrState, PORT_SET_DTRDSR, PORT_CLR_DTRDSR},
    {TIOCM_RI, &SerialComm::m_RingState, PORT_SET_RI, PORT_CLR_RI},
    {TIOCM_CD, &SerialComm::m_RlsdState, PORT_SET_DCD, PORT_CLR_DCD},
};

}  // namespace

SerialComm* BridgeForPort(WORD handle) {
    std::lock_guard g(g_bridgeLock);
    return ValidHandle(handle) ? g_bridges[handle] : nullptr;
}

SerialComm::SerialComm() = default;

SerialComm::~SerialComm() {
    CloseCommPort();
    RemoveBridge(m_hRfcomPort, this);
}

bool SerialComm::Configure() {
    termios tio{};
    if (tcgetattr(m_hComm, &tio) != 0)
        return false;
    const speed_t speed = SpeedOf(m_BaudRate);
    if (speed == B0)
        return false;
    cfmakeraw(&tio);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // Linux ties RTS handshaking and CTS output flow together: both follow bit 0.
    if (m_FlowControl & 1)
        tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(m_hComm, TCSANOW, &tio) != 0)
        return false;
    ioctl(m_hComm, TIOCEXCL);
    m_lines->Set(TIOCM_DTR, true);
    if (!(m_FlowControl & 1))
        m_lines->Set(TIOCM_RTS, true);
    return true;
}

BOOL SerialComm::OpenCommPort() {
    if (m_bOpen)
        return FALSE;
    if (!ValidHandle(m_hRfcomPort)) {
        APP_TRACE(1, "SerialComm::OpenCommPort - bad RFCOMM handle %d", m_hRfcomPort);
        return FALSE;
    }
    const std::string device = ComPortDevicePath(m_Port);
    if (device.empty()) {
        APP_TRACE(1, "SerialComm::OpenCommPort - COM%d is no terminal device", m_Port);
        return FALSE;
    }
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        return FALSE;
    m_hComm = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_hComm < 0) {
        CloseHandles();
        return FALSE;
    }
    m_lines = MakeModemLines(m_hComm);
    if (!Configure()) {
        CloseHandles();
        return FALSE;
    }
    m_CtsState = m_DsrState = m_RingState = m_RlsdState = 0;
    m_bOpen = 1;
    try {
        m_hWatchThread = std::thread([this] { CommWatchProc(); });
    } catch (const std::system_error&) {
        CloseCommPort();
        return FALSE;
    }
    EnterBridge(m_hRfcomPort, this);
    PORT_SetEventCallback(m_hRfcomPort, &SerialComm::PortCallback);
    PORT_SetEventMask(m_hRfcomPort, kBridgeEventMask);
    return TRUE;
}

void SerialComm::CloseHandles() {
    if (m_hComm >= 0)
        close(m_hComm);
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    m_hComm = m_wakeFd = -1;
    m_lines.reset();
}

BOOL SerialComm::CloseCommPort() {
    if (!m_bOpen.exchange(0))
        return TRUE;
    // The RFCOMM side first, so that no callback reaches the tty while it closes.
    PORT_SetEventMask(m_hRfcomPort, 0);
    PORT_Purge(m_hRfcomPort, PORT_PURGE_TXCLEAR | PORT_PURGE_RXCLEAR);
    PORT_SetEventCallback(m_hRfcomPort, nullptr);
    RemoveBridge(m_hRfcomPort, this);
    const uint64_t one = 1;
    if (write(m_wakeFd, &one, sizeof one) < 0)
        APP_TRACE(1, "SerialComm::CloseCommPort - wake failed");
    if (m_hWatchThread.joinable())
        m_hWatchThread.join();
    m_lines->Set(TIOCM_DTR, false);
    tcflush(m_hComm, TCIOFLUSH);
    CloseHandles();
    return TRUE;
}

void SerialComm::PassLineChanges(int lines) {
    for (const LineCode& c : kLineCodes) {
        const DWORD now = (lines & c.bit) ? 1 : 0;
        if (this->*c.state == now)
            continue;
        this->*c.state = now;
        PORT_Control(m_hRfcomPort, now ? c.on : c.off);
    }
}

void SerialComm::CommWatchProc() {
    int lines = 0;
    if (m_lines->Read(&lines))
        PassLineChanges(lines);
    bool hungUp = false;
    while (m_bOpen) {
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {hungUp ? -1 : m_hComm, POLLIN, 0}};
        const int ready = poll(fds, 2, kLinePollMs);
        if (!m_bOpen)
            break;
        if (ready > 0 && (fds[1].revents & POLLIN))
            ForwardInput();
        else if (ready > 0 && (fds[1].revents & (POLLHUP | POLLERR)))
            hungUp = true;  // nobody on the other end of a pseudo-terminal: lines only
        if (m_lines->Read(&lines))
            PassLineChanges(lines);
    }
}

void SerialComm::ForwardInput() {
    Sleep(kGatherMs);
    BYTE block[kBridgeBlockSize];
    while (m_bOpen) {
        const DWORD count = ReadData(block, sizeof block);
        if (count == 0)
            return;
        // A peer that is slow to read takes a block in part; the rest waits, nothing is lost.
        DWORD sent = 0;
        while (sent < count && m_bOpen) {
            WORD written = 0;
            if (PORT_WriteData(m_hRfcomPort, block + sent, static_cast<WORD>(count - sent),
                               &written) != PORT_SUCCESS) {
                APP_TRACE(1, "SerialComm::CommWatchProc - Write Failed");
                return;
            }
            sent += written;
            if (sent < count)
                Sleep(kRetryPauseMs);
        }
    }
}

DWORD SerialComm::ReadData(BYTE* buffer, DWORD maximum) {
    int queued = 0;
    if (ioctl(m_hComm, FIONREAD, &queued) != 0 || queued <= 0)
        return 0;
    const size_t want = std::min<size_t>(maximum, static_cast<size_t>(queued));
    const ssize_t got = read(m_hComm, buffer, want);
    if (got < 0) {
        APP_TRACE(1, "Error reading 1:%d", errno);
        return 0;
    }
    return static_cast<DWORD>(got);
}

BOOL SerialComm::WriteData(const BYTE* buffer, DWORD length) {
    DWORD total = 0;
    while (total < length && m_bOpen) {
        const ssize_t n = write(m_hComm, buffer + total, length - total);
        if (n > 0) {
            total += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            APP_TRACE(1, "SerialComm::WriteData Write error %u", errno);
            break;
        }
        pollfd out{m_hComm, POLLOUT, 0};
        poll(&out, 1, kLinePollMs);
    }
    if (total != length)
        APP_TRACE(1, "SerialComm::WriteData Probable Write Timeout- %d bytes sent", total);
    else
        APP_TRACE(4, "SerialComm::WriteData - %d bytes sent", total);
    int pauses = 0;
    for (int poll = 0; poll < kDrainPolls; ++poll) {
        int pending = 0;
        if (ioctl(m_hComm, TIOCOUTQ, &pending) != 0 || pending <= 0)
            break;
        Sleep(kDrainPauseMs);
        ++pauses;
    }
    if (pauses)
        APP_TRACE(4, "SerialComm::WriteData slept %d msec", pauses * kDrainPauseMs);
    return TRUE;
}

void SerialComm::PortCallback(DWORD events, WORD portHandle) {
    SerialComm* bridge = AcquireBridge(portHandle);
    if (!bridge) {
        APP_TRACE(1, "PortCallback for unknown handle:%d event:0x%x", portHandle, events);
        return;
    }
    t_callbackBridge = bridge;
    if (events & PORT_EV_CONNECT_ERR) {
        WORD errors = 0;
        BYTE status[PORT_STATUS_LEN] = {};
        PORT_ClearError(portHandle, &errors, status);
        APP_TRACE(2, "PORT error %x ignored", errors);
    }
    if (events & PORT_EV_RXCHAR) {
        BYTE block[kBridgeBlockSize];
        for (;;) {
            WORD count = 0;
            PORT_ReadData(portHandle, block, sizeof block, &count);
            if (count == 0 || count > sizeof block || !bridge->m_bOpen)
                break;
            bridge->WriteData(block, count);
        }
    }
    if (bridge->m_bOpen) {
        if (events & PORT_EV_CTS)
            bridge->m_lines->Set(TIOCM_RTS, (events & PORT_EV_CTSS) != 0);
        if (events & PORT_EV_DSR)
            bridge->m_lines->Set(TIOCM_DTR, (events & PORT_EV_DSRS) != 0);
    }
    t_callbackBridge = nullptr;
    ReleaseBridge(portHandle);
}
