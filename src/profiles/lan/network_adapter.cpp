#include "profiles/lan/network_adapter.h"

#include "drivers/interface/profile_link_records.h"
#include "platform/installer_client.h"
#include "platform/installer_library.h"
#include "platform/os_class.h"
#include "common/comif_trace.h"
#include "stack/btm/btm_requests.h"
#include "win32/clock.h"
#include "win32/errors.h"
#include "win32/handle.h"
#include "win32/home.h"
#include "win32/process.h"
#include "win32/sync.h"

#include <csignal>
#include <mutex>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr DWORD kRenewGiveUpMs = 30000;
constexpr DWORD kRenewQuickRetryMs = 5000;
constexpr DWORD kRenewPauseMs = 10000;
// One run of the DHCP client: a renewal's own tries end well before this; a release is quick,
// and may run under the manager's lock.
constexpr DWORD kDhcpRenewLimitMs = 60000;
constexpr DWORD kDhcpReleaseLimitMs = 10000;

std::mutex g_runLock;  // a leaf lock: g_run only
DhcpClientRun g_run;

std::string FirstProgram(std::initializer_list<const char*> paths) {
    for (const char* p : paths)
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

// Runs argv to its end (bounded); its exit code, or a system error.
DWORD RunToEnd(const std::vector<std::string>& argv, DWORD limitMs) {
    PROCESS_INFORMATION pi{};
    if (!win32::CreateProcessWithArguments(argv[0], argv, nullptr, &pi))
        return GetLastError();
    DWORD code = ERROR_TIMEOUT;
    if (WaitForSingleObject(pi.hProcess, limitMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        ::kill(static_cast<pid_t>(pi.dwProcessId), SIGTERM);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

DWORD RunDhcpClient(const std::string& name, bool renew) {
    const std::string dhclient = FirstProgram({"/usr/sbin/dhclient", "/sbin/dhclient"});
    if (!dhclient.empty()) {
        // The client's lease and pid files are this instance's, so that two hosts on one
        // machine keep apart and a release finds the client that holds the lease.
        const std::string folder = MorvaneHomeDir() + "/net";
        ::mkdir(folder.c_str(), 0700);
        const std::string base = folder + "/dhclient." + name;
        return RunToEnd({dhclient, renew ? "-1" : "-r", "-q", "-pf", base + ".pid", "-lf",
                         base + ".leases", name},
                        renew ? kDhcpRenewLimitMs : kDhcpReleaseLimitMs);
    }
    const std::string networkctl = FirstProgram({"/usr/bin/networkctl", "/bin/networkctl"});
    if (networkctl.empty())
        return ERROR_FILE_NOT_FOUND;
    // systemd-networkd keeps the address itself; only a renewal is asked of it.
    return renew ? RunToEnd({networkctl, "renew", name}, kDhcpRenewLimitMs) : 0;
}

DWORD RunDhcp(const std::string& name, bool renew) {
    if (!IsValidInterfaceName(name))
        return ERROR_INVALID_NAME;
    DhcpClientRun run;
    {
        std::lock_guard g(g_runLock);
        run = g_run;
    }
    return run ? run(name, renew) : RunDhcpClient(name, renew);
}

}  // namespace

bool IsValidInterfaceName(std::string_view name) {
    if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == ".." ||
        name.front() == '-')
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

std::string LocalNetworkAdapterName() {
    BD_ADDR local{};
    if (!BTM_GetLocalDeviceAddr(local))
        return {};
    char name[PAN_ADAPTER_NAME_SIZE];
    PanAdapterName(local, name);
    return name;
}

BOOL IsBluetoothNetworkAdapterInstalled() {
    if (GetOsClass() < kOsXpOrLater) {
        const std::string name = LocalNetworkAdapterName();
        return !name.empty() && ::if_nametoindex(name.c_str()) != 0;
    }
    return InstallerIsDeviceInstalled(kNetworkAdapterHardwareId);
}

void InstallBluetoothNetworkAdapter() {
    const int os = GetOsClass();
    if (os != kOsWin98 && os != kOsWinMe)
        InstallerRequest(kInstallerNetworkAdapter, 0);
}

void SetDhcpClientRun(DhcpClientRun run) {
    std::lock_guard g(g_runLock);
    g_run = std::move(run);
}

DWORD RenewAddress(const std::string& interfaceName, const std::atomic<bool>* cancel) {
    const DWORD first = GetTickCount();
    DWORD attemptStart = first;
    DWORD error = RunDhcp(interfaceName, true);
    while (error != 0) {
        APP_TRACE(1, "IpRenewAddress return %d", static_cast<int>(error));
        if (cancel && cancel->load())
            return ERROR_CANCELLED;
        if (GetTickCount() - first > kRenewGiveUpMs)
            return error;
        if (GetTickCount() - attemptStart < kRenewQuickRetryMs)
            Sleep(kRenewPauseMs);
        if (cancel && cancel->load())
            return ERROR_CANCELLED;
        attemptStart = GetTickCount();
        error = RunDhcp(interfaceName, true);
    }
    return 0;
}

DWORD ReleaseAddress(const std::string& interfaceName) {
    return RunDhcp(interfaceName, false);
}

BOOL ReleaseAndRenewAddress(BOOL renew, const std::atomic<bool>* cancel) {
    const std::string name = LocalNetworkAdapterName();
    if (!IsValidInterfaceName(name) || ::if_nametoindex(name.c_str()) == 0)
        return FALSE;
    ReleaseAddress(name);  // nothing to give back is no failure
    if (!renew)
        return TRUE;
    return RenewAddress(name, cancel) == 0;
}
