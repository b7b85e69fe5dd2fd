#include "support/private_cups.h"

#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

constexpr char kCupsd[] = "/usr/sbin/cupsd";
constexpr auto kStartTimeout = std::chrono::seconds(20);
// The scheduler ends within milliseconds of a SIGTERM, even under load; this bounds a stop that
// goes wrong well inside a test's own time limit.
constexpr auto kStopGrace = std::chrono::seconds(10);
constexpr char kUnset[] = "\1";

bool Reachable(const std::string& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

}  // namespace

PrivateCups::PrivateCups(const std::vector<CupsPrinter>& printers) {
    if (::access(kCupsd, X_OK) != 0) {
        error_ = "cupsd is not installed (Debian package cups-daemon)";
        return;
    }
    char pattern[] = "/tmp/morvane-cups-XXXXXX";
    if (!mkdtemp(pattern)) {
        error_ = "mkdtemp failed";
        return;
    }
    dir_ = pattern;
    // The scheduler runs its backends as another user when it runs as root.
    ::chmod(dir_.c_str(), 0755);
    for (const char* sub :
         {"conf", "spool", "cache", "state", "log", "bin/backend", "bin/daemon", "jobs"})
        std::filesystem::create_directories(dir_ + "/" + sub);
    ::chmod((dir_ + "/jobs").c_str(), 0777);
    std::error_code ec;
    std::filesystem::create_symlink("/usr/lib/cups/daemon/cups-exec",
                                    dir_ + "/bin/daemon/cups-exec", ec);
    for (const char* scheme : {"usb", "parallel", "serial"})
        WriteFile(dir_ + "/bin/backend/" + scheme,
                  "#!/bin/sh\n"
                  "[ $# -eq 0 ] && exit 0\n"
                  "cat \"${6:--}\" >> \"" +
                      dir_ + "/jobs/$(basename \"$0\")\"\n",
                  0755);
    std::string files = "ServerRoot " + dir_ + "/conf\nRequestRoot " + dir_ + "/spool\nCacheDir " +
                        dir_ + "/cache\nStateDir " + dir_ + "/state\nTempDir " + dir_ +
                        "/spool\nServerBin " + dir_ + "/bin\nDataDir /usr/share/cups\nErrorLog " +
                        dir_ + "/log/error_log\nAccessLog " + dir_ + "/log/access_log\nPageLog " +
                        dir_ + "/log/page_log\nPrintcap " + dir_ +
                        "/printcap\nFileDevice Yes\nSandboxing Relaxed\n";
    if (::geteuid() != 0) {
        // Not root: the scheduler and its backends stay this user.
        const passwd* user = ::getpwuid(::geteuid());
        const group* grp = ::getgrgid(::getegid());
        if (user && grp)
            files += std::string("User ") + user->pw_name + "\nGroup " + grp->gr_name +
                     "\nSystemGroup " + grp->gr_name + "\n";
    }
    WriteFile(dir_ + "/conf/cups-files.conf", files, 0644);
    const std::string socketPath = dir_ + "/cups.sock";
    WriteFile(dir_ + "/conf/cupsd.conf",
              "Listen " + socketPath +
                  "\nLogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n"
                  "  </Limit>\n</Policy>\n",
              0644);
    std::string conf;
    for (const CupsPrinter& p : printers) {
        conf += (p.isDefault ? "<DefaultPrinter " : "<Printer ") + p.name + ">\n";
        conf += "DeviceURI " + p.deviceUri + "\n";
        conf += std::string("State ") + (p.stopped ? "Stopped" : "Idle") + "\n";
        for (const std::string& reason : p.reasons)
            conf += "Reason " + reason + "\n";
        conf += "Accepting Yes\nShared No\n";
        conf += p.isDefault ? "</DefaultPrinter>\n" : "</Printer>\n";
    }
    WriteFile(dir_ + "/conf/printers.conf", conf, 0600);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = dir_ + "/log/cupsd.out";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The scheduler keeps what it inherits: no socket or pipe end of the test stays open in it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const std::string cupsdConf = dir_ + "/conf/cupsd.conf";
    const std::string filesConf = dir_ + "/conf/cups-files.conf";
    char* argv[] = {const_cast<char*>("cupsd"),
                    const_cast<char*>("-f"),
                    const_cast<char*>("-c"),
                    const_cast<char*>(cupsdConf.c_str()),
                    const_cast<char*>("-s"),
                    const_cast<char*>(filesConf.c_str()),
                    nullptr};
    const int r = posix_spawn(&pid_, kCupsd, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        pid_ = -1;
        error_ = "cupsd cannot be started";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!Reachable(socketPath)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_ ||
            std::chrono::steady_clock::now() > deadline) {
            StopChild(pid_, std::chrono::milliseconds(0));
            pid_ = -1;
            std::ifstream in(dir_ + "/log/error_log");
            std::string line, last;
            while (std::getline(in, line))
                if (line.rfind("E ", 0) == 0)
                    last = line;
            error_ = "cupsd did not start" + (last.empty() ? std::string() : ": " + last);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    SetEnv("CUPS_SERVER", socketPath.c_str());
    SetEnv("LPDEST", nullptr);
    SetEnv("PRINTER", nullptr);
    SetEnv("HOME", dir_.c_str());
}

PrivateCups::~PrivateCups() {
    for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it) {
        if (it->second == kUnset)
            ::unsetenv(it->first.c_str());
        else
            ::setenv(it->first.c_str(), it->second.c_str(), 1);
    }
    if (pid_ > 0 && !StopChild(pid_, kStopGrace))
        std::fprintf(stderr, "private CUPS scheduler %d ignored SIGTERM for %lld s: killed\n",
                     static_cast<int>(pid_), static_cast<long long>(kStopGrace.count()));
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

void PrivateCups::SetEnv(const char* name, const char* value) {
    const char* old = std::getenv(name);
    savedEnv_.emplace_back(name, old ? old : kUnset);
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

}  // namespace testsupport
