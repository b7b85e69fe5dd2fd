// The HCRP printer: a control channel and a data channel on L2CAP PSMs of their own, and one
// print sink that prints the data channel's bytes raw. The control channel answers credit,
// status and device id requests (hcrp_control_pdu.h). When one channel of a session goes down
// the other is disconnected after two seconds of grace; when both are down the server starts
// over, ready for the next client.
//
// L2CAP events arrive on the PSMs' reader threads and find the server through the finder hook
// (which holds the connection manager's lock only to read the pointer); they then work under the
// server's lock. The owner's reports (state, connected mark) are made once that lock is left.
#pragma once

#include "printing/hcrp_control_pdu.h"
#include "printing/hcrp_print.h"
#include "stack/btu/btu.h"
#include "drivers/interface/l2cap_records.h"
#include "win32/sync.h"
#include "win32/types.h"

#include <memory>
#include <vector>

class CHcrpServer;

// Start's failures (the service hands them on as its own results).
inline constexpr DWORD kHcrpErrChannels = 0x8100000E;  // a channel is missing
inline constexpr DWORD kHcrpErrRegister = 0x81000023;  // PSM allocation, registration, security
inline constexpr DWORD kHcrpErrSdpRecord = 0x81000011;

// The state a server reports about itself.
enum HcrpServerState : DWORD {
    kHcrpDown = 0,
    kHcrpReady = 1,
    kHcrpUp = 2,
};

// What the server needs of the service that owns it.
class HcrpServerOwner {
  public:
    virtual ~HcrpServerOwner() = default;
    virtual bool HasSdpRecord() const = 0;
    // Builds the service's record from the server's PSMs; false on failure.
    virtual bool CreateSdpRecord() = 0;
    virtual void SetServiceAvailability(BYTE availability) = 0;
    virtual bool IsConnected() const = 0;
    // Marks the service connected (up, with the peer) or not, and reports its state. Never
    // called with the server's lock held.
    virtual void PostStatus(DWORD state, const BYTE* peer) = 0;
    // The printer's state as a parallel-port status byte.
    virtual BYTE PrinterStatusByte(const char* printer, DWORD portKind,
                                   const char* devicePath) = 0;
};

// The running server, found for each L2CAP event (null when none runs).
using HcrpServerFinder = CHcrpServer* (*)();
void HcrpServer_SetFinder(HcrpServerFinder finder);

class CHcrpChannel {
  public:
    CHcrpChannel(CHcrpServer& server, BYTE securityId, WORD uuidField);
    virtual ~CHcrpChannel();
    CHcrpChannel(const CHcrpChannel&) = delete;
    CHcrpChannel& operator=(const CHcrpChannel&) = delete;

    // Allocates the PSM and registers it (once each), then sets its security.
    bool Register(const char* serviceName, BYTE securityFlags);
    // Sends the data in chunks of at most the peer's MTU; false when any chunk could not go.
    bool Write(const BYTE* data, DWORD length, DWORD* written);
    // Disconnects a connected channel and forgets the connection.
    void Reset();
    // Answers the stored connect indication with success and sends our configuration.
    void Accept();
    virtual void OnConnectRequest() = 0;
    virtual void OnData(const BYTE* data, DWORD length) = 0;
    // The configuration block sent in every request and response of this channel.
    virtual L2capConfigBlock ConfigBlock() const;
    // Frees the PSM and deregisters it (the reader ends before this returns).
    void Unregister();

    CHcrpServer& server;
    DWORD registered = 0;
    WORD psm = 0;
    BYTE securityId;
    WORD cid = 0;
    BYTE identifier = 0;
    BYTE configFlags = 0;
    BYTE peerAddr[6] = {};
    DWORD connected = 0;
    WORD remoteMtu = kDefaultMtu;

    static constexpr WORD kDefaultMtu = 672;
    static constexpr BYTE kConfigOursAccepted = 1;
    static constexpr BYTE kConfigTheirsAnswered = 2;

  private:
    WORD m_uuidField;
};

class CHcrpControlChannel : public CHcrpChannel {
  public:
    static constexpr BYTE kSecurityId = 17;
    explicit CHcrpControlChannel(CHcrpServer& server);
    void OnConnectRequest() override;
    void OnData(const BYTE* data, DWORD length) override;

