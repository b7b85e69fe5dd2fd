// STAND-IN for the local services and client applications, until the real ones exist: each
// class has the name, constructor arguments and operations the connection manager uses, and
// records what is done to it (construction, start, connect, deletion) in a log that tests and the
// test agent read. Replace this file and standin_profiles.cpp with the real classes.
#pragma once

#include "config/app_srv_cfg.h"
#include "connmgr/requester_callbacks.h"
#include "connmgr/exchange_records.h"

#include <functional>
#include <string>
#include <vector>

// ---- The stand-ins' log and switches ----------------------------------------------------------
namespace profile_standin {
// One line per event, e.g. "new CBtOppService", "start CBtOppService", "delete CBtOppService".
std::vector<std::string> Log();
void ClearLog();
// Called with every new line, on the thread that logs it (the test agent's events).
void SetObserver(std::function<void(const std::string&)> observer);
void Record(const std::string& line);
// The result the next starts (or connects) of `className` return; 0 by default.
void SetStartResult(const std::string& className, BtResult result);
BtResult StartResult(const std::string& className);
// Resets the log and every switch.
void Reset();
}  // namespace profile_standin

// ---- Base classes -----------------------------------------------------------------------------
class CBtService {
  public:
    CBtService(const char* className, void* requester, const BYTE* uuid);
    virtual ~CBtService();
    CBtService(const CBtService&) = delete;
    CBtService& operator=(const CBtService&) = delete;

    virtual BtResult Start();
    virtual void GetConnectionStats(const BYTE* addr, BtConnectionStats* stats);
    void ReadConfig();
    // Object push, file transfer and imaging servers: the user's answer to a held request.
    void EventAuthorization(LONG session, LONG event, LONG answer, const WCHAR* path);
    // Audio services: the link goes down ("disconnect <class> <a> <b>").
    void Disconnect(DWORD a, DWORD b);

    DWORD m_connected = 0;
    BYTE m_peer[6] = {};
    CBTServiceCfg* m_pCfg;  // the service's own copy of its configuration record
    DWORD m_temporary = 0;  // audio services: created for one outgoing connection
    DWORD m_outgoing = 0;   // audio services: an outgoing connection is being set up or up
    void* m_requester;
    // Headset, hands-free and audio gateway: the link state word (non-zero while a link is
    // active) and the link object of the connection.
    struct LinkObject {
        BYTE peer[6];
        DWORD connected;
        char serviceName[100];
        BYTE comPort;
    };
    DWORD m_linkState = 0;
    LinkObject m_link{};

  protected:
    std::string m_className;
    CBTServiceCfg m_cfg;
};

class CBtApp {
  public:
    CBtApp(const char* className, void* requester, const BYTE* peer, const BYTE* uuid,
           const char* serviceName);
    virtual ~CBtApp();
    CBtApp(const CBtApp&) = delete;
    CBtApp& operator=(const CBtApp&) = delete;

    virtual BtResult Start();
    void GetConnectionStats(const BYTE* addr, BtConnectionStats* stats);
    // Binds the application to a port that the driver opened by itself.
    void AttachAutoConnect(WORD portHandle, BYTE comPort);

    DWORD m_connected = 0;
    BYTE m_peer[6] = {};
    CBTAppCfg* m_pCfg;
    char m_serviceName[100] = {};
    BYTE m_comPort = 0;
    WORD m_portHandle = 0;
    void* m_requester;

  protected:
    std::string m_className;
    CBTAppCfg m_cfg;
};

