#include "profiles/hid/hid_app.h"

#include "drivers/interface/service_class.h"
#include "config/device_cfg.h"
#include "config/install_cfg.h"
#include "connmgr/bt_comif.h"
#include "common/comif_lock.h"
#include "connmgr/comif_teardown.h"
#include "common/comif_trace.h"
#include "connmgr/rem_dev_info.h"
#include "common/service_class.h"
#include "drivers/interface/profile_link_records.h"
#include "platform/os_class.h"
#include "platform/run_program.h"
#include "profiles/hid/hid_description.h"
#include "profiles/hid/hid_installed.h"
#include "profiles/hid/hid_radio_list.h"
#include "stack/btm/btm_events.h"
#include "stack/btm/btm_requests.h"
#include "stack/diag/diagnostic_utils.h"
#include "stack/l2cap/l2cap_api.h"
#include "win32/library.h"
#include "win32/windows.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr BtResult kNoHidService = 0x81000006;
constexpr BtResult kConnectNotFinished = 0x810001A2;
constexpr BYTE kMajorPeripheral = 5;
constexpr BYTE kMinorKeyboardBit = 0x40;
constexpr BYTE kStatusRemoving1 = 4, kStatusRemoving2 = 8;
constexpr BYTE kHidStateIdleToo = 5;  // the driver's other idle state
constexpr int kConnectTries = 10;
constexpr DWORD kConnectRetryMs = 1000;
constexpr int kConnectedPolls = 50;
constexpr DWORD kConnectedPollMs = 100;
constexpr DWORD kRemoveAllPauseMs = 100;

// Module state. Everything but the wizard flag is read and written under the manager's lock.
struct HidModule {
    bool legacy = false;
    int radioType = 0;
    HidStateCallback pendingCallback = nullptr;
};
HidModule g_hid;
std::atomic<bool> g_wizardRunning{false};

std::atomic<uint64_t> g_serials{1};

BYTE MajorClass(const BYTE* devClass) {
    return devClass[1] & 0x1F;
}

void AddressText(const BYTE* a, char (&text)[18]) {
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4],
                  a[5]);
}

void SetHidDisabled(const BYTE* peer, DWORD value) {
    char text[18];
    AddressText(peer, text);
    CBTDevCfg cfg(text);
    if (cfg.Read() == ERROR_SUCCESS) {
        cfg.m_hidDisabled = value;
        cfg.Write();
    }
}

bool IsHidDisabled(const BYTE* peer) {
    if (!g_hid.legacy)
        return false;
    char text[18];
    AddressText(peer, text);
    CBTDevCfg cfg(text);
    return cfg.Read() != ERROR_SUCCESS || cfg.m_hidDisabled != 0;
}

void StoreRemoteVersion(const BYTE* peer) {
    BYTE lmpVersion = 0;
    WORD manufacturer = 0, subversion = 0;
    if (BTM_ReadRemoteVersion(peer, &lmpVersion, &manufacturer, &subversion) != 0)
        return;
    char text[18];
    AddressText(peer, text);
    CBTDevCfg cfg(text);
    if (cfg.Read() == ERROR_SUCCESS) {
        cfg.m_manufacturer = manufacturer;
        cfg.m_lmpVersion = lmpVersion;
        cfg.m_lmpSubVersion = subversion;
        cfg.Write();
    }
}

// Unbonding reports the device to the discovery clients: never under the lock.
void UnbondLater(const BYTE* peer) {
    std::array<BYTE, 6> addr;
    std::memcpy(addr.data(), peer, 6);
    CallAfterComIfLock([addr] {
        const DWORD mask[2] = {0, 0};
        g_btComIf.GAPBond(addr.data(), 0, nullptr, mask);
    });
}

std::string WizardLibrary() {
    return win32::SuiteDirectory() + "/Lumbrae.dll";
}

// The table entry of the peer's application, or -1.
int SlotOf(const BYTE* peer) {
    for (int slot = 0; slot < kHidSlots; ++slot) {
        const CBtHidApp* app = g_btComIf.m_hidApps[slot].get();
        if (app && std::memcmp(app->m_BdAddr, peer, 6) == 0)
            return slot;
    }
    return -1;
}

