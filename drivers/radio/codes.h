// Request codes, event codes and statuses the stack driver and the transport drivers speak.
#pragma once

#include <cstdint>

namespace zorian {

// Stack driver requests: device type 0x2A, buffered, code = 0x2A0000 + 4 x function number.
constexpr uint32_t StackCode(uint32_t function) {
    return 0x2A0000u + 4 * function;
}

namespace req {
// Stack control, HCI, trace
inline constexpr uint32_t kDriverVersion = StackCode(0x1FF);  // 0x2A07FC
inline constexpr uint32_t kStartStack = StackCode(0x200);     // 0x2A0800
inline constexpr uint32_t kStopStack = StackCode(0x201);      // 0x2A0804
inline constexpr uint32_t kDeviceReset = StackCode(0x202);    // 0x2A0808
inline constexpr uint32_t kHciCommand = StackCode(0x142);     // 0x2A0508
inline constexpr uint32_t kPowerState = StackCode(0x143);     // 0x2A050C
inline constexpr uint32_t kTransportInfo = StackCode(0x147);  // 0x2A051C
inline constexpr uint32_t kTraceRead = StackCode(0x175);      // 0x2A05D4, blocking
inline constexpr uint32_t kTraceDisable = StackCode(0x176);   // 0x2A05D8
inline constexpr uint32_t kTraceFlags = StackCode(0x177);     // 0x2A05DC

// BTM registration and events
inline constexpr uint32_t kBtmRead = StackCode(0x205);         // 0x2A0814, blocking
inline constexpr uint32_t kBtmRegister = StackCode(0x210);     // 0x2A0840
inline constexpr uint32_t kBtmDeregister = StackCode(0x211);   // 0x2A0844
inline constexpr uint32_t kBtmSetReadMask = StackCode(0x212);  // 0x2A0848

// BTM requests
inline constexpr uint32_t kIsDeviceUp = StackCode(0x204);             // 0x2A0810
inline constexpr uint32_t kRemoteNameActive = StackCode(0x213);       // 0x2A084C
inline constexpr uint32_t kStartInquiry = StackCode(0x214);           // 0x2A0850
inline constexpr uint32_t kCancelInquiry = StackCode(0x215);          // 0x2A0854
inline constexpr uint32_t kSetDiscoverability = StackCode(0x216);     // 0x2A0858
inline constexpr uint32_t kReadDiscoverability = StackCode(0x217);    // 0x2A085C
inline constexpr uint32_t kSetConnectability = StackCode(0x218);      // 0x2A0860
inline constexpr uint32_t kReadConnectability = StackCode(0x219);     // 0x2A0864
inline constexpr uint32_t kSetPeriodicInquiry = StackCode(0x21A);     // 0x2A0868
inline constexpr uint32_t kCancelPeriodicInquiry = StackCode(0x21B);  // 0x2A086C
inline constexpr uint32_t kReadRemoteName = StackCode(0x21C);         // 0x2A0870
inline constexpr uint32_t kIsAclUp = StackCode(0x21D);                // 0x2A0874
inline constexpr uint32_t kGetNumAclLinks = StackCode(0x21E);         // 0x2A0878
inline constexpr uint32_t kSetHoldMode = StackCode(0x21F);            // 0x2A087C
inline constexpr uint32_t kSetSniffMode = StackCode(0x220);           // 0x2A0880
inline constexpr uint32_t kCancelSniffMode = StackCode(0x221);        // 0x2A0884
inline constexpr uint32_t kUnpairDevice = StackCode(0x223);           // 0x2A088C
inline constexpr uint32_t kSetConnectionFilters = StackCode(0x225);   // 0x2A0894
inline constexpr uint32_t kThirdFilter = StackCode(0x226);            // 0x2A0898
inline constexpr uint32_t kSecBond = StackCode(0x228);                // 0x2A08A0
inline constexpr uint32_t kDeviceAuthorized = StackCode(0x229);       // 0x2A08A4
inline constexpr uint32_t kPinCodeReply = StackCode(0x22A);           // 0x2A08A8
inline constexpr uint32_t kDeleteDevice = StackCode(0x22B);           // 0x2A08AC
inline constexpr uint32_t kAddDevice = StackCode(0x22C);              // 0x2A08B0
inline constexpr uint32_t kSetSecurityLevel = StackCode(0x22D);       // 0x2A08B4
inline constexpr uint32_t kSetPairableMode = StackCode(0x22E);        // 0x2A08B8
inline constexpr uint32_t kSetPinType = StackCode(0x22F);             // 0x2A08BC
inline constexpr uint32_t kSetSecurityMode = StackCode(0x230);        // 0x2A08C0
inline constexpr uint32_t kAllocSecurityIndex = StackCode(0x231);     // 0x2A08C4
inline constexpr uint32_t kReleaseSecurityIndex = StackCode(0x232);   // 0x2A08C8
inline constexpr uint32_t kSetInquiryFilters = StackCode(0x233);      // 0x2A08CC
inline constexpr uint32_t kBtmTraceLevel = StackCode(0x234);          // 0x2A08D0
inline constexpr uint32_t kSetDeviceClass = StackCode(0x235);         // 0x2A08D4
inline constexpr uint32_t kSetLocalName = StackCode(0x236);           // 0x2A08D8
inline constexpr uint32_t kIsDevicePresent = StackCode(0x237);        // 0x2A08DC
inline constexpr uint32_t kCreateSco = StackCode(0x238);              // 0x2A08E0
inline constexpr uint32_t kRemoveSco = StackCode(0x239);              // 0x2A08E4
inline constexpr uint32_t kRoleRequest = StackCode(0x23A);            // 0x2A08E8
inline constexpr uint32_t kReadLocalVersion = StackCode(0x23E);       // 0x2A08F8
inline constexpr uint32_t kSwitchRole = StackCode(0x23F);             // 0x2A08FC
inline constexpr uint32_t kAclDiscReason = StackCode(0x240);          // 0x2A0900
inline constexpr uint32_t kScoDiscReason = StackCode(0x241);          // 0x2A0904
inline constexpr uint32_t kReadScoAddr = StackCode(0x242);            // 0x2A0908
inline constexpr uint32_t kReadScoHandle = StackCode(0x243);          // 0x2A090C
inline constexpr uint32_t kScoIndication = StackCode(0x244);          // 0x2A0910
inline constexpr uint32_t kAcceptSco = StackCode(0x245);              // 0x2A0914
inline constexpr uint32_t kRejectSco = StackCode(0x246);              // 0x2A0918
inline constexpr uint32_t kSetDefLinkPolicy = StackCode(0x247);       // 0x2A091C
inline constexpr uint32_t kSetLinkSuper = StackCode(0x248);           // 0x2A0920
inline constexpr uint32_t kReadRemoteVersion = StackCode(0x24A);      // 0x2A0928
inline constexpr uint32_t kSetAccessibility = StackCode(0x250);       // 0x2A0940
inline constexpr uint32_t kReadAclMode = StackCode(0x253);            // 0x2A094C
inline constexpr uint32_t kSetParkMode = StackCode(0x254);            // 0x2A0950
inline constexpr uint32_t kCancelParkMode = StackCode(0x255);         // 0x2A0954
inline constexpr uint32_t kSetLinkPolicy = StackCode(0x256);          // 0x2A0958
inline constexpr uint32_t kSetDefSuperTimeout = StackCode(0x257);     // 0x2A095C
inline constexpr uint32_t kSetFeatureMask = StackCode(0x25A);         // 0x2A0968
inline constexpr uint32_t kClearFeatureMask = StackCode(0x25B);       // 0x2A096C
inline constexpr uint32_t kChangeAclProfileMask = StackCode(0x25C);   // 0x2A0970
inline constexpr uint32_t kSetEscoMode = StackCode(0x25D);            // 0x2A0974
inline constexpr uint32_t kReadEscoParams = StackCode(0x25E);         // 0x2A0978
inline constexpr uint32_t kChangeEscoParams = StackCode(0x25F);       // 0x2A097C
inline constexpr uint32_t kEscoConnRsp = StackCode(0x260);            // 0x2A0980
inline constexpr uint32_t kEscoRegEvents = StackCode(0x261);          // 0x2A0984

// LAN access, PAN, HID, A/V
inline constexpr uint32_t kLapConfigChanged = StackCode(0x1BA);  // 0x2A06E8
inline constexpr uint32_t kLapStart = StackCode(0x1BB);          // 0x2A06EC
inline constexpr uint32_t kLapStop = StackCode(0x1BC);           // 0x2A06F0
inline constexpr uint32_t kPan = StackCode(0x403);               // 0x2A100C
inline constexpr uint32_t kHidConnect = StackCode(0x1D0);        // 0x2A0740
inline constexpr uint32_t kHidDisconnect = StackCode(0x1D1);     // 0x2A0744
inline constexpr uint32_t kHidGetState = StackCode(0x1D2);       // 0x2A0748
inline constexpr uint32_t kAvConnect = StackCode(0x1DA);         // 0x2A0768
inline constexpr uint32_t kAvDisconnect = StackCode(0x1DB);      // 0x2A076C
inline constexpr uint32_t kAvGetState = StackCode(0x1DC);        // 0x2A0770

// Transport drivers (device type 0x22)
inline constexpr uint32_t kAddTarget = 0x221C00;
inline constexpr uint32_t kDeleteTarget = 0x221C04;

// The radio's own administration channel (zorianctl): the input is the command's words,
// each ended by a NUL; the output is text, whole lines. A listing longer than the output room
// comes in parts: the reply fails with ERROR_MORE_DATA and carries the lines that fit, and the
// client asks again with the word "from=N" (N: the lines it has) before the command.
inline constexpr uint32_t kAdminCommand = 0x5A0001;
}  // namespace req

// BTM events: the code in the event record, bit n of the read mask.
namespace evt {
inline constexpr uint32_t kRadioDetected = 1;
inline constexpr uint32_t kRadioRemoved = 2;
inline constexpr uint32_t kAcl = 3;
inline constexpr uint32_t kInquiryDb = 4;
inline constexpr uint32_t kInquiryComplete = 5;
inline constexpr uint32_t kInquiryResult = 6;
inline constexpr uint32_t kRemoteName = 7;
inline constexpr uint32_t kAuthorize = 8;
inline constexpr uint32_t kPinRequest = 9;
inline constexpr uint32_t kLinkKey = 10;
inline constexpr uint32_t kAuthComplete = 11;
inline constexpr uint32_t kNameClassUpdate = 13;
inline constexpr uint32_t kScoUp = 14;
inline constexpr uint32_t kScoDown = 15;
inline constexpr uint32_t kRadioEnabled = 25;
inline constexpr uint32_t kRadioDisabled = 26;
}  // namespace evt

// BTM statuses in the first field of a reply.
namespace st {
inline constexpr uint16_t kSuccess = 0;
inline constexpr uint16_t kStarted = 1;
inline constexpr uint16_t kBusy = 2;
inline constexpr uint16_t kBadArgument = 5;
inline constexpr uint16_t kNoLink = 7;  // no ACL link to the address given
inline constexpr uint16_t kRadioNotUp = 12;
}  // namespace st

// Outcomes of pairing and paging as the authentication-complete event reports them.
namespace hci {
inline constexpr uint8_t kSuccess = 0x00;
inline constexpr uint8_t kUnknownCommand = 0x01;
inline constexpr uint8_t kPageTimeout = 0x04;
inline constexpr uint8_t kAuthFailure = 0x05;       // PINs differ
inline constexpr uint8_t kPinMissing = 0x06;        // a side refused to give a PIN
inline constexpr uint8_t kTimeout = 0x08;           // a side did not answer in time
inline constexpr uint8_t kSecurityRejected = 0x0E;  // authorization refused
inline constexpr uint8_t kRemoteEnded = 0x13;
inline constexpr uint8_t kLocalEnded = 0x16;
inline constexpr uint8_t kPairingNotAllowed = 0x18;
}  // namespace hci

}  // namespace zorian
