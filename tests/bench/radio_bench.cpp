// One trial of scripts/bench per run; it prints "<trial> <megabytes per second> <processor
// seconds per 100 MB>" and nothing else on its last line, or fails with a reason. The processor
// time is that of every process on the path (zoriand, the hosts or bridges, the tools, the ends
// here) while the clock runs.
//
//   radio_bench engine <build> <MB> [pushes]  GOEP puts between host processes on one zoriand,
//                                             `pushes` pairs at once (1 by default)
//   radio_bench relay <MB> <packet> [relays]  a bare two-hop UNIX-socket relay, stop and wait,
//                                             `relays` at once (1 by default)
//   radio_bench obex_tcp <MB>                 obex_tcp pushing to obex_tcp over loopback
//   radio_bench bridge <build> <MB>           obex_tcp pushing into a host's GOEP server through
//                                             `zorianctl bridge`
//   radio_bench serial <build> <MB>           bytes from a terminal program on host A's virtual
//                                             COM port to one on host B's (pty to pty), through
//                                             two host processes' RFCOMM ports on one zoriand
//   radio_bench bridge-bytes <build> <MB>     the same bytes TCP to TCP through two `zorianctl
//                                             bridge`s joined by RFCOMM on one zoriand
//   radio_bench soak <build> <pushes> <cycles>  not a trial: puts and connect cycles between two
//                                             hosts, with the memory and descriptors of every
//                                             process before and after (scripts/soak)
//
// The trials with TCP tools use port 650 (the tools' own, whatever they are told): scripts/bench
// runs each in a network namespace of its own with loopback up.
#include "support/child_process.h"
#include "support/processor_time.h"
#include "support/temp_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using testsupport::ChildProcess;

constexpr char kFolderBrowsing[] = "f9ec7bc4953c11d2984e525400dc9e09";
constexpr int kToolPort = 650;
constexpr int kScn = 3;

[[noreturn]] void Fail(const std::string& why) {
    throw std::runtime_error(why);
}

double MegabytesPerSecond(uint64_t bytes, Clock::duration took) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(took).count();
}

// A program with its output thrown away, so that a chatty tool never waits on a full pipe.
class Quiet {
  public:
    explicit Quiet(const std::vector<std::string>& argv, const fs::path& dir = {}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (!dir.empty())
            posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            Fail("cannot start " + argv[0]);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Quiet() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            Wait();
        }
    }
    pid_t pid() const { return pid_; }
    int Wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
};