// Takes the radio-list entry at `index` out of the radio and puts in its place the first other
// connected device of the same minor class that the list does not hold yet.
void RemoveFromRadio(const RadioHidList& list, int index) {
    const RadioHidEntry removed = list.entries[static_cast<size_t>(index)];
    APP_TRACE(4, "Removing device %d", index);
    DiagRemoveRadioDevice(g_hid.radioType, removed.addr, removed.devClass);
    for (const auto& app : g_btComIf.m_hidApps) {
        if (!app || std::memcmp(app->m_BdAddr, removed.addr, 6) == 0 ||
            list.Find(app->m_BdAddr) >= 0)
            continue;
        CBtRemDevInfo* rec = CBtRemDevInfo::Find(app->m_BdAddr);
        if (!rec || rec->m_class[2] != removed.devClass[2])
            continue;
        StoreHidDeviceInRadio(g_hid.radioType, app->m_BdAddr, nullptr, rec->m_class);
        break;
    }
}

// Whether the application's peer is a peripheral. The device record's class is taken when it
// knows one: the application copied the class at its start, and a connect asked for before the
// peer's class was reported (right after a bond) copied none, which would leave a removed
// keyboard bonded. Under the lock.
bool IsPeripheral(CBtHidApp& app) {
    if (const CBtRemDevInfo* rec = CBtRemDevInfo::Find(app.m_BdAddr);
        rec && (rec->m_class[0] | rec->m_class[1] | rec->m_class[2]) != 0)
        std::memcpy(app.m_DevClass, rec->m_class, sizeof app.m_DevClass);
    return MajorClass(app.m_DevClass) == kMajorPeripheral;
}

void DetachApp(const CBtHidApp* app, DoomedObjects& doomed) {
    DetachSlot(g_btComIf.m_hidApps[app->m_Slot], doomed);
}

// Looks the application up again after a wait (a pointer alone could name a new application at
// the old address): null when it is gone. Under the lock.
CBtHidApp* StillThere(DWORD slot, uint64_t serial) {
    CBtHidApp* app = slot < kHidSlots ? g_btComIf.m_hidApps[slot].get() : nullptr;
    return app && app->Serial() == serial ? app : nullptr;
}

BtResult LeaveTable(DWORD slot, uint64_t serial, BtResult result) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (StillThere(slot, serial))
        DetachSlot(g_btComIf.m_hidApps[slot], doomed);
    return result;
}

void RunCoexistenceWizard() {
    RunDllEntry("ShowWizard /mode:4 /topmost", WizardLibrary().c_str(), INFINITE, FALSE);
    g_wizardRunning = false;
}

}  // namespace

CBtHidApp::CBtHidApp(void* requester, HidStateCallback cb, const BYTE* peer, int slot)
    : CBtApp(requester, peer, nullptr),
      m_Slot(static_cast<DWORD>(slot)),
      m_pfnState(cb),
      m_serial(g_serials++) {
    BYTE guid[16];
    SetShortServiceClass(guid, UUID_HID);
    std::memcpy(&m_ServiceGuid, guid, sizeof m_ServiceGuid);
    if (cb)
        g_hid.pendingCallback = cb;
}

CBtHidApp::~CBtHidApp() = default;

void CBtHidApp::ReportState(DWORD up) {
    if (HidStateCallback cb = m_pfnState) {
        void* requester = m_pOwner;
        std::array<BYTE, 6> addr;
        std::memcpy(addr.data(), m_BdAddr, 6);
        CallAfterComIfLock([cb, requester, addr, up] { cb(requester, addr.data(), up, 0); });
    }
}

BtResult CBtHidApp::Start() {
    DWORD slot;
    uint64_t serial;
    {
        CBtComIfLock lock;
        slot = m_Slot;
        serial = m_serial;
    }
    return StartInSlot(slot, serial);
}