// ---- Local services ---------------------------------------------------------------------------
class CBtSerialService : public CBtService {
  public:
    CBtSerialService(void* requester, SerialStateCallback cb, const BYTE* uuid, const char* name);
    BYTE ComPort() const { return m_comPort; }
    BYTE m_comPort;
};
class CBtDialupService : public CBtService {
  public:
    CBtDialupService(void* requester, SerialStateCallback cb, const BYTE* uuid);
};
class CBtFaxService : public CBtService {
  public:
    CBtFaxService(void* requester, SerialStateCallback cb, const BYTE* uuid);
};
class CBtLanAccessService : public CBtService {
  public:
    CBtLanAccessService(void* requester, LapStateCallback forwarder, const BYTE* uuid);
    BtResult Register() { return Start(); }
    BtResult Connect(void* requester, PanStateCallback cb, const BYTE* peer, const BYTE* uuid,
                     const char* name);
    void DeviceUp();
    void DeviceDown();
    void Suspend();
    void Resume();
    BOOL QuerySuspend();
    // 0x1102 drops every link, 128 to 134 the one connection slot (value - 128); the manager
    // deletes the service for every value but 128 to 134.
    void Stop(DWORD value);
    void Disconnect(const BYTE* peer);
    // 2 when a PAN or LAN access connection to the address exists, else 1.
    DWORD GetConnectionState(const BYTE* peer, const BYTE* uuid, const char* name);
    // The peer of connection slot 0 to 6; FALSE for an unused slot or one above 6.
    BOOL GetConnectionAddress(DWORD slot, BYTE* peer);
    BOOL m_querySuspendAnswer = FALSE;
    static constexpr DWORD kSlots = 7;
    BYTE m_slotPeer[kSlots][6] = {};
    DWORD m_slotUsed[kSlots] = {};
};
class CBtHcrpService : public CBtService {
  public:
    CBtHcrpService(void* requester, const BYTE* uuid);
    // Non-zero when the print service failed to restart after a change.
    int ReadConfig();
};
class CBtHandsFreeService : public CBtService {
  public:
    CBtHandsFreeService(void* requester, AudioStateCallback cb, const BYTE* uuid);
    BtResult Connect(void* requester, AudioStateCallback cb, const BYTE* peer, const BYTE* uuid,
                     const char* name);
};
class CBtHeadsetService : public CBtService {
  public:
    CBtHeadsetService(void* requester, AudioStateCallback cb, const BYTE* uuid);
    BtResult Connect(void* requester, AudioStateCallback cb, const BYTE* peer, const BYTE* uuid,
                     const char* name);
};
class CBtHeadsetAGService : public CBtService {
  public:
    CBtHeadsetAGService(void* requester, AudioStateCallback cb, const BYTE* uuid);
    BtResult Connect(void* requester, AudioStateCallback cb, const BYTE* peer, const BYTE* uuid,
                     const char* name);
    void HangUp();
};
class CBtAvSnk : public CBtService {
  public:
    CBtAvSnk(void* requester, AudioStateCallback cb, const BYTE* uuid);
    void DisconnectDevice(const BYTE* peer);
};
class CBtOppService : public CBtService {
  public:
    explicit CBtOppService(const BYTE* guid);
    BtResult StartService() { return Start(); }
};
class CBtSyncService : public CBtService {
  public:
    explicit CBtSyncService(const BYTE* guid);
    BtResult StartService() { return Start(); }
    // The owner's card question: the request, the answer and the card to send.
    void EventAuthorization(LONG unused, BYTE request, BYTE answer, const WCHAR* path);
    // The count of PIM stores the server accepts.
    BYTE m_acceptedDataTypes = 1;
};
class CBtFtpService : public CBtService {
  public:
    explicit CBtFtpService(const BYTE* guid);
    BtResult StartService() { return Start(); }
};
class CBtBipService : public CBtService {
  public:
    CBtBipService(const BYTE* guid, DWORD printMode);
    BtResult StartService() { return Start(); }
    DWORD m_printMode;
};
class CBtBppService : public CBtService {
  public:
    CBtBppService();
    BtResult StartService() { return Start(); }
};

struct CBtHidAppStatics {
    static void DeviceUp();
    static void DeviceDown();
};