    WORD deviceIdLength = 0;
    const BYTE* deviceId = nullptr;
};

class CHcrpDataChannel : public CHcrpChannel {
  public:
    static constexpr BYTE kSecurityId = 26;
    static constexpr WORD kMtu = 1691;
    explicit CHcrpDataChannel(CHcrpServer& server);
    void OnConnectRequest() override;
    void OnData(const BYTE* data, DWORD length) override;
    L2capConfigBlock ConfigBlock() const override;
    // Answers a connect left pending while the same peer's control channel was configuring:
    // accepted once that channel is connected, refused when it went down.
    void ControlSettled();

    // The connect indication was answered "pending" and waits for the control channel.
    bool awaitingControl = false;
};

class CHcrpServer : private HcrpPrinterState {
  public:
    static constexpr DWORD kInactivityTicks = 2;

    CHcrpServer(const char* printerName, BYTE securityFlags, HcrpServerOwner* owner,
                const char* devicePath, DWORD portKind, const char* serviceName,
                const HcrpSpooler& spooler = PlatformSpooler());
    virtual ~CHcrpServer();
    CHcrpServer(const CHcrpServer&) = delete;
    CHcrpServer& operator=(const CHcrpServer&) = delete;

    DWORD Start();
    // The id is the caller's and must outlive the server.
    void SetDeviceId(WORD length, const BYTE* id);
    void SetSecurity(BYTE flags);

    DWORD GetCredit();
    void WriteData(const BYTE* data, DWORD length);
    BYTE GetLptStatus();

    CHcrpControlChannel* controlChannel() { return m_controlChannel.get(); }
    CHcrpDataChannel* dataChannel() { return m_dataChannel.get(); }
    const char* serviceName() const { return m_serviceName; }
    const char* printerName() const { return m_printerName; }
    const BYTE* deviceId(WORD* length) const {
        *length = m_deviceIdLength;
        return m_deviceId;
    }
    BYTE availability() const { return m_availability; }
    void SetAvailabilityMark(BYTE availability) { m_availability = availability; }

    // ---- Used by the L2CAP callbacks and the channels (the server's lock held) ----
    struct Report {
        DWORD state;
        BYTE peer[6];
    };
    CRITICAL_SECTION* lock() { return &m_lock; }
    CHcrpChannel* ChannelByPsm(WORD psm);
    CHcrpChannel* ChannelByCid(WORD cid);
    CHcrpPrint* printSink() { return m_printSink.get(); }
    // Checks whether the channel has finished its configuration and is now connected.
    void CheckComplete(CHcrpChannel& channel);
    void OnChannelDisconnected(CHcrpChannel& channel);
    void ChannelDown(CHcrpChannel& channel);
    // Reports queued under the lock, made by the caller once it is left.
    std::vector<Report> TakeReports();
    void Deliver(const std::vector<Report>& reports);
    // The inactivity timer's expiry (BTU task).
    void Inactivity();

  private:
    DWORD StartLocked();
    void Queue(DWORD state, const BYTE* peer);
    void SetAvailability(BYTE availability);
    DWORD TakeCredit() override { return GetCreditLocked(); }
    DWORD GetCreditLocked();
    BYTE LptStatus() override { return GetLptStatus(); }
    const BYTE* DeviceId(WORD* length) override { return deviceId(length); }
    friend class CHcrpControlChannel;

    struct InactivityTimer {
        TimerListEntry entry;
        CHcrpServer* owner;
    };

    std::unique_ptr<CHcrpControlChannel> m_controlChannel;
    std::unique_ptr<CHcrpDataChannel> m_dataChannel;
    std::unique_ptr<CHcrpPrint> m_printSink;
    HcrpServerOwner* m_owner;
    char m_serviceName[100] = {};
    char m_printerName[260] = {};
    char m_devicePath[260] = {};
    DWORD m_portKind;
    BYTE m_securityFlags;
    BYTE m_availability = 0xFF;
    InactivityTimer m_inactivityTimer{};
    WORD m_deviceIdLength = 0;
    const BYTE* m_deviceId = nullptr;
    const HcrpSpooler& m_spooler;
    std::vector<Report> m_reports;
    CRITICAL_SECTION m_lock;
};
