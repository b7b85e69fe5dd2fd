#include "stack/diag/diagnostic_utils.h"

#include "drivers/interface/btm_codes.h"
#include "drivers/interface/driver_codes.h"
#include "stack/driver/os_family.h"
#include "win32/codepage.h"
#include "win32/registry.h"
#include "win32/windows.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr WORD kMakerManufacturer = 10;
constexpr WORD kManufacturer15 = 15;
constexpr WORD kManufacturer28 = 28;
constexpr WORD kManufacturer0 = 0;
constexpr DWORD kVersionReplySize = 269;
constexpr DWORD kTransportInfoSize = 88;
constexpr DWORD kUsbRetryMs = 1000;
constexpr DWORD kPduTimeoutMs = 2000;
constexpr int kPduDrainLimit = 64;
constexpr WORD kChannel13MinRevision = 525;
constexpr DWORD kSpecialVendor = 0x413C;
constexpr DWORD kSpecialProduct = 0x8000;
constexpr WORD kPsKeyPowerAdjust = 0x0017;
constexpr WORD kPsKeyPowerAdjust2 = 0x0021;
constexpr WORD kPsKeyCountry = 0x0002;
constexpr WORD kPsKeyFirmwareId = 702;
constexpr WORD kPsKeyFirmwareBuild = 615;
constexpr WORD kFirmwareIdA = 0x413C;
constexpr WORD kFirmwareIdB = 0x049F;
constexpr size_t kFirmwareTextMax = 79;
constexpr const char* kSettingsKey = "Software\\Kelvorn\\BTConfig\\Halvoric";

#pragma pack(push, 1)
struct VersionReply {
    WORD status;
    BYTE hciVersion;
    WORD hciRevision;
    BYTE lmpVersion;
    WORD manufacturer;
    WORD lmpSubversion;
    BYTE rest[259];
};
static_assert(sizeof(VersionReply) == kVersionReplySize);
struct TransportInfo {
    DWORD type;
    DWORD targetId;
    char name[80];
};
static_assert(sizeof(TransportInfo) == kTransportInfoSize);
#pragma pack(pop)

bool Ioctl(HANDLE h, DWORD code, const void* in, DWORD inLen, void* out, DWORD outLen,
           DWORD* returned) {
    DWORD ignored = 0;
    return DeviceIoControl(h, code, const_cast<void*>(in), inLen, out, outLen,
                           returned ? returned : &ignored, nullptr) != FALSE;
}

// Writes the command (opcode, parameter length, parameters) into a request of `kind`.
void FillCommand(HciRequestRecord* r, WORD opcode, const BYTE* params, BYTE paramLength,
                 WORD kind) {
    std::memset(r, 0, sizeof *r);
    r->head.kind = kind;
    r->head.length = static_cast<uint16_t>(3 + paramLength);
    r->bytes[0] = static_cast<BYTE>(opcode);
    r->bytes[1] = static_cast<BYTE>(opcode >> 8);
    r->bytes[2] = paramLength;
    if (paramLength)
        std::memcpy(r->bytes + 3, params, paramLength);
}

// A maker-channel request: `payload` 4 bytes behind the header, room for the channel's header.
void FillChannelPayload(HciRequestRecord* r, const void* payload, size_t length, WORD kind) {
    std::memset(r, 0, sizeof *r);
    r->head.kind = kind;
    r->head.offset = 4;
    r->head.length = static_cast<uint16_t>(length);
    std::memcpy(r->bytes + 4, payload, length);
}

// Puts the vendor command header of a maker channel in front of the payload.
void PutChannelHeader(HciRequestRecord* r, BYTE channel) {
    const uint16_t payload = r->head.length;
    r->bytes[0] = static_cast<BYTE>(HCI_VENDOR_CHANNEL_OPCODE);
    r->bytes[1] = static_cast<BYTE>(HCI_VENDOR_CHANNEL_OPCODE >> 8);
    r->bytes[2] = static_cast<BYTE>(payload + 1);
    r->bytes[3] = channel;
    r->head.offset = 0;
    r->head.length = static_cast<uint16_t>(payload + 4);
}

// Wide text of a fixed 256-byte reply in the ANSI code page.
void WideReplyToAnsi(const BYTE* wide, char* out, size_t outSize) {
    WCHAR text[TRANSPORT_TEXT_SIZE / 2 + 1] = {};
    std::memcpy(text, wide, TRANSPORT_TEXT_SIZE);
    out[0] = '\0';
    const int n =
        WideCharToMultiByte(CP_ACP, 0, text, -1, out, static_cast<int>(outSize), nullptr, nullptr);
    if (n <= 0)
        out[0] = '\0';
    out[outSize - 1] = '\0';
}

