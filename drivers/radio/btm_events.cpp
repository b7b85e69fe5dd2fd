// BTM registration, read masks and the blocking event read.
#include "drivers/radio/codes.h"
#include "drivers/radio/radio.h"
#include "win32/errors.h"

namespace zorian {
namespace {

Registration* Find(Controller& c, uint32_t index) {
    if (index >= kMaxRegistrations || !c.registrations[index])
        return nullptr;
    return &*c.registrations[index];
}

std::optional<Reply> Register(Radio&, Request& r, Completion&) {
    Controller& c = r.controller;
    if (!c.stackStarted)
        return Fail(ERROR_NOT_READY);
    BtmRegisterReply reply{};
    reply.index = 0xFFFFFFFFu;
    reply.status = BTM_BUSY;
    for (uint32_t i = 0; i < kMaxRegistrations; ++i) {
        if (c.registrations[i])
            continue;
        c.registrations[i] = Registration{};
        c.registrations[i]->owner = r.session.id;
        reply.status = BTM_SUCCESS;
        reply.index = i;
        break;
    }
    return Answer(reply, r.outCapacity);
}

std::optional<Reply> Deregister(Radio&, Request& r, Completion&) {
    const auto* index = Input<Le32>(r);
    if (!index)
        return Fail(ERROR_INVALID_PARAMETER);
    Controller& c = r.controller;
    Registration* reg = Find(c, index->get());
    if (!reg)
        return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    std::optional<ParkedRead> read = std::move(reg->read);
    c.registrations[index->get()].reset();
    if (read)
        read->done(Ok());
    return Status(BTM_SUCCESS, r.outCapacity);
}

std::optional<Reply> SetReadMask(Radio&, Request& r, Completion&) {
    const auto* in = Input<BtmReadMaskRequest>(r);
    if (!in)
        return Fail(ERROR_INVALID_PARAMETER);
    Registration* reg = Find(r.controller, in->index);
    if (!reg)
        return Fail(ERROR_INVALID_PARAMETER);
    reg->mask = in->mask;
    return Status(BTM_SUCCESS, r.outCapacity);
}

std::optional<Reply> Read(Radio&, Request& r, Completion& done) {
    const auto* index = Input<Le32>(r);
    if (!index)
        return Fail(ERROR_INVALID_PARAMETER);
    Registration* reg = Find(r.controller, index->get());
    if (!reg)
        return Fail(ERROR_INVALID_PARAMETER);
    if (r.outCapacity < sizeof(BtmEvent))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (!reg->queue.empty()) {
        Bytes record = std::move(reg->queue.front());
        reg->queue.pop_front();
        return Ok(std::move(record));
    }
    if (reg->read)
        return Fail(ERROR_BUSY);
    reg->read = ParkedRead{r.session.id, r.outCapacity, std::move(done)};
    return std::nullopt;
}

}  // namespace

void RegisterBtmEvents(Radio& radio) {
    radio.Register(IOCTL_BTM_REGISTER, Register);
    radio.Register(IOCTL_BTM_DEREGISTER, Deregister);
    radio.Register(IOCTL_BTM_SET_READ_MASK, SetReadMask);
    radio.Register(IOCTL_BTM_READ, Read);
}

}  // namespace zorian
