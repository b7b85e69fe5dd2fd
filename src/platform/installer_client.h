// The client of the suite's device installer process: 80-byte requests over the installer's
// UNIX socket ("<MORVANE_HOME>/installer/socket", in a folder that must be this user's and
// 0700; the installer's user is checked on every connection). A request is
//   byte 0      request code
//   byte 1      argument byte (a COM port number, or 0), or the first of a device address
//   bytes 2-6   rest of the device address, else 0
//   bytes 7-79  0
// and the reply (up to 400 bytes) is read but not looked at. While a request runs the mutex
// "BtDevAdded" exists, so that other parts can tell a device change comes from it.
#pragma once

#include "win32/types.h"

#include <string>

inline constexpr size_t kInstallerRequestSize = 80;
inline constexpr size_t kInstallerReplySize = 400;
// A request whose answer has not come by then has failed: a hung installer never holds its
// caller for ever.
inline constexpr DWORD kInstallerRequestTimeoutMs = 300000;

enum InstallerRequestCode : BYTE {
    kInstallerNoRequest = 150,  // answered with success at once, nothing is sent
    kInstallerHidKeyboard = 155,
    kInstallerHidMouse = 156,
    kInstallerMorePorts = 159,  // create more virtual COM ports
    kInstallerDialupModem = 161,
    kInstallerNullModem = 163,
    kInstallerFaxModem = 165,
    kInstallerAudioOld = 167,  // the voice audio device
    kInstallerNetworkAdapter = 168,
    kInstallerReservePort = 171,
    kInstallerReleasePort = 173,
    kInstallerRemoveHid = 174,  // with a device address
    kInstallerAudio = 177,      // the stereo audio device
};

// Hardware ids of the suite's drivers that requests 167, 168 and 177 install. They are the
// device installer's names for them and must stay the same as the installer's.
inline constexpr char kNetworkAdapterHardwareId[] =
    "{8f1b6a2e-4c3d-4e9a-b1f7-2d5c0e9a7b31}\\KrxBtNdis";
inline constexpr char kAudioOldHardwareId[] = "{8f1b6a2e-4c3d-4e9a-b1f7-2d5c0e9a7b31}\\KrxBtAudio";
inline constexpr char kAudioHardwareId[] = "{8f1b6a2e-4c3d-4e9a-b1f7-2d5c0e9a7b31}\\KrxBtAudio2";

// Sends a request with an argument byte. Non-zero when the exchange worked, or at once for
// code 150 and for 167, 168 and 177 when their device is already installed.
BOOL InstallerRequest(BYTE code, BYTE argument);
// Sends a request carrying a 6-byte device address; non-zero when the exchange worked.
BOOL InstallerRequestForDevice(BYTE code, const BYTE address[6]);

// The exchange itself: sends the 80 bytes, reads the reply (up to replySize bytes) and waits at
// most timeoutMs on the win32 clock. Switches the driver-signing policy for the codes that need
// it. Non-zero when a reply came.
BOOL InstallerPipeCall(const BYTE request[kInstallerRequestSize], BYTE* reply, DWORD replySize,
                       DWORD timeoutMs = kInstallerRequestTimeoutMs);

// Whether a request of this code runs with the driver-signing policy switched off.
bool InstallerRequestNeedsSigningSwitch(BYTE code);

// The socket the installer listens on.
std::string InstallerSocketPath();

// The Bluetooth side of a virtual COM port: a descriptor of the master end of the port's
// terminal (whose other end is "<MORVANE_HOME>/dev/COMn"), handed over by the installer; -1
// when the installer has no such port or cannot be reached. The caller closes it.
int OpenVirtualComPortMaster(BYTE port);
