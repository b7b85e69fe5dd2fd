#include "drivers/radio/tap_device.h"

#include "drivers/interface/profile_link_records.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace zorian {
namespace {

std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Creates the device and brings it up, in the calling thread's network namespace.
int CreateHere(const std::string& name, MacAddr& mac, std::string& why) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = ErrnoText("/dev/net/tun");
        return -1;
    }
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name.c_str());
    if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
        why = ErrnoText("TUNSETIFF");
        ::close(fd);
        return -1;
    }
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool up = false;
    if (sock >= 0) {
        if (::ioctl(sock, SIOCGIFFLAGS, &ifr) == 0) {
            ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
            up = ::ioctl(sock, SIOCSIFFLAGS, &ifr) == 0;
        }
        if (up && ::ioctl(sock, SIOCGIFHWADDR, &ifr) == 0)
            std::memcpy(mac.data(), ifr.ifr_hwaddr.sa_data, mac.size());
        ::close(sock);
    }
    if (!up) {
        why = ErrnoText("bringing the adapter up");
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SameNamespace(pid_t pid) {
    struct stat mine {
    }, theirs{};
    const std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
    return ::stat("/proc/self/ns/net", &mine) == 0 && ::stat(path.c_str(), &theirs) == 0 &&
           mine.st_ino == theirs.st_ino && mine.st_dev == theirs.st_dev;
}

}  // namespace

std::string PanAdapterName(const BD_ADDR addr) {
    char name[PAN_ADAPTER_NAME_SIZE];
    ::PanAdapterName(addr, name);
    return name;
}

TapDevice::~TapDevice() {
    Close();
}

TapDevice::TapDevice(TapDevice&& other) noexcept {
    *this = std::move(other);
}

TapDevice& TapDevice::operator=(TapDevice&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
        mac_ = other.mac_;
    }
    return *this;
}

void TapDevice::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool TapDevice::Open(const std::string& name, pid_t namespacePid, std::string& why) {
    Close();
    if (name.empty() || name.size() >= IFNAMSIZ) {
        why = "bad adapter name";
        return false;
    }
    int fd = -1;
    if (namespacePid <= 0 || namespacePid == ::getpid() || SameNamespace(namespacePid)) {
        fd = CreateHere(name, mac_, why);
    } else {
        // A thread of its own enters the host's namespace, so that the daemon stays where it is;
        // the descriptor keeps working after the thread ends.
        const std::string path = "/proc/" + std::to_string(namespacePid) + "/ns/net";
        std::thread maker([&] {
            const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) {
                why = ErrnoText(path.c_str());
                return;
            }
            if (::setns(ns, CLONE_NEWNET) != 0) {
                why = ErrnoText("entering the host's network namespace");
                ::close(ns);
                return;
            }
            ::close(ns);
            fd = CreateHere(name, mac_, why);
        });
        maker.join();
    }
    if (fd < 0)
        return false;
    fd_ = fd;
    name_ = name;
    return true;
}

}  // namespace zorian
