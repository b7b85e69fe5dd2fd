// The pending connect request: recording it, starting its discovery, and the completion that
// builds the client object of its type or tells the requester why it failed.
#include "connmgr/connect_request.h"

#include "drivers/interface/service_class.h"
#include "Windows/Middleware/ftp/ftp_client.h"
#include "config/app_srv_cfg.h"
#include "config/connection_info_cfg.h"
#include "config/link_keys.h"
#include "connmgr/bt_comif.h"
#include "connmgr/comif_teardown.h"
#include "common/comif_trace.h"
#include "connmgr/profile_factory.h"
#include "connmgr/rem_dev_hooks.h"
#include "connmgr/rem_dev_info.h"
#include "common/service_class.h"
#include "profiles/profile_classes.h"
#include "stack/btm/btm_requests.h"
#include "win32/handle.h"
#include "win32/clock.h"
#include "win32/thread.h"

#include <cstring>
#include <new>

PendingConnectRequest g_pendingRequest{};

namespace {

void* SequenceContext(DWORD sequence) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(sequence));
}

// What the requester's callback is told, copied out of the request and the peer's record so
// that it stays valid after the lock is left.
struct Outcome {
    void* requester;
    BYTE peer[6];
    bool hasRecord;
    BYTE devClass[3];
    char name[kPeerNameField];
    BYTE uuid[16];
    char serviceName[kRequestNameSize];

    const BYTE* Class() const { return hasRecord ? devClass : nullptr; }
    const char* Name() const { return hasRecord ? name : nullptr; }
};

Outcome Snapshot(const PendingConnectRequest& p, const CBtRemDevInfo* rec) {
    Outcome o{};
    o.requester = p.requester;
    std::memcpy(o.peer, p.peer, sizeof o.peer);
    o.hasRecord = rec != nullptr;
    if (rec) {
        std::memcpy(o.devClass, rec->m_class, sizeof o.devClass);
        std::memcpy(o.name, rec->m_name, sizeof o.name);
    }
    std::memcpy(o.uuid, p.uuid, sizeof o.uuid);
    std::memcpy(o.serviceName, p.serviceName, sizeof o.serviceName);
    return o;
}

void ReportSerial(SerialStateCallback cb, const Outcome& o, BtResult result) {
    if (cb)
        CallAfterComIfLock(
            [cb, o, result] { cb(o.requester, o.peer, o.Class(), o.Name(), o.uuid, 0, result); });
}

void ReportLap(LapStateCallback cb, const Outcome& o, BtResult result) {
    if (cb)
        CallAfterComIfLock(
            [cb, o, result] { cb(o.requester, o.peer, o.Class(), o.Name(), o.uuid, 0, result); });
}

void ReportAudio(AudioStateCallback cb, const Outcome& o, BtResult result) {
    if (cb)
        CallAfterComIfLock(
            [cb, o, result] { cb(o.requester, o.peer, o.Class(), o.Name(), 0, result); });
}

void ReportPan(PanStateCallback cb, const Outcome& o, BtResult result) {
    if (cb)
        CallAfterComIfLock(
            [cb, o, result] { cb(o.requester, o.peer, o.Class(), o.Name(), o.uuid, result); });
}

void ReportHid(HidStateCallback cb, const Outcome& o, BtResult result) {
    if (cb)
        CallAfterComIfLock([cb, o, result] { cb(o.requester, o.peer, 0, result); });
}

void ReportOpp(OppResultCallback cb, const Outcome& o, DWORD operation, BtResult result) {
    if (cb)
        CallAfterComIfLock([cb, o, operation, result] {
            DWORD value = 0;
            cb(o.requester, o.peer, o.Class(), o.Name(), o.uuid, operation, result, &value);
        });
}

void ReportSync(SyncResultCallback cb, const Outcome& o, BtResult result) {
    if (cb)
        CallAfterComIfLock(
            [cb, o, result] { cb(o.requester, o.peer, o.Class(), o.Name(), o.uuid, result); });
}

void SetStateCallback(ProfileArgs& args, SerialStateCallback cb) {
    args.serialCallback = cb;
}
void SetStateCallback(ProfileArgs& args, LapStateCallback cb) {
    args.lapCallback = cb;
}

