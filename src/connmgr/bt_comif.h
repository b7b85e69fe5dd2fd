// CBtComIf: the connection manager, the one object between the automation classes above and the
// stack below. It owns every running local service and client application, holds them in a
// table indexed by virtual COM port and in fixed slots, follows the radio up and down (starting
// the configured services and deleting them again), runs one outgoing connect request at a time
// through service discovery, and does the work of every automation method.
//
// Every operation takes the manager's lock (common/comif_lock.h). Requester callbacks and
// automation events are raised after the lock is left; objects are deleted after they left the
// tables and the lock, since their destructors may wait for stack readers that take the lock.
//
// The operations are spread over one file per job: comif_lifecycle.cpp (construction, Init, the
// radio paths), comif_power.cpp (suspend, resume, idle), comif_service_start.cpp (the server
// forms that the radio-up path starts), comif_requests.cpp and connect_request.cpp (client
// requests and their completion). The remaining operations declared here are defined with their
// own jobs.
#pragma once

#include "common/bt_result.h"
#include "common/comif_lock.h"
#include "common/exchange_records.h"
#include "common/requester_callbacks.h"
#include "win32/types.h"

#include <memory>

class CBtService;
class CBtApp;
class CBtSerialService;
class CBtDialupService;
class CBtFaxService;
class CBtSerialApp;
class CBtLanAccessService;
class CBtHcrpService;
class CBtHeadsetService;
class CBtHandsFreeService;
class CBtHeadsetAGService;
class CBtAvSnk;
class CBtOppService;
class CBtOppApp;
class CBtSyncService;
class CBtSyncApp;
class CBtFtpService;
class CBtFtpApp;
class CBtHidApp;
class CBtExtApp;
class CBtBipService;
class CBtBppService;

inline constexpr int kPortTableSize = 127;  // virtual COM ports 3..126 index it
inline constexpr int kFtpClientSlots = 5;
inline constexpr int kHidSlots = 7;
inline constexpr int kAvSlots = 7;
inline constexpr int kExtAppSlots = 7;
inline constexpr int kLocalServiceRecords = 50;
inline constexpr int kDelayedDeviceSlots = 16;

// Kinds of port-table entries.
enum PortKind : DWORD {
    kPortEmpty = 0,
    kPortSerialServer = 1,  // CBtSerialService
    kPortSerialClient = 2,  // CBtSerialApp
    kPortDialupClient = 4,  // CBtDialupApp
    kPortFaxClient = 6,     // CBtFaxApp
    kPortLanClient = 8,     // CBtLanAccessApp
};

// A port-table entry owns its object; emptying the entry deletes it, so the manager moves it
// out (DetachPortEntry) while it holds its lock and deletes it after.
struct PortTableEntry {
    DWORD kind = kPortEmpty;
    std::unique_ptr<CBtSerialService> server;  // kind 1
    std::unique_ptr<CBtSerialApp> client;      // kinds 2, 4, 6, 8
    bool Holds() const { return server != nullptr || client != nullptr; }
};

// A service slot, owning its service, and whether the system itself started the service
// (rather than a client).
template <typename T>
struct ServiceSlot {
    std::unique_ptr<T> object;
    DWORD autoStarted = 0;
};

struct DelayedDevice {
    BYTE addr[6];
    DWORD deadline;
};

// Device-found callback of the discovery object: (object, address, class, 248-byte name, value).
using DeviceFoundCallback = void (*)(void* object, const BYTE* addr, const BYTE* devClass,
                                     const char* name, DWORD value);
using DeviceLostCallback = void (*)(void* object, const BYTE* addr);
using LocalServiceStateCallback = void (*)(void* object, const BtServiceRecord* record);
using InquiryCompleteCallback = void (*)(void* object, DWORD status, WORD responses);

class CBtComIf {
  public:
    CBtComIf();
    virtual ~CBtComIf();
    CBtComIf(const CBtComIf&) = delete;
    CBtComIf& operator=(const CBtComIf&) = delete;

    // ---- Lifecycle and radio (comif_lifecycle.cpp) --------------------------------------------
    // Start-up on the stack timer's second tick: loads the paired devices into the radio,
    // registers the security, radio state and remote-device callbacks and runs the radio-up
    // path when the radio is already up.
    void Init();
    // The radio check at the start of the radio-up path; always 1.
    int CheckRadioSettings();
    // 1 between the radio-up and the radio-down paths.
    static int IsRadioUp();
    static BOOL IsSameServiceUuid(const BYTE* a, const BYTE* b);

