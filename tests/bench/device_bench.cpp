// One request through the device layer and zoriand and back: a small one, and one that carries
// a 16 KB packet, as an RFCOMM write does. The benchmark starts its own zoriand.
#include "win32/device.h"
#include "support/built_programs.h"
#include "win32/errors.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr DWORD kTraceLevel = 0x2A0454;  // RFCOMM trace level: echoes its one byte
constexpr DWORD kPortWrite = 0x2A0438;   // a write to a port that is not open: refused

// A private zoriand for the process's benchmarks.
class Daemon {
  public:
    Daemon() {
        char pattern[] = "/tmp/morvane-bench-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        const std::string radio = folder_ + "/radio";
        ::mkdir(radio.c_str(), 0700);
        const std::string socket = radio + "/socket";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {testsupport::ZoriandProgram(), "--socket", socket};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::setenv("MORVANE_RADIO_DIR", radio.c_str(), 1);
        ::setenv("MORVANE_CONTROLLER", "00:00:00:00:00:0b", 1);
    }
    ~Daemon() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    HANDLE Open() const {
        for (int i = 0; i < 500; ++i) {
            HANDLE h = CreateFileA("\\\\.\\Zorian", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE)
                return h;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return INVALID_HANDLE_VALUE;
    }

  private:
    std::string folder_;
    pid_t pid_ = -1;
};

void RoundTrip(benchmark::State& state, DWORD code, size_t inSize) {
    static Daemon daemon;
    HANDLE h = daemon.Open();
    if (h == INVALID_HANDLE_VALUE) {
        state.SkipWithError("no zoriand");
        return;
    }
    std::vector<BYTE> in(inSize, 0);
    BYTE out[16];
    for (auto _ : state) {
        DWORD got = 0;
        benchmark::DoNotOptimize(DeviceIoControl(h, code, in.data(), static_cast<DWORD>(in.size()),
                                                 out, sizeof out, &got, nullptr));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inSize));
    CloseHandle(h);
}

void SmallRequest(benchmark::State& state) {
    RoundTrip(state, kTraceLevel, 1);
}
BENCHMARK(SmallRequest)->UseRealTime();

void PacketSizedRequest(benchmark::State& state) {
    RoundTrip(state, kPortWrite, 16384 + 8);
}
BENCHMARK(PacketSizedRequest)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
