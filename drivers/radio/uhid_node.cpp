#include "drivers/radio/uhid_node.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/uhid.h>
#include <unistd.h>

namespace zorian {
namespace {

constexpr char kUhidPath[] = "/dev/uhid";
constexpr uint16_t kBusBluetooth = 0x05;

bool Write(int fd, const uhid_event& ev) {
    for (;;) {
        const ssize_t n = ::write(fd, &ev, sizeof ev);
        if (n == static_cast<ssize_t>(sizeof ev))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// The event is packed: its text fields are filled through their address and size.
void CopyText(void* to, size_t size, const std::string& from) {
    const size_t n = std::min(from.size(), size - 1);
    std::memcpy(to, from.data(), n);
    static_cast<uint8_t*>(to)[n] = 0;
}

class UhidNode : public HidNode {
  public:
    explicit UhidNode(int fd) : fd_(fd) {}
    ~UhidNode() override {
        uhid_event ev{};
        ev.type = UHID_DESTROY;
        Write(fd_, ev);
        ::close(fd_);
    }
    Kind kind() const override { return Kind::Uhid; }
    bool Input(const Bytes& report) override {
        uhid_event ev{};
        ev.type = UHID_INPUT2;
        if (report.size() > sizeof ev.u.input2.data)
            return false;
        ev.u.input2.size = static_cast<uint16_t>(report.size());
        std::memcpy(ev.u.input2.data, report.data(), report.size());
        return Write(fd_, ev);
    }

  private:
    int fd_;
};

}  // namespace

std::unique_ptr<HidNode> OpenUhidNode(const HidNodeIdentity& id, const Bytes& reportDescriptor) {
    uhid_event ev{};
    if (reportDescriptor.empty() || reportDescriptor.size() > sizeof ev.u.create2.rd_data)
        return nullptr;
    const int fd = ::open(kUhidPath, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    ev.type = UHID_CREATE2;
    CopyText(ev.u.create2.name, sizeof ev.u.create2.name, id.name);
    CopyText(ev.u.create2.phys, sizeof ev.u.create2.phys, id.physical);
    CopyText(ev.u.create2.uniq, sizeof ev.u.create2.uniq, id.unique);
    ev.u.create2.rd_size = static_cast<uint16_t>(reportDescriptor.size());
    ev.u.create2.bus = kBusBluetooth;
    ev.u.create2.vendor = id.vendor;
    ev.u.create2.product = id.product;
    ev.u.create2.version = id.version;
    ev.u.create2.country = id.country;
    std::memcpy(ev.u.create2.rd_data, reportDescriptor.data(), reportDescriptor.size());
    if (!Write(fd, ev)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<UhidNode>(fd);
}

}  // namespace zorian