// Types 1 to 4: the client application of the service class on its COM port.
template <typename Callback>
void CompleteSerialFamily(CBtComIf& m, DWORD kind, ServiceClass serviceClass, Callback cb,
                          const Outcome& o, bool recordsFound, BtResult outcome,
                          DoomedObjects& doomed,
                          void (*report)(Callback, const Outcome&, BtResult)) {
    ProfileArgs args{
        .requester = o.requester, .uuid = o.uuid, .name = o.serviceName, .peer = o.peer};
    SetStateCallback(args, cb);
    std::unique_ptr<CBtSerialApp> app = NewClientAs<CBtSerialApp>(serviceClass, args);
    if (app && recordsFound) {
        outcome = app->Start();
        if (outcome == BT_SUCCESS) {
            const BYTE port = app->m_ComPort;
            if (port < kPortTableSize && !m.m_portTable[port].Holds()) {
                m.m_portTable[port].kind = kind;
                m.m_portTable[port].client = std::move(app);
                return;
            }
            // The entry holds another object: it is never overwritten.
            outcome = BT_ERR_NO_RESOURCES;
        }
    }
    report(cb, o, outcome);
    doomed.Add(std::move(app));
}

// Whether the named connection record sends this peer the headset way.
bool ConnectionPrefersHeadset(const char* connectionName, const BYTE* peer) {
    if (!connectionName[0])
        return false;
    CBTConnectionInfoCfg info(connectionName);
    if (info.Read() != 0)
        return false;
    return std::memcmp(info.m_bdAddr, peer, 6) == 0 && (info.m_flags & 1) != 0;
}

template <typename Service>
Service* AudioServiceFor(ServiceSlot<Service>& slot, void* requester, ServiceClass serviceClass,
                         DWORD temporary) {
    if (!slot.object) {
        slot.object = NewAudioService<Service>(serviceClass, requester, nullptr);
        if (slot.object)
            slot.object->m_bDeleteWhenDone = temporary;
    }
    return slot.object.get();
}

