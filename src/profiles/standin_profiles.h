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

    DWORD m_connected = 0;
    BYTE m_peer[6] = {};
    CBTServiceCfg* m_pCfg;  // the service's own copy of its configuration record
    DWORD m_temporary = 0;  // audio services: created for one outgoing connection
    void* m_requester;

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
    BOOL m_querySuspendAnswer = FALSE;
};
class CBtHcrpService : public CBtService {
  public:
    CBtHcrpService(void* requester, const BYTE* uuid);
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
};
class CBtAvSnk : public CBtService {
  public:
    CBtAvSnk(void* requester, AudioStateCallback cb, const BYTE* uuid);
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
};
class CBtSyncApp : public CBtApp {
  public:
    CBtSyncApp(void* requester, SyncResultCallback result, SyncProgressCallback progress,
               const BYTE* peer, const BYTE* uuid, const char* name, BYTE dataTypes);
    BtResult Synchronize();
};
class CBtFtpApp : public CBtApp {
  public:
    CBtFtpApp(LONG handle, IFTPSink* sink, const BYTE* peer, const BYTE* uuid, const char* name);
    BtResult Open();
    LONG m_handle;
};
class CBtHidApp : public CBtApp {
  public:
    CBtHidApp(void* requester, HidStateCallback cb, const BYTE* peer, int slot);
    static void DeviceUp() { CBtHidAppStatics::DeviceUp(); }
    static void DeviceDown() { CBtHidAppStatics::DeviceDown(); }
};

// ---- Class-wide operations of the audio source and external applications ---------------------
class CBtAvApp {
  public:
    static BtResult connect(void* requester, AudioStateCallback cb, const BYTE* peer,
                            const char* name);
    static void ShutdownAll();
};
class CBtExtApp {
  public:
    static void InitTable();
    static void DeleteAll();
    static LRESULT HandleCopyData(WPARAM wParam, LPARAM lParam);
};
void RegisterAvSourceCallback();
void RegisterAvSecurity();

// ---- Device checks of the audio and LAN access services ---------------------------------------
BOOL IsBtAudioDevicePresent(int kind);
void InstallBluetoothAudioDevice(int kind);
BOOL IsBluetoothNetworkAdapterInstalled();
void InstallBluetoothNetworkAdapter();