void WriteFile(const fs::path& path, uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    uint32_t x = 12345;
    for (auto& c : block) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    for (uint64_t left = size; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

bool Listening(int port) {
    char local[32];
    std::snprintf(local, sizeof local, ":%04X ", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream tcp(table);
        std::string line;
        while (std::getline(tcp, line))
            if (line.find(local) != std::string::npos && line.find(" 0A ") != std::string::npos)
                return true;
    }
    return false;
}

void AwaitListening(int port) {
    for (int i = 0; i < 400 && !Listening(port); ++i)
        std::this_thread::sleep_for(10ms);
    if (!Listening(port))
        Fail("nothing listens on TCP " + std::to_string(port));
}

double ProcessorSeconds(const std::vector<pid_t>& pids) {
    double sum = 0;
    for (pid_t pid : pids)
        sum += testsupport::ProcessorSeconds(pid);
    return sum;
}

// Processor time of this process's children that have ended and been waited for.
double EndedChildrenSeconds() {
    rusage use{};
    ::getrusage(RUSAGE_CHILDREN, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// The processor time a path spends while the clock runs: the running processes it is told of,
// this process, and the children that end and are waited for meanwhile (a tool run per trial).
class ProcessorMeter {
  public:
    explicit ProcessorMeter(std::vector<pid_t> pids) : pids_(std::move(pids)) {
        pids_.push_back(::getpid());
        before_ = Now();
    }
    // Counts a process from now on (one that started after the meter).
    void Add(pid_t pid) {
        pids_.push_back(pid);
        before_ += testsupport::ProcessorSeconds(pid);
    }
    double Spent() const { return Now() - before_; }

  private:
    double Now() const { return ProcessorSeconds(pids_) + EndedChildrenSeconds(); }
    std::vector<pid_t> pids_;
    double before_ = 0;
};

// What a trial measured: its speed and the processor time of every process on its path.
struct Result {
    double megabytesPerSecond;
    double processorSecondsPer100Mb;
};

Result Measured(uint64_t bytes, Clock::duration took, double processorSeconds) {
    return {MegabytesPerSecond(bytes, took), processorSeconds * 1e8 / static_cast<double>(bytes)};
}


// ---- the radio and its host processes ----------------------------------------------------------

class Radio {
  public:
    explicit Radio(std::string build) : build_(std::move(build)) {
        fs::create_directories(fs::path(folder_.path()) / "radio");
        ::chmod((fs::path(folder_.path()) / "radio").c_str(), 0700);
        socket_ = (fs::path(folder_.path()) / "radio" / "socket").string();
        daemon_ = std::make_unique<Quiet>(std::vector<std::string>{
            build_ + "/drivers/zoriand", "--socket", socket_, "--acl-idle-ms", "600000"});
        for (int i = 0; i < 500; ++i) {
            std::string said;
            if (fs::exists(socket_) && Ctl({"list"}, &said))
                return;
            std::this_thread::sleep_for(10ms);
        }
        Fail("zoriand did not come up");
    }
    bool Ctl(const std::vector<std::string>& words, std::string* said = nullptr) const {
        std::vector<std::string> argv = {build_ + "/drivers/zorianctl", "--socket", socket_};
        argv.insert(argv.end(), words.begin(), words.end());
        std::string out;
        auto code = testsupport::RunProgram(argv, said ? said : &out, 20s);
        return code && *code == 0;
    }
    void Create(const std::string& addr, const std::string& name) const {
        if (!Ctl({"create", addr, name, "000104"}))
            Fail("cannot create controller " + addr);
    }
    const std::string& build() const { return build_; }
    const std::string& socket() const { return socket_; }
    pid_t pid() const { return daemon_->pid(); }
    std::string folder() const { return (fs::path(folder_.path()) / "radio").string(); }

  private:
    std::string build_;
    TempFolder folder_{"morvane-bench"};
    std::string socket_;
    std::unique_ptr<Quiet> daemon_;
};

// One host process (tests/e2e/agent): commands in, "ok"/"err" replies and "ev" lines out.
class Host {
  public:
    Host(const Radio& radio, const std::string& controller) : name_(controller) {
        if (!child_.Start(
                {radio.build() + "/tests/host_agent"},
                {"MORVANE_RADIO_DIR=" + radio.folder(), "MORVANE_CONTROLLER=" + controller,
                 "MORVANE_HOME=" + fs::path(home_.path()).string()}))
            Fail("cannot start a host process");
    }
    ~Host() {
        if (child_.Write("quit\n"))
            child_.Wait(20s);
    }
    void Send(const std::string& command) {
        last_ = command;
        if (!child_.Write(command + "\n"))
            Fail(name_ + ": host process gone");
    }
    // The reply to the command sent last; events on the way are kept.
    std::string Reply(std::chrono::seconds limit = 60s) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            std::string line = Line(deadline);
            if (line.rfind("ev ", 0) == 0) {
                events_.push_back(line.substr(3));
                continue;
            }
            if (line.rfind("ok", 0) == 0)
                return line.size() > 3 ? line.substr(3) : "";
            Fail(name_ + ": " + line);
        }
    }
    std::string Do(const std::string& command) {
        Send(command);
        return Reply();
    }
    // Starts the stack; the host answers once OBEX takes registrations.
    void Start() { Do("start"); }
    // Starts a GOEP server that writes what is put into files, as obex_tcp's server does,
    // rather than keeping it in memory.
    void ServeIntoFiles(const std::string& target) {
        Do("goep-server-files " + fs::path(home_.path()).string());
        Do("goep-server " + std::to_string(kScn) + " " + target + " Bench");
    }
    // After a put into a file: fails unless the server's put event and the stored file match
    // what was sent, "<length> <digest>". The digest is read after the clock stops, as a tool
    // would compare the files afterwards.
    void CheckStored(const std::string& name, const std::string& sent) {
        const std::string got = Await("obex-server put");
        const std::string length = sent.substr(0, sent.find(' '));
        if (got != "obex-server put " + name + " " + length)
            Fail("the server got another length: " + got);
        const std::string stored = Do("goep-digest " + (fs::path(home_.path()) / name).string());
        if (length + " " + stored != sent)
            Fail("the server stored other bytes than " + sent + ": " + stored);
    }
    pid_t pid() const { return child_.pid(); }
    fs::path home() const { return fs::path(home_.path()); }
    std::string Await(const std::string& prefix, std::chrono::seconds limit = 600s) {
        for (auto it = events_.begin(); it != events_.end(); ++it)
            if (it->rfind(prefix, 0) == 0) {
                std::string e = *it;
                events_.erase(it);
                return e;
            }
        const auto deadline = Clock::now() + limit;
        for (;;) {
            std::string line = Line(deadline);
            if (line.rfind("ev " + prefix, 0) == 0)
                return line.substr(3);
            if (line.rfind("ev ", 0) == 0)
                events_.push_back(line.substr(3));
        }
    }

  private:
    std::string Line(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto line = child_.ReadLine(std::max(left, 0ms));
        if (!line)
            Fail(name_ + ": no answer after " + last_);
        return *line;
    }

    std::string name_;
    std::string last_;  // the command sent last
    TempFolder home_{"morvane-bench"};
    ChildProcess child_;
    std::vector<std::string> events_;
};

std::string Address(uint8_t host) {
    char text[24];
    std::snprintf(text, sizeof text, "00:00:00:%02x:%02x:%02x", host, host, host);
    return text;
}

// `pushes` GOEP clients each put `bytes` into a server of their own, all at once.
Result Engine(const std::string& build, uint64_t bytes, int pushes) {
    Radio radio(build);
    std::vector<std::unique_ptr<Host>> clients(pushes), servers(pushes);
    for (int i = 0; i < pushes; ++i) {
        const std::string client = Address(static_cast<uint8_t>(2 * i + 1));
        const std::string server = Address(static_cast<uint8_t>(2 * i + 2));
        // Controller names are unique on the radio.
        radio.Create(client, "Client " + std::to_string(i + 1));
        radio.Create(server, "Server " + std::to_string(i + 1));
        // A session that does not open in time is tried again with fresh host processes: what
        // is measured is the push, not how hosts start.
        for (int attempt = 1;; ++attempt) {
            try {
                servers[i] = std::make_unique<Host>(radio, server);
                clients[i] = std::make_unique<Host>(radio, client);
                servers[i]->Start();
                clients[i]->Start();
                servers[i]->ServeIntoFiles(kFolderBrowsing);
                clients[i]->Do("goep-connect " + server + " " + std::to_string(kScn) + " " +
                               kFolderBrowsing);
                const std::string open = clients[i]->Await("obex-open", 20s);
                if (open.rfind("obex-open 0 32", 0) != 0)
                    Fail("no OBEX session: " + open);
                break;
            } catch (const std::runtime_error& e) {
                std::fprintf(stderr, "radio_bench: pair %d, attempt %d: %s\n", i + 1, attempt,
                             e.what());
                clients[i].reset();
                servers[i].reset();
                if (attempt == 3)
                    throw;
            }
        }
    }
    // Each client makes its object before it sends; the clock runs from the first that sends.
    for (int i = 0; i < pushes; ++i)
        clients[i]->Send("goep-put bench.bin " + std::to_string(bytes) + " " +
                         std::to_string(i + 1));
    // A client counts from its reply on (it made and digested its object before); zoriand
    // and the servers from the first reply.
    std::vector<std::string> sent(pushes);
    std::optional<Clock::time_point> start;
    std::optional<ProcessorMeter> meter;
    for (int i = 0; i < pushes; ++i) {
        sent[i] = clients[i]->Reply();
        if (!meter) {
            start = Clock::now();
            std::vector<pid_t> pids = {radio.pid()};
            for (const auto& server : servers)
                pids.push_back(server->pid());
            meter.emplace(std::move(pids));
        }
        meter->Add(clients[i]->pid());
    }
    for (int i = 0; i < pushes; ++i) {
        const std::string done = clients[i]->Await("obex-put");
        if (done != "obex-put 0 32")
            Fail("put failed: " + done);
    }
    const auto took = Clock::now() - *start;
    const double cpu = meter->Spent();
    for (int i = 0; i < pushes; ++i)
        servers[i]->CheckStored("bench.bin", sent[i]);
    return Measured(bytes * static_cast<uint64_t>(pushes), took, cpu);
}

// ---- a bare relay ------------------------------------------------------------------------------

bool ReadFull(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteFull(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// The middle hop: one thread with poll, as a broker daemon has.
[[noreturn]] void RelayLoop(int a, int b) {
    std::vector<uint8_t> buf(64 * 1024 + 4);
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0)
            _exit(1);
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
            if (n <= 0 || !WriteFull(fds[1 - i].fd, buf.data(), static_cast<size_t>(n)))
                _exit(0);
        }
    }
}

// One relay: the middle hop and the receiving end as processes of their own; the sending end's
// socket stays here.
struct RelayPath {
    pid_t relay = -1;
    pid_t receiver = -1;
    int sender = -1;
};

// The children close the sending ends of the relays started before, so that each relay hears its
// own sender's close.
RelayPath StartRelay(size_t packet, const std::vector<RelayPath>& earlier) {
    auto closeEarlier = [&] {
        for (const RelayPath& other : earlier)
            ::close(other.sender);
    };
    int near[2], far[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, near) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, far) != 0)
        Fail("no socket pair");
    RelayPath path;
    path.relay = ::fork();
    if (path.relay == 0) {
        closeEarlier();
        ::close(near[0]);
        ::close(far[0]);
        RelayLoop(near[1], far[1]);
    }
    path.receiver = ::fork();
    if (path.receiver == 0) {
        closeEarlier();
        ::close(near[0]);
        ::close(near[1]);
        ::close(far[1]);
        std::vector<uint8_t> in(packet);
        const uint8_t ack[3] = {0xA0, 0, 3};
        while (ReadFull(far[0], in.data(), packet) && WriteFull(far[0], ack, sizeof ack)) {
        }
        _exit(0);
    }
    ::close(near[1]);
    ::close(far[0]);
    ::close(far[1]);
    path.sender = near[0];
    return path;
}