BtResult CBtHidApp::StartInSlot(DWORD slot, uint64_t serial) {
    HidDescription description;
    BYTE peer[6];
    BYTE devClass[3];
    std::shared_ptr<const std::atomic<bool>> linkCameUp;
    {
        CBtComIfLock lock;
        CBtHidApp* app = StillThere(slot, serial);
        if (!app)
            return static_cast<BtResult>(E_FAIL);
        linkCameUp = app->m_linkCameUp;
        std::memcpy(peer, app->m_BdAddr, sizeof peer);
        CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer);
        if (!rec)
            return LeaveTable(slot, serial, static_cast<BtResult>(E_FAIL));
        std::memcpy(app->m_DevClass, rec->m_class, sizeof app->m_DevClass);
        std::memcpy(devClass, rec->m_class, sizeof devClass);
        if (rec->m_state != kDiscoveryComplete)
            return LeaveTable(slot, serial, static_cast<BtResult>(E_FAIL));
        BYTE hidUuid[16], pnpUuid[16];
        SetShortServiceClass(hidUuid, UUID_HID);
        SetShortServiceClass(pnpUuid, 0x1200);
        const SdpDiscRecord* hid = rec->FindServiceRecord(hidUuid, nullptr);
        if (!hid) {
            APP_TRACE(4, "HidApp::Start no service");
            return LeaveTable(slot, serial, kNoHidService);
        }
        const BtResult read = ReadHidDescription(*hid, rec->FindServiceRecord(pnpUuid, nullptr),
                                                 peer, devClass, description);
        if (read != BT_SUCCESS)
            return LeaveTable(slot, serial, read);
    }
    if (const BtResult written = WriteHidDescription(description); written != BT_SUCCESS)
        return LeaveTable(slot, serial, written);
    SetHidDisabled(peer, 0);

    const BYTE usage = MajorClass(devClass) == kMajorPeripheral
                           ? static_cast<BYTE>(description.usage)
                           : BYTE{0xFF};
    // From here on the application may go away while we wait (its link went down, the device
    // was removed, the radio went down): each wait is made without the manager's lock, and the
    // application is looked up again after it. Its link having come up decides first: the
    // requester heard it up, and a user who removes the device right after must not hear a late
    // failure of this start, which would pass for the outcome of the next connect. The driver's
    // state is asked only while the application is there: it knows the peer, not the link, and
    // may be answering for a later connect of the same device.
    enum class Look { Waiting, CameUp, Gone };
    auto look = [slot, serial, linkCameUp] {
        CBtComIfLock lock;
        if (*linkCameUp)
            return Look::CameUp;
        return StillThere(slot, serial) ? Look::Waiting : Look::Gone;
    };
    if (IsHidDeviceInstalled(peer, usage)) {
        bool connecting = false;
        for (int attempt = 0; attempt < kConnectTries && !connecting; ++attempt) {
            BTM_HidConnect(peer);
            const BYTE state = BTM_HidGetState(peer);
            if (state == HID_STATE_CONNECTED) {
                APP_TRACE(4, "--- After HidConnect state is connected");
                return BT_SUCCESS;
            }
            if (state != HID_STATE_IDLE && state != kHidStateIdleToo) {
                APP_TRACE(4, "--- After first HidConnect state is connecting");
                connecting = true;
                break;
            }
            Sleep(kConnectRetryMs);
            if (const Look seen = look(); seen != Look::Waiting)
                return seen == Look::CameUp ? BT_SUCCESS : kNoHidService;
        }
        if (!connecting) {
            APP_TRACE(4, "--- HID conenct did not start in 10 seconds");
            return LeaveTable(slot, serial, kNoHidService);
        }
    } else {
        InstallHid(static_cast<BYTE>(description.usage));
        // The new device node starts the link: ask for it once the installer has the device.
        if (IsHidDeviceInstalled(peer, usage))
            BTM_HidConnect(peer);
    }
    for (int poll = 0; poll < kConnectedPolls; ++poll) {
        Sleep(kConnectedPollMs);
        const Look seen = look();
        if (seen == Look::Gone)
            return kConnectNotFinished;
        if (seen == Look::CameUp || BTM_HidGetState(peer) == HID_STATE_CONNECTED) {
            APP_TRACE(4, "--- Waiting connected state is connected\n");
            return BT_SUCCESS;
        }
    }
    APP_TRACE(4, "--- HID conenct did not finish in 5 seconds\n");
    return LeaveTable(slot, serial, kConnectNotFinished);
}

