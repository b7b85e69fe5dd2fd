#include "host/win_main.h"

#include "automation/host_services.h"
#include "automation/management_api.h"
#include "automation/trace_control.h"
#include "host/manager_link.h"
#include "host/notification_sources.h"
#include "host/process_settings.h"
#include "host/serial_port_cleanup.h"
#include "host/server_module.h"
#include "host/server_status.h"
#include "host/server_window.h"
#include "host/stack_lifecycle.h"
#include "platform/os_class.h"
#include "platform/quenlit_utils.h"
#include "platform/run_program.h"
#include "platform/trace.h"
#include "win32/dbus/activation_file.h"
#include "win32/dbus/automation_server.h"
#include "win32/dbus/server_log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

std::atomic<HWND> g_mainWindow{nullptr};
std::atomic<DWORD> g_mainThreadId{0};

bool OnMainThread() {
    return GetCurrentThreadId() == g_mainThreadId.load();
}

// Starts the stack on the main thread, whose loop runs the stack's timer: at once when called
// there, else through the window (waiting for it when `wait`).
void StartStackOnMainThread(bool wait) {
    if (OnMainThread()) {
        BtCom::Initialize();
        return;
    }
    if (HWND window = g_mainWindow.load()) {
        if (wait)
            SendMessageA(window, WM_SERVER_START_STACK, 0, 0);
        else
            PostMessageA(window, WM_SERVER_START_STACK, 0, 0);
        return;
    }
    PostThreadMessageA(g_mainThreadId.load(), WM_SERVER_START_STACK, 0, 0);
}

class HostStackControl final : public ServerStackControl {
  public:
    void Start() override { StartStackOnMainThread(false); }
    void StopSequence() override { BtCom::StopSequence(); }
};

struct ClassRegistration {
    const com::ClassDesc& desc;
    IClassFactory* (*factory)();
};

// The object map, in registration order.
const ClassRegistration kObjectMap[] = {
    {BTMApiClass(), &com::MakeClassFactory<com::SingletonClassFactory, CBTMApi>},
    {BTTraceControlClass(), &com::MakeClassFactory<com::ClassFactory, CBTTraceControl>},
};

// The setup wizard library is registered once, unless the handheld-sync auto-start entry
// says it already is.
void RegisterSetupWizard() {
    HKEY key = nullptr;
    bool present = false;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                      "SOFTWARE\\Microsoft\\Windows CE Services\\AutoStartOnConnect", 0, KEY_READ,
                      &key) == ERROR_SUCCESS) {
        char value[100];
        DWORD size = sizeof value, type = 0;
        present = RegQueryValueExA(key, "Krx Setup Wizard", nullptr, &type,
                                   reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    if (present)
        return;
    // The suite's folder stands for the system folder that holds the registration tool.
    char program[MAX_PATH];
    std::snprintf(program, sizeof program, "%s/regsvr32", MORVANE_SUITE_DIR);
    RunProgram(program, " /s Lumbrae.dll", 60000);
}

// The start-up configuration steps of the configuration layer and the suite's helpers.
void RunStartupConfiguration() {
    // Not in the build yet, each called here once it is: UserConfigMigration();
    // CARVELL_DisableOutlookPreFirstRunMessage() and CARVELL_ConfigureServices(0) of carvell;
    // ProbeDefaultPrinter(name, port, 0) keeping its status; AgeDeviceList().
    RegisterSetupWizard();
}

void LogServerLine(const char* line) {
    BtTrace(0, "%s", line);
    std::fprintf(stderr, "morvane: %s\n", line);
}

}  // namespace

LPCSTR FindSwitchToken(LPCSTR text, LPCSTR separators) {
    if (!text)
        return nullptr;
    // The ANSI code page is UTF-8: no byte of a multibyte character is a separator.
    for (; *text; ++text)
        if (std::strchr(separators, *text))
            return text + 1;
    return nullptr;
}

RegistrationCommand FindRegistrationCommand(LPCSTR commandLine) {
    for (LPCSTR token = FindSwitchToken(commandLine, "-/"); token;
         token = FindSwitchToken(token, "-/")) {
        if (strcasecmp(token, "UnregServer") == 0)
            return RegistrationCommand::Unregister;
        if (strcasecmp(token, "RegServer") == 0)
            return RegistrationCommand::Register;
    }
    return RegistrationCommand::None;
}

int WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    HostStackControl stackControl;
    CServerModule module(stackControl);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    module.SetMainThreadId(GetCurrentThreadId());
    g_mainThreadId = GetCurrentThreadId();
    int exitCode = 0;

    switch (FindRegistrationCommand(commandLine)) {
        case RegistrationCommand::Register:
            exitCode = SUCCEEDED(dbus::RegisterServer()) ? 0 : 1;
            CoUninitialize();
            return exitCode;
        case RegistrationCommand::Unregister:
            exitCode = SUCCEEDED(dbus::UnregisterServer()) ? 0 : 1;
            CoUninitialize();
            return exitCode;
        case RegistrationCommand::None:
            break;
    }

    InitProcessSettings();
    auto resources = std::make_unique<CQuenlitUtils>();
    if (!resources->IsLoaded()) {
        CoUninitialize();
        return 0;
    }
    RunStartupConfiguration();
    dbus::SetServerLog(&LogServerLine);

    AutomationHostServices services;
    services.initializeStack = [] { StartStackOnMainThread(true); };
    services.stopStack = &BtCom::Stop;
    services.lockManager = &HostManager::Lock;
    services.unlockManager = &HostManager::Unlock;
    SetAutomationHostServices(services);
    HostManager::InstallStackHooks();
    SerialCleanupHooks cleanup;
    cleanup.isRadioUp = &HostManager::IsRadioUp;
    cleanup.removeConnection = &HostManager::RemoveSerialConnection;
    // The installed-port list (EnumInstalledComPorts) is not in the build yet: without it the
    // clean-up deletes nothing.
    SetSerialCleanupHooks(cleanup);
    module.StartMonitor();

    dbus::ServerOptions options;
    options.onDisconnected = [] {
        if (HWND window = g_mainWindow.load())
            PostMessageA(window, WM_SERVER_STOP, 0, 0);
    };
    dbus::AutomationServer server(options);
    std::vector<DWORD> cookies;
    for (const ClassRegistration& c : kObjectMap) {
        server.Serve(c.desc);
        IClassFactory* factory = c.factory();
        DWORD cookie = 0;
        if (SUCCEEDED(CoRegisterClassObject(c.desc.clsid, factory, CLSCTX_LOCAL_SERVER,
                                            REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie)))
            cookies.push_back(cookie);
        factory->Release();
    }
    server.ServeControl(kWindowControlPath, kWindowControlInterface,
                        WindowControlMethods([] { return g_mainWindow.load(); }));
    HRESULT served = server.Start();
    if (FAILED(served))
        LogServerLine("the bus cannot be reached; no client can call the server");
    CoResumeClassObjects();
    BtTrace(0, "COM server started");

    ServerWindowContext context;
    context.module = &module;
    context.startStack = &BtCom::Initialize;
    context.stopSequence = &BtCom::StopSequence;
    context.suspendClassObjects = [] { CoSuspendClassObjects(); };
    SetServerWindowContext(context);
    RegisterServerWindowClass(instance);
    HWND window = CreateServerWindow(instance);
    g_mainWindow = window;
    WriteServerStatus(2, GetCurrentProcessId());
    // COM-port arrival and removal have no source on this system yet.
    LogindWatcher logind;
    if (GetOsClass() >= kOsXpOrLater)
        logind.Start(window);
    StartTerminationWatcher(window, GetCurrentThreadId());
    SetTimer(window, kDelayedDeviceTimer, kDelayedDeviceTimerMs, nullptr);
    if (FAILED(served))
        PostMessageA(window, WM_SERVER_STOP, 0, 0);

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (!msg.hwnd && msg.message == WM_SERVER_START_STACK)
            BtCom::Initialize();
        else
            DispatchMessageA(&msg);
    }

    logind.Stop();
    WriteServerStatus(0, 0);
    server.Stop();
    for (DWORD cookie : cookies)
        CoRevokeClassObject(cookie);
    Sleep(500);
    resources.reset();

    module.EndMonitor();
    CoUninitialize();
    g_mainWindow = nullptr;
    SendMessageA(window, WM_CLOSE, 0, 0);
    return exitCode;
}