// `count` relays at once, each moving `bytes` from a sending thread of this process.
Result Relay(uint64_t bytes, size_t packet, int count) {
    std::vector<RelayPath> paths;
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        paths.push_back(StartRelay(packet, paths));
        pids.insert(pids.end(), {paths.back().relay, paths.back().receiver});
    }
    const ProcessorMeter meter(pids);
    const auto start = Clock::now();
    std::vector<std::thread> senders;
    std::atomic<bool> broke{false};
    for (const RelayPath& path : paths)
        senders.emplace_back([&, fd = path.sender] {
            std::vector<uint8_t> out(packet, 0x5A);
            uint8_t ack[3];
            for (uint64_t moved = 0; moved < bytes; moved += packet)
                if (!WriteFull(fd, out.data(), packet) || !ReadFull(fd, ack, sizeof ack)) {
                    broke = true;
                    return;
                }
        });
    for (auto& sender : senders)
        sender.join();
    const auto took = Clock::now() - start;
    // The ends' time, read before they end and are waited for (then it moves to the ended
    // children's, which the meter also counts).
    const double cpu = meter.Spent();
    for (const RelayPath& path : paths) {
        ::close(path.sender);
        ::waitpid(path.relay, nullptr, 0);
        ::waitpid(path.receiver, nullptr, 0);
    }
    if (broke)
        Fail("relay broke");
    const uint64_t packets = (bytes + packet - 1) / packet;
    return Measured(packets * packet * static_cast<uint64_t>(count), took, cpu);
}