void CBtHidApp::DeviceUp() {
    const int os = GetOsClass();
    int radioType = 0;
    if (HMODULE lib = LoadLibraryA("Varn_INS.DLL")) {
        using GetDongleTypes = int (*)(DWORD*, int);
        if (auto fn =
                reinterpret_cast<GetDongleTypes>(GetProcAddress(lib, "Varn_GetDongleTypes"))) {
            DWORD types[16] = {};
            const int n = std::min(fn(types, 16), 16);
            for (int i = 0; i < n && radioType == 0; ++i)
                radioType = static_cast<int>(types[i]);
        }
        FreeLibrary(lib);
    }
    {
        CBtComIfLock lock;
        g_hid.legacy = os < kOsWin2000;
        g_hid.radioType = radioType;
    }
    CBTInstallCfg install;
    install.Read();
    char text[16];
    std::snprintf(text, sizeof text, "%d", radioType);
    if (std::strcmp(install.m_deviceId, text) != 0) {
        std::snprintf(install.m_deviceId, sizeof install.m_deviceId, "%s", text);
        install.Write();
    }
    BTM_RegisterEvent27Callback(&CBtHidApp::CoexistenceCallback);
    BTM_RegisterHidMgmtCallback(&CBtHidApp::ConnectionCallback);
}

void CBtHidApp::DeviceDown() {
    BTM_RegisterEvent27Callback(nullptr);
    BTM_RegisterHidMgmtCallback(nullptr);
    DoomedObjects doomed;
    CBtComIfLock lock;
    for (auto& app : g_btComIf.m_hidApps)
        DetachSlot(app, doomed);
}

void CBtHidApp::RegisterCoexistenceCallback() {
    BTM_RegisterEvent27Callback(&CBtHidApp::CoexistenceCallback);
}

void CBtHidApp::UnregisterCoexistenceCallback() {
    BTM_RegisterEvent27Callback(nullptr);
}

DWORD CBtHidApp::GetConnectionState(const BYTE* peer) {
    CBtComIfLock lock;
    return SlotOf(peer) >= 0 ? 2 : 1;
}

void CBtHidApp::GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
    CBtComIfLock lock;
    for (const auto& app : g_btComIf.m_hidApps)
        if (app && std::memcmp(app->m_BdAddr, peer, 6) == 0)
            L2CAP_GetConnectionStats(app->m_Cid1, app->m_Cid2, stats);
}

void CBtHidApp::RemoveDevice(const BYTE* peer, DWORD) {
    const bool all = std::memcmp(peer, kAnyAddress, 6) == 0;
    for (int slot = 0; slot < kHidSlots; ++slot) {
        bool removed = false;
        {
            DoomedObjects doomed;
            CBtComIfLock lock;
            CBtHidApp* app = g_btComIf.m_hidApps[slot].get();
            if (!app || !(all || std::memcmp(app->m_BdAddr, peer, 6) == 0))
                continue;
            if (IsPeripheral(*app))
                UnbondLater(app->m_BdAddr);
            DetachApp(app, doomed);
            removed = true;
        }
        if (!removed)
            continue;
        if (!all)
            break;
        Sleep(kRemoveAllPauseMs);  // without the lock: the driver lets the link go meanwhile
    }
    {
        CBtComIfLock lock;
        const RadioHidList list = ReadRadioHidList(g_hid.radioType);
        if (const int index = list.Find(peer); index >= 0)
            RemoveFromRadio(list, index);
    }
    BTM_HidDisconnect(peer);
    UninstallHid(peer);
}