    // ---- Power and console session (comif_power.cpp) ------------------------------------------
    // TRUE before a system suspend, FALSE before the stack is stopped.
    void Suspend(BOOL systemSuspend);
    void Resume();
    BOOL IsIdle();
    LRESULT HandleCopyData(WPARAM wParam, LPARAM lParam);

    // ---- Connect requests (connect_request.cpp) ------------------------------------------------
    BtResult StartConnectDiscovery(const BYTE* peer, const BYTE* uuid);
    static DWORD PanRetryThread(void* unused);

    // ---- Profile connections: serial, dial-up, fax, LAN access, PAN, HCRP, audio, HID ---------
    BtResult SPPCreateConnection(void* requester, SerialStateCallback cb, const BYTE* peer,
                                 const BYTE* uuid, const char* name, DWORD server);
    BtResult SPPRemoveConnection(void* requester, DWORD server, DWORD comPort);
    BtResult DUNCreateConnection(void* requester, SerialStateCallback cb, const BYTE* peer,
                                 const BYTE* uuid, const char* name, DWORD server);
    BtResult DUNRemoveConnection(void* requester, DWORD server, DWORD comPort);
    BtResult FaxCreateConnection(void* requester, SerialStateCallback cb, const BYTE* peer,
                                 const BYTE* uuid, const char* name, DWORD server);
    BtResult FaxRemoveConnection(void* requester, DWORD server, DWORD comPort);
    BtResult LAPCreateConnection(void* requester, LapStateCallback cb, const BYTE* peer,
                                 const BYTE* uuid, const char* name, DWORD server);
    BtResult LAPRemoveConnection(void* requester, DWORD server, WORD value);
    BtResult LAPDisconnect(const BYTE* peer);
    BtResult GNWCreateConnection(void* requester, PanStateCallback cb, const BYTE* peer,
                                 const BYTE* uuid, const char* name, DWORD server);
    BtResult GNWRemoveConnection(GUID uuid, DWORD value);
    BtResult HCRPCreateConnection(void* requester, PanStateCallback cb, const BYTE* peer,
                                  const BYTE* uuid, const char* name);
    BtResult HCRPRemoveConnection(void* requester);
    BtResult HAGCreateServerConnection(void* requester, AudioStateCallback cb);
    BtResult HAGRemoveServerConnection(void* requester);
    BtResult HAGConnectHeadset(void* requester, AudioStateCallback cb, const BYTE* peer,
                               const char* name, WORD uuid16);
    BtResult HAGDisconnectHeadset(void* requester, const BYTE* peer, DWORD value);
    BtResult HSPCreateServerConnection(void* requester, AudioStateCallback cb);
    BtResult HSPRemoveServerConnection(void* requester);
    BtResult HSPConnectGateway(void* requester, AudioStateCallback cb, const BYTE* peer,
                               const char* name);
    BtResult HSPDisconnectGateway(void* requester, const BYTE* peer, DWORD value);
    BtResult HandsFreeCreateServer(void* requester, AudioStateCallback cb);
    BtResult HandsFreeRemoveServer(void* requester);
    // The hands-free unit connects to a phone's audio gateway; and drops that link.
    BtResult HandsFreeConnect(void* requester, AudioStateCallback cb, const BYTE* peer,
                              const char* name);
    BtResult HandsFreeDisconnect(void* requester);
    BtResult HidConnect(void* requester, HidStateCallback cb, const BYTE* peer, DWORD value);
    BtResult HidDisconnect(void* requester, const BYTE* peer, DWORD value);
    static void PortEventCallback(const BYTE* addr, WORD portHandle, BYTE comPort, const BYTE* uuid,
                                  const char* serviceName, BYTE up);

