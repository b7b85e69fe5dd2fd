// BTM requests about the local device: radio state, identity, version.
#include "drivers/radio/codes.h"
#include "drivers/radio/radio.h"
#include "win32/errors.h"

#include <cstring>

namespace zorian {
namespace {

// Peers linked to c learn its new name or class at once.
void AnnounceIdentity(Radio& radio, Controller& c) {
    for (AclLink* link : radio.LinksOf(c))
        radio.Emit(*link->Other(c), BTM_EVT_DEVICE_INFO, Radio::SecurityEventFor(c));
}

std::optional<Reply> IsDeviceUp(Radio&, Request& r, Completion&) {
    const Controller& c = r.controller;
    BtmDeviceUpReply reply{};
    reply.up = c.Up() ? 1 : 0;
    c.addr.To(reply.addr);
    PutText(reply.name, sizeof(reply.name), c.name);
    std::memcpy(reply.devClass, c.cls.b.data(), 3);
    std::memcpy(reply.features, c.features.data(), 8);
    return Answer(reply, r.outCapacity);
}

std::optional<Reply> SetDeviceClass(Radio& radio, Request& r, Completion&) {
    if (r.in.size() < 3)
        return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    DeviceClass cls{{r.in[0], r.in[1], r.in[2]}};
    if (cls != r.controller.cls) {
        r.controller.cls = cls;
        AnnounceIdentity(radio, r.controller);
    }
    return Status(BTM_SUCCESS, r.outCapacity);
}

// The name arrives with its NUL: 2 to 249 bytes, the NUL last.
std::optional<Reply> SetLocalName(Radio& radio, Request& r, Completion&) {
    if (r.in.size() < 2 || r.in.size() > 249 || r.in.back() != 0)
        return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    std::string name = GetText(r.in.data(), r.in.size());
    if (name.empty())
        return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    if (name != r.controller.name) {
        r.controller.name = std::move(name);
        AnnounceIdentity(radio, r.controller);
    }
    return Status(BTM_SUCCESS, r.outCapacity);
}

std::optional<Reply> ReadLocalVersion(Radio&, Request& r, Completion&) {
    const Version& v = r.controller.version;
    BtmLocalVersionReply reply{};
    reply.hciVersion = v.hciVersion;
    reply.hciRevision = v.hciRevision;
    reply.lmpVersion = v.lmpVersion;
    reply.manufacturer = v.manufacturer;
    reply.lmpSubversion = v.lmpSubversion;
    return Answer(reply, r.outCapacity);
}

}  // namespace

void RegisterBtmDevice(Radio& radio) {
    radio.Register(IOCTL_BTM_IS_DEVICE_UP, IsDeviceUp);
    radio.Register(IOCTL_BTM_SET_DEV_CLASS, SetDeviceClass);
    radio.Register(IOCTL_BTM_SET_LOCAL_NAME, SetLocalName);
    radio.Register(IOCTL_BTM_READ_LOCAL_VERSION, ReadLocalVersion);
    radio.Register(IOCTL_BTM_IS_DEVICE_PRESENT,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       return Status(r.controller.attached ? 1 : 0, r.outCapacity);
                   });
    radio.Register(IOCTL_BTM_SET_TRACE_LEVEL,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       if (r.in.empty())
                           return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
                       r.controller.btmTraceLevel = r.in[0];
                       return Status(r.in[0], r.outCapacity);
                   });
}

}  // namespace zorian
