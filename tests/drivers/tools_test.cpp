// The radio's programs as a user meets them: zoriand's and zorianctl's command lines, exit codes
// and messages, the radio's limits seen through zorianctl, socket activation, and scripts/run.
#include "drivers/daemon.h"
#include "support/built_programs.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

#include "win32/device_socket.h"
#include "win32/errors.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace zorian::testing {
namespace {

using namespace std::chrono_literals;

struct Ran {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end with its standard output and standard error apart.
Ran RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    char tmpl[] = "/tmp/zorian-tools-err-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    ::close(fd);
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$TOOLS_ERR\""};
    shell.insert(shell.end(), argv.begin(), argv.end());
    std::vector<std::string> fullEnv = env;
    fullEnv.push_back(std::string("TOOLS_ERR=") + tmpl);
    Ran r;
    r.code = testsupport::RunProgram(shell, &r.out, 60s, fullEnv).value_or(-1);
    std::ifstream in(tmpl);
    std::stringstream text;
    text << in.rdbuf();
    r.err = text.str();
    ::unlink(tmpl);
    return r;
}

std::string Program(const char* name) {
    return BuildDir() + "/drivers/" + name;
}

// What a case expects: the exit code and a text on standard output or standard error.
struct Expect {
    std::vector<std::string> args;
    int code;
    bool onStdout;
    std::string says;
};