void Complete(CBtComIf& m, PendingConnectRequest& p, CBtRemDevInfo* rec, WORD found,
              BtResult status, DoomedObjects& doomed) {
    const Outcome o = Snapshot(p, rec);
    const bool recordsFound = status == BT_SUCCESS && found > 0;
    BtResult outcome = status != BT_SUCCESS ? status
                       : found == 0         ? BT_ERR_SERVICE_NOT_OFFERED
                                            : BT_ERR_NO_RESOURCES;
    switch (p.type) {
        case kRequestBppLookup: {
            // The lookup names no service: any record of the class will do.
            const char* name = p.serviceName[0] ? p.serviceName : nullptr;
            const BYTE scn = recordsFound && rec ? rec->FindServiceScn(p.uuid, name) : 0;
            if (BppScnCallback cb = p.bppCallback)
                CallAfterComIfLock([cb, o, scn] {
                    cb(o.requester, o.peer, o.Class(), o.Name(), o.uuid, o.serviceName, scn);
                });
            break;
        }
        case kRequestSerial:
            CompleteSerialFamily(m, kPortSerialClient, UUID_SERIAL_PORT, p.sppCallback, o,
                                 recordsFound, outcome, doomed, ReportSerial);
            break;
        case kRequestDialup:
            CompleteSerialFamily(m, kPortDialupClient, UUID_DIALUP, p.dunCallback, o, recordsFound,
                                 outcome, doomed, ReportSerial);
            break;
        case kRequestFax:
            CompleteSerialFamily(m, kPortFaxClient, UUID_FAX, p.faxCallback, o, recordsFound,
                                 outcome, doomed, ReportSerial);
            break;
        case kRequestLanAccess:
            CompleteSerialFamily(m, kPortLanClient, UUID_LAN_ACCESS, p.lapCallback, o, recordsFound,
                                 outcome, doomed, ReportLap);
            break;
        case kRequestPan: {
            const WORD role = ShortServiceClass(p.uuid);
            if (recordsFound && rec && rec->OffersService(p.uuid)) {
                if (!m.m_lanAccess.object) {
                    BYTE nap[16];
                    SetShortServiceClass(nap, UUID_NAP);
                    m.m_lanAccess.object = NewServiceAs<CBtLanAccessService>(
                        UUID_NAP, {.requester = p.requester,
                                   .uuid = nap,
                                   .lapCallback = LanAccessStateForwarder});
                }
                outcome = m.m_lanAccess.object
                              ? m.m_lanAccess.object->Connect(p.requester, p.gnwCallback, p.peer,
                                                              p.uuid, p.serviceName)
                              : BT_ERR_NO_RESOURCES;
                if (outcome != BT_SUCCESS)
                    ReportPan(p.gnwCallback, o, outcome);
            } else if (!recordsFound && (role == UUID_NAP || role == UUID_GN) &&
                       p.panRetryState == 1) {
                p.panRetryState = 2;
                HANDLE thread =
                    CreateThread(nullptr, 0, CBtComIf::PanRetryThread, nullptr, 0, nullptr);
                if (thread) {
                    CloseHandle(thread);
                } else {
                    ReportPan(p.gnwCallback, o, outcome);
                }
            } else {
                // Records found that do not offer the role: the role is not offered.
                ReportPan(p.gnwCallback, o, recordsFound ? BT_ERR_SERVICE_NOT_OFFERED : outcome);
            }
            break;
        }
        case kRequestHandsFree:
            if (recordsFound) {
                CBtHandsFreeService* unit =
                    AudioServiceFor(m.m_handsFree, p.requester, UUID_HANDSFREE_GATEWAY, 1);
                outcome =
                    unit ? unit->Connect(p.requester, p.hagCallback, p.peer, p.uuid, p.serviceName)
                         : BT_ERR_NO_RESOURCES;
            }
            if (outcome != BT_SUCCESS)
                ReportAudio(p.hagCallback, o, outcome);
            break;
        case kRequestHeadset:
            if (recordsFound && rec) {
                BYTE sink[16];
                SetShortServiceClass(sink, UUID_AUDIO_SINK);
                const WORD wanted = ShortServiceClass(p.uuid);
                const bool toSink =
                    rec->OffersService(sink) &&
                    (wanted == UUID_AUDIO_SINK ||
                     (wanted == 0 && !ConnectionPrefersHeadset(p.serviceName, p.peer)));
                if (toSink) {
                    outcome = CBtAvApp::connect(p.requester, p.hagCallback, p.peer, p.serviceName);
                } else {
                    CBtHeadsetAGService* gateway =
                        AudioServiceFor(m.m_audioGateway, p.requester, UUID_HEADSET_GATEWAY, 1);
                    BYTE headset[16];
                    SetShortServiceClass(headset, UUID_HEADSET);
                    outcome = gateway ? gateway->Connect(p.requester, p.hagCallback, p.peer,
                                                         headset, p.serviceName)
                                      : BT_ERR_NO_RESOURCES;
                }
            }
            if (outcome != BT_SUCCESS)
                ReportAudio(p.hagCallback, o, outcome);
            break;
        case kRequestGateway:
            if (recordsFound && rec) {
                BYTE handsFreeGateway[16];
                SetShortServiceClass(handsFreeGateway, UUID_HANDSFREE_GATEWAY);
                if (rec->OffersService(handsFreeGateway)) {
                    CBtHandsFreeService* unit =
                        AudioServiceFor(m.m_handsFree, p.requester, UUID_HANDSFREE, 0);
                    outcome = unit ? unit->Connect(p.requester, p.hspCallback, p.peer,
                                                   handsFreeGateway, p.serviceName)
                                   : BT_ERR_NO_RESOURCES;
                } else {
                    CBtHeadsetService* unit =
                        AudioServiceFor(m.m_headset, p.requester, UUID_HEADSET, 1);
                    outcome = unit ? unit->Connect(p.requester, p.hspCallback, p.peer, p.uuid,
                                                   p.serviceName)
                                   : BT_ERR_NO_RESOURCES;
                }
            }
            if (outcome != BT_SUCCESS)
                ReportAudio(p.hspCallback, o, outcome);
            break;
        case kRequestOppPull:
        case kRequestOppPush:
        case kRequestOppExchange: {
            const DWORD operation = p.type == kRequestOppPull   ? 2
                                    : p.type == kRequestOppPush ? 1
                                                                : 3;
            const bool withFolder = p.type != kRequestOppPush;
            std::shared_ptr<CBtOppApp> app(new (std::nothrow) CBtOppApp(
                p.requester, p.oppResult, p.oppProgress, p.peer, p.uuid, p.serviceName,
                withFolder ? p.folderPath : nullptr, p.type == kRequestOppPull ? p.pullOption : 0));
            if (app && recordsFound) {
                CBtOppApp* started = (m.m_oppClient = std::move(app)).get();
                DWORD client = 0;  // the requester already holds the operation's handle
                outcome = p.type == kRequestOppPull   ? started->Pull(&client)
                          : p.type == kRequestOppPush ? started->PushFile(&client, p.filePath)
                                                      : started->Exchange(&client, p.filePath);
                if (outcome == BT_SUCCESS)
                    break;
                app = std::move(m.m_oppClient);
            }
            ReportOpp(p.oppResult, o, operation, outcome);
            doomed.Add(std::move(app));
            break;
        }
        case kRequestFtpOpen: {
            const LONG handle = static_cast<LONG>((DWORD{p.ftpSequence} << 16) | p.slotIndex);
            std::unique_ptr<CBtFtpApp> app(
                p.slotIndex < kFtpClientSlots
                    ? new (std::nothrow) CBtFtpApp(handle, p.ftpSink, p.peer, p.uuid, p.serviceName)
                    : nullptr);
            if (app && recordsFound) {
                std::unique_ptr<CBtFtpApp>& slot = m.m_ftpClients[p.slotIndex];
                slot = std::move(app);
                outcome = slot->Open();
                if (outcome == BT_SUCCESS)
                    break;
                app = std::move(slot);
            }
            if (IFTPSink* sink = p.ftpSink)
                CallAfterComIfLock([sink, handle, outcome] { sink->OnOpen(handle, 1, outcome); });
            doomed.Add(std::move(app));
            break;
        }
        case kRequestSync: {
            std::unique_ptr<CBtSyncApp> app(new (std::nothrow) CBtSyncApp(
                p.requester, p.syncResult, p.syncProgress, p.peer, p.uuid, p.serviceName,
                static_cast<BYTE>(p.syncDataTypes)));
            if (app && recordsFound) {
                m.m_syncClient = std::move(app);
                outcome = m.m_syncClient->Synchronize();
                if (outcome == BT_SUCCESS)
                    break;
                // A failed start may already have taken itself out of the slot (Finish).
                app = std::move(m.m_syncClient);
            }
            ReportSync(p.syncResult, o, outcome);
            doomed.Add(std::move(app));
            break;
        }
        case kRequestHid: {
            const WORD slot = p.slotIndex;
            if (slot >= kHidSlots)
                break;
            if (!recordsFound) {
                ReportHid(p.hidCallback, o, BT_ERR_SERVICE_NOT_OFFERED);
                DetachSlot(m.m_hidApps[slot], doomed);
                break;
            }
            std::unique_ptr<CBtHidApp> app(new (std::nothrow)
                                               CBtHidApp(p.requester, p.hidCallback, p.peer, slot));
            if (!app) {
                ReportHid(p.hidCallback, o, BT_ERR_NO_RESOURCES);
                break;
            }
            const uint64_t serial = app->Serial();
            DetachSlot(m.m_hidApps[slot], doomed);
            m.m_hidApps[slot] = std::move(app);
            // The start waits for the link for seconds: it runs once the manager's lock is left.
            CallAfterComIfLock([slot, serial, cb = p.hidCallback, o] {
                const BtResult started = CBtHidApp::StartInSlot(slot, serial);
                if (started != BT_SUCCESS && cb)
                    cb(o.requester, o.peer, 0, started);
            });
            break;
        }
        case kRequestCancelled:
            break;
        default:
            APP_TRACE(1, "BtComIf::service_discovery_cb - unknown type: %d",
                      static_cast<int>(p.type));
            break;
    }
}

}  // namespace

