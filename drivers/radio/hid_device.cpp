#include "drivers/radio/hid_device.h"

#include "drivers/interface/profile_link_records.h"
#include "drivers/radio/profile_links.h"
#include "drivers/radio/sdp.h"

#include <cstdio>

namespace zorian {
namespace {

constexpr uint16_t kAttrClassIdList = 0x0001;
constexpr uint16_t kAttrProtocolList = 0x0004;
constexpr uint16_t kAttrLanguageBaseList = 0x0006;
constexpr uint16_t kAttrServiceName = 0x0100;  // at the language base 0x0100
constexpr uint16_t kAttrParserVersion = 0x0201;
constexpr uint16_t kAttrSubclass = 0x0202;
constexpr uint16_t kAttrCountryCode = 0x0203;
constexpr uint16_t kAttrVirtualCable = 0x0204;
constexpr uint16_t kAttrReconnectInitiate = 0x0205;
constexpr uint16_t kAttrDescriptorList = 0x0206;
constexpr uint16_t kAttrLangIdBaseList = 0x0207;
constexpr uint16_t kAttrNormallyConnectable = 0x020D;
constexpr uint16_t kAttrPnpVendorId = 0x0201;
constexpr uint16_t kAttrPnpProductId = 0x0202;
constexpr uint16_t kAttrPnpVersion = 0x0203;
constexpr uint16_t kUuidL2cap = 0x0100;
constexpr uint16_t kUuidHidp = 0x0011;
constexpr uint16_t kUuidPnpInformation = 0x1200;
constexpr uint8_t kReportDescriptorType = 0x22;
constexpr uint16_t kLangEnglish = 0x656E, kLangIdEnUs = 0x0409;
constexpr uint16_t kEncodingUtf8 = 106;

Bytes BigEndian(uint32_t v, int size) {
    Bytes b(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        b[static_cast<size_t>(size - 1 - i)] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}
Element Number(uint32_t v, int size) {
    return Element{SDP_DE_UINT, BigEndian(v, size), {}};
}
Element UuidOf(uint16_t v) {
    return Element{SDP_DE_UUID, BigEndian(v, 2), {}};
}
Element Boolean(bool v) {
    return Element{SDP_DE_BOOL, Bytes{static_cast<uint8_t>(v ? 1 : 0)}, {}};
}
Element Text(const Bytes& bytes) {
    return Element{SDP_DE_TEXT, bytes, {}};
}
Element Sequence(std::vector<Element> children) {
    return Element{SDP_DE_SEQUENCE, {}, std::move(children)};
}

uint32_t NumberIn(const Element& e) {
    uint32_t v = 0;
    for (uint8_t b : e.value)
        v = (v << 8) | b;
    return v;
}

const SdpRecord* RecordOfClass(const Controller& c, uint16_t serviceClass) {
    if (!c.sdp)
        return nullptr;
    const std::array<uint8_t, 16> wanted = FullUuid(BigEndian(serviceClass, 2));
    for (const auto& [handle, record] : c.sdp->records) {
        auto it = record.attributes.find(kAttrClassIdList);
        if (it == record.attributes.end())
            continue;
        for (const Element& e : it->second.children)
            if (e.type == SDP_DE_UUID && FullUuid(e.value) == wanted)
                return &record;
    }
    return nullptr;
}

// What the driver's HID host reads of the device when the link comes up: the report descriptor
// of its HID record and its PnP identity.
Bytes DescriptorOf(const Controller& device) {
    const SdpRecord* hid = RecordOfClass(device, UUID_HID);
    if (!hid)
        return {};
    auto it = hid->attributes.find(kAttrDescriptorList);
    if (it == hid->attributes.end() || it->second.children.empty() ||
        it->second.children[0].children.size() < 2)
        return {};
    return it->second.children[0].children[1].value;
}

void FillIdentity(const Controller& device, HidNodeIdentity& id) {
    id.name = device.name;
    if (const SdpRecord* pnp = RecordOfClass(device, kUuidPnpInformation)) {
        auto number = [&](uint16_t attr) -> uint16_t {
            auto it = pnp->attributes.find(attr);
            return it == pnp->attributes.end() ? 0 : static_cast<uint16_t>(NumberIn(it->second));
        };
        id.vendor = number(kAttrPnpVendorId);
        id.product = number(kAttrPnpProductId);
        id.version = number(kAttrPnpVersion);
    }
}

std::string AddressText(const BdAddr& a) {
    uint8_t b[6];
    a.To(b);
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3],
                  b[4], b[5]);
    return text;
}

// The stand-in where the machine has no /dev/uhid: the node's record keeps the reports.
class RecordingNode : public HidNode {
  public:
    Kind kind() const override { return Kind::Recording; }
    bool Input(const Bytes&) override { return true; }
};

}  // namespace

Bytes BootKeyboardDescriptor() {
    return {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
            0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08,
            0x81, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19,
            0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};
}

Bytes BootMouseDescriptor() {
    return {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19,
            0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
            0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15,
            0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0};
}