// ---- outside tools -----------------------------------------------------------------------------

// Runs a tool that moves `bytes` over the path of the processes `path`; the tool is counted too.
Result Timed(const std::vector<std::string>& argv, const fs::path& dir, uint64_t bytes,
             std::vector<pid_t> path) {
    const ProcessorMeter meter(std::move(path));
    const auto start = Clock::now();
    Quiet tool(argv, dir);
    if (const int code = tool.Wait(); code != 0)
        Fail(argv[0] + " ended with " + std::to_string(code));
    const auto took = Clock::now() - start;
    return Measured(bytes, took, meter.Spent());
}

Result ObexTcp(uint64_t bytes) {
    TempFolder work{"morvane-bench"};
    WriteFile(fs::path(work.path()) / "bench.bin", bytes);
    fs::create_directories(fs::path(work.path()) / "in");
    Quiet server({"obex_tcp"}, fs::path(work.path()) / "in");
    AwaitListening(kToolPort);
    return Timed({"obex_tcp", "bench.bin", "127.0.0.1"}, fs::path(work.path()), bytes, {server.pid()});
}

// obex_tcp pushes into a host's GOEP server through `zorianctl bridge`.
Result Bridge(const std::string& build, uint64_t bytes) {
    TempFolder work{"morvane-bench"};
    WriteFile(fs::path(work.path()) / "bench.bin", bytes);
    Radio radio(build);
    radio.Create(Address(1), "Host");
    radio.Create(Address(2), "Bridge");
    Host host(radio, Address(1));
    host.Start();
    host.ServeIntoFiles("-");
    ChildProcess bridge;
    if (!bridge.Start({build + "/drivers/zorianctl", "--socket", radio.socket(), "bridge", "listen",
                       Address(2), Address(1), std::to_string(kScn), std::to_string(kToolPort)}))
        Fail("no bridge");
    auto ready = bridge.ReadLine(20s);
    if (!ready || ready->rfind("bridging", 0) != 0)
        Fail("the bridge did not start");
    const Result result = Timed({"obex_tcp", "bench.bin", "127.0.0.1"}, fs::path(work.path()), bytes,
                                {radio.pid(), host.pid(), bridge.pid()});
    host.CheckStored("bench.bin", std::to_string(bytes) + " " +
                                      host.Do("goep-digest " + (fs::path(work.path()) / "bench.bin").string()));
    bridge.Kill(SIGTERM);
    bridge.Wait(20s);
    return result;
}

