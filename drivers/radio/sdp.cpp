// The radio's SDP: the record database that the add requests build, and searches of a peer's
// database over the air (page, then the peer's matching records handed out node by node).
#include "drivers/radio/sdp.h"

#include "drivers/radio/codes.h"
#include "drivers/interface/sdp_records.h"
#include "drivers/interface/service_class.h"
#include "win32/errors.h"

#include <algorithm>
#include <cstring>

namespace zorian {
namespace {

constexpr uint16_t kRfcommUuid = 0x0003;

SdpState& StateOf(Controller& c) {
    if (!c.sdp)
        c.sdp = std::make_shared<SdpState>();
    return *c.sdp;
}

Bytes Be(uint32_t v, int size) {
    Bytes b(size);
    for (int i = 0; i < size; ++i)
        b[size - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

Element Leaf(uint8_t type, Bytes value) {
    return Element{type, std::move(value), {}};
}
Element Uuid16(uint16_t v) {
    return Leaf(SDP_DE_UUID, Be(v, 2));
}
Element Uint(uint32_t v, int size) {
    return Leaf(SDP_DE_UINT, Be(v, size));
}
Element List(std::vector<Element> children) {
    return Element{SDP_DE_SEQUENCE, {}, std::move(children)};
}

// A UUID as the requests carry it: a short form of 2 or 4 bytes (host order, at the start of
// the value) becomes its big-endian bytes; any other length is the 16 bytes as they are.
Bytes UuidValue(uint16_t length, const uint8_t* value) {
    uint32_t shortForm = 0;
    if (length == 2 || length == 4) {
        std::memcpy(&shortForm, value, length);
        return Be(shortForm, length);
    }
    return Bytes(value, value + 16);
}

// The same from an 18-byte UUID record of a start request.
Bytes UuidValue(const uint8_t* record) {
    uint16_t length;
    std::memcpy(&length, record, sizeof length);
    return UuidValue(length, record + 2);
}

Element ProtocolDescriptor(const SdpProtocolElem& e) {
    std::vector<Element> parts{Uuid16(e.protocolUuid)};
    if (e.numParams >= 1)
        parts.push_back(e.protocolUuid == kRfcommUuid ? Uint(e.param & 0xFF, 1) : Uint(e.param, 2));
    return List(std::move(parts));
}

Reply StatusReply(uint16_t status, uint32_t capacity) {
    SdpIndexReply r{};
    r.status = status;
    return Answer(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&r), 2), capacity);
}

// Attributes go to a record of the controller; a record that does not exist is refused.
SdpRecord* RecordOf(Controller& c, uint32_t handle) {
    auto& records = StateOf(c).records;
    auto it = records.find(handle);
    return it == records.end() ? nullptr : &it->second;
}

void CollectUuids(const Element& e, std::vector<std::array<uint8_t, 16>>& out) {
    if (e.type == SDP_DE_UUID)
        out.push_back(FullUuid(e.value));
    for (const auto& child : e.children)
        CollectUuids(child, out);
}

// The bytes a host reads: numbers and short UUIDs little-endian, the rest as they stand.
Bytes HostValue(const Element& e) {
    Bytes v = e.value;
    const bool number = e.type == SDP_DE_UINT || e.type == SDP_DE_INT || e.type == SDP_DE_BOOL;
    const bool shortUuid = e.type == SDP_DE_UUID && (v.size() == 2 || v.size() == 4);
    if (number || shortUuid)
        std::reverse(v.begin(), v.end());
    return v;
}

// What a host's discovery database spends on a record: its header, a 12-byte node per list, a
// leaf's value rounded up to 4 bytes plus 8 (12 at least), and 512 bytes at least in all.
constexpr uint64_t kHostDbHeader = 660;
constexpr uint64_t kHostRecordHead = 18;
constexpr uint64_t kHostRecordMin = 512;

uint64_t HostSpace(const Element& e) {
    if (e.IsList()) {
        uint64_t space = 12;
        for (const auto& child : e.children)
            space += HostSpace(child);
        return space;
    }
    const uint64_t aligned = (std::min<size_t>(e.value.size(), 0xFFF) + 3) & ~uint64_t{3};
    return aligned < 4 ? 12 : aligned + 8;
}

uint16_t TypeSize(uint8_t type, size_t size) {
    return static_cast<uint16_t>((type << 12) | (std::min<size_t>(size, 0xFFF)));
}

}  // namespace

uint32_t AddDriverRecord(Controller& c, uint16_t serviceClass, uint16_t psm, uint16_t protocol) {
    constexpr uint16_t kL2capUuid = 0x0100, kPublicBrowseGroup = 0x1002, kVersion10 = 0x0100;
    SdpState& st = StateOf(c);
    const uint32_t handle = st.nextRecord++;
    SdpRecord& rec = st.records[handle];
    rec.attributes[0x0000] = Uint(handle, 4);
    rec.attributes[0x0001] = List({Uuid16(serviceClass)});
    rec.attributes[0x0004] = List({List({Uuid16(kL2capUuid), Uint(psm, 2)}),
                                   List({Uuid16(protocol), Uint(kVersion10, 2)})});
    rec.attributes[0x0005] = List({Uuid16(kPublicBrowseGroup)});
    rec.attributes[0x0009] = List({List({Uuid16(serviceClass), Uint(kVersion10, 2)})});
    return handle;
}

void DeleteDriverRecord(Controller& c, uint32_t handle) {
    if (c.sdp)
        c.sdp->records.erase(handle);
}

std::array<uint8_t, 16> FullUuid(const Bytes& value) {
    std::array<uint8_t, 16> full = kBaseUuidBytes;
    if (value.size() == 16)
        std::copy(value.begin(), value.end(), full.begin());
    else if (value.size() == 2 || value.size() == 4)
        std::copy(value.begin(), value.end(), full.begin() + (4 - value.size()));
    return full;
}

namespace {

class Sdp {
  public:
    explicit Sdp(Radio& radio) : radio_(radio) {}
    void Register();

