// Radio diagnostics: identifies the local controller (transport, version, address, transport
// device ids, firmware text) and sends it single HCI and vendor commands below the profiles,
// through a driver handle of its own. Each user builds one object for one operation.
#pragma once

#include "drivers/interface/diagnostics_records.h"
#include "stack/gki/gki.h"
#include "win32/types.h"

#include <cstddef>
#include <cstdint>

// An HCI request: the 8-byte header (length of the command bytes, their offset behind the
// header, kind), then the command: opcode, parameter length, parameters.
struct HciRequestRecord {
    StackMsgHeader head;
    BYTE bytes[264];
};
static_assert(sizeof(HciRequestRecord) == 272);

// What an HCI request returned: for an ordinary command its status and return parameters, for a
// maker channel the length byte, the channel byte and the payload, which `offset` points at.
struct HciReplyRecord {
    BYTE data[272];
    DWORD length = 0;
    DWORD offset = 0;
    const BYTE* payload() const { return data + offset; }
    DWORD payloadLength() const { return length > offset ? length - offset : 0; }
};

// Results of the operations.
inline constexpr int DIAG_OK = 0;
inline constexpr int DIAG_FAILED = 1;
inline constexpr int DIAG_UNSUPPORTED = 3;
inline constexpr int DIAG_NO_HANDLE = 4;
inline constexpr int DIAG_NO_DRIVER = 5;

// Transport kinds of the object (not the driver's transport types).
inline constexpr DWORD DIAG_TRANSPORT_NONE = 0;
inline constexpr DWORD DIAG_TRANSPORT_USB = 1;
inline constexpr DWORD DIAG_TRANSPORT_SERIAL = 2;
inline constexpr DWORD DIAG_TRANSPORT_DEVICE = 3;
inline constexpr DWORD DIAG_TRANSPORT_OTHER = 4;
inline constexpr DWORD DIAG_TRANSPORT_BCSP = 5;

inline constexpr DWORD DIAG_UNKNOWN_MANUFACTURER = 59;
inline constexpr int DIAG_MAX_TRANSPORT_DEVICES = 4;

struct TransportDevice {
    char name[256];
    DWORD kind;  // 1 USB, 3 interface device
    DWORD instance;
    DWORD flags;
};

struct ControllerVersion {
    WORD manufacturer;
    BYTE hciVersion;
    WORD hciRevision;
    BYTE lmpVersion;
    WORD lmpSubversion;
};

class CBtDiagnosticUtils {
  public:
    CBtDiagnosticUtils();
    virtual ~CBtDiagnosticUtils();
    CBtDiagnosticUtils(const CBtDiagnosticUtils&) = delete;
    CBtDiagnosticUtils& operator=(const CBtDiagnosticUtils&) = delete;

    int Open();
    int Close();
    int RefreshInfo();
    void ClearInfo();
    // 0 when the driver answered with at least one byte.
    int SendHciCommand(HciRequestRecord* request, HciReplyRecord* reply);
    int ReadLocalVersion();
    int ReadBdAddr();
    int FindTransportDevices();
    int ReadFirmwareText();
    // The maker channels: 0 when a matching reply came, the reply's offset at its payload. The
    // request holds the payload at 4 bytes behind the header (offset 4) with its length.
    int VendorChannel2Exchange(HciRequestRecord* request, HciReplyRecord* reply,
                               size_t expectedLength);
    int VendorChannel13Exchange(HciRequestRecord* request, HciReplyRecord* reply,
                                size_t expectedLength);
    int ReadPsKey(WORD key, WORD* value);
    int ReadChannel13Version(WORD* first, WORD* second);

    // Settings and commands that change the controller.
    int ReadPowerAdjust();
    int WritePowerAdjust();
    int ResetRadio();
    int SignalPowerState(bool suspending);
    int ReadCountryCode();
    int WriteCountryCode();
    int SendModeSwitch(BYTE value);
    int CompareVendorKeys(bool* equal);
    int ReadVendorValue35(WORD* value);
    int SendVendorCommand3B();
    WORD QueryDriverPair();
    BYTE QueryDriverByte();

    DWORD workingManufacturer;
    DWORD transportKind;
    DWORD transportTargetId;
    BYTE localAddress[6];
    char transportName[256];
    DWORD deviceCount;
    TransportDevice devices[DIAG_MAX_TRANSPORT_DEVICES];
    char firmwareText[80];
    ControllerVersion version;
    BYTE countryCode;
    BYTE powerAdjust;
    DWORD vendorId;
    DWORD productId;

  private:
    // One persistent-store PDU over channel 2; true when the response has type 1, length 9, the
    // sequence and variable sent (and the key, when `checkKey`). The response goes to *answer.
    bool PsExchange(const MakerPdu& request, MakerPdu* answer, bool checkKey);
    // One HCI request; *answered tells whether the driver took it, whatever it returned.
    int Hci(HciRequestRecord* request, HciReplyRecord* reply, bool* answered);
    int VendorCommand(WORD opcode, const BYTE* params, BYTE paramLength, WORD kind,
                      HciReplyRecord* reply);
    bool FromUsbInstance(int instance);

    HANDLE handle_;
};

// Reads the ids in a PCI ("PCI\VEN_%4x&DEV_%4x") or PC Card ("%7x-%4x" from its 29th character)
// hardware id; false, leaving the ids, when the id has neither form or is too short.
bool ParseInterfaceDeviceIds(const char* hardwareId, DWORD* vendorId, DWORD* productId);
// The n-th openable device of the radio interface class; INVALID_HANDLE_VALUE when there are
// fewer.
HANDLE OpenInterfaceDevice(int n);
// Multibyte comparison of at most n bytes: 0 when equal.
int CompareMbcsPrefix(const char* a, const char* b, size_t n);
// " (%03d%c)" with the low byte and, for a high byte 'A' to 'Z', that letter ('?' for any other
// non-zero high byte), or " (%03d)" when the high byte is 0; appended within `size`.
void AppendRevisionSuffix(char* text, size_t size, WORD value);
void FillReadBufferSizeCommand(HciRequestRecord* request);
void FillReadLocalNameCommand(HciRequestRecord* request);
BOOL IsTransportDevicePresent();
// Opens the USB instance (kind 1) or interface device (kind 3) and sets its flag or mode.
BOOL SetTransportDeviceFlag(DWORD kind, int instance, DWORD flag);
BOOL SetTransportDeviceMode(DWORD kind, int instance, DWORD flag);

// The device list some controllers keep for their HID-proxy function. Addresses and classes in
// the arrays most significant byte first.
int DiagReadRadioDeviceList(int chipType, BYTE (*addresses)[6], BYTE (*classes)[3], BYTE* flags,
                            BYTE* indexes, int capacity);
BOOL DiagRemoveRadioDevice(int chipType, const BYTE* address, const BYTE* deviceClass);
int DiagCountRadioDevices();
BYTE DiagAddRadioDevice(int chipType, const BYTE* address, const BYTE* linkKey,
                        const BYTE* deviceClass);