BtResult PrepareDiscovery(const BYTE* peer, CBtRemDevInfo*& rec, bool& created) {
    rec = CBtRemDevInfo::Find(peer);
    created = false;
    if (!BTM_IsDeviceUp())
        return BT_ERR_RADIO_NOT_UP;
    if (g_pendingRequest.busy)
        return BT_ERR_BUSY;
    if (!rec) {
        BYTE local[6];
        const DWORD paired = BTM_GetLocalDeviceAddr(local) && IsDevicePaired(peer, local) ? 1 : 0;
        rec = new (std::nothrow) CBtRemDevInfo(peer, nullptr, paired, 0, 0);
        if (!rec)
            return BT_ERR_NO_RESOURCES;
        created = true;
    }
    return BT_SUCCESS;
}

BtResult ClaimRecordForDiscovery(CBtRemDevInfo& rec) {
    if (rec.HasRequester())
        return BT_ERR_BUSY;
    if (RemDevInquiryRunning())
        RemDevStopInquiry();
    return BT_SUCCESS;
}

BtResult RecordConnectRequest(DWORD type, const BYTE* peer, const char* name, void* requester,
                              const BYTE* uuid) {
    CBtComIfLock lock;
    PendingConnectRequest& p = g_pendingRequest;
    if (p.busy)
        return BT_ERR_BUSY;
    std::memmove(p.peer, peer, sizeof p.peer);
    CopyTextField(p.serviceName, sizeof p.serviceName, name);
    p.requester = requester;
    std::memmove(p.uuid, uuid, sizeof p.uuid);
    const BtResult result = g_btComIf.StartConnectDiscovery(p.peer, p.uuid);
    if (result == BT_SUCCESS) {
        p.busy = 1;
        p.type = type;
    }
    return result;
}

