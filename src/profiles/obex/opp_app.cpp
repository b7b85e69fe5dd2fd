#include "profiles/obex/opp_app.h"

#include <array>
#include <cstring>
#include <string>

#include "connmgr/bt_comif.h"
#include "common/comif_lock.h"
#include "connmgr/rem_dev_info.h"
#include "drivers/interface/service_class.h"
#include "obexapps/bt_file.h"
#include "obexapps/opp_store.h"
#include "obexapps/pim_if.h"
#include "platform/trace.h"
#include "profiles/obex/obex_app_record.h"
#include "stack/obex/obex_trace.h"

namespace {

constexpr WORD kSupportedFormatsList = 0x0303;
constexpr BYTE kAnyFormat = 0xFF;
constexpr BtResult kNoChannel = 0x8100000f;

// The object kind a file name's extension names, when the peer takes that kind.
DWORD ObjectTypeOf(const WCHAR* path, BYTE peerFormats) {
    const size_t length = BtWideLength(path);
    if (length < 4) {
        return 0;
    }
    std::string extension;
    for (size_t i = length - 3; i < length; ++i) {
        const char16_t c = path[i];
        extension.push_back(c < 128 ? static_cast<char>(std::tolower(c)) : '?');
    }
    const struct {
        const char* extension;
        DWORD type;
    } kinds[] = {{"vcd", kOppVCard30}, {"vcf", kOppVCard21}, {"ics", kOppICal20},
                 {"vcs", kOppVCal10},  {"vmg", kOppVMessage}, {"vnt", kOppVNote}};
    for (const auto& kind : kinds) {
        if (extension == kind.extension && (peerFormats & kind.type) != 0) {
            return kind.type;
        }
    }
    return 0;
}

}  // namespace

