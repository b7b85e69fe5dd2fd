#include "profiles/hid/hid_radio_list.h"

#include "config/link_keys.h"
#include "stack/btm/btm_requests.h"
#include "stack/diag/diagnostic_utils.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr WORD kOpcodeType1Store = 0xFE01;
constexpr WORD kOpcodeType2Store = 0xFC37;
constexpr size_t kType1FirstBytes = 214;   // descriptor bytes in the first command
constexpr size_t kType1SecondEnd = 467;    // the second carries bytes 214 up to here
constexpr size_t kMaxParameters = 255;

void AppendReversed(std::vector<BYTE>& out, const BYTE* in, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out.push_back(in[n - 1 - i]);
}

void AppendWord(std::vector<BYTE>& out, DWORD value) {
    out.push_back(static_cast<BYTE>(value));
    out.push_back(static_cast<BYTE>(value >> 8));
}

// A segment after the first: its two marker bytes and the descriptor bytes from `from`; the
// parameter length is capped at 255.
std::vector<BYTE> Segment(BYTE m1, BYTE m2, const std::vector<BYTE>& descriptor, size_t from) {
    std::vector<BYTE> out{m1, m2};
    const size_t room = kMaxParameters - out.size();
    const size_t n = std::min(descriptor.size() - from, room);
    out.insert(out.end(), descriptor.begin() + static_cast<std::ptrdiff_t>(from),
               descriptor.begin() + static_cast<std::ptrdiff_t>(from + n));
    return out;
}

bool Send(CBtDiagnosticUtils& diag, WORD opcode, const std::vector<BYTE>& params,
          HciReplyRecord& reply) {
    // Header: length = parameters + 3, offset 0, kind 2; then opcode, length, parameters.
    HciRequestRecord request{};
    request.head.kind = HCI_REQUEST_KIND_HCI;
    request.head.length = static_cast<WORD>(params.size() + 3);
    request.bytes[0] = static_cast<BYTE>(opcode);
    request.bytes[1] = static_cast<BYTE>(opcode >> 8);
    request.bytes[2] = static_cast<BYTE>(params.size());
    std::memcpy(request.bytes + 3, params.data(), params.size());
    return diag.SendHciCommand(&request, &reply) == DIAG_OK;
}

}  // namespace

int RadioHidList::Find(const BYTE* addr, const BYTE* minorClass) const {
    for (size_t i = 0; i < entries.size(); ++i)
        if (std::memcmp(entries[i].addr, addr, 6) == 0 &&
            (!minorClass || entries[i].devClass[2] == *minorClass))
            return static_cast<int>(i);
    return -1;
}

RadioHidList ReadRadioHidList(int radioType) {
    BYTE addresses[kRadioHidListSize][6];
    BYTE classes[kRadioHidListSize][3];
    BYTE flags[kRadioHidListSize] = {};
    BYTE indexes[kRadioHidListSize] = {};
    const int count = DiagReadRadioDeviceList(radioType, addresses, classes, flags, indexes,
                                              kRadioHidListSize);
    RadioHidList list;
    for (int i = 0; i < std::min(count, kRadioHidListSize); ++i) {
        RadioHidEntry e{};
        std::memcpy(e.addr, addresses[i], 6);
        std::memcpy(e.devClass, classes[i], 3);
        e.repair = flags[i];
        e.index = indexes[i];
        list.entries.push_back(e);
    }
    return list;
}

std::vector<std::vector<BYTE>> RadioType1Commands(const BYTE* addr, const BYTE* linkKey,
                                                  const BYTE* devClass, const InstalledHid& hid) {
    const std::vector<BYTE>& d = hid.reportDescriptor;
    std::vector<BYTE> first{0x00, 0x00};
    AppendWord(first, static_cast<DWORD>(d.size()));
    AppendWord(first, hid.attributes);
    AppendWord(first, hid.productId);
    AppendWord(first, hid.vendorId);
    AppendWord(first, hid.versionNumber);
    AppendWord(first, hid.supervisionTimeout);
    AppendReversed(first, linkKey, 16);
    AppendReversed(first, addr, 6);
    AppendReversed(first, devClass, 3);
    first.push_back(0x00);
    first.push_back(0x01);
    const size_t inFirst = std::min(d.size(), kType1FirstBytes);
    first.insert(first.end(), d.begin(), d.begin() + static_cast<std::ptrdiff_t>(inFirst));
    std::vector<std::vector<BYTE>> commands{std::move(first)};
    if (d.size() > kType1FirstBytes)
        commands.push_back(Segment(0xFD, 0x00, d, kType1FirstBytes));
    if (d.size() > kType1SecondEnd)
        commands.push_back(Segment(0xFA, 0x01, d, kType1SecondEnd));
    return commands;
}

std::vector<BYTE> RadioType2Command(const BYTE* addr, const BYTE* linkKey, const BYTE* devClass) {
    std::vector<BYTE> params;
    AppendReversed(params, addr, 6);
    AppendReversed(params, linkKey, 16);
    AppendReversed(params, devClass, 3);
    return params;
}

bool StoreHidDeviceInRadio(int radioType, const BYTE* addr, const BYTE* linkKey,
                           const BYTE* devClass) {
    BYTE key[16] = {};
    if (linkKey) {
        std::memcpy(key, linkKey, sizeof key);
    } else {
        BYTE local[6];
        if (!BTM_GetLocalDeviceAddr(local) || !GetLinkKey(addr, local, key))
            std::memset(key, 0, sizeof key);
    }
    if (radioType != 1 && radioType != 2)
        return false;
    CBtDiagnosticUtils diag;
    if (diag.Open() != DIAG_OK)
        return false;
    HciReplyRecord reply{};
    if (radioType == 2)
        return Send(diag, kOpcodeType2Store, RadioType2Command(addr, key, devClass), reply) &&
               reply.data[0] == 0;
    DiagRemoveRadioDevice(1, addr, devClass);
    const std::optional<InstalledHid> hid = ReadInstalledHid(addr, devClass[2]);
    if (!hid)
        return false;
    for (const std::vector<BYTE>& params : RadioType1Commands(addr, key, devClass, *hid))
        if (!Send(diag, kOpcodeType1Store, params, reply))
            return false;
    return true;
}