// ---- Client applications ----------------------------------------------------------------------
class CBtSerialApp : public CBtApp {
  public:
    CBtSerialApp(void* requester, SerialStateCallback cb, const BYTE* peer, const BYTE* uuid,
                 const char* name, const char* className = "CBtSerialApp");
    SerialStateCallback m_callback;
};
class CBtDialupApp : public CBtSerialApp {
  public:
    CBtDialupApp(void* requester, SerialStateCallback cb, const BYTE* peer, const BYTE* uuid,
                 const char* name);
};
class CBtFaxApp : public CBtSerialApp {
  public:
    CBtFaxApp(void* requester, SerialStateCallback cb, const BYTE* peer, const BYTE* uuid,
              const char* name);
};
class CBtLanAccessApp : public CBtApp {
  public:
    CBtLanAccessApp(void* requester, LapStateCallback cb, const BYTE* peer, const BYTE* uuid,
                    const char* name);
};
class CBtOppApp : public CBtApp {
  public:
    CBtOppApp(void* requester, OppResultCallback result, OppProgressCallback progress,
              const BYTE* peer, const BYTE* uuid, const char* name, const WCHAR* folder,
              DWORD pullOption);
    BtResult Pull(DWORD operationId);
    BtResult PushFile(DWORD operationId, const WCHAR* file);
    BtResult Exchange(DWORD operationId, const WCHAR* file);
    BtResult Abort();
    // Forgets the callbacks of the automation object whose operation has that handle.
    BtResult ReleaseOwner(LONG handle);
};
class CBtSyncApp : public CBtApp {
  public:
    CBtSyncApp(void* requester, SyncResultCallback result, SyncProgressCallback progress,
               const BYTE* peer, const BYTE* uuid, const char* name, BYTE dataTypes);
    BtResult Synchronize();
    BtResult Abort();
    BtResult ResolveConflict(LONG unused, BYTE decision, LONG applyToAll);
};
class CBtFtpApp : public CBtApp {
  public:
    CBtFtpApp(LONG handle, IFTPSink* sink, const BYTE* peer, const BYTE* uuid, const char* name);
    BtResult Open();
    // Each records "<operation> CBtFtpApp <handle>" and returns the result set for
    // "CBtFtpApp::<operation>".
    BtResult PutFile(const WCHAR* localPath);
    BtResult GetFile(const WCHAR* remoteName, const WCHAR* localPath);
    BtResult FolderListing();
    BtResult ChangeFolder(const WCHAR* folder);
    BtResult Root();
    BtResult Parent();
    BtResult DeleteFile(const WCHAR* name);
    BtResult CreateEmpty(const WCHAR* name);
    BtResult CreateFolder(const WCHAR* folder);
    BtResult Abort();
    LONG m_handle;
};
class CBtHidApp : public CBtApp {
  public:
    CBtHidApp(void* requester, HidStateCallback cb, const BYTE* peer, int slot);
    static void DeviceUp() { CBtHidAppStatics::DeviceUp(); }
    static void DeviceDown() { CBtHidAppStatics::DeviceDown(); }
    static void RemoveDevice(const BYTE* peer, DWORD value);
    // 2 when one of the HID links has the address, else 1.
    static DWORD GetConnectionState(const BYTE* peer);
    static void GetConnectionStats(const BYTE* peer, BtConnectionStats* stats);
};

// ---- Class-wide operations of the audio source and external applications ---------------------
class CBtAvApp {
  public:
    static BtResult connect(void* requester, AudioStateCallback cb, const BYTE* peer,
                            const char* name);
    static void ShutdownAll();
    static void DisconnectDevice(const BYTE* peer);
    // 2 when an audio source link to the address (any for FF:FF:FF:FF:FF:FF) is up, else 1.
    static DWORD GetConnectionState(const BYTE* peer);
    static BOOL GetConnectionStats(const BYTE* peer, BtConnectionStats* stats);
    // The stand-in's links: the peers a test says are connected.
    static void SetConnected(const BYTE* peer, bool connected);
};
class CBtExtApp {
  public:
    static void InitTable();
    static void DeleteAll();
    static void DeleteAllDisconnectedObjects();
    static LRESULT HandleCopyData(WPARAM wParam, LPARAM lParam);
    // The external application's link with that service UUID and peer, else null.
    static CBtExtApp* Find(const BYTE* uuid, const BYTE* peer);
    void GetConnectionStats(const BYTE* peer, BtConnectionStats* stats);
};
// The synchronisation engine forgets its open, close and progress callbacks.
void SYNC_ClearServerCallbacks();
void RegisterAvSourceCallback();
void RegisterAvSecurity();
void DeleteAvSdpRecords();

// ---- Device checks of the audio and LAN access services ---------------------------------------
BOOL IsBtAudioDevicePresent(int kind);
void InstallBluetoothAudioDevice(int kind);
BOOL IsBluetoothNetworkAdapterInstalled();
void InstallBluetoothNetworkAdapter();