CBtOppApp::CBtOppApp(void* requester, OppResultCallback result, OppProgressCallback progress,
                     const BYTE* peer, const BYTE* serviceGuid, const char* serviceName,
                     const WCHAR* folder, DWORD saveMode)
    : CBtApp(this, peer, serviceGuid),
      m_pRequester(requester),
      m_SaveMode(saveMode),
      m_pfnResult(result),
      m_pfnProgress(progress) {
    OBEX_TRACE(4, "BTOppApp::ctor at %#lx",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    InstallObexHostHooks();
    if (serviceName != nullptr) {
        std::snprintf(m_ServiceName, sizeof m_ServiceName, "%s", serviceName);
    }
    auto* cfg = new (std::nothrow) CBTOPPAppCfg();
    if (cfg == nullptr) {
        BtTrace(kTraceTypeLine, "BT OPP App:  Could not allocate memory for CBTOPPAppCfg");
        return;
    }
    ReadObexAppRecord(*this, *cfg);
    ResolveServiceName();
    CBtComIfLock lock;
    CBtRemDevInfo* device = CBtRemDevInfo::Find(m_BdAddr);
    if (device != nullptr) {
        m_PeerScn = device->FindServiceScn(serviceGuid, nullptr);
        std::memcpy(m_DevClass, device->m_class, sizeof m_DevClass);
        std::snprintf(m_DevName, sizeof m_DevName, "%s", device->m_name);
    }
    if (m_PeerScn == 0) {
        BtTrace(kTraceTypeLine, "BT OPP App:  Could not find scn for service %s", m_ServiceName);
        delete cfg;
        return;
    }
    BYTE formats[10] = {};
    const DWORD count =
        device->GetAttributeValues(10, formats, UUID_OBJECT_PUSH, kSupportedFormatsList);
    for (DWORD i = 0; i < count && i < 10; ++i) {
        if (formats[i] == kAnyFormat) {
            m_PeerFormats = kAnyFormat;
            break;
        }
        if (formats[i] != 0 && formats[i] <= 8) {
            m_PeerFormats |= static_cast<BYTE>(1u << (formats[i] - 1));
        }
    }
    BtTrace(kTraceTypeLine, "BTOppApp:  data_types map is %#lx, this %#lx",
            static_cast<unsigned long>(m_PeerFormats),
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    if (folder != nullptr && folder[0] != 0) {
        BtWideCopy(m_Folder, folder, kOppPathChars);
    } else {
        GetTempFolderW(kOppPathChars, m_Folder);
    }
    m_pCfg = cfg;
}

CBtOppApp::~CBtOppApp() {
    OBEX_TRACE(4, "OppApp::dtor:  this %#lx",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    ReleaseClient();
    delete Cfg();
    m_pCfg = nullptr;
}

void CBtOppApp::ReleaseClient() {
    if (m_hClient == 0) {
        return;
    }
    OPP_Client_ClearApp(m_hClient);
    OPP_Client_Deregister(m_hClient);
    m_pfnResult = nullptr;
    m_pfnProgress = nullptr;
    m_hClient = 0;
}

BtResult CBtOppApp::OpenClient(DWORD* handle) {
    SetObexClientSecurity(*Cfg(), Cfg()->m_name, m_PeerScn, true);
    const BtResult result = OPP_Client_Open(m_BdAddr, m_PeerScn, weak_from_this(), m_Folder, 1,
                                            m_SaveMode, &m_hClient);
    *handle = m_hClient;
    return result;
}

BtResult CBtOppApp::Pull(DWORD* handle) {
    *handle = 0;
    if (m_PeerScn == 0 || Cfg() == nullptr) {
        BtTrace(kTraceTypeLine, "OppApp::Pull():  bad scn %d", m_PeerScn);
        return kNoChannel;
    }
    if ((m_PeerFormats & kOppVCard30) != 0) {
        m_ObjectType = kOppVCard30;
    } else if ((m_PeerFormats & kOppVCard21) != 0) {
        m_ObjectType = kOppVCard21;
    } else {
        BtTrace(kTraceTypeLine, "OppApp::Pull():  bad data type %#lx, this %#lx",
                static_cast<unsigned long>(m_PeerFormats),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
        return OPP_RESULT_UNSUPPORTED;
    }
    if (!btFolderExists(m_Folder)) {
        APP_TRACE(1, "BT OPP App:  PIM Item Transfer Folder doesn't exist '%s'",
                  WideToTraceString(m_Folder));
        return OPP_RESULT_NO_FOLDER;
    }
    const BtResult result = OpenClient(handle);
    if (result != 0) {
        BtTrace(kTraceTypeLine, "OppApp::Pull():  OPP_Connect(inbox %s) returns error %lx",
                WideToTraceString(m_Folder), static_cast<unsigned long>(result));
        return result;
    }
    m_Operation = kOppAppPull;
    BtTrace(kTraceTypeLine, "OppApp::pull() returns");
    return 0;
}

BtResult CBtOppApp::PushFile(DWORD* handle, const WCHAR* path) {
    return Push(handle, path, kOppAppPush);
}

BtResult CBtOppApp::Push(DWORD* handle, const WCHAR* path, DWORD operation) {
    if (path == nullptr || path[0] == 0) {
        return OPP_RESULT_PARAM;
    }
    BYTE category = 0;
    FILE* probe = btOpenFile(path, "rb", &category);
    if (probe == nullptr) {
        APP_TRACE(1, "OPP:  Cannot open file %s", WideToTraceString(path));
        return OppFileCategoryResult(category);
    }
    btCloseFile(probe);
    *handle = 0;
    if (m_PeerScn == 0 || Cfg() == nullptr) {
        BtTrace(kTraceTypeLine, "OppApp::Push(%s):  scn error %d", WideToTraceString(path),
                m_PeerScn);
        return kNoChannel;
    }
    m_ObjectType = ObjectTypeOf(path, m_PeerFormats);
    m_Operation = operation;
    BtWideCopy(m_ObjectPath, path, kOppPathChars);
    const BtResult result = OpenClient(handle);
    if (result != 0) {
        BtTrace(kTraceTypeLine, "OppApp::Push():  OPP_Connect(inbox %s) returns error %lx",
                WideToTraceString(m_Folder), static_cast<unsigned long>(result));
        return result;
    }
    BtTrace(kTraceTypeLine, "OppApp::push() returns");
    return 0;
}

BtResult CBtOppApp::Exchange(DWORD* handle, const WCHAR* path) {
    *handle = 0;
    if ((m_PeerFormats & (kOppVCard30 | kOppVCard21)) == 0) {
        return OPP_RESULT_UNSUPPORTED;
    }
    if (!btFolderExists(m_Folder)) {
        APP_TRACE(1, "BT OPP App:  PIM Item Transfer Folder doesn't exist '%s'",
                  WideToTraceString(m_Folder));
        return OPP_RESULT_NO_FOLDER;
    }
    return Push(handle, path, kOppAppExchangePush);
}

BtResult CBtOppApp::Abort() {
    DWORD client = 0;
    {
        CBtComIfLock lock;
        client = m_hClient;
    }
    return OPP_Client_Abort(client);
}

BtResult CBtOppApp::ReleaseOwner(LONG handle) {
    if (static_cast<DWORD>(handle) == m_hClient) {
        m_pfnResult = nullptr;
        m_pfnProgress = nullptr;
    }
    return 0;
}

void CBtOppApp::Report(DWORD transaction, BtResult result, const WCHAR* name) const {
    if (m_pfnResult == nullptr) {
        return;
    }
    const OppResultCallback cb = m_pfnResult;
    void* requester = m_pRequester;
    std::array<BYTE, 6> addr;
    std::array<BYTE, 3> devClass;
    std::memcpy(addr.data(), m_BdAddr, addr.size());
    std::memcpy(devClass.data(), m_DevClass, devClass.size());
    const std::string device = m_DevName;
    const GUID uuid = m_pCfg != nullptr ? m_pCfg->m_guid : m_ServiceGuid;
    const std::u16string file = name != nullptr ? name : u"";
    CallAfterComIfLock([=] {
        cb(requester, addr.data(), devClass.data(), device.c_str(),
           reinterpret_cast<const BYTE*>(&uuid), transaction, result,
           const_cast<char16_t*>(file.c_str()));
    });
}

void CBtOppApp::Finish() {
    // The slot's reference leaves the slot now and is dropped once the lock is left. One no
    // longer in the slot belongs to whoever took it out.
    if (g_btComIf.m_oppClient.get() != this)
        return;
    CallAfterComIfLock([self = std::move(g_btComIf.m_oppClient)]() mutable { self.reset(); });
}

void CBtOppApp::CloseAfterStep(BtResult result) {
    if (OPP_Client_Close(m_hClient) != 0)
        EndWithoutClose(m_Operation, result);
}

void CBtOppApp::EndWithoutClose(DWORD transaction, BtResult result) {
    // Nothing will report the close: report now and let the next request in. The engine's
    // client goes now too, so that an end of it reported meanwhile (the peer may have closed
    // first) finds nothing left to report.
    Report(transaction, result, nullptr);
    ReleaseClient();
    Finish();
}

DWORD CBtOppApp::OnOpen(DWORD, DWORD result, WORD portHandle) {
    CBtComIfLock lock;
    if (m_hClient == 0) {
        return 0;
    }
    BtTrace(kTraceTypeLine, "OppApp::OnOpen(handle %lx, error %lx)",
            static_cast<unsigned long>(m_hClient), static_cast<unsigned long>(result));
    if (result != 0) {
        // The engine has let its client go, or lets it go itself once the peer's close is in.
        m_hClient = 0;
        g_btComIf.DelyedDeviceRemove(m_BdAddr);
        Report(m_Operation, result, nullptr);
        Finish();
        return 0;
    }
    m_hRfcomPort = portHandle;
    m_bConnected = 1;
    m_bOpened = 1;
    const bool pull = m_Operation == kOppAppPull;
    const BtResult step = pull ? OPP_Client_Pull(m_hClient, m_ObjectType)
                               : OPP_Client_Push(m_hClient, m_ObjectType, m_ObjectPath);
    if (step != 0) {
        Report(m_Operation, step, pull ? nullptr : m_ObjectPath);
        Finish();
    }
    BtTrace(kTraceTypeLine, "OppApp::OnOpen() returns");
    return 0;
}

DWORD CBtOppApp::OnPushDone(DWORD, const WCHAR*, const WCHAR*, DWORD result) {
    CBtComIfLock lock;
    if (m_hClient == 0) {
        return 0;
    }
    if (m_Operation == kOppAppExchangePush || m_Operation == kOppAppExchangePull) {
        if (result != 0) {
            Report(kOppAppExchangePush, result, nullptr);
        }
        // The peer's card is asked for even when ours did not go.
        m_Operation = kOppAppExchangePull;
        const BtResult pulled = OPP_Client_Pull(m_hClient, m_ObjectType);
        if (pulled != 0) {
            m_StepResult = pulled;
            CloseAfterStep(pulled);
        }
        return 0;
    }
    m_StepResult = result;
    CloseAfterStep(result);
    return 0;
}

DWORD CBtOppApp::OnPullDone(DWORD, const WCHAR* name, const WCHAR*, DWORD result) {
    CBtComIfLock lock;
    if (m_hClient == 0) {
        return 0;
    }
    m_StepResult = result;
    BtWideCopy(m_ObjectPath, name != nullptr ? name : u"", kOppPathChars);
    CloseAfterStep(result);
    return 0;
}

DWORD CBtOppApp::OnAbort(DWORD, const WCHAR*, DWORD result) {
    CBtComIfLock lock;
    if (m_hClient == 0) {
        return 0;
    }
    APP_TRACE(4, "OPP App:: OnAbort");
    m_StepResult = 0;
    m_Operation = kOppAppAborted;
    if (OPP_Client_Close(m_hClient) != 0) {
        EndWithoutClose(kOppAppAborted, result);
        return 0;
    }
    Report(kOppAppAborted, result, nullptr);
    return 0;
}

DWORD CBtOppApp::OnClose(DWORD, const WCHAR*, DWORD result) {
    CBtComIfLock lock;
    if (m_hClient == 0) {
        return 0;
    }
    m_hClient = 0;
    m_hRfcomPort = 0;
    m_bConnected = 0;
    const BtResult outcome = m_bOpened == 0    ? OPP_RESULT_CLOSED_OPENING
                             : m_StepResult != 0 ? m_StepResult
                                                 : result;
    Report(m_Operation, outcome, m_ObjectPath);
    Finish();
    BtTrace(kTraceTypeLine, "OppApp::OnClose() returns");
    return 0;
}

DWORD CBtOppApp::OnProgress(DWORD, DWORD direction, DWORD, const WCHAR* name, DWORD done,
                            DWORD total, DWORD status) {
    CBtComIfLock lock;
    if (m_hClient == 0 || m_pfnProgress == nullptr) {
        return 0;
    }
    const OppProgressCallback cb = m_pfnProgress;
    void* requester = m_pRequester;
    const std::u16string object = name != nullptr ? name : u"";
    CallAfterComIfLock([=] {
        cb(requester, static_cast<LONG>(direction), object.c_str(), static_cast<LONG>(done),
           static_cast<LONG>(total), static_cast<LONG>(status));
    });
    return 0;
}
