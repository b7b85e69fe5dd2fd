#include "host/win_main.h"

#include "automation/host_services.h"
#include "automation/management_api.h"
#include "automation/manager_event_hooks.h"
#include "automation/object_map.h"
#include "automation/trace_control.h"
#include "host/device_change_source.h"
#include "host/host_lock.h"
#include "host/manager_link.h"
#include "host/notification_sources.h"
#include "host/printer_change_source.h"
#include "host/process_settings.h"
#include "host/serial_port_cleanup.h"
#include "host/server_module.h"
#include "host/server_status.h"
#include "host/server_window.h"
#include "host/stack_lifecycle.h"
#include "host/startup_configuration.h"
#include "platform/com_port_pool.h"
#include "platform/os_class.h"
#include "platform/quenlit_utils.h"
#include "platform/trace.h"
#include "win32/dbus/activation_file.h"
#include "win32/dbus/automation_server.h"
#include "win32/dbus/server_log.h"
#include "win32/home.h"
#include "win32/sync.h"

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

// The installed virtual COM ports, as the serial-port clean-up reads them.
bool ReadInstalledComPorts(BYTE* table) {
    int installed[kComPortTableSize];
    if (!EnumInstalledComPorts(installed))
        return false;
    for (int port = 0; port < kComPortTableSize; ++port)
        table[port] = installed[port] ? 1 : 0;
    return true;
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

    // One host per instance: a second one ends here, before it touches anything.
    HostLock hostLock;
    pid_t holder = 0;
    std::string lockError;
    if (!hostLock.Acquire(MorvaneHomeDir(), win32::InstanceName(), &holder, &lockError)) {
        if (holder > 0)
            std::fprintf(stderr,
                         "morvane: instance '%s' already has a host (process %d); this "
                         "one ends\n",
                         win32::InstanceName().c_str(), static_cast<int>(holder));
        else
            std::fprintf(stderr, "morvane: cannot take the instance's host lock: %s\n",
                         lockError.c_str());
        CoUninitialize();
        return 1;
    }

    InitProcessSettings();
    auto resources = std::make_unique<CQuenlitUtils>();
    if (!resources->IsLoaded()) {
        // Without its texts library the host cannot answer a client in words: it does not start.
        std::fprintf(stderr,
                     "morvane: the suite library Quenlit (libquenlit.so) cannot be "
                     "loaded from the build's suite folder; the host does not start\n");
        CoUninitialize();
        return 1;
    }
    RunStartupConfiguration();
    dbus::SetServerLog(&LogServerLine);

    AutomationHostServices services;
    services.initializeStack = [] { StartStackOnMainThread(true); };
    services.stopStack = &BtCom::Stop;
    services.resetConfiguration = &HostManager::ResetConfiguration;
    services.lockManager = &HostManager::Lock;
    services.unlockManager = &HostManager::Unlock;
    SetAutomationHostServices(services);
    InstallManagerEvents();
    HostManager::InstallStackHooks();
    SerialCleanupHooks cleanup;
    cleanup.isRadioUp = &HostManager::IsRadioUp;
    cleanup.enumeratePorts = &ReadInstalledComPorts;
    cleanup.removeConnection = &HostManager::RemoveSerialConnection;
    SetSerialCleanupHooks(cleanup);
    module.StartMonitor();

    dbus::ServerOptions options;
    options.onDisconnected = [] {
        if (HWND window = g_mainWindow.load())
            PostMessageA(window, WM_SERVER_STOP, 0, 0);
    };
    static std::atomic<bool> nameRefused{false};
    options.onNameRefused = [] {
        nameRefused = true;
        if (HWND window = g_mainWindow.load())
            PostMessageA(window, WM_SERVER_STOP, 0, 0);
    };
    dbus::AutomationServer server(options);
    std::vector<DWORD> cookies;
    for (const ObjectMapEntry& c : ObjectMap()) {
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
    LogindWatcher logind;
    if (GetOsClass() >= kOsXpOrLater)
        logind.Start(window);
    DeviceChangeSource devices;
    devices.Start(window);
    PrinterChangeSource printers;
    printers.Start(window);
    StartTerminationWatcher(window, GetCurrentThreadId());
    SetTimer(window, kDelayedDeviceTimer, kDelayedDeviceTimerMs, nullptr);
    if (FAILED(served) || nameRefused)
        PostMessageA(window, WM_SERVER_STOP, 0, 0);

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (!msg.hwnd && msg.message == WM_SERVER_START_STACK)
            BtCom::Initialize();
        else
            DispatchMessageA(&msg);
    }

    printers.Stop();
    devices.Stop();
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
    return nameRefused ? 1 : exitCode;
}
