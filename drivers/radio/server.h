// The radio daemon's socket server: a few event loops, each serving the connections it was
// given (their reads, frame parsing and sends in parallel with the other loops), over one core
// run on real time under one lock. Every handle's frames are those of win32/device_frame.h.
#pragma once

#include "drivers/radio/radio.h"
#include "win32/device_frame.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zorian {

class Server {
  public:
    // After a turn that had requests, a loop stays awake for `awake` before it sleeps
    // (win32/awake_wait.h); zero sleeps at once. `loops` event loops serve the connections
    // (at least one).
    Server(Radio& radio, std::string socketPath, std::chrono::microseconds awake = kDefaultAwake,
           size_t loops = DefaultLoops());
    static constexpr std::chrono::microseconds kDefaultAwake{300};
    // As many loops as processors, at most four.
    static size_t DefaultLoops();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves on the listening socket systemd passed (socket activation) when there is one;
    // else prepares the folder, refuses to take over a socket another daemon answers on, binds
    // and listens. False with a reason when it cannot.
    bool Listen(std::string& reason);
    // The socket served on (the one systemd passed may differ from the one asked for).
    const std::string& path() const { return path_; }
    // Serves until SIGTERM or SIGINT; returns the process's exit status.
    int Run();

  private:
    struct Conn;
    struct Loop;
    // A frame waiting for its connection's socket: its header and the payload behind it.
    struct Outgoing {
        win32::frame::Header head;
        Bytes body;
    };
    bool Adopt(int fd, std::string& reason);
    int Serve(Loop& loop);
    void Accept();
    void OnReadable(Loop& loop, Conn& conn);
    void HandleFrame(Loop& loop, Conn& conn, std::span<const uint8_t> body);
    // Runs `work` on the core under its lock, the clock moved to `now` first (timers due by
    // then run), and sends what the hold queued once the lock is let go.
    template <typename Work>
    void WithRadio(Loop& loop, uint64_t now, Work&& work);
    // Under the core's lock: queues a frame on a connection, to be sent when the lock is let go.
    void Queue(uint64_t connId, const win32::frame::Header& head, Bytes body);
    // Sends what the socket takes of a connection's queued frames without waiting.
    void Flush(Conn& conn);
    // Under the core's lock and connsLock_: a request of `requester` answered a connection of
    // `answered`; processes that hand each other data are served on one loop, so that one
    // thread carries their exchange without waking another. One of them is moved.
    void Together(pid_t requester, pid_t answered);
    // By the connection's loop: hands the connection to loop `to`.
    void Move(Conn& conn, size_t to);
    // Ends a connection from any thread, its lock held: its loop sees it hang up and drops it.
    static void Kill(Conn& conn);
    void Drop(Loop& loop, uint64_t connId, uint64_t now);
    void WatchFd(int fd, uint32_t events);
    uint64_t Elapsed() const;
    void StopAll();

    Radio& radio_;
    std::string path_;
    std::chrono::microseconds awake_;
    int listenFd_ = -1;
    bool adopted_ = false;  // systemd owns the socket file
    int signalFd_ = -1;
    int stopFd_ = -1;  // an event in every loop's set: written once, it ends them all
    uint64_t start_ = 0;
    std::vector<std::unique_ptr<Loop>> loops_;  // loops_[0] also listens, and serves signals
                                                // and the core's watched descriptors
    std::atomic<int> status_{0};

    // The core and what goes with its state; held only while a request, a timer or a watched
    // descriptor is handled (docs/threads-and-locks.md, "zoriand").
    std::mutex radioLock_;
    bool fullReported_ = false;
    pid_t requester_ = 0;    // the process whose request the hold handles (0: none)
    std::vector<std::shared_ptr<Conn>> toFlush_;  // connections the hold queued frames on
    // When the core's next timer is due (ms on Elapsed's clock; max when none), published at
    // the end of every hold: every loop sleeps no longer than that.
    std::atomic<uint64_t> nextDue_{UINT64_MAX};

    // The connections by id. Only a connection's own loop takes it out; only loop 0 adds.
    std::mutex connsLock_;
    std::unordered_map<uint64_t, std::shared_ptr<Conn>> conns_;
    // Where each client process's connections belong (under connsLock_).
    struct ProcessLoop {
        size_t loop = 0;
        size_t conns = 0;
        bool moved = false;
        uint64_t movedAt = 0;  // on the core's clock
    };
    std::unordered_map<pid_t, ProcessLoop> loopOfProcess_;
    std::vector<size_t> processesOfLoop_;
    uint64_t nextConn_ = 16;  // loop 0's
};

}  // namespace zorian