    struct Filters {
        std::vector<std::array<uint8_t, 16>> uuids;
        std::vector<uint16_t> attrs;
        uint32_t dbSize = 0;  // the host's database block
    };

  private:
    std::optional<Reply> Start(Request& r);
    void Run(Controller& c, uint16_t index, uint64_t serial);
    void Finish(Controller& c, uint16_t index, uint16_t status);
    // False when records were left out for want of room in the host's database.
    bool Collect(Controller& c, SdpSearch& s, Controller& target, const Filters& f);
    uint32_t Flatten(SdpState& st, SdpSearch& s, uint16_t id, const Element& e);
    void Release(Controller& c, SdpSearch& s);

    std::map<std::pair<Controller*, uint16_t>, Filters> filters_;
    Radio& radio_;
};

std::optional<Reply> Sdp::Start(Request& r) {
    Filters f;
    BdAddr peer;
    const auto* head = Input<SdpStartSearchHead>(r);
    const bool variableForm =
        head && r.in.size() == sizeof(SdpStartSearchHead) +
                                   SDP_UUID_RECORD_LEN * size_t{head->numUuid} +
                                   2 * size_t{head->numAttr};
    const bool fixedOnly = r.controller.driverVersion <= SDP_OLD_FORM_MAX_VERSION;
    if (fixedOnly && r.in.size() != sizeof(SdpStartSearchOld))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (r.in.size() == sizeof(SdpStartSearchOld) && (fixedOnly || !variableForm)) {
        // The older fixed form: sixteen UUID and attribute slots.
        SdpStartSearchOld old;
        std::memcpy(&old, r.in.data(), sizeof old);
        const uint16_t u = old.numUuid, a = old.numAttr;
        if (u > SDP_OLD_START_SLOTS || a > SDP_OLD_START_SLOTS)
            return StatusReply(SDP_BAD_REQUEST, r.outCapacity);
        for (uint16_t i = 0; i < u; ++i)
            f.uuids.push_back(FullUuid(UuidValue(old.uuids[i])));
        for (uint16_t i = 0; i < a; ++i)
            f.attrs.push_back(old.attrIds[i]);
        peer = BdAddr::From(old.peer);
        f.dbSize = old.dbSize;
    } else {
        if (!head)
            return Fail(ERROR_INVALID_PARAMETER);
        const size_t u = head->numUuid, a = head->numAttr;
        if (r.in.size() != sizeof(SdpStartSearchHead) + SDP_UUID_RECORD_LEN * u + 2 * a)
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        const uint8_t* p = r.in.data() + sizeof(SdpStartSearchHead);
        for (size_t i = 0; i < u; ++i, p += SDP_UUID_RECORD_LEN)
            f.uuids.push_back(FullUuid(UuidValue(p)));
        for (size_t i = 0; i < a; ++i, p += 2)
            f.attrs.push_back(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        peer = BdAddr::From(head->peer);
        f.dbSize = head->dbSize;
    }
    Controller& c = r.controller;
    if (!c.Up())
        return StatusReply(SDP_NOT_UP, r.outCapacity);
    SdpState& st = StateOf(c);
    uint16_t index = kSdpSearches;
    for (uint16_t i = 0; i < kSdpSearches && index == kSdpSearches; ++i)
        if (!st.searches[i].used)
            index = i;
    if (index == kSdpSearches)
        return StatusReply(SDP_SEARCH_BUSY, r.outCapacity);
    SdpSearch& s = st.searches[index];
    s = SdpSearch{};
    s.used = true;
    s.owner = r.session.id;
    s.serial = ++st.serials;
    s.target = radio_.Find(peer);
    filters_[{&c, index}] = std::move(f);
    Run(c, index, s.serial);
    SdpIndexReply out{};
    out.index = index;
    return Answer(out, r.outCapacity);
}

void Sdp::Run(Controller& c, uint16_t index, uint64_t serial) {
    SdpSearch& s = StateOf(c).searches[index];
    auto alive = [&c, index, serial]() -> SdpSearch* {
        SdpSearch& x = StateOf(c).searches[index];
        return x.used && !x.ended && x.serial == serial ? &x : nullptr;
    };
    if (!s.target || s.target == &c) {
        radio_.After(radio_.Options().pageTimeoutMs, [this, &c, index, alive] {
            if (alive())
                Finish(c, index, SDP_SEARCH_PAGE_FAILED);
        });
        return;
    }
    Controller* target = s.target;
    radio_.Connect(c, *target, [this, &c, index, target, alive](uint8_t status, AclLink* link) {
        SdpSearch* x = alive();
        if (!x)
            return;
        if (status != hci::kSuccess || !link) {
            Finish(c, index, SDP_SEARCH_PAGE_FAILED);
            return;
        }
        radio_.AddUser(*link);
        x->holdsLink = true;
        radio_.After(kSdpSearchMs, [this, &c, index, target, alive] {
            SdpSearch* y = alive();
            if (!y)
                return;
            if (!radio_.FindLink(c, *target)) {
                y->holdsLink = false;
                Finish(c, index, SDP_SEARCH_LINK_LOST);
                return;
            }
            const Filters& f = filters_[{&c, index}];
            const bool whole = Collect(c, *y, *target, f);
            Finish(c, index,
                   !whole               ? SDP_SEARCH_PARTIAL
                   : y->records.empty() ? SDP_SEARCH_NO_RECORDS
                                        : SDP_SEARCH_OK);
        });
    });
}

uint32_t Sdp::Flatten(SdpState& st, SdpSearch& s, uint16_t id, const Element& e) {
    const uint32_t handle = st.nextNode++;
    s.nodes.push_back(handle);
    SdpNode node;
    node.id = id;
    if (e.IsList()) {
        uint32_t first = 0, prev = 0;
        for (const auto& child : e.children) {
            const uint32_t h = Flatten(st, s, 0, child);
            if (prev)
                st.nodes[prev].next = h;
            else
                first = h;
            prev = h;
        }
        node.child = first;
        node.typeSize = TypeSize(e.type, 4);
    } else {
        node.value = HostValue(e);
        node.typeSize = TypeSize(e.type, node.value.size());
    }
    st.nodes[handle] = std::move(node);
    return handle;
}

bool Sdp::Collect(Controller& c, SdpSearch& s, Controller& target, const Filters& f) {
    SdpState& st = StateOf(c);
    if (!target.sdp || !target.Up())
        return true;
    // Room the host's database has for records after its header; every record takes at least
    // 512 bytes of it.
    uint64_t room = f.dbSize > kHostDbHeader ? f.dbSize - kHostDbHeader : 0;
    for (const auto& [handle, record] : target.sdp->records) {
        std::vector<std::array<uint8_t, 16>> present;
        for (const auto& [id, e] : record.attributes)
            CollectUuids(e, present);
        // A record matches when it holds any of the filter's UUIDs: the host asks for a service
        // together with the records that go with it (HID with its PnP information record, the
        // audio services with their partners) in one search.
        const bool matches =
            f.uuids.empty() || std::any_of(f.uuids.begin(), f.uuids.end(), [&](const auto& u) {
                return std::find(present.begin(), present.end(), u) != present.end();
            });
        if (!matches)
            continue;
        auto wanted = [&f](uint16_t id) {
            return f.attrs.empty() ||
                   std::find(f.attrs.begin(), f.attrs.end(), id) != f.attrs.end();
        };
        uint64_t space = kHostRecordHead;
        for (const auto& [id, e] : record.attributes)
            if (wanted(id))
                space += HostSpace(e);
        space = std::max(space, kHostRecordMin);
        if (space > room)
            return false;
        room -= space;
        uint32_t first = 0, prev = 0;
        for (const auto& [id, e] : record.attributes) {
            if (!wanted(id))
                continue;
            const uint32_t h = Flatten(st, s, id, e);
            if (prev)
                st.nodes[prev].next = h;
            else
                first = h;
            prev = h;
        }
        s.records.emplace_back(handle, first);
    }
    return true;
}

void Sdp::Finish(Controller& c, uint16_t index, uint16_t status) {
    SdpSearch& s = StateOf(c).searches[index];
    s.ended = true;
    s.status = status;
    if (s.holdsLink && s.target)
        if (AclLink* l = radio_.FindLink(c, *s.target))
            radio_.RemoveUser(*l);
    s.holdsLink = false;
    if (s.wait) {
        ParkedRead read = std::move(*s.wait);
        s.wait.reset();
        SdpIndexReply out{};
        out.status = status;
        out.index = index;
        read.done(Answer(out, read.outCapacity));
    }
}

void Sdp::Release(Controller& c, SdpSearch& s) {
    SdpState& st = StateOf(c);
    for (uint32_t h : s.nodes)
        st.nodes.erase(h);
    if (s.wait) {
        ParkedRead read = std::move(*s.wait);
        s.wait.reset();
        read.done(Ok());
    }
    if (s.holdsLink && s.target)
        if (AclLink* l = radio_.FindLink(c, *s.target))
            radio_.RemoveUser(*l);
    const uint16_t index = static_cast<uint16_t>(&s - st.searches.data());
    filters_.erase({&c, index});
    s = SdpSearch{};
}

namespace {

// A request that changes one record, named by the handle its input starts with: a short input
// is refused and an unknown handle answered before `edit` runs.
template <typename In>
std::optional<Reply> EditRecord(Request& r,
                                std::optional<Reply> (*edit)(Request&, const In&, SdpRecord&)) {
    const auto* in = Input<In>(r);
    if (!in)
        return Fail(ERROR_INVALID_PARAMETER);
    SdpRecord* rec = RecordOf(r.controller, in->handle);
    if (!rec)
        return StatusReply(SDP_NO_SUCH_RECORD, r.outCapacity);
    return edit(r, *in, *rec);
}

std::optional<Reply> AddAttribute(Request& r, const SdpAddAttributeHeader& in, SdpRecord& rec) {
    const uint32_t n = in.length;
    if (n > SDP_MAX_ATTR_LEN || n > r.in.size() - sizeof(SdpAddAttributeHeader))
        return Fail(ERROR_INVALID_PARAMETER);
    const uint8_t* v = r.in.data() + sizeof(SdpAddAttributeHeader);
    Element e = Leaf(in.type, Bytes(v, v + n));
    if (e.IsList())
        e.value.clear();
    rec.attributes[in.attrId] = std::move(e);
    return StatusReply(SDP_SEARCH_OK, r.outCapacity);
}

std::optional<Reply> AddSequence(Request& r, const SdpAddSequenceRequest& in, SdpRecord& rec) {
    std::vector<Element> items;
    for (int i = 0; i < std::min<int>(in.count, 10); ++i)
        items.push_back(Leaf(in.types[i], Bytes(in.values[i], in.values[i] + in.lengths[i])));
    rec.attributes[in.attrId] = List(std::move(items));
    return StatusReply(SDP_SEARCH_OK, r.outCapacity);
}

std::optional<Reply> AddUuidSequence(Request& r, const SdpAddUuidSequenceRequest& in,
                                     SdpRecord& rec) {
    std::vector<Element> items;
    for (int i = 0; i < std::min<int>(in.count, 10); ++i)
        items.push_back(Uuid16(in.uuids[i]));
    rec.attributes[in.attrId] = List(std::move(items));
    return StatusReply(SDP_SEARCH_OK, r.outCapacity);
}

std::optional<Reply> AddServiceClassList(Request& r, const SdpAddClassIdListRequest& in,
                                         SdpRecord& rec) {
    std::vector<Element> items;
    for (int i = 0; i < std::min<int>(in.count, 10); ++i)
        items.push_back(Uuid16(in.uuids[i]));
    rec.attributes[0x0001] = List(std::move(items));
    return StatusReply(SDP_SEARCH_OK, r.outCapacity);
}

std::optional<Reply> AddProtocolList(Request& r, const SdpAddProtocolListRequest& in,
                                     SdpRecord& rec) {
    std::vector<Element> items;
    for (int i = 0; i < std::min<int>(in.count, 10); ++i)
        items.push_back(ProtocolDescriptor(in.elems[i]));
    rec.attributes[0x0004] = List(std::move(items));
    return StatusReply(SDP_SEARCH_OK, r.outCapacity);
}

std::optional<Reply> AddAdditionProtoLists(Request& r, const SdpAddAdditionListsRequest& in,
                                           SdpRecord& rec) {
    std::vector<Element> lists;
    for (int i = 0; i < std::min<int>(in.count, 10); ++i) {
        std::vector<Element> items;
        for (int j = 0; j < std::min<int>(in.lists[i].numElems, 3); ++j)
            items.push_back(ProtocolDescriptor(in.lists[i].elems[j]));
        lists.push_back(List(std::move(items)));
    }
    rec.attributes[0x000D] = List(std::move(lists));
    return StatusReply(SDP_SEARCH_OK, r.outCapacity);
}

std::optional<Reply> AddProfileDescriptor(Request& r, const SdpAddProfileDescRequest& in,
                                          SdpRecord& rec) {
    rec.attributes[0x0009] = List({List({Uuid16(in.uuid), Uint(in.version, 2)})});
    return StatusReply(SDP_SEARCH_OK, r.outCapacity);
}

std::optional<Reply> AddLanguageBase(Request& r, const SdpAddLanguageBaseRequest& in,
                                     SdpRecord& rec) {
    rec.attributes[0x0006] =
        List({Uint(in.language, 2), Uint(in.encoding, 2), Uint(in.baseAttrId, 2)});
    return StatusReply(SDP_SEARCH_OK, r.outCapacity);
}

std::optional<Reply> DeleteAttribute(Request& r, const SdpDeleteAttributeRequest& in,
                                     SdpRecord& rec) {
    const bool erased = rec.attributes.erase(in.attrId) != 0;
    return StatusReply(erased ? SDP_SEARCH_OK : SDP_NO_SUCH_RECORD, r.outCapacity);
}

}  // namespace

void Sdp::Register() {
    auto on = [this](uint32_t code, auto fn) {
        radio_.Register(code, [fn](Radio&, Request& r, Completion& done) { return fn(r, done); });
    };
    on(IOCTL_SDP_CREATE_RECORD, [](Request& r, Completion&) -> std::optional<Reply> {
        const auto* in = Input<SdpCreateRecordRequest>(r);
        if (!in)
            return Fail(ERROR_INVALID_PARAMETER);
        SdpState& st = StateOf(r.controller);
        const uint32_t handle = st.nextRecord++;
        SdpRecord rec;
        rec.attributes[0x0000] = Uint(handle, 4);
        if (in->kind == 1) {
            rec.attributes[0x0001] =
                List({Leaf(SDP_DE_UUID, UuidValue(in->uuidLength, in->uuidValue))});
        }
        st.records[handle] = std::move(rec);
        SdpHandleReply out{};
        out.handle = handle;
        return Answer(out, r.outCapacity);
    });
    on(IOCTL_SDP_DELETE_RECORD, [](Request& r, Completion&) -> std::optional<Reply> {
        if (r.in.size() < 4)
            return Fail(ERROR_INVALID_PARAMETER);
        const uint32_t h = r.in[0] | (r.in[1] << 8) | (r.in[2] << 16) | (uint32_t(r.in[3]) << 24);
        const bool erased = StateOf(r.controller).records.erase(h) != 0;
        return StatusReply(erased ? SDP_SEARCH_OK : SDP_NO_SUCH_RECORD, r.outCapacity);
    });
    on(IOCTL_SDP_ADD_ATTRIBUTE,
       [](Request& r, Completion&) { return EditRecord(r, AddAttribute); });
    on(IOCTL_SDP_ADD_SEQUENCE, [](Request& r, Completion&) { return EditRecord(r, AddSequence); });
    on(IOCTL_SDP_ADD_UUID_SEQUENCE,
       [](Request& r, Completion&) { return EditRecord(r, AddUuidSequence); });
    on(IOCTL_SDP_ADD_CLASS_ID_LIST,
       [](Request& r, Completion&) { return EditRecord(r, AddServiceClassList); });
    on(IOCTL_SDP_ADD_PROTOCOL_LIST,
       [](Request& r, Completion&) { return EditRecord(r, AddProtocolList); });
    on(IOCTL_SDP_ADD_ADDITION_PROTO_LISTS,
       [](Request& r, Completion&) { return EditRecord(r, AddAdditionProtoLists); });
    on(IOCTL_SDP_ADD_PROFILE_DESC,
       [](Request& r, Completion&) { return EditRecord(r, AddProfileDescriptor); });
    on(IOCTL_SDP_ADD_LANGUAGE_BASE,
       [](Request& r, Completion&) { return EditRecord(r, AddLanguageBase); });
    on(IOCTL_SDP_DELETE_ATTRIBUTE,
       [](Request& r, Completion&) { return EditRecord(r, DeleteAttribute); });
    on(IOCTL_SDP_TRACE_LEVEL, [](Request& r, Completion&) -> std::optional<Reply> {
        if (r.in.empty())
            return Fail(ERROR_INVALID_PARAMETER);
        StateOf(r.controller).traceLevel = r.in[0];
        return StatusReply(SDP_SEARCH_OK, r.outCapacity);
    });
    on(IOCTL_SDP_START_SEARCH, [this](Request& r, Completion&) { return Start(r); });
    on(IOCTL_SDP_WAIT_SEARCH, [](Request& r, Completion& done) -> std::optional<Reply> {
        if (r.in.size() < 2)
            return Fail(ERROR_INVALID_PARAMETER);
        const uint16_t index = static_cast<uint16_t>(r.in[0] | (r.in[1] << 8));
        if (index >= kSdpSearches || !StateOf(r.controller).searches[index].used)
            return Ok();  // nothing to wait for: the reader ends
        SdpSearch& s = StateOf(r.controller).searches[index];
        if (s.ended) {
            SdpIndexReply out{};
            out.status = s.status;
            out.index = index;
            return Answer(out, r.outCapacity);
        }
        if (s.wait) {
            ParkedRead older = std::move(*s.wait);
            s.wait.reset();
            older.done(Ok());
        }
        s.wait = ParkedRead{r.session.id, r.outCapacity, std::move(done)};
        return std::nullopt;
    });
    on(IOCTL_SDP_READ_RECORD, [](Request& r, Completion&) -> std::optional<Reply> {
        const auto* in = Input<SdpReadRecordRequest>(r);
        if (!in)
            return Fail(ERROR_INVALID_PARAMETER);
        SdpReadRecordReply out{};
        const uint16_t index = in->index;
        if (index >= kSdpSearches || !StateOf(r.controller).searches[index].ended) {
            out.status = SDP_BAD_REQUEST;
            return Answer(out, r.outCapacity);
        }
        const auto& records = StateOf(r.controller).searches[index].records;
        size_t at = 0;
        if (const uint32_t prev = in->previous) {
            auto it = std::find_if(records.begin(), records.end(),
                                   [&](const auto& x) { return x.first == prev; });
            at = it == records.end() ? records.size() : (it - records.begin()) + 1;
        }
        if (at < records.size()) {
            out.record = records[at].first;
            out.firstAttr = records[at].second;
        }
        return Answer(out, r.outCapacity);
    });
    on(IOCTL_SDP_READ_ATTRIBUTE, [](Request& r, Completion&) -> std::optional<Reply> {
        if (r.in.size() < 4)
            return Fail(ERROR_INVALID_PARAMETER);
        const uint32_t h = r.in[0] | (r.in[1] << 8) | (r.in[2] << 16) | (uint32_t(r.in[3]) << 24);
        SdpReadAttrReplyHead head{};
        const auto& nodes = StateOf(r.controller).nodes;
        auto it = nodes.find(h);
        if (it == nodes.end()) {
            head.status = SDP_BAD_REQUEST;
            return Answer(head, r.outCapacity);
        }
        const SdpNode& n = it->second;
        head.next = n.next;
        head.attrId = n.id;
        head.typeSize = n.typeSize;
        Bytes out = ToBytes(head);
        if ((n.typeSize >> 12) == SDP_DE_SEQUENCE || (n.typeSize >> 12) == SDP_DE_ALTERNATIVE) {
            Le32 child;
            child.set(n.child);
            out.insert(out.end(), child.b, child.b + 4);
        } else {
            out.insert(out.end(), n.value.begin(), n.value.end());
        }
        return Answer(std::span<const uint8_t>(out), r.outCapacity);
    });
    on(IOCTL_SDP_RELEASE_SEARCH, [this](Request& r, Completion&) -> std::optional<Reply> {
        if (r.in.size() < 2)
            return Fail(ERROR_INVALID_PARAMETER);
        const uint16_t index = static_cast<uint16_t>(r.in[0] | (r.in[1] << 8));
        if (index < kSdpSearches && StateOf(r.controller).searches[index].used)
            Release(r.controller, StateOf(r.controller).searches[index]);
        return Ok();
    });

    radio_.onSessionClosing.push_back([](Session& s) {
        Controller* c = s.controller;
        if (!c || !c->sdp)
            return;
        for (auto& search : c->sdp->searches)
            if (search.used && search.wait && search.wait->session == s.id) {
                ParkedRead read = std::move(*search.wait);
                search.wait.reset();
                read.done(Ok());
            }
    });
    radio_.onStackStopping.push_back([this](Controller& c) {
        if (!c.sdp)
            return;
        for (auto& search : c.sdp->searches)
            if (search.used)
                Release(c, search);
        c.sdp->records.clear();
    });
    radio_.onLinkDropping.push_back([this](AclLink& link) {
        for (Controller* side : {link.a, link.b}) {
            if (!side->sdp)
                continue;
            for (uint16_t i = 0; i < kSdpSearches; ++i) {
                SdpSearch& s = side->sdp->searches[i];
                if (s.used && !s.ended && s.holdsLink && link.Has(*s.target)) {
                    s.holdsLink = false;  // the link goes: nothing to give back
                    Finish(*side, i, SDP_SEARCH_LINK_LOST);
                }
            }
        }
    });
}

}  // namespace

void RegisterSdp(Radio& radio) {
    auto module = std::make_shared<Sdp>(radio);
    module->Register();
    radio.modules.push_back(std::move(module));
}

}  // namespace zorian