// ---- byte streams: virtual COM ports and the bridge -----------------------------------------

// Writes `bytes` into `in` on a thread while this one reads them from `out`, each in 64 KB
// calls, and checks them against what was written (a pattern whose period is not a power of
// two, so that a lost, doubled or reordered block shows). The clock runs from the first write
// to the last byte read; the processor time counts `pids` and this process.
Result Stream(int in, int out, uint64_t bytes, std::vector<pid_t> pids) {
    constexpr size_t kChunk = 65536;
    constexpr size_t kPeriod = kChunk * 4 + 7;
    std::vector<uint8_t> pattern(kPeriod + kChunk);
    uint32_t x = 12345;
    for (size_t i = 0; i < kPeriod; ++i) {
        x = x * 1664525u + 1013904223u;
        pattern[i] = static_cast<uint8_t>(x >> 24);
    }
    // The period again behind its end, so that a chunk starting anywhere in it reads on.
    std::copy(pattern.begin(), pattern.begin() + kChunk, pattern.begin() + kPeriod);
    const ProcessorMeter meter(std::move(pids));
    const auto start = Clock::now();
    bool written = true;
    std::thread writer([&] {
        for (uint64_t done = 0; done < bytes && written;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, bytes - done));
            const ssize_t w = ::write(in, pattern.data() + done % kPeriod, n);
            if (w < 0 && errno == EINTR)
                continue;
            written = w > 0;
            done += w > 0 ? static_cast<uint64_t>(w) : 0;
        }
    });
    std::vector<uint8_t> buffer(kChunk);
    uint64_t got = 0;
    bool same = true;
    while (got < bytes) {
        pollfd p{out, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0)
            break;
        const ssize_t n = ::read(out, buffer.data(), std::min<uint64_t>(kChunk, bytes - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        same = same && std::memcmp(buffer.data(), pattern.data() + got % kPeriod,
                                   static_cast<size_t>(n)) == 0;
        got += static_cast<uint64_t>(n);
    }
    const auto took = Clock::now() - start;
    const double cpu = meter.Spent();
    writer.join();
    if (!written || got != bytes)
        Fail("only " + std::to_string(got) + " of " + std::to_string(bytes) + " bytes came");
    if (!same)
        Fail("the bytes that came differ from those sent");
    return Measured(bytes, took, cpu);
}

// The suite's device installer of a host's home, with COM3 and COM4 made.
class Installer {
  public:
    Installer(const std::string& build, const fs::path& home) {
        if (!process_.Start({build + "/suite/device_installer"},
                            {"MORVANE_HOME=" + home.string()}))
            Fail("no device installer");
        if (process_.ReadLine(20s).value_or("") != "ready")
            Fail("the device installer did not start");
        const std::string path = (home / "installer" / "socket").string();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        uint8_t request[80] = {159};  // more ports
        uint8_t status[4] = {1};
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                        ::write(fd, request, sizeof request) == sizeof request &&
                        ::recv(fd, status, sizeof status, MSG_WAITALL) == sizeof status &&
                        status[0] == 0;
        ::close(fd);
        if (!ok)
            Fail("the device installer made no COM ports");
    }
    ~Installer() {
        process_.Kill(SIGTERM);
        process_.Wait(20s);
    }

  private:
    ChildProcess process_;
};

// A terminal program's end of a virtual COM port, raw.
int OpenComPort(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        Fail("cannot open " + path.string());
    termios modes{};
    ::tcgetattr(fd, &modes);
    ::cfmakeraw(&modes);
    ::tcsetattr(fd, TCSANOW, &modes);
    return fd;
}

// A terminal program on host A's COM3 writes, one on host B's COM3 reads.
Result Serial(const std::string& build, uint64_t bytes) {
    Radio radio(build);
    radio.Create(Address(1), "Serial A");
    radio.Create(Address(2), "Serial B");
    Host a(radio, Address(1)), b(radio, Address(2));
    Installer installerA(build, a.home()), installerB(build, b.home());
    a.Start();
    b.Start();
    const std::string scn = b.Do("rfcomm-alloc Serial Port");
    const std::string server = b.Do("rfcomm-listen " + scn);
    b.Do("rfcomm-com " + server + " 3");
    const std::string client = a.Do("rfcomm-connect " + Address(2) + " " + scn);
    a.Do("rfcomm-com " + client + " 3");
    for (auto [host, handle] : {std::pair{&a, client}, std::pair{&b, server}})
        if (host->Await("rfcomm-mgmt " + handle, 20s) != "rfcomm-mgmt " + handle + " 0")
            Fail("no RFCOMM link");
    const int comA = OpenComPort(a.home() / "dev" / "COM3");
    const int comB = OpenComPort(b.home() / "dev" / "COM3");
    const Result result = Stream(comA, comB, bytes, {radio.pid(), a.pid(), b.pid()});
    ::close(comA);
    ::close(comB);
    return result;
}

int ListenTcp(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        Fail("no TCP listener");
    port = ntohs(addr.sin_port);
    return fd;
}

int ConnectTcp(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        Fail("cannot connect to the bridge");
    return fd;
}

// The same bytes TCP to TCP: `bridge listen` on A takes the writer's connection to B's channel,
// where `bridge serve` hands it to the reader's listener.
Result BridgeBytes(const std::string& build, uint64_t bytes) {
    Radio radio(build);
    radio.Create(Address(1), "Bridge A");
    radio.Create(Address(2), "Bridge B");
    int readerPort = 0;
    const int listener = ListenTcp(readerPort);
    ChildProcess serve, listen;
    auto ctl = [&](ChildProcess& p, std::vector<std::string> words) {
        words.insert(words.begin(), {build + "/drivers/zorianctl", "--socket", radio.socket()});
        if (!p.Start(words))
            Fail("no bridge");
        auto ready = p.ReadLine(20s);
        if (!ready || ready->rfind("bridging", 0) != 0)
            Fail("the bridge did not start");
        return *ready;
    };
    ctl(serve, {"bridge", "serve", Address(2), std::to_string(readerPort), "--channel",
                std::to_string(kScn)});
    const std::string ready =
        ctl(listen, {"bridge", "listen", Address(1), Address(2), std::to_string(kScn), "0"});
    // "bridging tcp 127.0.0.1:PORT to rfcomm ..."
    const size_t colon = ready.find("127.0.0.1:");
    if (colon == std::string::npos)
        Fail("no port in: " + ready);
    const int writer = ConnectTcp(std::stoi(ready.substr(colon + 10)));
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0)
        Fail("the bridge did not connect");
    const int reader = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const Result result = Stream(writer, reader, bytes, {radio.pid(), serve.pid(), listen.pid()});
    for (int fd : {writer, reader, listener})
        ::close(fd);
    for (ChildProcess* bridge : {&serve, &listen}) {
        bridge->Kill(SIGTERM);
        bridge->Wait(20s);
    }
    return result;
}