void Check(const char* program, const std::vector<Expect>& cases,
           const std::vector<std::string>& env = {}) {
    for (const Expect& c : cases) {
        std::vector<std::string> argv = {Program(program)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Ran r = RunTool(argv, env);
        const std::string& where = c.onStdout ? r.out : r.err;
        EXPECT_EQ(r.code, c.code) << c.says << "\nout: " << r.out << "\nerr: " << r.err;
        EXPECT_NE(where.find(c.says), std::string::npos)
            << c.says << "\nout: " << r.out << "\nerr: " << r.err;
        // A usage error is one line and where the help is, not the whole usage again.
        if (c.code == 2) {
            EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        }
    }
}

TEST(ZoriandCommandLine, ExitCodesAndMessages) {
    TempFolder open;
    ASSERT_EQ(::mkdir((open.path() + "/radio").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((open.path() + "/radio").c_str(), 0755), 0);
    Check("zoriand", {
                         {{"--help"}, 0, true, "Usage: zoriand [OPTION]..."},
                         {{"-h"}, 0, true, "--max-controllers N"},
                         {{"--version"}, 0, true, "zoriand (Morvane) "},
                         {{"--acl-idle-ms", "abc"}, 2, false,
                          "zoriand: bad value for --acl-idle-ms: 'abc'"},
                         {{"--page-timeout-ms=-5"}, 2, false,
                          "bad value for --page-timeout-ms: '-5'"},
                         {{"--max-controllers", "0"}, 2, false,
                          "bad value for --max-controllers: '0' (1 to 4096)"},
                         {{"--awake-us", "10001"}, 2, false,
                          "bad value for --awake-us: '10001' (microseconds, 0 to 10000)"},
                         {{"--socket"}, 2, false, "zoriand: --socket needs a value"},
                         {{"--socket="}, 2, false, "zoriand: --socket needs a path"},
                         {{"--frob"}, 2, false, "zoriand: unknown option '--frob'"},
                         {{"serve"}, 2, false, "zoriand: unknown option 'serve'"},
                         {{"--socket", open.path() + "/radio/socket"}, 1, false,
                          "/radio is open to other users (mode must be 0700)"},
                         {{"--socket", open.path() + "/none/deeper/socket"}, 1, false,
                          "/none/deeper: No such file or directory"},
                     });
}

TEST(ZorianctlCommandLine, ExitCodesAndMessages) {
    TempFolder home;
    const std::string absent = home.path() + "/socket";
    ASSERT_EQ(::chmod(home.path().c_str(), 0700), 0);
    TempFolder open;
    ASSERT_EQ(::chmod(open.path().c_str(), 0755), 0);
    const std::string a = "00:11:22:33:44:55";
    Check("zorianctl",
          {
              {{}, 2, false, "zorianctl: no command given"},
              {{"--help"}, 0, true, "Usage: zorianctl [--socket PATH] COMMAND"},
              {{"help"}, 0, true, "bridge serve CONTROLLER TCP-PORT"},
              {{"--help"}, 0, true, "discoverable: 0 no, 1 limited, 2 general"},
              {{"--version"}, 0, true, "zorianctl (Morvane) "},
              {{"--socket"}, 2, false, "zorianctl: --socket needs a path"},
              {{"--socket="}, 2, false, "zorianctl: --socket needs a path"},
              {{"--frob", "list"}, 2, false, "zorianctl: unknown option '--frob'"},
              {{"frobnicate"}, 2, false, "zorianctl: unknown command 'frobnicate'"},
              {{"create"}, 2, false, "create needs ADDRESS NAME [CLASS]"},
              {{"create", a}, 2, false, "create needs ADDRESS NAME [CLASS]"},
              {{"remove"}, 2, false, "remove needs CONTROLLER"},
              {{"drop", a}, 2, false, "drop needs CONTROLLER PEER"},
              {{"links", "x"}, 2, false, "links takes no arguments"},
              {{"list", "a", "b"}, 2, false, "list needs [CONTROLLER]"},
              {{"create", "not-an-address", "X"}, 2, false, "bad address 'not-an-address'"},
              {{"create", "FF:FF:FF:FF:FF:FF", "X"}, 2, false, "reserved address"},
              {{"create", "00:00:00:00:00:00", "X"}, 2, false, "reserved address"},
              {{"create", a, "X", "1000000"}, 2, false, "bad class '1000000'"},
              {{"create", a, "X", "-1"}, 2, false, "bad class '-1'"},
              {{"pin", a, "12345678901234567"}, 2, false, "a PIN has 1 to 16 bytes"},
              {{"bridge"}, 2, false, "zorianctl: bridge needs listen or serve"},
              {{"bridge", "listen", a}, 2, false, "bridge listen needs CONTROLLER PEER"},
              {{"--socket", absent, "list"}, 1, false,
               "zorianctl: cannot reach the radio at " + absent +
                   ": file not found (error 2) (is zoriand running? start it with scripts/run)"},
              {{"--socket", absent, "bridge", "serve", a, "650"}, 1, false,
               "cannot reach the radio at " + absent + ": file not found (error 2)"},
              {{"--socket", open.path() + "/socket", "list"}, 1, false,
               "access denied (error 5): " + open.path() +
                   " is open to other users (mode must be 0700)"},
          });
}

TEST(ZorianctlOnARadio, ListCreateRemoveAndNames) {
    Daemon daemon;
    std::string out;
    EXPECT_EQ(daemon.Ctl({"list"}, &out), 0);
    EXPECT_EQ(out, "no controllers\n");
    EXPECT_EQ(daemon.Ctl({"links"}, &out), 0);
    EXPECT_EQ(out, "no links\n");

    ASSERT_EQ(daemon.Ctl({"create", "00:00:00:00:00:01", "Alpha"}), 0);
    ASSERT_EQ(daemon.Ctl({"create", "00:00:00:00:00:02", "Zorian 00:00:00:00:00:03"}), 0);
    ASSERT_EQ(daemon.Ctl({"pin", "Alpha", "8642"}), 0);
    ASSERT_EQ(daemon.Ctl({"list"}, &out), 0);
    EXPECT_NE(out.find("00:00:00:00:00:01 name=\"Alpha\" class=000104"), std::string::npos)
        << out;
    EXPECT_NE(out.find("pin=set\n"), std::string::npos) << out;
    EXPECT_NE(out.find("pin=none\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("8642"), std::string::npos) << "the PIN itself is shown: " << out;
    EXPECT_EQ(daemon.Ctl({"list", "Alpha"}, &out), 0);
    EXPECT_EQ(out.rfind("00:00:00:00:00:01 ", 0), 0u) << out;

    struct Case {
        std::vector<std::string> words;
        std::string says;
    } refused[] = {
        {{"create", "00:00:00:00:00:09", "Alpha"}, "a controller named \"Alpha\" exists"},
        {{"create", "00:00:00:00:00:01", "Other"}, "controller exists: 00:00:00:00:00:01"},
        {{"create", "00:00:00:00:00:09", "00:00:00:00:00:01"}, "reads as an address"},
        {{"attach", "Nobody"}, "no controller Nobody"},
        {{"list", "Nobody"}, "no controller Nobody"},
        {{"remove", "00:00:00:00:00:42"}, "no controller 00:00:00:00:00:42"},
        {{"drop", "Alpha", "Nobody"}, "no controller Nobody"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(daemon.Ctl(c.words, &out), 1) << c.says;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }

    // A host's handle by address names its controller "Zorian ADDRESS": now two share a name,
    // which then names neither.
    DWORD error = 0;
    auto host = win32::ConnectRadio(daemon.socket(), {win32::DeviceKind::Stack, 0},
                                    "00:00:00:00:00:03", error);
    ASSERT_TRUE(host) << error;
    EXPECT_EQ(daemon.Ctl({"detach", "Zorian 00:00:00:00:00:03"}, &out), 1);
    EXPECT_NE(out.find("\"Zorian 00:00:00:00:00:03\" names 2 controllers; give its address"),
              std::string::npos)
        << out;
    EXPECT_EQ(daemon.Ctl({"remove", "00:00:00:00:00:03"}, &out), 1);
    EXPECT_NE(out.find("has 1 open handles; end the host that uses it first"), std::string::npos)
        << out;
    host->Close();
    host.reset();

    EXPECT_EQ(daemon.Ctl({"remove", "Alpha"}, &out), 0);
    EXPECT_EQ(out, "removed 00:00:00:00:00:01\n");
    EXPECT_EQ(daemon.Ctl({"remove", "Alpha"}, &out), 1);
    EXPECT_NE(out.find("no controller Alpha"), std::string::npos) << out;
    ASSERT_EQ(daemon.Ctl({"list"}, &out), 0);
    EXPECT_EQ(out.find("Alpha"), std::string::npos) << out;
    // The name is free again.
    EXPECT_EQ(daemon.Ctl({"create", "00:00:00:00:00:01", "Alpha"}), 0);
}

// A handle on a controller the radio does not have makes one, up to the radio's most; a refused
// handle makes none; zorianctl create stops at the same most.
TEST(RadioLimits, ControllersStopAtTheMostAndRefusedHandlesMakeNone) {
    Daemon daemon({"--max-controllers", "3"});
    auto open = [&](const std::string& name, win32::DeviceKind kind, uint8_t unit, DWORD& error) {
        return win32::ConnectRadio(daemon.socket(), {kind, unit}, name, error);
    };
    DWORD error = 0;
    EXPECT_FALSE(open("usb-probe", win32::DeviceKind::Usb, 4, error));
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    std::string out;
    ASSERT_EQ(daemon.Ctl({"list"}, &out), 0);
    EXPECT_EQ(out, "no controllers\n");

    ASSERT_EQ(daemon.Ctl({"create", "00:00:00:00:00:01", "Made"}), 0);
    for (const char* name : {"host-1", "host-2"}) {
        auto h = open(name, win32::DeviceKind::Stack, 0, error);
        ASSERT_TRUE(h) << name;
        h->Close();
    }
    EXPECT_FALSE(open("host-3", win32::DeviceKind::Stack, 0, error));
    EXPECT_EQ(error, ERROR_NOT_ENOUGH_MEMORY);
    // Hellos filled the radio: its first refusal is logged (the next ones are not).
    EXPECT_TRUE(daemon.Says("refused a handle on new controller \"host-3\"")) << daemon.Said();
    EXPECT_FALSE(open("host-4", win32::DeviceKind::Stack, 0, error));
    auto known = open("host-1", win32::DeviceKind::Stack, 0, error);  // no new one needed
    EXPECT_TRUE(known);
    known->Close();
    EXPECT_EQ(daemon.Ctl({"create", "00:00:00:00:00:04", "Four"}, &out), 1);
    EXPECT_NE(out.find("the radio holds its most controllers (3, zoriand --max-controllers)"),
              std::string::npos)
        << out;
    ASSERT_EQ(daemon.Ctl({"list"}, &out), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;

    ASSERT_EQ(daemon.Ctl({"remove", "host-2"}), 0);
    auto again = open("host-3", win32::DeviceKind::Stack, 0, error);
    EXPECT_TRUE(again) << error;
    again->Close();
    // Full again after room was made: the next refusal is logged again.
    EXPECT_FALSE(open("host-5", win32::DeviceKind::Stack, 0, error));
    EXPECT_TRUE(daemon.Says("controller \"host-5\"")) << daemon.Said();
    const std::string said = daemon.Said();
    size_t refusals = 0;
    for (size_t at = 0; (at = said.find("refused a handle", at)) != std::string::npos; ++at)
        ++refusals;
    EXPECT_EQ(refusals, 2u) << said;
}

// A listing longer than one frame comes whole, in parts.
TEST(RadioLimits, ALongListingComesWhole) {
    constexpr int kControllers = 400;
    Daemon daemon({"--max-controllers", std::to_string(kControllers)});
    for (int i = 0; i < kControllers; ++i) {
        DWORD error = 0;
        const std::string name = "host-" + std::to_string(i) + "-" + std::string(48, 'n');
        auto h = win32::ConnectRadio(daemon.socket(), {win32::DeviceKind::Stack, 0}, name, error);
        ASSERT_TRUE(h) << i << ": " << error;
        h->Close();
    }
    std::string out;
    ASSERT_EQ(daemon.Ctl({"list"}, &out), 0) << out.substr(0, 200);
    EXPECT_GT(out.size(), 64u * 1024);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), kControllers);
    for (int i : {0, 1, kControllers / 2, kControllers - 1})
        EXPECT_NE(out.find("name=\"host-" + std::to_string(i) + "-"), std::string::npos) << i;
}

// Started by systemd with a listening socket, zoriand serves on it and leaves the file to systemd.
TEST(ZoriandSocketActivation, ServesOnThePassedSocket) {
    TempFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0700), 0);
    const std::string path = folder.path() + "/socket";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);  // inherited: no close-on-exec
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 8), 0);

    int said[2];
    ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 3);
    posix_spawn_file_actions_adddup2(&actions, said[1], 2);
    std::vector<std::string> args = {"/bin/sh", "-c",
                                     "LISTEN_PID=$$ LISTEN_FDS=1 exec \"$0\"", Program("zoriand")};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(said[1]);
    ::close(fd);
    std::string text;
    char buf[256];
    ssize_t n;
    while (text.find('\n') == std::string::npos && (n = ::read(said[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(said[0]);
    EXPECT_EQ(text, "zoriand: serving " + path + "\n");

    const Ran listed = RunTool({Program("zorianctl"), "--socket", path, "list"});
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_EQ(listed.out, "no controllers\n");
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(std::filesystem::exists(path));
}

// scripts/run starts the radio and says what it started; status tells; stop leaves nothing.
TEST(RunScript, StartStatusStopLeaveNothingBehind) {
    TempFolder folder;
    const std::string home = folder.path() + "/home", radio = folder.path() + "/radio";
    const std::string script = std::string(testsupport::SourceFolder()) + "/scripts/run";
    // The host's activation file goes to this folder too, and the script starts its own bus.
    const std::vector<std::string> env = {"MORVANE_RUN_BUILD=no", "MORVANE_HOME=" + home,
                                          "MORVANE_RADIO_DIR=" + radio,
                                          "XDG_DATA_HOME=" + folder.path() + "/data",
                                          "DBUS_SESSION_BUS_ADDRESS="};
    const Ran started = RunTool({script}, env);
    ASSERT_EQ(started.code, 0) << started.out << started.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(started.out, m, std::regex("zoriand: pid ([0-9]+), radio socket "
                                                             "(\\S+), log (\\S+)")))
        << started.out;
    const pid_t pid = std::stoi(m[1]);
    EXPECT_EQ(m[2], radio + "/socket");
    EXPECT_EQ(m[3], home + "/zoriand.log");
    EXPECT_NE(started.out.find("scripts/run stop"), std::string::npos) << started.out;
    EXPECT_EQ(started.out.find("Building"), std::string::npos) << started.out;
    // The device installer runs with the host: installer requests are answered in a normal run.
    ASSERT_TRUE(std::regex_search(started.out, m, std::regex("device_installer: pid ([0-9]+)")))
        << started.out;
    const pid_t installerPid = std::stoi(m[1]);
    EXPECT_TRUE(std::filesystem::is_socket(home + "/installer/socket"));

    const Ran status = RunTool({script, "status"}, env);
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_NE(status.out.find("zoriand: running, pid " + std::to_string(pid)), std::string::npos)
        << status.out;
    // The host's controller, made by the script.
    EXPECT_NE(status.out.find("name=\"default\""), std::string::npos) << status.out;

    const Ran stopped = RunTool({script, "stop"}, env);
    EXPECT_EQ(stopped.code, 0) << stopped.err;
    EXPECT_NE(stopped.out.find("zoriand (pid " + std::to_string(pid) + ") stopped"),
              std::string::npos)
        << stopped.out;
    EXPECT_NE(stopped.out.find("device_installer (pid " + std::to_string(installerPid) +
                               ") stopped"),
              std::string::npos)
        << stopped.out;
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid) + "/exe") &&
                 std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe")
                         .filename() == "zoriand");
    EXPECT_EQ(RunTool({script, "status"}, env).code, 3);

    // A radio folder open to others: the start fails, and says why.
    ASSERT_EQ(::chmod(radio.c_str(), 0755), 0);
    const Ran refused = RunTool({script}, env);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("zoriand did not start"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("is open to other users (mode must be 0700)"), std::string::npos)
        << refused.err;
}

}  // namespace
}  // namespace zorian::testing