void CBtHidApp::ConnectionCallback(const BYTE* peer, WORD cid1, WORD cid2, BYTE status) {
    const bool up = HidLinkUp(status);
    DoomedObjects doomed;
    CBtComIfLock lock;
    CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer);
    int slot = SlotOf(peer);
    const RadioHidList list = ReadRadioHidList(g_hid.radioType);
    if (slot < 0) {
        if (!up) {
            APP_TRACE(4,
                      "HID Disconnected unknown: handle:%d BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x",
                      cid1, peer[1], peer[2], peer[3], peer[4], peer[5]);
            return;
        }
        if (!rec) {
            APP_TRACE(1, "HID Connected unknown: BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x",
                      peer[0], peer[1], peer[2], peer[3], peer[4], peer[5]);
            return;
        }
        const BYTE major = MajorClass(rec->m_class);
        const BYTE minor = rec->m_class[2];
        const int entry = list.Find(peer, &minor);
        if (entry >= 0)
            APP_TRACE(4, "HID Connected device %d needs repair %d", entry,
                      list.entries[static_cast<size_t>(entry)].repair);
        if (major == kMajorPeripheral && (minor & kMinorKeyboardBit) && entry >= 0 &&
            list.entries[static_cast<size_t>(entry)].repair != 0) {
            UnbondLater(peer);
            char command[96];
            std::snprintf(command, sizeof command,
                          "ShowWizard /mode:5 /addr:%02x:%02x:%02x:%02x:%02x:%02x /usage:%02x "
                          "/topmost",
                          peer[0], peer[1], peer[2], peer[3], peer[4], peer[5], minor);
            std::string text = command;
            CallAfterComIfLock(
                [text] { RunDllEntry(text.c_str(), WizardLibrary().c_str(), 0, FALSE); });
            return;
        }
        const BYTE usage = major == kMajorPeripheral ? minor : BYTE{0xFF};
        if (!IsHidDeviceInstalled(peer, usage) || IsHidDisabled(peer)) {
            if (list.Find(peer) < 0) {
                APP_TRACE(1,
                          "HID Connected not installed unknown device: "
                          "BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x",
                          peer[0], peer[1], peer[2], peer[3], peer[4], peer[5]);
                for (const RadioHidEntry& e : list.entries)
                    APP_TRACE(1, "HID stored: BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x",
                              e.addr[0], e.addr[1], e.addr[2], e.addr[3], e.addr[4], e.addr[5]);
                BTM_HidDisconnect(peer);
                if (major == kMajorPeripheral)
                    UnbondLater(peer);
                return;
            }
            SetHidDisabled(peer, 0);
            std::array<BYTE, 6> addr;
            std::memcpy(addr.data(), peer, 6);
            CallAfterComIfLock([addr] { g_btComIf.HidConnect(nullptr, nullptr, addr.data(), 0); });
            return;
        }
        for (slot = 0; slot < kHidSlots && g_btComIf.m_hidApps[slot]; ++slot) {
        }
        if (slot == kHidSlots) {
            APP_TRACE(
                1, "Too many HID connections lost handle:%d BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x",
                cid1, peer[1], peer[2], peer[3], peer[4], peer[5]);
            return;
        }
        std::unique_ptr<CBtHidApp> app(new (std::nothrow)
                                           CBtHidApp(nullptr, g_hid.pendingCallback, peer, slot));
        g_hid.pendingCallback = nullptr;
        if (!app) {
            APP_TRACE(1, "No memory lost handle:%d BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", cid1,
                      peer[1], peer[2], peer[3], peer[4], peer[5]);
            return;
        }
        std::memcpy(app->m_DevClass, rec->m_class, sizeof app->m_DevClass);
        g_btComIf.m_hidApps[slot] = std::move(app);
    }
    CBtHidApp* app = g_btComIf.m_hidApps[slot].get();
    app->ReportState(up ? 1 : 0);
    if (up) {
        APP_TRACE(4, "HID Connected: handle:%d BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", cid1,
                  peer[1], peer[2], peer[3], peer[4], peer[5]);
        app->m_Cid1 = cid1;
        app->m_Cid2 = cid2;
        app->m_bConnected = 1;
        *app->m_linkCameUp = true;
        StoreRemoteVersion(peer);
        return;
    }
    if (status == kStatusRemoving1 || status == kStatusRemoving2) {
        std::array<BYTE, 6> addr;
        std::memcpy(addr.data(), peer, 6);
        CallAfterComIfLock([addr] { UninstallHid(addr.data()); });
        if (IsPeripheral(*app))
            UnbondLater(peer);
        if (const int index = list.Find(peer); index >= 0)
            RemoveFromRadio(list, index);
    }
    DetachApp(app, doomed);
    APP_TRACE(4, "HID Disconnected: status:%d BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", status,
              peer[1], peer[2], peer[3], peer[4], peer[5]);
}

void CBtHidApp::CoexistenceCallback(BYTE) {
    bool expected = false;
    if (!g_wizardRunning.compare_exchange_strong(expected, true))
        return;
    g_btComIf.HAGDisconnectHeadset(nullptr, kAnyAddress, 0);
    g_btComIf.HSPDisconnectGateway(nullptr, kAnyAddress, 0);
    std::thread(RunCoexistenceWizard).detach();
}