// ---- soak --------------------------------------------------------------------------------------

// Resident memory (kB) and open descriptors of a process.
struct Footprint {
    long rssKb = -1;
    long descriptors = -1;
};

Footprint FootprintOf(pid_t pid) {
    Footprint f;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            f.rssKb = std::strtol(line.c_str() + 6, nullptr, 10);
    std::error_code ec;
    f.descriptors = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec))
        ++f.descriptors;
    return f;
}

// `pushes` puts over one session, then `cycles` sessions opened and closed, between two hosts on
// one zoriand; prints the footprint of each process after a first warm-up session and at the
// end. Fails when a put or a session fails, or when a process holds more descriptors at the end.
int Soak(const std::string& build, int pushes, int cycles) {
    Radio radio(build);
    const std::string client = Address(1), server = Address(2);
    radio.Create(client, "Soak client");
    radio.Create(server, "Soak server");
    Host a(radio, client), b(radio, server);
    a.Start();
    b.Start();
    b.Do("goep-server " + std::to_string(kScn) + " " + kFolderBrowsing + " Soak");
    auto open = [&] {
        a.Do("goep-connect " + server + " " + std::to_string(kScn) + " " + kFolderBrowsing);
        const std::string opened = a.Await("obex-open", 20s);
        if (opened.rfind("obex-open 0 32", 0) != 0)
            Fail("no OBEX session: " + opened);
        b.Await("obex-server open", 20s);
    };
    auto close = [&] {
        a.Do("goep-disconnect");
        const std::string closed = a.Await("obex-close", 20s);
        if (closed != "obex-close 0 32")
            Fail("the session did not close well: " + closed);
        b.Await("obex-server close", 20s);
    };
    auto put = [&](int i) {
        const std::string sent = a.Do("goep-put soak.bin 65536 " + std::to_string(i % 7 + 1));
        const std::string done = a.Await("obex-put", 60s);
        if (done != "obex-put 0 32")
            Fail("put " + std::to_string(i) + " failed: " + done);
        if (b.Await("obex-server put", 60s) != "obex-server put soak.bin " + sent)
            Fail("put " + std::to_string(i) + " arrived changed");
    };
    const std::vector<std::pair<std::string, pid_t>> processes = {
        {"zoriand", radio.pid()}, {"host (client)", a.pid()}, {"host (server)", b.pid()}};
    // A first session and put, so that what is made once for good is there before the count.
    open();
    put(0);
    close();
    std::vector<Footprint> before;
    for (const auto& [name, pid] : processes)
        before.push_back(FootprintOf(pid));
    const auto start = Clock::now();
    open();
    for (int i = 1; i <= pushes; ++i)
        put(i);
    close();
    for (int i = 0; i < cycles; ++i)
        open(), close();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%d puts of 64 KB and %d connect cycles in %.1f s\n", pushes, cycles, took);
    std::printf("%-16s %12s %12s %10s %10s\n", "process", "RSS before", "RSS after", "fds before",
                "fds after");
    bool grew = false;
    for (size_t i = 0; i < processes.size(); ++i) {
        const Footprint after = FootprintOf(processes[i].second);
        std::printf("%-16s %9ld kB %9ld kB %10ld %10ld\n", processes[i].first.c_str(),
                    before[i].rssKb, after.rssKb, before[i].descriptors, after.descriptors);
        grew = grew || after.descriptors > before[i].descriptors;
    }
    if (grew)
        Fail("a process holds more descriptors than before");
    return 0;
}

