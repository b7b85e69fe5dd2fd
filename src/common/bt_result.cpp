#include "common/bt_result.h"

BtResult AuthenticationStatusToResult(uint32_t hciStatus) {
    switch (hciStatus) {
        case 0x04:
            return BT_ERR_PAGE_TIMEOUT;
        case 0x05:
            return BT_ERR_AUTH_FAILED;
        case 0x08:
        case 0x10:
        case 0x22:
            return BT_ERR_AUTH_TIMEOUT;
        case 0x11:
        case 0x1A:
        case 0x20:
        case 0x29:
            return BT_ERR_UNSUPPORTED_FEATURE;
        case 0x17:
            return BT_ERR_REPEATED_ATTEMPTS;
        case 0x18:
            return BT_ERR_PAIRING_NOT_ALLOWED;
        default:
            return hciStatus;
    }
}

namespace {

struct ResultText {
    BtResult code;
    const char* text;
};

// What the codes the manager itself gives mean, as a client reads them in an error reply.
constexpr ResultText kResultTexts[] = {
    {BT_ERR_BUSY, "busy: a request is pending, or the link or server exists already"},
    {BT_ERR_SERVICE_NOT_OFFERED, "the peer does not offer the service"},
    {BT_ERR_NO_RESOURCES, "no memory or no free slot"},
    {BT_ERR_DUN_LAP_EXCLUSIVE, "a dial-up client and a LAN access client exclude each other"},
    {BT_ERR_DEVICE_MISSING, "a device the service needs is missing"},
    {BT_ERR_RADIO_NOT_UP, "the radio is not up"},
    {BT_ERR_AUTH_FAILED, "authentication failed"},
    {BT_ERR_PAIRING_NOT_ALLOWED, "pairing not allowed"},
    {BT_ERR_AUTH_TIMEOUT, "the peer timed out"},
    {BT_ERR_PAGE_TIMEOUT, "the peer did not answer the page"},
    {BT_ERR_UNSUPPORTED_FEATURE, "the peer lacks a feature pairing needs"},
    {BT_ERR_REPEATED_ATTEMPTS, "pairing attempted too often"},
    {BT_ERR_FTP_EXISTS, "a file-transfer server exists already, or five clients do"},
    {BT_ERR_FTP_NO_CLIENT, "no file-transfer client with that handle"},
    {BT_ERR_OPP_NO_SERVER, "no object-push server to remove"},
    {BT_ERR_OPP_EXISTS, "an object-push client or server exists already"},
    {BT_ERR_OPP_NONE, "no object-push client or server to act on"},
    {BT_ERR_SYNC_EXISTS, "a synchronisation client or server exists already"},
    {BT_ERR_SYNC_NO_SERVER, "no synchronisation server to remove"},
    {BT_ERR_SYNC_NONE, "no synchronisation client or server to act on"},
    {BT_ERR_DISCOVERY_FAILED, "service discovery failed"},
    {BT_ERR_DISCOVERY_PAGE, "service discovery failed: the peer did not answer the page"},
    {BT_ERR_DISCOVERY_LINK_LOST, "service discovery failed: the link was lost"},
    {BT_ERR_DISCOVERY_RESPONSE, "service discovery failed: the peer's answer was refused"},
    {BT_ERR_BIP_EXISTS, "an imaging server of that mode exists already"},
    {BT_ERR_BIP_NONE, "no imaging server of that mode to remove"},
    {BT_ERR_BIP_NO_SERVER, "no imaging server to take the answer"},
    {BT_ERR_PRINT_SERVER_EXISTS, "an HCRP or basic printing server exists already"},
    {BT_ERR_BPP_NONE, "no basic printing server to remove"},
    {BT_ERR_BPP_NO_SERVER, "no basic printing server to take the answer"},
};

struct ResultArea {
    BtResult first, last;
    const char* text;
};

// Codes the services and engines give carry the meaning of the operation that returned them;
// their range still says which part of the system failed.
constexpr ResultArea kResultAreas[] = {
    {0x81000001, 0x81000026, "failed"},
    {0x810000F1, 0x810000F6, "authentication failed"},
    {0x81000102, 0x8100011A, "file transfer failed"},
    {0x81000122, 0x8100013C, "object push failed"},
    {0x81000161, 0x81000173, "synchronisation failed"},
    {0x81000181, 0x81000184, "service discovery failed"},
    {0x81000191, 0x81000196, "personal area networking failed"},
    {0x810001A1, 0x810001A5, "the link ended"},
    {0x810001B1, 0x810001C1, "imaging or printing failed"},
    {0x820001B1, 0x820001B3, "the printing server failed"},
};

}  // namespace

const char* BtResultText(BtResult result) {
    for (const ResultText& t : kResultTexts)
        if (t.code == result)
            return t.text;
    for (const ResultArea& a : kResultAreas)
        if (result >= a.first && result <= a.last)
            return a.text;
    return nullptr;
}
