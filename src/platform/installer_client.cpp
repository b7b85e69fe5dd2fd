#include "platform/installer_client.h"

#include "platform/drv_sign.h"
#include "platform/installer_library.h"

#include "win32/clock.h"
#include "win32/device_socket.h"
#include "win32/errors.h"
#include "win32/handle.h"
#include "win32/home.h"
#include "win32/sync.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Real time between two looks at the (possibly fake) clock while a request waits.
constexpr int kPollSliceMs = 20;

class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

class Deadline {
  public:
    explicit Deadline(DWORD timeoutMs)
        : end_(timeoutMs == INFINITE ? std::nullopt
                                     : std::optional<uint64_t>(GetTickCount64() + timeoutMs)) {}
    bool Passed() const { return end_ && GetTickCount64() >= *end_; }

  private:
    std::optional<uint64_t> end_;
};

// Waits for `events` on fd until the deadline; false at the deadline or on an error.
bool WaitFor(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int ready = ::poll(&p, 1, kPollSliceMs);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        if (deadline.Passed())
            return false;
    }
}

// Connects to the installer; -1 when its folder is not this user's and private, nobody
// listens, or the listener is another user.
int ConnectInstaller(const Deadline& deadline) {
    std::string path = InstallerSocketPath();
    std::string reason;
    if (!win32::CheckRadioFolder(path.substr(0, path.rfind('/')), reason))
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // A full backlog answers EAGAIN: the installer is busy, try again until the deadline.
    while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EAGAIN && errno != EINTR) {
            ::close(fd);
            return -1;
        }
        if (deadline.Passed()) {
            ::close(fd);
            return -1;
        }
        ::poll(nullptr, 0, kPollSliceMs);
    }
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
        cred.uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One exchange: the request out, the reply in until the installer closes or replySize bytes
// came. The number of reply bytes, or -1. A descriptor passed with the reply goes to *passed
// (closed when the caller did not ask for one).
int Exchange(const BYTE* request, BYTE* reply, DWORD replySize, DWORD timeoutMs, int* passed) {
    Deadline deadline(timeoutMs);
    Socket socket(ConnectInstaller(deadline));
    if (socket.fd() < 0)
        return -1;
    size_t sent = 0;
    while (sent < kInstallerRequestSize) {
        if (!WaitFor(socket.fd(), POLLOUT, deadline))
            return -1;
        ssize_t n = ::send(socket.fd(), request + sent, kInstallerRequestSize - sent,
                           MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return -1;
        sent += static_cast<size_t>(n);
    }
    DWORD got = 0;
    while (got < replySize) {
        if (!WaitFor(socket.fd(), POLLIN, deadline))
            return -1;
        iovec iov{reply + got, replySize - got};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(socket.fd(), &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0)
            return -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS ||
                c->cmsg_len != CMSG_LEN(sizeof(int)))
                continue;
            int fd;
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
            if (passed && *passed < 0)
                *passed = fd;
            else
                ::close(fd);
        }
        if (n == 0)
            break;
        got += static_cast<DWORD>(n);
    }
    return static_cast<int>(got);
}

}  // namespace

std::string InstallerSocketPath() { return MorvaneHomeDir() + "/installer/socket"; }

bool InstallerRequestNeedsSigningSwitch(BYTE code) {
    switch (code) {
        case 150:
        case 157:
        case 158:
        case 162:
        case 164:
        case 166:
            return false;
        default:
            return code < 169 || code > 174;
    }
}

BOOL InstallerPipeCall(const BYTE request[kInstallerRequestSize], BYTE* reply, DWORD replySize,
                       DWORD timeoutMs) {
    // Exists (owned by the first of overlapping requests) for the time of the request.
    HANDLE deviceAdded = CreateMutexA(nullptr, TRUE, "BtDevAdded");
    int got;
    {
        std::optional<DriverSigningSwitch> signing;
        if (InstallerRequestNeedsSigningSwitch(request[0]))
            signing.emplace();
        got = Exchange(request, reply, replySize, timeoutMs, nullptr);
    }
    if (deviceAdded) {
        ReleaseMutex(deviceAdded);
        CloseHandle(deviceAdded);
    }
    // CallNamedPipe reads one reply message: the exchange worked when a reply came.
    return got > 0 ? TRUE : FALSE;
}

BOOL InstallerRequest(BYTE code, BYTE argument) {
    if (code == kInstallerNoRequest)
        return TRUE;
    if ((code == kInstallerNetworkAdapter &&
         InstallerIsDeviceInstalled(kNetworkAdapterHardwareId)) ||
        (code == kInstallerAudioOld && InstallerIsDeviceInstalled(kAudioOldHardwareId)) ||
        (code == kInstallerAudio && InstallerIsDeviceInstalled(kAudioHardwareId)))
        return TRUE;
    BYTE request[kInstallerRequestSize] = {code, argument};
    BYTE reply[kInstallerReplySize];
    return InstallerPipeCall(request, reply, sizeof reply);
}

BOOL InstallerRequestForDevice(BYTE code, const BYTE address[6]) {
    BYTE request[kInstallerRequestSize] = {code};
    if (address)
        std::memcpy(request + 1, address, 6);
    BYTE reply[kInstallerReplySize];
    return InstallerPipeCall(request, reply, sizeof reply);
}

int OpenVirtualComPortMaster(BYTE port) {
    constexpr BYTE kOpenPortMaster = 240;  // the installer's own request, not a device change
    BYTE request[kInstallerRequestSize] = {kOpenPortMaster, port};
    BYTE reply[4];
    int master = -1;
    int got = Exchange(request, reply, sizeof reply, kInstallerRequestTimeoutMs, &master);
    bool ok = got == 4 && reply[0] == 0 && reply[1] == 0 && reply[2] == 0 && reply[3] == 0;
    if (!ok && master >= 0) {
        ::close(master);
        master = -1;
    }
    return master;
}