uint64_t Megabytes(const char* text) {
    return static_cast<uint64_t>(std::strtod(text, nullptr) * 1e6);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: radio_bench engine <build> <MB> [pushes] | relay <MB> <packet> [relays] |\n"
                 "       obex_tcp <MB> | bridge <build> <MB> | serial <build> <MB> |\n"
                 "       bridge-bytes <build> <MB> | soak <build> <pushes> <cycles>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> a(argv + 1, argv + argc);
    try {
        if (a.size() == 4 && a[0] == "soak")
            return Soak(a[1], std::stoi(a[2]), std::stoi(a[3]));
        Result r{};
        if (a.size() == 3 && a[0] == "serial")
            r = Serial(a[1], Megabytes(argv[3]));
        else if (a.size() == 3 && a[0] == "bridge-bytes")
            r = BridgeBytes(a[1], Megabytes(argv[3]));
        else if (a.size() >= 3 && a[0] == "engine")
            r = Engine(a[1], Megabytes(argv[3]), a.size() > 3 ? std::stoi(a[3]) : 1);
        else if ((a.size() == 3 || a.size() == 4) && a[0] == "relay")
            r = Relay(Megabytes(argv[2]), std::stoul(a[2]), a.size() > 3 ? std::stoi(a[3]) : 1);
        else if (a.size() == 2 && a[0] == "obex_tcp")
            r = ObexTcp(Megabytes(argv[2]));
        else if (a.size() == 3 && a[0] == "bridge")
            r = Bridge(a[1], Megabytes(argv[3]));
        else
            return Usage();
        std::printf("%s %.1f %.2f\n", a[0].c_str(), r.megabytesPerSecond,
                    r.processorSecondsPer100Mb);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "radio_bench %s: %s\n", a[0].c_str(), e.what());
        return 1;
    }
}