BtResult CBtComIf::StartConnectDiscovery(const BYTE* peer, const BYTE* uuid) {
    CBtComIfLock lock;
    CBtRemDevInfo* rec;
    bool created;
    BtResult result = PrepareDiscovery(peer, rec, created);
    if (result == BT_SUCCESS)
        result = ClaimRecordForDiscovery(*rec);
    if (result != BT_SUCCESS)
        return result;
    // The completion knows its request by this number (never 0, so it is stored as context).
    DWORD sequence = g_pendingRequest.sequence + 1;
    if (sequence == 0)
        sequence = 1;
    g_pendingRequest.sequence = sequence;
    BYTE wanted[16];
    std::memcpy(wanted, uuid, sizeof wanted);
    rec->StartServiceDiscovery(wanted, SequenceContext(sequence), BtComIf::service_discovery_cb,
                               TRUE, TRUE);
    return BT_SUCCESS;
}

void BtComIf::service_discovery_cb(void* context, const BYTE* peer, WORD found, BtResult status) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    PendingConnectRequest& p = g_pendingRequest;
    if (!p.busy)
        return;
    if (std::memcmp(peer, p.peer, sizeof p.peer) != 0 || context != SequenceContext(p.sequence)) {
        APP_TRACE(2, "BtComIf::service_discovery_cb - not the pending request");
        return;
    }
    p.busy = 0;
    Complete(g_btComIf, p, CBtRemDevInfo::Find(peer), found, status, doomed);
}

DWORD CBtComIf::PanRetryThread(void*) {
    Sleep(1000);
    CBtComIfLock lock;
    PendingConnectRequest& p = g_pendingRequest;
    const WORD role = ShortServiceClass(p.uuid);
    if (role == UUID_GN)
        SetShortServiceClass(p.uuid, UUID_NAP);
    else if (role == UUID_NAP)
        SetShortServiceClass(p.uuid, UUID_GN);
    const BtResult result = g_btComIf.StartConnectDiscovery(p.peer, p.uuid);
    if (result == BT_SUCCESS) {
        p.busy = 1;
        p.type = kRequestPan;
        return 1;
    }
    // The requester waits for an answer: it gets the failure of the retry.
    CBtRemDevInfo* rec = CBtRemDevInfo::Find(p.peer);
    ReportPan(p.gnwCallback, Snapshot(p, rec), result);
    return 1;
}
