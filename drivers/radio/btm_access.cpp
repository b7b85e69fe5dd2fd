// Inquiry, scan modes and filters, and remote names: who finds and reaches whom on the air.
#include "drivers/radio/codes.h"
#include "drivers/radio/radio.h"
#include "win32/errors.h"

#include <algorithm>
#include <cstring>

namespace zorian {
namespace {

struct InquiryParams {
    uint8_t mode = 0;
    uint8_t filterType = 0;
    std::array<uint8_t, 3> cls{}, mask{};
    BdAddr addr;
};

bool ClassMatches(const DeviceClass& cls, const uint8_t* want, const uint8_t* mask) {
    for (int i = 0; i < 3; ++i)
        if ((cls.b[static_cast<size_t>(i)] & mask[i]) != (want[i] & mask[i]))
            return false;
    return true;
}

bool PassesFilters(const Controller& inquirer, const Controller& d, const InquiryParams& p) {
    if (p.filterType == 1 && !ClassMatches(d.cls, p.cls.data(), p.mask.data()))
        return false;
    if (p.filterType == 2 && d.addr != p.addr)
        return false;
    if (inquirer.inquiryFilters.empty())
        return true;
    for (const Filter& f : inquirer.inquiryFilters) {
        if (f.kind == 1 && ClassMatches(d.cls, f.value.data(), f.value.data() + 3))
            return true;
        if (f.kind == 2 && std::equal(f.value.begin(), f.value.end(), d.addr.b.begin()))
            return true;
    }
    return false;
}

// A limited inquiry finds only limited-discoverable devices; a general one finds both kinds.
bool Responds(const Controller& inquirer, const Controller& d, const InquiryParams& p) {
    if (&d == &inquirer || !d.Up() || d.discoverMode == 0)
        return false;
    if (p.mode == 1 && d.discoverMode != 1)
        return false;
    return PassesFilters(inquirer, d, p);
}

void InquiryDbEventFor(BtmInqDbEventRecord& e, const BdAddr& addr, const DeviceClass& cls,
                       const std::string& name, bool added) {
    e.change = added ? 1 : 0;
    addr.To(e.addr);
    std::memcpy(e.devClass, cls.b.data(), 3);
    e.nameState = added ? 2 : 0;
    const size_t n = std::min(name.size(), sizeof(e.name));
    e.nameLength = static_cast<uint8_t>(n);
    PutText(e.name, sizeof(e.name), name);
}

void EndInquiry(Radio& radio, Controller& c) {
    c.inquiring = false;
    c.inquiryTimers.clear();
    // Devices of the previous inquiry that did not answer this time are gone.
    for (const BdAddr& old : c.lastInquiry) {
        if (std::find(c.inquiryFound.begin(), c.inquiryFound.end(), old) != c.inquiryFound.end())
            continue;
        BtmInqDbEventRecord e{};
        auto rec = c.devices.find(old);
        InquiryDbEventFor(e, old, rec != c.devices.end() ? rec->second.cls : DeviceClass{}, "",
                          false);
        radio.Emit(c, BTM_EVT_INQ_DB_CHANGE, e);
    }
    BtmInqCompleteEventRecord done{};
    done.status = 0;
    done.responses = static_cast<uint8_t>(std::min<size_t>(c.inquiryFound.size(), 255));
    c.lastInquiry = c.inquiryFound;
    radio.Emit(c, BTM_EVT_INQ_COMPLETE, done);
}

std::optional<Reply> StartInquiry(Radio& radio, Request& r, Completion&) {
    const auto* in = Input<BtmStartInquiryRequest>(r);
    if (!in)
        return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    Controller& c = r.controller;
    if (!c.Up())
        return Status(BTM_DEVICE_NOT_UP, r.outCapacity);
    if (c.inquiring)
        return Status(BTM_BUSY, r.outCapacity);
    InquiryParams p;
    p.mode = in->mode;
    p.filterType = in->filterType;
    std::memcpy(p.cls.data(), in->devClass, 3);
    std::memcpy(p.mask.data(), in->classMask, 3);
    p.addr = BdAddr::From(in->addr);
    const bool results = in->resultCallback != 0;
    const size_t max = in->maxResponses;
    const uint64_t lengthMs = static_cast<uint64_t>(std::max<uint8_t>(in->duration, 1)) * 1280;

    c.inquiring = true;
    c.inquiryFound.clear();
    Controller* self = &c;
    uint64_t at = radio.Options().inquiryFirstResponseMs;
    for (const auto& other : radio.Controllers()) {
        Controller* d = other.get();
        if (!Responds(c, *d, p))
            continue;
        if (at >= lengthMs)
            break;
        // Each responder answers in its own slot, if it still can then.
        c.inquiryTimers.push_back(radio.After(at, [&radio, self, d, p, results, max] {
            if (!Responds(*self, *d, p) || (max && self->inquiryFound.size() >= max))
                return;
            self->inquiryFound.push_back(d->addr);
            BtmInqDbEventRecord e{};
            InquiryDbEventFor(e, d->addr, d->cls, d->name, true);
            radio.Emit(*self, BTM_EVT_INQ_DB_CHANGE, e);
            if (results) {
                BtmInqResultEventRecord res{};
                d->addr.To(res.addr);
                res.pageScanRepMode = 1;
                std::memcpy(res.devClass, d->cls.b.data(), 3);
                res.clockOffset =
                    static_cast<uint16_t>((d->addr.b[4] << 8 | d->addr.b[5]) & 0x7FFF);
                radio.Emit(*self, BTM_EVT_INQ_RESULT, res);
            }
        }));
        at += radio.Options().inquiryResponseSpacingMs;
    }
    c.inquiryTimers.push_back(radio.After(lengthMs, [&radio, self] { EndInquiry(radio, *self); }));
    return Status(BTM_CMD_STARTED, r.outCapacity);
}

std::optional<Reply> CancelInquiry(Radio& radio, Request& r, Completion&) {
    Controller& c = r.controller;
    for (TimerId t : c.inquiryTimers)
        radio.Cancel(t);
    c.inquiryTimers.clear();
    if (c.inquiring)
        c.lastInquiry = c.inquiryFound;
    c.inquiring = false;
    return Status(BTM_SUCCESS, r.outCapacity);
}

std::vector<Filter> ReadFilters(std::span<const uint8_t> in) {
    std::vector<Filter> out;
    if (in.size() < 4)
        return out;
    const uint32_t count =
        in[0] | (in[1] << 8) | (in[2] << 16) | (static_cast<uint32_t>(in[3]) << 24);
    // Only entries that arrived whole count, whatever the count claims.
    const size_t present = (in.size() - 4) / sizeof(BtmFilterEntry);
    for (size_t i = 0; i < std::min<size_t>(count, present); ++i) {
        const uint8_t* e = in.data() + 4 + i * sizeof(BtmFilterEntry);
        Filter f;
        f.kind = e[0];
        std::memcpy(f.value.data(), e + 1, 6);
        out.push_back(f);
    }
    return out;
}

std::optional<Reply> SetMode(Request& r, uint16_t& mode, uint16_t& window, uint16_t& interval,
                             uint16_t maxMode) {
    const auto* in = Input<BtmScanModeRequest>(r);
    if (!in || in->mode > maxMode)
        return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    mode = in->mode;
    window = in->window;
    interval = in->interval;
    return Status(BTM_SUCCESS, r.outCapacity);
}

Reply ReadMode(Request& r, uint16_t mode, uint16_t window, uint16_t interval) {
    BtmAccessReply reply{};
    reply.mode = mode;
    reply.window = window;
    reply.interval = interval;
    return Answer(reply, r.outCapacity);
}

std::optional<Reply> ReadRemoteName(Radio& radio, Request& r, Completion&) {
    if (r.in.size() < 6)
        return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    Controller& c = r.controller;
    if (!c.Up())
        return Status(BTM_DEVICE_NOT_UP, r.outCapacity);
    Controller* peer = radio.Find(BdAddr::From(r.in.data()));
    if (peer && peer != &c && peer->Up() && peer->connectMode != 0) {
        BtmRemoteNameReply reply{};
        const size_t n = std::min(peer->name.size(), sizeof(reply.name));
        reply.length = static_cast<uint16_t>(n);
        PutText(reply.name, sizeof(reply.name), peer->name);
        return Answer(reply, r.outCapacity);
    }
    // Unreachable: the answer comes as the remote-name event after the page time-out.
    Controller* self = &c;
    radio.After(radio.Options().pageTimeoutMs, [&radio, self] {
        BtmRemoteNameEventRecord e{};
        e.nameStatus = hci::kPageTimeout;
        radio.Emit(*self, BTM_EVT_REMOTE_NAME, e);
    });
    return Status(BTM_CMD_STARTED, r.outCapacity);
}

}  // namespace

void RegisterBtmAccess(Radio& radio) {
    radio.Register(IOCTL_BTM_START_INQUIRY, StartInquiry);
    radio.Register(IOCTL_BTM_CANCEL_INQUIRY, CancelInquiry);
    radio.Register(
        IOCTL_BTM_REMNAME_ACTIVE, [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
            return Status(0, r.outCapacity);  // remote names are answered at once: never active
        });
    radio.Register(IOCTL_BTM_READ_REMOTE_NAME, ReadRemoteName);
    radio.Register(IOCTL_BTM_SET_INQUIRY_FILTERS,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       r.controller.inquiryFilters = ReadFilters(r.in);
                       return Ok();
                   });
    radio.Register(IOCTL_BTM_SET_CONNECTION_FILTERS,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       r.controller.connectionFilters = ReadFilters(r.in);
                       return Ok();
                   });
    radio.Register(IOCTL_BTM_SET_THIRD_FILTERS,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       return Status(BTM_SUCCESS, r.outCapacity);
                   });
    radio.Register(IOCTL_BTM_SET_DISCOVERABILITY, [](Radio&, Request& r, Completion&) {
        Controller& c = r.controller;
        return SetMode(r, c.discoverMode, c.discoverWindow, c.discoverInterval, 2);
    });
    radio.Register(IOCTL_BTM_SET_CONNECTABILITY, [](Radio&, Request& r, Completion&) {
        Controller& c = r.controller;
        return SetMode(r, c.connectMode, c.pageWindow, c.pageInterval, 1);
    });
    radio.Register(IOCTL_BTM_READ_DISCOVERABILITY,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       const Controller& c = r.controller;
                       return ReadMode(r, c.discoverMode, c.discoverWindow, c.discoverInterval);
                   });
    radio.Register(IOCTL_BTM_READ_CONNECTABILITY,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       const Controller& c = r.controller;
                       return ReadMode(r, c.connectMode, c.pageWindow, c.pageInterval);
                   });
    radio.Register(IOCTL_BTM_SET_ACCESSIBILITY,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       const auto* in = Input<BtmAccessibilityRequest>(r);
                       if (!in || in->inquiryScanMode > 2 || in->connectable > 1)
                           return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
                       Controller& c = r.controller;
                       c.discoverMode = in->inquiryScanMode;
                       c.inquiryScanType = in->inquiryScanType;
                       c.discoverWindow = in->inquiryWindow;
                       c.discoverInterval = in->inquiryInterval;
                       c.connectMode = in->connectable;
                       c.pageScanType = in->pageScanType;
                       c.pageWindow = in->pageWindow;
                       c.pageInterval = in->pageInterval;
                       return Status(BTM_SUCCESS, r.outCapacity);
                   });
    for (uint32_t code : {IOCTL_BTM_SET_PERIODIC_INQUIRY, IOCTL_BTM_CANCEL_PERIODIC_INQUIRY})
        radio.Register(code, [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
            return Status(BTM_SUCCESS, r.outCapacity);
        });
}

}  // namespace zorian