    // ---- Object exchange, synchronisation, printing --------------------------------------------
    BtResult OPP_CreateServerConnection(const BYTE* guid);
    BtResult OPP_RemoveServerConnection();
    BtResult OPP_Pull(void* owner, OppResultCallback result, OppProgressCallback progress,
                      const BYTE* peer, const BYTE* guid, const WCHAR* folder, const char* name,
                      LONG* handle, LONG saveMode);
    BtResult OPP_Push(void* owner, OppResultCallback result, OppProgressCallback progress,
                      const BYTE* peer, const BYTE* guid, const WCHAR* path, const char* name,
                      LONG* handle);
    BtResult OPP_Exchange(void* owner, OppResultCallback result, OppProgressCallback progress,
                          const BYTE* peer, const BYTE* guid, const char* name,
                          const WCHAR* pushPath, const WCHAR* folder, LONG* handle);
    BtResult OPP_Abort(LONG handle);
    BtResult OPP_ReleaseClient(LONG handle);
    BtResult OPP_ServerEventAuthorization(LONG session, LONG event, LONG answer, const WCHAR* path);
    BtResult SYNC_CreateServerConnection(const BYTE* guid);
    BtResult SYNC_RemoveServerConnection();
    BtResult SYNC_Synchronize(void* owner, SyncResultCallback result, SyncProgressCallback progress,
                              const BYTE* peer, const BYTE* guid, const char* name,
                              DWORD dataTypes);
    BtResult SYNC_Abort();
    BtResult SYNC_ResolveConflict(LONG unused, BYTE decision, LONG applyToAll);
    BtResult SYNC_Authorize0Vcf(LONG unused, BYTE request, BYTE answer, const WCHAR* path);
    BtResult SYNC_ReleaseServerCallbacks();
    BtResult FTP_CreateServerConnection(const BYTE* guid);
    BtResult FTP_RemoveServerConnection();
    BtResult FTP_ServerEventAuthorization(LONG session, LONG event, LONG answer, const WCHAR* path);
    BtResult FTP_ClientOpen(IFTPSink* sink, const BYTE* peer, const BYTE* guid, const char* name,
                            LONG* handle);
    BtResult FTP_DeleteClient(LONG handle);
    BtResult FTP_Abort(LONG handle);
    BtResult FTP_PutFile(LONG handle, const WCHAR* localPath);
    BtResult FTP_GetFile(LONG handle, const WCHAR* remoteName, const WCHAR* localPath);
    BtResult FTP_FolderListing(LONG handle);
    BtResult FTP_ChangeFolder(LONG handle, const WCHAR* folder);
    BtResult FTP_DeleteFile(LONG handle, const WCHAR* name);
    BtResult FTP_Parent(LONG handle);
    BtResult FTP_Root(LONG handle);
    BtResult FTP_CreateEmpty(LONG handle, const WCHAR* name);
    BtResult FTP_CreateFolder(LONG handle, const WCHAR* name);
    BtResult BIPCreateServer(const BYTE* guid, DWORD printMode);
    BtResult BIPRemoveServer(DWORD printMode);
    // The user's answer to a request the image push server holds.
    BtResult BIP_ServerEventAuthorization(LONG session, LONG event, LONG answer,
                                          const WCHAR* path);
    BtResult BPPCreateServer();
    BtResult BPPRemoveServer();
    // The user's answer to a connect the basic printing server holds.
    BtResult BPP_ServerEventAuthorization(void* requester, LONG event, LONG answer, LONG value);
    BtResult BPPStartServiceDiscovery(void* requester, BppScnCallback cb, const BYTE* peer,
                                      const BYTE* uuid, DWORD unused);

    // ---- GAP queries, delayed device table, configuration reset, state queries ----------------
    BtResult GAPRegisterCallbacks(void* object, DeviceFoundCallback found,
                                  DeviceFoundCallback foundNoFilters, DeviceLostCallback lost,
                                  LocalServiceStateCallback serviceState);
    BtResult StartInquiry(void* object, DWORD argument, InquiryCompleteCallback complete);
    BtResult GAPStopInquiry(void* object);
    BtResult GAPStartDiscovery(const BYTE* peer, DWORD argument, void* object,
                               DiscoveryCallback cb);
    BtResult GAPStartServiceDiscovery(const BYTE* peer, GUID uuid, DWORD argument, void* object,
                                      DiscoveryCallback cb);
    BtResult GAPBond(const BYTE* peer, BYTE pinLength, const BYTE* pin, const DWORD mask[2]);
    BtResult GAPGetAvailableServices(const BYTE* peer, DWORD* count, DWORD maximum,
                                     BtServiceRecord* records);
    BtResult GAPGetLocalServices(DWORD* count, DWORD maximum, BtServiceRecord* records);
    BtResult GAPGetInquiredDevices(DWORD* count, DWORD maximum, BtInquiredDeviceRecord* records);
    BtResult GAPGetActiveConnections(DWORD* count, DWORD maximum, BtConnectionRecord* records);
    BtResult GAPGetConnectionStats(const BYTE* peer, GUID uuid, const char* name, DWORD local,
                                   BtConnectionStats* stats);
    BtResult GAPGetServiceState(BYTE* peer, GUID uuid, const char* name, DWORD* state,
                                DWORD* extra);
    BtResult GAPGetApplicationState(BYTE* peer, GUID uuid, const char* name, DWORD* state,
                                    DWORD* extra);
    void DelyedDeviceExpire();
    BOOL DelyedDeviceAdd(const BYTE* addr);
    BOOL DelyedDeviceRemove(const BYTE* addr);
    // The filtered device-found callback that the inquiry application calls once a GAP client
    // registered: holds back the report of a connected device for 2 seconds.
    static void DelyedDeviceDevFoundCB(void* context, const BYTE* addr, const BYTE* devClass,
                                       const char* name, DWORD connected);
    BtResult ResetConfiguration();
    // State of the local service of `uuid` (and name): peer, state 0/1/2, port text.
    DWORD GetServiceState(BYTE* peer, const BYTE* uuid, const char* name, char* portText);
    // State of the client application of `uuid` with the peer: 0 unknown, 1, 2; port text.
    DWORD GetApplicationState(const BYTE* peer, const BYTE* uuid, const char* name, char* portText);
    // A port-table client that has not connected yet.
    BOOL IsClientConnecting();
    // The local service of a service class (for serial servers also by name), or null. Under
    // the manager's lock.
    CBtService* FindService(WORD uuid16, const char* name);
    // The client application of a service class with the peer (the any-peer address matches
    // every peer), or null. The audio link objects and the LAN access server's links are asked
    // by the callers themselves. Under the manager's lock.
    CBtApp* FindApplication(WORD uuid16, const char* name, const BYTE* peer);

