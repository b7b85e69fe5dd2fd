// The radio daemon's socket server: one single-threaded event loop that runs the core on real
// time and carries every handle's frames (win32/device_frame.h).
#pragma once

#include "drivers/radio/radio.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorian {

class Server {
  public:
    // After a turn that had requests, the loop stays awake for `awake` before it sleeps
    // (win32/awake_wait.h); zero sleeps at once.
    Server(Radio& radio, std::string socketPath, std::chrono::microseconds awake = kDefaultAwake);
    static constexpr std::chrono::microseconds kDefaultAwake{300};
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
    bool Adopt(int fd, std::string& reason);
    void Accept();
    void OnReadable(Conn& conn);
    void HandleFrame(Conn& conn, std::span<const uint8_t> body);
    // Sends a frame given as its header and its payload, which go out as they lie.
    void Send(uint64_t connId, std::span<const uint8_t> head, std::span<const uint8_t> body);
    size_t SendNow(Conn& conn, std::span<const uint8_t> head, std::span<const uint8_t> body = {});
    void Flush(Conn& conn);
    void Drop(uint64_t connId);
    void WatchFd(int fd, uint32_t events);
    void UpdateInterest(Conn& conn);
    uint64_t Elapsed() const;

    Radio& radio_;
    std::string path_;
    std::chrono::microseconds awake_;
    int listenFd_ = -1;
    bool adopted_ = false;  // systemd owns the socket file
    bool fullReported_ = false;
    int epollFd_ = -1;
    int signalFd_ = -1;
    uint64_t start_ = 0;
    uint64_t nextConn_ = 16;
    std::unordered_map<uint64_t, std::unique_ptr<Conn>> conns_;
    std::vector<uint8_t> readBuffer_;  // what one read of a connection brought
};

}  // namespace zorian