HANDLE OpenDevice(const char* path, DWORD access, DWORD share) {
    return CreateFileA(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

HANDLE OpenUsbInstance(int instance) {
    char path[32];
    std::snprintf(path, sizeof path, USB_TRANSPORT_NAME_FORMAT, instance);
    return OpenDevice(path, GENERIC_WRITE, FILE_SHARE_WRITE);
}

DWORD ReadRegistryDword(const char* name) {
    HKEY key = nullptr;
    DWORD value = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    DWORD type = 0, size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        value = 0;
    RegCloseKey(key);
    return value;
}

void WriteRegistryDword(const char* name, DWORD value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

MakerPdu Pdu(WORD type, WORD sequence, WORD variable, WORD key = 0, WORD value = 0) {
    MakerPdu p{};
    p.type = type;
    p.words = MAKER_PDU_WORDS;
    p.sequence = sequence;
    p.variable = variable;
    if (variable == MAKER_VAR_PS_KEY) {
        p.key = key;
        p.valueWords = 1;
        p.value = value;
    }
    return p;
}

void Reversed(const BYTE* in, BYTE* out, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out[i] = in[n - 1 - i];
}

// One maker PDU through a transport device, whose answer the device gives on a read: answers
// left over from an earlier exchange are read first, then the PDU is written and its answer read
// with a time-out. Serial and BCSP transports put their target id in front of the PDU and of the
// read's time-out (`targetId`); an interface device takes them alone (`targetId` null). The
// answer is the whole reply.
bool TransportPduExchange(HANDLE device, const DWORD* targetId, const BYTE* pdu, size_t length,
                          HciReplyRecord* reply) {
    const DWORD idBytes = targetId ? 4 : 0;
    DWORD read[2] = {targetId ? *targetId : 0, 0};
    DWORD* timeout = targetId ? &read[1] : &read[0];
    const DWORD readLength = idBytes + 4;
    DWORD returned = 0;
    for (int i = 0; i < kPduDrainLimit; ++i)
        if (!Ioctl(device, IOCTL_TRANSPORT_READ_PDU, read, readLength, reply->data,
                   sizeof reply->data, &returned) ||
            returned == 0)
            break;
    BYTE write[4 + sizeof(HciRequestRecord::bytes)];
    if (targetId)
        std::memcpy(write, targetId, 4);
    std::memcpy(write + idBytes, pdu, length);
    *timeout = kPduTimeoutMs;
    returned = 0;
    const DWORD writeCode = targetId ? IOCTL_TRANSPORT_WRITE_PDU : IOCTL_INTERFACE_WRITE_PDU;
    const bool ok = Ioctl(device, writeCode, write, static_cast<DWORD>(idBytes + length), nullptr,
                          0, nullptr) &&
                    Ioctl(device, IOCTL_TRANSPORT_READ_PDU, read, readLength, reply->data,
                          sizeof reply->data, &returned) &&
                    returned > 0;
    reply->length = std::min<DWORD>(returned, sizeof reply->data);
    reply->offset = 0;
    return ok;
}

}  // namespace

CBtDiagnosticUtils::CBtDiagnosticUtils() : handle_(INVALID_HANDLE_VALUE) {
    ClearInfo();
}

CBtDiagnosticUtils::~CBtDiagnosticUtils() {
    Close();
}

void CBtDiagnosticUtils::ClearInfo() {
    workingManufacturer = DIAG_UNKNOWN_MANUFACTURER;
    transportKind = DIAG_TRANSPORT_USB;
    transportTargetId = 0;
    std::memset(localAddress, 0, sizeof localAddress);
    std::memset(transportName, 0, sizeof transportName);
    deviceCount = 0;
    std::memset(devices, 0, sizeof devices);
    std::memset(firmwareText, 0, sizeof firmwareText);
    version = ControllerVersion{};
    countryCode = 0;
    powerAdjust = 0;
    vendorId = 0;
    productId = 0;
}

int CBtDiagnosticUtils::Open() {
    if (handle_ == INVALID_HANDLE_VALUE) {
        if (!StackIsNtFamily()) {
            handle_ = CreateFileA(STACK_DEVICE_NAME, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (handle_ == INVALID_HANDLE_VALUE)
                handle_ = CreateFileA(STACK_DEVICE_NAME_VXD, GENERIC_WRITE, FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        } else {
            handle_ = OpenDevice(STACK_DEVICE_NAME, GENERIC_WRITE, FILE_SHARE_WRITE);
        }
    }
    if (handle_ == INVALID_HANDLE_VALUE)
        return DIAG_NO_DRIVER;
    TransportInfo info{};
    DWORD returned = 0;
    if (Ioctl(handle_, IOCTL_TRANSPORT_INFO, nullptr, 0, &info, sizeof info, &returned) &&
        returned == sizeof info) {
        static constexpr DWORD kKindOfType[6] = {0, 1, 3, 2, 4, 5};
        transportKind = info.type < 6 ? kKindOfType[info.type] : DIAG_TRANSPORT_NONE;
        transportTargetId = info.targetId;
        std::memcpy(transportName, info.name, sizeof info.name);
        transportName[sizeof info.name - 1] = '\0';
    }
    ReadLocalVersion();
    return DIAG_OK;
}

int CBtDiagnosticUtils::Close() {
    if (handle_ == INVALID_HANDLE_VALUE)
        return DIAG_OK;
    const BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed ? DIAG_OK : DIAG_FAILED;
}

int CBtDiagnosticUtils::RefreshInfo() {
    if (handle_ == INVALID_HANDLE_VALUE) {
        ClearInfo();
        return DIAG_NO_HANDLE;
    }
    ReadLocalVersion();
    ReadBdAddr();
    FindTransportDevices();
    ReadFirmwareText();
    return DIAG_OK;
}

int CBtDiagnosticUtils::SendHciCommand(HciRequestRecord* request, HciReplyRecord* reply) {
    bool answered = false;
    const int rc = Hci(request, reply, &answered);
    return rc != DIAG_OK ? rc : reply->length > 0 ? DIAG_OK : DIAG_FAILED;
}

int CBtDiagnosticUtils::Hci(HciRequestRecord* request, HciReplyRecord* reply, bool* answered) {
    *answered = false;
    reply->length = 0;
    reply->offset = 0;
    if (handle_ == INVALID_HANDLE_VALUE)
        return DIAG_NO_HANDLE;
    const DWORD inLength = sizeof(StackMsgHeader) + request->head.offset + request->head.length;
    if (inLength > sizeof *request)
        return DIAG_FAILED;
    DWORD returned = 0;
    // At most 268 bytes are taken, whatever the driver says.
    if (!Ioctl(handle_, IOCTL_HCI_CMD_WITH_WAIT, request, inLength, reply->data, 268, &returned))
        return DIAG_FAILED;
    *answered = true;
    reply->length = std::min<DWORD>(returned, 268);
    return DIAG_OK;
}

int CBtDiagnosticUtils::VendorCommand(WORD opcode, const BYTE* params, BYTE paramLength, WORD kind,
                                      HciReplyRecord* reply) {
    HciRequestRecord request;
    FillCommand(&request, opcode, params, paramLength, kind);
    return SendHciCommand(&request, reply);
}

int CBtDiagnosticUtils::ReadLocalVersion() {
    if (handle_ == INVALID_HANDLE_VALUE)
        return DIAG_NO_HANDLE;
    VersionReply reply{};
    DWORD returned = 0;
    if (!Ioctl(handle_, IOCTL_BTM_READ_LOCAL_VERSION, nullptr, 0, &reply, sizeof reply,
               &returned) ||
        returned != sizeof reply)
        return DIAG_FAILED;
    if (reply.hciRevision == 0 && reply.lmpSubversion == 0) {
        // The driver has not asked the controller yet: ask, then read again.
        HciReplyRecord hci;
        if (VendorCommand(HCI_READ_LOCAL_VERSION, nullptr, 0, HCI_REQUEST_KIND_HCI, &hci) !=
            DIAG_OK)
            return DIAG_FAILED;
        if (!Ioctl(handle_, IOCTL_BTM_READ_LOCAL_VERSION, nullptr, 0, &reply, sizeof reply,
                   &returned) ||
            returned != sizeof reply)
            return DIAG_FAILED;
    }
    version.hciVersion = reply.hciVersion;
    version.hciRevision = reply.hciRevision;
    version.lmpVersion = reply.lmpVersion;
    version.manufacturer = reply.manufacturer;
    version.lmpSubversion = reply.lmpSubversion;
    workingManufacturer = reply.manufacturer;
    return DIAG_OK;
}

int CBtDiagnosticUtils::ReadBdAddr() {
    if (handle_ == INVALID_HANDLE_VALUE)
        return DIAG_NO_HANDLE;
    std::memset(localAddress, 0, sizeof localAddress);
    HciReplyRecord reply;
    if (VendorCommand(HCI_READ_BD_ADDR, nullptr, 0, HCI_REQUEST_KIND_HCI, &reply) != DIAG_OK ||
        reply.data[0] != 0 || reply.length < 7)
        return DIAG_FAILED;
    Reversed(reply.data + 1, localAddress, 6);
    return DIAG_OK;
}

bool CBtDiagnosticUtils::FromUsbInstance(int instance) {
    HANDLE h = OpenUsbInstance(instance);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BYTE hardwareId[TRANSPORT_TEXT_SIZE] = {}, name[TRANSPORT_TEXT_SIZE] = {};
    DWORD flags = 0;
    Ioctl(h, IOCTL_USB_HARDWARE_ID, nullptr, 0, hardwareId, sizeof hardwareId, nullptr);
    Ioctl(h, IOCTL_USB_DEVICE_NAME, nullptr, 0, name, sizeof name, nullptr);
    Ioctl(h, IOCTL_TRANSPORT_DEVICE_FLAGS, nullptr, 0, &flags, sizeof flags, nullptr);
    CloseHandle(h);
    TransportDevice& d = devices[deviceCount++];
    char id[TRANSPORT_TEXT_SIZE];
    WideReplyToAnsi(hardwareId, id, sizeof id);
    WideReplyToAnsi(name, d.name, sizeof d.name);
    d.kind = DIAG_TRANSPORT_USB;
    d.instance = static_cast<DWORD>(instance);
    d.flags = flags;
    if (flags & TRANSPORT_FLAG_IN_USE) {
        std::memcpy(transportName, d.name, sizeof transportName);
        if (std::strlen(id) > 20) {
            for (char* p = id; *p; ++p)
                *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
            unsigned vid = 0, pid = 0;
            if (std::sscanf(id, "USB\\VID_%4x&PID_%4x", &vid, &pid) == 2) {
                vendorId = vid;
                productId = pid;
            }
        }
    }
    return true;
}

int CBtDiagnosticUtils::FindTransportDevices() {
    if (handle_ == INVALID_HANDLE_VALUE)
        return DIAG_NO_HANDLE;
    vendorId = productId = 0;
    deviceCount = 0;
    for (int i = 0; i < USB_TRANSPORT_INSTANCES && deviceCount < DIAG_MAX_TRANSPORT_DEVICES; ++i)
        FromUsbInstance(i);
    for (int n = 0; n < USB_TRANSPORT_INSTANCES && deviceCount < DIAG_MAX_TRANSPORT_DEVICES; ++n) {
        HANDLE h = OpenInterfaceDevice(n);
        if (h == INVALID_HANDLE_VALUE)
            break;
        BYTE hardwareId[TRANSPORT_TEXT_SIZE] = {}, name[TRANSPORT_TEXT_SIZE] = {};
        DWORD flags = 0;
        Ioctl(h, IOCTL_INTERFACE_HARDWARE_ID, nullptr, 0, hardwareId, sizeof hardwareId, nullptr);
        Ioctl(h, IOCTL_INTERFACE_DEVICE_NAME, nullptr, 0, name, sizeof name, nullptr);
        Ioctl(h, IOCTL_TRANSPORT_DEVICE_FLAGS, nullptr, 0, &flags, sizeof flags, nullptr);
        CloseHandle(h);
        char id[TRANSPORT_TEXT_SIZE], text[TRANSPORT_TEXT_SIZE];
        WideReplyToAnsi(hardwareId, id, sizeof id);
        WideReplyToAnsi(name, text, sizeof text);
        if (flags & TRANSPORT_FLAG_IN_USE) {
            std::memcpy(transportName, text, sizeof transportName);
            ParseInterfaceDeviceIds(id, &vendorId, &productId);
        }
    }
    return DIAG_OK;
}

int CBtDiagnosticUtils::ReadFirmwareText() {
    if (handle_ == INVALID_HANDLE_VALUE)
        return DIAG_NO_HANDLE;
    std::memset(firmwareText, 0, sizeof firmwareText);
    HciReplyRecord reply;
    switch (workingManufacturer) {
        case kManufacturer0: {
            if (VendorCommand(HCI_VENDOR_FIRMWARE_0, nullptr, 0, HCI_REQUEST_KIND_HCI, &reply) !=
                    DIAG_OK ||
                reply.data[0] != 0)
                return DIAG_FAILED;
            size_t n = 0;
            for (DWORD i = 4; i < reply.length && reply.data[i] != 0 && n < kFirmwareTextMax; ++i) {
                const char ch = static_cast<char>(reply.data[i]);
                firmwareText[n++] = ch == '\r' || ch == '\n' ? ' ' : ch;
            }
            return DIAG_OK;
        }
        case kMakerManufacturer: {
            int n = std::snprintf(firmwareText, sizeof firmwareText, "Version %d",
                                  version.lmpSubversion);
            WORD id = 0, build = 0, major = 0, minor = 0;
            const bool haveId = ReadPsKey(kPsKeyFirmwareId, &id) == DIAG_OK;
            if (haveId && id == kFirmwareIdA && ReadPsKey(kPsKeyFirmwareBuild, &build) == DIAG_OK)
                std::snprintf(firmwareText + n, sizeof firmwareText - n, " / %d", build);
            else if ((id == kFirmwareIdA || id == kFirmwareIdB) &&
                     ReadChannel13Version(&major, &minor) == DIAG_OK)
                std::snprintf(firmwareText + n, sizeof firmwareText - n, " / %d.%d", major, minor);
            return DIAG_OK;
        }
        case kManufacturer15: {
            const unsigned s = version.lmpSubversion;
            const unsigned h = s >> 8;
            if (s != 755 && s != 766 && s != 777 && h != 105)
                std::snprintf(firmwareText, sizeof firmwareText, "Version %u.%u.%u.%u", s >> 13,
                              h & 0x1F, s & 0xFF, version.hciRevision & 0xFFFu);
            else if ((s & 0xFF) != 0)
                std::snprintf(firmwareText, sizeof firmwareText, "Version %u.%u / %u",
                              unsigned{version.hciRevision}, h, s & 0xFF);
            else
                std::snprintf(firmwareText, sizeof firmwareText, "Version %u.%u",
                              unsigned{version.hciRevision}, h);
            return DIAG_OK;
        }
        case kManufacturer28: {
            if (VendorCommand(HCI_VENDOR_FIRMWARE_28, nullptr, 0, HCI_REQUEST_KIND_HCI, &reply) !=
                    DIAG_OK ||
                reply.data[0] != 0)
                return DIAG_FAILED;
            size_t n = 0;
            for (DWORD i = 1; i < reply.length && reply.data[i] != 0 && n < kFirmwareTextMax; ++i) {
                const BYTE ch = reply.data[i];
                if (ch == '\n' && i + 1 < reply.length && reply.data[i + 1] == '\r') {
                    firmwareText[n++] = ' ';
                    ++i;
                } else {
                    firmwareText[n++] = std::isprint(ch) ? static_cast<char>(ch) : ' ';
                }
            }
            return DIAG_OK;
        }
        default:
            std::snprintf(firmwareText, sizeof firmwareText, "Version %d", version.lmpSubversion);
            return DIAG_OK;
    }
}

int CBtDiagnosticUtils::VendorChannel2Exchange(HciRequestRecord* request, HciReplyRecord* reply,
                                               size_t expectedLength) {
    if (handle_ == INVALID_HANDLE_VALUE)
        return DIAG_NO_HANDLE;
    const size_t pduLength = request->head.length;
    if (pduLength + 4 > sizeof request->bytes)
        return DIAG_FAILED;
    switch (transportKind) {
        case DIAG_TRANSPORT_USB: {
            PutChannelHeader(request, VENDOR_CHANNEL_PS);
            bool answered = false;
            if (Hci(request, reply, &answered) != DIAG_OK)
                return DIAG_FAILED;
            if (reply->length == 0) {
                // Answered, but with nothing: once more, a second later.
                Sleep(kUsbRetryMs);
                if (SendHciCommand(request, reply) != DIAG_OK)
                    return DIAG_FAILED;
            }
            if (reply->length < 2 || size_t{reply->data[0]} != expectedLength + 1 ||
                reply->data[1] != VENDOR_CHANNEL_PS)
                return DIAG_FAILED;
            reply->offset = 2;
            return DIAG_OK;
        }
        case DIAG_TRANSPORT_DEVICE: {
            HANDLE h = OpenInterfaceDevice(0);
            if (h == INVALID_HANDLE_VALUE)
                return DIAG_FAILED;
            const bool ok = TransportPduExchange(h, nullptr, request->bytes + request->head.offset,
                                                 pduLength, reply);
            CloseHandle(h);
            return ok ? DIAG_OK : DIAG_FAILED;
        }
        case DIAG_TRANSPORT_SERIAL:
        case DIAG_TRANSPORT_BCSP: {
            HANDLE h = OpenDevice(transportKind == DIAG_TRANSPORT_SERIAL ? SERIAL_TRANSPORT_NAME
                                                                         : BCSP_TRANSPORT_NAME,
                                  GENERIC_READ | GENERIC_WRITE, 0);
            if (h == INVALID_HANDLE_VALUE)
                return DIAG_FAILED;
            const bool ok = TransportPduExchange(h, &transportTargetId,
                                                 request->bytes + request->head.offset, pduLength,
                                                 reply);
            CloseHandle(h);
            return ok ? DIAG_OK : DIAG_FAILED;
        }
        default:
            return DIAG_FAILED;
    }
}

int CBtDiagnosticUtils::VendorChannel13Exchange(HciRequestRecord* request, HciReplyRecord* reply,
                                                size_t expectedLength) {
    if (handle_ == INVALID_HANDLE_VALUE)
        return DIAG_NO_HANDLE;
    if (version.hciRevision < kChannel13MinRevision || transportKind != DIAG_TRANSPORT_USB)
        return DIAG_FAILED;
    if (size_t{request->head.length} + 4 > sizeof request->bytes || request->head.length < 3)
        return DIAG_FAILED;
    request->head.kind = HCI_REQUEST_KIND_HCI;
    if (vendorId == 0)
        FindTransportDevices();
    if (!(vendorId == kSpecialVendor && productId == kSpecialProduct))
        request->bytes[request->head.offset + 2] |= CHANNEL13_HOST_BIT;
    PutChannelHeader(request, VENDOR_CHANNEL_CONTROL);
    if (SendHciCommand(request, reply) != DIAG_OK || reply->length < 2)
        return DIAG_FAILED;
    if ((expectedLength != 0 && size_t{reply->data[0]} != expectedLength + 1) ||
        reply->data[1] != VENDOR_CHANNEL_CONTROL)
        return DIAG_FAILED;
    reply->offset = 2;
    return DIAG_OK;
}

bool CBtDiagnosticUtils::PsExchange(const MakerPdu& pdu, MakerPdu* answer, bool checkKey) {
    HciRequestRecord request;
    FillChannelPayload(&request, &pdu, sizeof pdu, HCI_REQUEST_KIND_VENDOR);
    HciReplyRecord reply;
    if (VendorChannel2Exchange(&request, &reply, sizeof pdu) != DIAG_OK ||
        reply.payloadLength() < sizeof *answer)
        return false;
    std::memcpy(answer, reply.payload(), sizeof *answer);
    return answer->type == MAKER_PDU_RESPONSE && answer->words == MAKER_PDU_WORDS &&
           answer->sequence == pdu.sequence && answer->variable == pdu.variable &&
           (!checkKey || (answer->key == pdu.key && answer->valueWords == 1));
}

int CBtDiagnosticUtils::ReadPsKey(WORD key, WORD* value) {
    MakerPdu answer{};
    if (!PsExchange(Pdu(MAKER_PDU_GET, 0, MAKER_VAR_PS_KEY, key), &answer, true) ||
        answer.status != 0)
        return DIAG_FAILED;
    if (value)
        *value = answer.value;
    return DIAG_OK;
}

int CBtDiagnosticUtils::ReadChannel13Version(WORD* first, WORD* second) {
    const BYTE payload[6] = {0x03, 0x00, CHANNEL13_VERSION_QUERY, 0x00, 0x00, 0x00};
    HciRequestRecord request;
    FillChannelPayload(&request, payload, sizeof payload, HCI_REQUEST_KIND_HCI);
    HciReplyRecord reply;
    if (VendorChannel13Exchange(&request, &reply, 0) != DIAG_OK || reply.payloadLength() < 8)
        return DIAG_FAILED;
    WORD words[4];
    std::memcpy(words, reply.payload(), sizeof words);
    if (words[1] != CHANNEL13_VERSION_ANSWER)
        return DIAG_FAILED;
    if (first)
        *first = words[2];
    if (second)
        *second = words[3];
    return DIAG_OK;
}

int CBtDiagnosticUtils::ReadPowerAdjust() {
    if (handle_ == INVALID_HANDLE_VALUE)
        return DIAG_NO_HANDLE;
    if (version.manufacturer == kManufacturer15) {
        powerAdjust = static_cast<BYTE>(ReadRegistryDword("AdjustPower"));
        return DIAG_OK;
    }
    if (version.manufacturer != kMakerManufacturer)
        return DIAG_UNSUPPORTED;
    MakerPdu answer{};
    if (!PsExchange(Pdu(MAKER_PDU_GET, 3, MAKER_VAR_PS_KEY, kPsKeyPowerAdjust), &answer, true) ||
        answer.status != 0)
        return DIAG_FAILED;
    powerAdjust = static_cast<BYTE>(answer.value);
    return DIAG_OK;
}

int CBtDiagnosticUtils::WritePowerAdjust() {
    if (handle_ == INVALID_HANDLE_VALUE)
        return DIAG_NO_HANDLE;
    if (version.manufacturer == kManufacturer15) {
        const BYTE params[4] = {0x00, 0x00, 0x01, powerAdjust};
        HciReplyRecord reply;
        if (VendorCommand(HCI_VENDOR_SETTING, params, sizeof params, HCI_REQUEST_KIND_VENDOR,
                          &reply) != DIAG_OK ||
            reply.data[0] != 0)
            return DIAG_FAILED;
        WriteRegistryDword("AdjustPower", powerAdjust);
        return DIAG_OK;
    }
    if (version.manufacturer != kMakerManufacturer)
        return DIAG_UNSUPPORTED;
    // The adjustment is a signed byte; the store takes it as a signed 16-bit value.
    const WORD value = static_cast<WORD>(static_cast<int16_t>(static_cast<int8_t>(powerAdjust)));
    MakerPdu answer{};
    if (!PsExchange(Pdu(MAKER_PDU_SET, 2, MAKER_VAR_PS_KEY, kPsKeyPowerAdjust, value), &answer,
                    false) ||
        answer.status != 0)
        return DIAG_FAILED;
    if (!PsExchange(Pdu(MAKER_PDU_SET, 5, MAKER_VAR_PS_KEY, kPsKeyPowerAdjust2, value), &answer,
                    false))
        return DIAG_FAILED;
    return answer.status != 0 ? DIAG_FAILED : DIAG_OK;
}

int CBtDiagnosticUtils::ResetRadio() {
    if (handle_ == INVALID_HANDLE_VALUE)
        return DIAG_NO_HANDLE;
    if (version.manufacturer == kManufacturer0 || version.manufacturer == kManufacturer15) {
        HciReplyRecord reply;
        return VendorCommand(HCI_RESET, nullptr, 0, HCI_REQUEST_KIND_VENDOR, &reply);
    }
    if (version.manufacturer != kMakerManufacturer)
        return DIAG_UNSUPPORTED;
    MakerPdu answer{};
    return PsExchange(Pdu(MAKER_PDU_SET, 4, MAKER_VAR_RESET), &answer, false) && answer.status == 0
               ? DIAG_OK
               : DIAG_FAILED;
}

int CBtDiagnosticUtils::SignalPowerState(bool suspending) {
    if (handle_ == INVALID_HANDLE_VALUE || version.manufacturer != kMakerManufacturer)
        return DIAG_OK;
    if (vendorId == 0)
        FindTransportDevices();
    if (vendorId != kSpecialVendor && productId != kSpecialProduct)
        return DIAG_OK;
    const BYTE payload[6] = {0x03, 0x00, suspending ? CHANNEL13_SUSPEND : CHANNEL13_RESUME,
                             0x00, 0x00, 0x00};
    HciRequestRecord request;
    FillChannelPayload(&request, payload, sizeof payload, HCI_REQUEST_KIND_HCI);
    HciReplyRecord reply;
    VendorChannel13Exchange(&request, &reply, sizeof payload);
    return DIAG_OK;
}

int CBtDiagnosticUtils::ReadCountryCode() {
    HciReplyRecord reply;
    const int rc = VendorCommand(HCI_READ_COUNTRY_CODE, nullptr, 0, HCI_REQUEST_KIND_HCI, &reply);
    if (rc != DIAG_OK)
        return rc;
    if (reply.data[0] != 0 || reply.length < 2)
        return DIAG_FAILED;
    countryCode = reply.data[1];
    return DIAG_OK;
}

int CBtDiagnosticUtils::WriteCountryCode() {
    if (handle_ == INVALID_HANDLE_VALUE)
        return DIAG_NO_HANDLE;
    HciReplyRecord reply;
    switch (version.manufacturer) {
        case kManufacturer0:
            return VendorCommand(HCI_VENDOR_COUNTRY, &countryCode, 1, HCI_REQUEST_KIND_VENDOR,
                                 &reply) == DIAG_OK &&
                           reply.data[0] == 0
                       ? DIAG_OK
                       : DIAG_FAILED;
        case kManufacturer15: {
            const BYTE params[4] = {0x01, static_cast<BYTE>(countryCode ? 0xB6 : 0x02), 0x00, 0x00};
            if (VendorCommand(HCI_VENDOR_SETTING, params, sizeof params, HCI_REQUEST_KIND_VENDOR,
                              &reply) != DIAG_OK ||
                reply.data[0] != 0)
                return DIAG_FAILED;
            WriteRegistryDword("CountryCode", countryCode);
            return DIAG_OK;
        }
        case kMakerManufacturer: {
            MakerPdu answer{};
            return PsExchange(Pdu(MAKER_PDU_SET, 1, MAKER_VAR_PS_KEY, kPsKeyCountry, countryCode),
                              &answer, false) &&
                           answer.status == 0
                       ? DIAG_OK
                       : DIAG_FAILED;
        }
        default:
            return DIAG_FAILED;
    }
}

int CBtDiagnosticUtils::SendModeSwitch(BYTE value) {
    if (handle_ == INVALID_HANDLE_VALUE)
        return DIAG_NO_HANDLE;
    Ioctl(handle_, IOCTL_MODE_SWITCH, &value, sizeof value, nullptr, 0, nullptr);
    if (version.manufacturer == kMakerManufacturer) {
        const BYTE payload[6] = {0x03, 0x00, static_cast<BYTE>(value == 0 ? 0x02 : 0x00),
                                 0x00, 0x00, 0x00};
        HciRequestRecord request;
        FillChannelPayload(&request, payload, sizeof payload, HCI_REQUEST_KIND_HCI);
        HciReplyRecord reply;
        if (VendorChannel13Exchange(&request, &reply, 0) == DIAG_OK)
            return DIAG_OK;
        MakerPdu answer{};
        return PsExchange(Pdu(MAKER_PDU_SET, 9, value ? MAKER_VAR_MODE_ON : MAKER_VAR_MODE_OFF),
                          &answer, false)
                   ? DIAG_OK
                   : DIAG_FAILED;
    }
    if (version.manufacturer == kManufacturer15) {
        const BYTE params[2] = {0x01, value};
        HciReplyRecord reply;
        return VendorCommand(HCI_VENDOR_MODE, params, sizeof params, HCI_REQUEST_KIND_HCI, &reply);
    }
    return DIAG_UNSUPPORTED;
}

int CBtDiagnosticUtils::CompareVendorKeys(bool* equal) {
    if (handle_ == INVALID_HANDLE_VALUE)
        return DIAG_NO_HANDLE;
    if (version.manufacturer != kMakerManufacturer || version.lmpSubversion < 565)
        return DIAG_UNSUPPORTED;
    MakerPdu a{}, b{};
    if (!PsExchange(Pdu(MAKER_PDU_GET, 0, MAKER_VAR_KEY_A), &a, false) ||
        !PsExchange(Pdu(MAKER_PDU_GET, 0, MAKER_VAR_KEY_B), &b, false))
        return DIAG_FAILED;
    if (equal)
        *equal = a.value == b.value;
    return DIAG_OK;
}

int CBtDiagnosticUtils::ReadVendorValue35(WORD* value) {
    if (handle_ == INVALID_HANDLE_VALUE)
        return DIAG_NO_HANDLE;
    if (version.manufacturer != kManufacturer15)
        return DIAG_UNSUPPORTED;
    HciReplyRecord reply;
    if (VendorCommand(HCI_VENDOR_VALUE_35, nullptr, 0, HCI_REQUEST_KIND_HCI, &reply) != DIAG_OK ||
        reply.data[0] != 0 || reply.length < 3)
        return DIAG_FAILED;
    if (value)
        *value = static_cast<WORD>(reply.data[1] | (reply.data[2] << 8));
    return DIAG_OK;
}

int CBtDiagnosticUtils::SendVendorCommand3B() {
    const BYTE zero = 0;
    HciReplyRecord reply;
    const int rc = VendorCommand(HCI_VENDOR_COMMAND_3B, &zero, 1, HCI_REQUEST_KIND_HCI, &reply);
    return rc != DIAG_OK ? rc : reply.data[0] != 0;
}

WORD CBtDiagnosticUtils::QueryDriverPair() {
    BYTE pair[2] = {};
    if (handle_ != INVALID_HANDLE_VALUE)
        Ioctl(handle_, IOCTL_QUERY_PAIR, nullptr, 0, pair, sizeof pair, nullptr);
    return static_cast<WORD>(pair[0] | (pair[1] << 8));
}

BYTE CBtDiagnosticUtils::QueryDriverByte() {
    BYTE value = 0;
    DWORD returned = 0;
    if (handle_ == INVALID_HANDLE_VALUE ||
        !Ioctl(handle_, IOCTL_QUERY_BYTE, nullptr, 0, &value, sizeof value, &returned) ||
        returned != 1)
        return 0;
    return value;
}

// ---- Free functions
// ------------------------------------------------------------------------------

bool ParseInterfaceDeviceIds(const char* hardwareId, DWORD* vendorId, DWORD* productId) {
    const size_t length = std::strlen(hardwareId);
    if (length <= 20)
        return false;
    unsigned vid = 0, pid = 0;
    if (std::strncmp(hardwareId, "PCI", 3) == 0) {
        if (std::sscanf(hardwareId, "PCI\\VEN_%4x&DEV_%4x", &vid, &pid) != 2)
            return false;
    } else if (std::strncmp(hardwareId, "PCMCIA", 6) == 0) {
        // The ids start at the 29th character: a shorter id has none.
        if (length < 29 || std::sscanf(hardwareId + 28, "%7x-%4x", &vid, &pid) != 2)
            return false;
    } else {
        return false;
    }
    *vendorId = vid;
    *productId = pid;
    return true;
}

HANDLE OpenInterfaceDevice(int n) {
    HDEVINFO set = SetupDiGetClassDevsA(&RADIO_INTERFACE_CLASS_GUID, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    HANDLE found = INVALID_HANDLE_VALUE;
    int opened = 0;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD index = 0;
         SetupDiEnumDeviceInterfaces(set, nullptr, &RADIO_INTERFACE_CLASS_GUID, index, &data);
         ++index) {
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
            break;  // its path cannot be read
        std::vector<BYTE> room(required);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(room.data());
        detail->cbSize = sizeof *detail;
        if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr))
            break;
        HANDLE h = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        if (opened++ == n) {
            found = h;
            break;
        }
        CloseHandle(h);
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

int CompareMbcsPrefix(const char* a, const char* b, size_t n) {
    return std::strncmp(a, b, n);
}

void AppendRevisionSuffix(char* text, size_t size, WORD value) {
    const size_t used = strnlen(text, size);
    if (used + 1 >= size)
        return;
    const unsigned low = value & 0xFF, high = value >> 8;
    if (high == 0)
        std::snprintf(text + used, size - used, " (%03u)", low);
    else
        std::snprintf(text + used, size - used, " (%03u%c)", low,
                      high >= 'A' && high <= 'Z' ? static_cast<char>(high) : '?');
}

void FillReadBufferSizeCommand(HciRequestRecord* request) {
    FillCommand(request, HCI_READ_BUFFER_SIZE, nullptr, 0, HCI_REQUEST_KIND_HCI);
}

void FillReadLocalNameCommand(HciRequestRecord* request) {
    FillCommand(request, HCI_READ_LOCAL_NAME, nullptr, 0, HCI_REQUEST_KIND_HCI);
}

BOOL IsTransportDevicePresent() {
    for (int i = 0; i < USB_TRANSPORT_INSTANCES; ++i) {
        HANDLE h = OpenUsbInstance(i);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return TRUE;
        }
    }
    HANDLE h = OpenInterfaceDevice(0);
    if (h == INVALID_HANDLE_VALUE)
        return FALSE;
    CloseHandle(h);
    return TRUE;
}

namespace {

BOOL SendTransportFlag(DWORD kind, int instance, DWORD value) {
    HANDLE h =
        kind == DIAG_TRANSPORT_USB ? OpenUsbInstance(instance) : OpenInterfaceDevice(instance);
    if (h == INVALID_HANDLE_VALUE)
        return FALSE;
    const bool ok = Ioctl(h, IOCTL_TRANSPORT_SET_FLAG, &value, sizeof value, nullptr, 0, nullptr);
    CloseHandle(h);
    return ok ? TRUE : FALSE;
}

// A device-list command of a freshly opened object; false when it cannot be opened or sent.
bool ListCommand(WORD opcode, const BYTE* params, BYTE length, HciReplyRecord* reply) {
    CBtDiagnosticUtils diag;
    if (diag.Open() != DIAG_OK)
        return false;
    HciRequestRecord request;
    FillCommand(&request, opcode, params, length, HCI_REQUEST_KIND_HCI);
    return diag.SendHciCommand(&request, reply) == DIAG_OK;
}

}  // namespace

BOOL SetTransportDeviceFlag(DWORD kind, int instance, DWORD flag) {
    return SendTransportFlag(kind, instance, flag == 0 ? 1 : 0);
}

BOOL SetTransportDeviceMode(DWORD kind, int instance, DWORD flag) {
    return SendTransportFlag(kind, instance, flag ? 2 : 0);
}

int DiagReadRadioDeviceList(int chipType, BYTE (*addresses)[6], BYTE (*classes)[3], BYTE* flags,
                            BYTE* indexes, int capacity) {
    if (chipType != 1 && chipType != 2)
        return 0;
    CBtDiagnosticUtils diag;
    if (diag.Open() != DIAG_OK)
        return 0;
    HciRequestRecord request;
    HciReplyRecord reply;
    const WORD opcode = chipType == 2 ? HCI_VENDOR_LIST_READ_2 : HCI_VENDOR_LIST_READ_1;
    FillCommand(&request, opcode, nullptr, 0, HCI_REQUEST_KIND_HCI);
    const int attempts = chipType == 2 ? 5 : 1;
    bool answered = false;
    for (int attempt = 1; attempt <= attempts && !answered; ++attempt) {
        answered = diag.SendHciCommand(&request, &reply) == DIAG_OK;
        if (!answered && attempt < attempts)
            Sleep(1000);
    }
    if (!answered)
        return 0;
    if (reply.data[0] != 0)
        return chipType == 2 ? 0 : 1;
    if (reply.length < RADIO_DEVICE_LIST_HEAD)
        return 0;
    const int count = reply.data[1];
    if (count > RADIO_DEVICE_LIST_MAX)
        return 0;
    const bool allArrays = addresses && classes && flags && indexes;
    if (chipType == 2 ? !(addresses && classes) : !allArrays)
        return count;
    const int inReply =
        static_cast<int>((reply.length - RADIO_DEVICE_LIST_HEAD) / sizeof(RadioDeviceEntry));
    const int copy = std::min({capacity, count, inReply});
    for (int i = 0; i < copy; ++i) {
        const BYTE* e = reply.data + RADIO_DEVICE_LIST_HEAD + i * sizeof(RadioDeviceEntry);
        if (chipType == 1) {
            indexes[i] = e[0];
            ++e;
        }
        Reversed(e, addresses[i], 6);
        Reversed(e + 6, classes[i], 3);
        if (chipType == 2) {
            if (flags)
                flags[i] = e[9];
            if (indexes)
                indexes[i] = 0;
        }
    }
    return count;
}

int DiagCountRadioDevices() {
    return DiagReadRadioDeviceList(2, nullptr, nullptr, nullptr, nullptr, 0);
}

BOOL DiagRemoveRadioDevice(int chipType, const BYTE* address, const BYTE* deviceClass) {
    HciReplyRecord reply;
    if (chipType == 2) {
        BYTE params[6];
        Reversed(address, params, 6);
        return ListCommand(HCI_VENDOR_LIST_REMOVE_2, params, sizeof params, &reply) &&
               reply.data[0] == 0;
    }
    if (chipType != 1 || !ListCommand(HCI_VENDOR_LIST_READ_1, nullptr, 0, &reply))
        return FALSE;
    if (reply.data[0] != 0)
        return TRUE;
    if (reply.length < RADIO_DEVICE_LIST_HEAD || reply.data[1] > RADIO_DEVICE_LIST_MAX)
        return FALSE;
    const DWORD count = reply.data[1];
    for (DWORD i = 0; i < count; ++i) {
        const DWORD at = RADIO_DEVICE_LIST_HEAD + i * sizeof(RadioDeviceEntry);
        if (at + sizeof(RadioDeviceEntry) > reply.length)
            break;
        const BYTE* e = reply.data + at;
        BYTE addr[6], cls[3];
        Reversed(e + 1, addr, 6);
        Reversed(e + 7, cls, 3);
        if (std::memcmp(addr, address, 6) == 0 && std::memcmp(cls, deviceClass, 3) == 0) {
            HciReplyRecord removed;
            return ListCommand(HCI_VENDOR_LIST_REMOVE_1, e, 1, &removed) && removed.data[0] == 0;
        }
    }
    return FALSE;
}

BYTE DiagAddRadioDevice(int chipType, const BYTE* address, const BYTE* linkKey,
                        const BYTE* deviceClass) {
    if (chipType != 2)
        return 0;
    BYTE params[25];
    Reversed(address, params, 6);
    Reversed(linkKey, params + 6, 16);
    Reversed(deviceClass, params + 22, 3);
    HciReplyRecord reply;
    if (!ListCommand(HCI_VENDOR_LIST_ADD_2, params, sizeof params, &reply))
        return 2;
    return reply.data[0];
}