    // ---- Tables --------------------------------------------------------------------------------
    PortTableEntry m_portTable[kPortTableSize];
    DWORD m_autoStartedSerial[kPortTableSize];
    ServiceSlot<CBtDialupService> m_dialupServer;
    ServiceSlot<CBtHcrpService> m_hcrpServer;
    ServiceSlot<CBtFaxService> m_faxServer;
    ServiceSlot<CBtLanAccessService> m_lanAccess;
    ServiceSlot<CBtHeadsetService> m_headset;
    ServiceSlot<CBtHandsFreeService> m_handsFree;
    ServiceSlot<CBtHeadsetAGService> m_audioGateway;
    ServiceSlot<CBtOppService> m_oppServer;
    // Shared: an engine report being made to it holds it too (the application's header).
    std::shared_ptr<CBtOppApp> m_oppClient;
    ServiceSlot<CBtSyncService> m_syncServer;
    std::unique_ptr<CBtSyncApp> m_syncClient;
    ServiceSlot<CBtFtpService> m_ftpServer;
    std::unique_ptr<CBtFtpApp> m_ftpClients[kFtpClientSlots];
    WORD m_ftpHandleSequence;
    std::unique_ptr<CBtHidApp> m_hidApps[kHidSlots];
    void* m_avApps[kAvSlots];            // owned by the audio source class
    std::unique_ptr<CBtExtApp> m_extApps[kExtAppSlots];  // kept by the external-application class
    std::unique_ptr<CBtAvSnk> m_audioSink;
    ServiceSlot<CBtBipService> m_imagingServer;
    std::unique_ptr<CBtBipService> m_printImagingServer;
    std::unique_ptr<CBtBppService> m_bppServer;
    DeviceFoundCallback m_deviceFound;
    DeviceLostCallback m_deviceLost;
    DelayedDevice m_delayedDevices[kDelayedDeviceSlots];
    DWORD m_delayedCount;
    BtServiceRecord m_localServices[kLocalServiceRecords];
    DWORD m_localServiceCount;
    DWORD m_radioUp;
    DWORD m_suspending;
};

// The radio-state callback and the other plain entry points of the manager.
namespace BtComIf {
// Registered with BTM: follows the radio up and down; also run by Init, Suspend and Resume.
void device_state_cb();
// The answer to the system's suspend query.
BOOL QuerySuspend();
// Discovery completion of the pending connect request, on the SDP reader thread.
void service_discovery_cb(void* context, const BYTE* peer, WORD found, BtResult status);
}  // namespace BtComIf

// The LAN access service's state reports go through here to the stored LAN state callback.
void LanAccessStateForwarder(void* requester, const BYTE* peer, const BYTE* devClass,
                             const char* name, const BYTE* uuid, DWORD value, DWORD state);

// Whether the port table holds an object of `kind`.
bool PortTableHoldsKind(const CBtComIf& m, DWORD kind);
// Windows 95, 98 and Me, where a dial-up and a LAN access client exclude each other.
bool IsWin9xFamily();

// The first non-null LAN access state callback handed to a LAN access create operation.
extern LapStateCallback g_lapStateCallback;
// The radio's USB identifiers as the radio check read them.
extern WORD g_radioUsbVendor;
extern WORD g_radioUsbProduct;

// The process's one connection manager.
extern CBtComIf g_btComIf;

// Whether the suite's installation library knows an installed Bluetooth HID device (any when
// `filter` is null, else the one with that address).
BOOL InstalledHidProbe(const BYTE* filter);
