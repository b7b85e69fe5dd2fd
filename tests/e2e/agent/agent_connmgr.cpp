// Connection manager commands of the agent, until the host process drives the manager: the
// manager starts with the stack, services are configured before the start, the security handler
// is a security callback object whose questions come as events and whose answers are commands,
// and serial port connect requests report their failures as events. The radio state the manager
// raises at a management object comes as "mgmt DeviceStatus <first> <up>".
#include "e2e/agent/agent.h"

#include "automation/management_api.h"
#include "support/security_handler.h"
#include "config/app_srv_cfg.h"
#include "config/link_keys.h"
#include "config/service_cfg.h"
#include "connmgr/bt_comif.h"
#include "connmgr/bt_security.h"
#include "profiles/profile_classes.h"
#include "stack/btm/btm_requests.h"
#include "stack/driver/bt_stack.h"
#include "win32/errors.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using agent::Args;

std::unique_ptr<test_security::TestSecurityHandler> g_handler;

// An advised client of the management object: each DeviceStatus becomes an event.
class StatusClient : public com::ComObjectRoot, public IDispatch {
  public:
    void* InternalQueryInterface(REFIID riid) {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IBTMApiEvents)
            return static_cast<IDispatch*>(this);
        return nullptr;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        if (id != DISPID_DeviceStatus || params->cArgs != 2)
            return S_OK;
        // Arguments arrive last first.
        agent::Emit("mgmt DeviceStatus " + std::to_string(params->rgvarg[1].lVal) + " " +
                    std::to_string(params->rgvarg[0].lVal));
        return S_OK;
    }
};

// The management object and its client live as long as the agent.
void AdviseManagementObject() {
    com::ComObject<CBTMApi>* management = nullptr;
    com::ComObject<StatusClient>* client = nullptr;
    if (FAILED(com::ComObject<CBTMApi>::Create(&management)) ||
        FAILED(com::ComObject<StatusClient>::Create(&client)))
        throw agent::Failure{"the management object cannot be made"};
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    if (FAILED(management->FindConnectionPoint(DIID__IBTMApiEvents, &point)) ||
        FAILED(point->Advise(static_cast<IDispatch*>(client), &cookie)))
        throw agent::Failure{"the management object takes no client"};
    point->Release();
    client->Release();  // the connection point holds it
}

// cm-hooks: the manager starts with the stack (run before "start").
std::string Hooks(const Args&) {
    StackLayerHooks hooks;
    hooks.connMgrInit = [] {
        g_btComIf.Init();
        agent::Emit("cm-init");
    };
    hooks.connMgrSuspend = [](int flag) { g_btComIf.Suspend(flag); };
    hooks.connMgrResume = [] { g_btComIf.Resume(); };
    hooks.connMgrQuerySuspend = [] { return BtComIf::QuerySuspend(); };
    BtStack_SetLayerHooks(hooks);
    AdviseManagementObject();
    return {};
}

// cm-service <uuid16 hex> <auto 0|1> <name...>: a local service record.
std::string Service(const Args& a) {
    CBTServiceCfg cfg(nullptr);
    cfg.m_uuid = static_cast<DWORD>(agent::Num(a, 1));
    MakeBaseUuid16(static_cast<WORD>(cfg.m_uuid), &cfg.m_guid);
    cfg.m_auto = static_cast<DWORD>(agent::Num(a, 2));
    const std::string name = agent::Rest(a, 3);
    CopyTextField(cfg.m_name, sizeof cfg.m_name, name.c_str());
    if (cfg.Write() != 0)
        throw agent::Failure{"the service record cannot be written"};
    return cfg.Sub();
}

std::string ResultText(BtResult r) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%08x", r);
    return text;
}

// cm-security-register: a stand-in handler becomes the manager's security handler.
std::string SecurityRegister(const Args&) {
    if (!g_handler) {
        g_handler = std::make_unique<test_security::TestSecurityHandler>(
            [](DISPID id, const std::vector<VARIANT>& args) -> LONG {
                using namespace test_security;
                const std::vector<BYTE> addr = BytesOf(args[id == 5 || id == 6 ? 1 : 0]);
                if (addr.size() < 6)
                    return 0;
                const std::string peer = agent::AddrText(addr.data());
                switch (id) {
                    case DISPID_BTPINCodeRequest:
                        agent::Emit("sec-pin-request " + peer + " " + TextOf(args[2]));
                        break;
                    case DISPID_BTAuthorizeRequest:
                        agent::Emit("sec-authorize " + peer + " " +
                                    std::to_string(args[3].lVal) + " " + StringOf(args[4]));
                        break;
                    case DISPID_BTSyncServerEventCallback:
                        agent::Emit("sec-server-event " + std::to_string(args[0].lVal) + " " +
                                    std::to_string(args[4].lVal));
                        break;
                    case DISPID_AuthenticationComplete:
                        agent::Emit("sec-auth-complete " + peer + " " +
                                    std::to_string(static_cast<DWORD>(args[3].lVal)));
                        break;
                    default:
                        break;
                }
                return 0;
            });
    }
    return ResultText(g_btSecurity.RegisterCallbackObject(g_handler->get()));
}

// cm-pin-reply <peer> [pin]: the handler's answer; without a PIN it refuses.
std::string PinReply(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    const std::string pin = a.size() > 2 ? a[2] : "";
    return ResultText(g_btSecurity.AnswerPinRequest(
        g_handler->get(), peer, reinterpret_cast<const BYTE*>(pin.data()),
        static_cast<BYTE>(pin.size()), 0, 0, pin.empty() ? FALSE : TRUE));
}

void OnSerialState(void*, const BYTE* peer, const BYTE*, const char*, const BYTE*, BYTE,
                   DWORD status) {
    agent::Emit("cm-serial-state " + agent::AddrText(peer) + " " + ResultText(status));
}

// cm-spp-connect <peer> <uuid16 hex> [name...]: a serial port client request.
std::string SppConnect(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    GUID uuid;
    MakeBaseUuid16(static_cast<WORD>(agent::Num(a, 2)), &uuid);
    const std::string name = agent::Rest(a, 3);
    return ResultText(g_btComIf.SPPCreateConnection(
        nullptr, OnSerialState, peer, reinterpret_cast<const BYTE*>(&uuid), name.c_str(), 0));
}

// cm-link-key <peer>: the stored key of the pairing with the peer, or "none".
std::string LinkKey(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    BYTE local[6];
    BYTE key[16];
    if (!BTM_GetLocalDeviceAddr(local) || !GetLinkKey(peer, local, key))
        return "none";
    return agent::Hex(key, sizeof key);
}

// cm-state: whether the radio counts as up for the manager.
std::string State(const Args&) {
    return "radio " + std::to_string(CBtComIf::IsRadioUp());
}

// cm-shutdown: the host's stop of the manager before the stack stops.
std::string Shutdown(const Args&) {
    BtStack_PrepareShutdown();
    return {};
}

agent::Command hooks{"cm-hooks", Hooks};
agent::Command service{"cm-service", Service};
agent::Command securityRegister{"cm-security-register", SecurityRegister};
agent::Command pinReply{"cm-pin-reply", PinReply};
agent::Command sppConnect{"cm-spp-connect", SppConnect};
agent::Command state{"cm-state", State};
agent::Command linkKey{"cm-link-key", LinkKey};
agent::Command shutdown{"cm-shutdown", Shutdown};

}  // namespace