void ScriptHidDevice(Controller& device, const HidDeviceScript& script) {
    if (!device.sdp)
        device.sdp = std::make_shared<SdpState>();
    SdpState& sdp = *device.sdp;
    SdpRecord hid;
    hid.attributes[kAttrClassIdList] = Sequence({UuidOf(UUID_HID)});
    hid.attributes[kAttrProtocolList] = Sequence({Sequence({UuidOf(kUuidL2cap), Number(PSM_HID_CONTROL, 2)}),
                                                  Sequence({UuidOf(kUuidHidp)})});
    hid.attributes[kAttrLanguageBaseList] =
        Sequence({Number(kLangEnglish, 2), Number(kEncodingUtf8, 2), Number(kAttrServiceName, 2)});
    hid.attributes[kAttrServiceName] =
        Text(Bytes(script.serviceName.begin(), script.serviceName.end()));
    hid.attributes[kAttrParserVersion] = Number(0x0111, 2);
    hid.attributes[kAttrSubclass] = Number(script.subclass, 1);
    hid.attributes[kAttrCountryCode] = Number(0, 1);
    hid.attributes[kAttrVirtualCable] = Boolean(true);
    hid.attributes[kAttrReconnectInitiate] = Boolean(true);
    hid.attributes[kAttrDescriptorList] = Sequence(
        {Sequence({Number(kReportDescriptorType, 1), Text(script.reportDescriptor)})});
    hid.attributes[kAttrLangIdBaseList] =
        Sequence({Sequence({Number(kLangIdEnUs, 2), Number(kAttrServiceName, 2)})});
    hid.attributes[kAttrNormallyConnectable] = Boolean(false);
    sdp.records[sdp.nextRecord++] = std::move(hid);
    if (script.vendorId || script.productId) {
        SdpRecord pnp;
        pnp.attributes[kAttrClassIdList] = Sequence({UuidOf(kUuidPnpInformation)});
        pnp.attributes[kAttrPnpVendorId] = Number(script.vendorId.value_or(0), 2);
        pnp.attributes[kAttrPnpProductId] = Number(script.productId.value_or(0), 2);
        pnp.attributes[kAttrPnpVersion] = Number(script.version, 2);
        sdp.records[sdp.nextRecord++] = std::move(pnp);
    }
}

HidHostNode* HidHosts::OpenNodeOf(const Controller& host, const BdAddr& device) {
    for (auto& n : nodes_)
        if (n->open && n->host == &host && n->device == device)
            return n.get();
    return nullptr;
}

void HidHosts::LinkUp(const ProfileLink& link) {
    const ProfileLink::Side& hostSide = link.initiator.hidHost ? link.initiator : link.acceptor;
    const ProfileLink::Side& deviceSide = &hostSide == &link.initiator ? link.acceptor : link.initiator;
    if (!hostSide.c || !deviceSide.c)
        return;
    std::erase_if(nodes_, [&](const std::unique_ptr<HidHostNode>& old) {
        return !old->open && old->host == hostSide.c && old->device == deviceSide.addr;
    });
    auto n = std::make_unique<HidHostNode>();
    n->host = hostSide.c;
    n->device = deviceSide.addr;
    n->reportDescriptor = DescriptorOf(*deviceSide.c);
    HidNodeIdentity id;
    FillIdentity(*deviceSide.c, id);
    id.physical = AddressText(hostSide.c->addr);
    id.unique = AddressText(deviceSide.addr);
    n->node = OpenUhidNode(id, n->reportDescriptor);
    if (!n->node)
        n->node = std::make_unique<RecordingNode>();
    n->kind = n->node->kind();
    nodes_.push_back(std::move(n));
}

void HidHosts::LinkDown(const ProfileLink& link) {
    const ProfileLink::Side& hostSide = link.initiator.hidHost ? link.initiator : link.acceptor;
    const ProfileLink::Side& deviceSide = &hostSide == &link.initiator ? link.acceptor : link.initiator;
    if (!hostSide.c)
        return;
    if (HidHostNode* n = OpenNodeOf(*hostSide.c, deviceSide.addr)) {
        n->node.reset();  // the kernel's device goes with the link
        n->open = false;
    }
}

bool HidHosts::SendReport(Controller& device, const BdAddr& host, const Bytes& report) {
    ProfileLink* l = radio_.profileLinks->Find(ProfileKind::Hid, device, host);
    if (!l || !l->up)
        return false;
    const ProfileLink::Side& hostSide = l->initiator.hidHost ? l->initiator : l->acceptor;
    HidHostNode* n = hostSide.c ? OpenNodeOf(*hostSide.c, device.addr) : nullptr;
    if (!n || !n->node)
        return false;
    if (n->reports.size() == kMaxKeptReports)
        n->reports.erase(n->reports.begin());
    n->reports.push_back(report);
    ++n->reportCount;
    return n->node->Input(report);
}

void HidHosts::Register() {
    radio_.profileLinks->onLinkChange.push_back([this](const ProfileLink& link, bool up) {
        if (link.kind != ProfileKind::Hid)
            return;
        if (up)
            LinkUp(link);
        else
            LinkDown(link);
    });
}

HidHosts& HidHostsOf(Radio& radio) {
    return *radio.hidHosts;
}

void RegisterHidHosts(Radio& radio) {
    auto module = std::make_shared<HidHosts>(radio);
    module->Register();
    radio.hidHosts = module.get();
    radio.modules.push_back(std::move(module));
}

}  // namespace zorian
