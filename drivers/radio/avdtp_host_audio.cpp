#include "drivers/radio/avdtp_host_audio.h"

#include "win32/bt_audio_names.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace zorian {
namespace {

constexpr int kStereoDevice = 1;
// What the pair holds between the radio and the thread: over a second of 48 kHz stereo.
constexpr int kPairBuffer = 256 * 1024;
// The recording period: the radio gets the source's sound in pieces of this length.
constexpr uint32_t kPeriodMs = 20;
// The largest piece of PCM the radio hands over at once (whole frames of any format).
constexpr size_t kLargestPiece = 60 * 1024;

}  // namespace

HostPcmStream::HostPcmStream(const HostSoundServer& host, Direction direction, PcmFormat format)
    : direction_(direction), format_(format) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    radioEnd_ = pair[0];
    threadEnd_ = pair[1];
    for (int fd : pair) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kPairBuffer, sizeof kPairBuffer);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kPairBuffer, sizeof kPairBuffer);
    }
    thread_ = std::thread([this, host] { Run(host); });
}

HostPcmStream::~HostPcmStream() {
    stopping_ = true;
    if (radioEnd_ >= 0)
        ::shutdown(radioEnd_, SHUT_RDWR);  // ends the thread's wait on the pair
    if (thread_.joinable())
        thread_.join();
    if (radioEnd_ >= 0)
        ::close(radioEnd_);
    if (threadEnd_ >= 0)
        ::close(threadEnd_);
}

void HostPcmStream::Run(HostSoundServer host) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, format_.rate, static_cast<uint8_t>(format_.channels)};
    const uint32_t frameBytes = 2u * format_.channels;
    const uint32_t period = format_.rate * kPeriodMs / 1000 * frameBytes;
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = 4 * period;  // playing: about 80 ms queued on the server
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = period;
    const bool recording = direction_ == Direction::FromHost;
    const std::string device =
        recording ? win32::MonitorOf(win32::BtAudioToPeerSink(host.instance, kStereoDevice))
                  : win32::BtAudioFromPeerSink(host.instance, kStereoDevice);
    int error = 0;
    pa_simple* server =
        pa_simple_new(host.server.c_str(), "zoriand",
                      recording ? PA_STREAM_RECORD : PA_STREAM_PLAYBACK, device.c_str(),
                      "Bluetooth A/V media", &spec, nullptr, &attr, &error);
    // Pieces cross the pair whole (a sequenced-packet pair): never part of a frame.
    std::vector<uint8_t> buffer(recording ? period : kLargestPiece);
    while (server && !stopping_) {
        if (recording) {
            if (pa_simple_read(server, buffer.data(), buffer.size(), &error) < 0)
                break;
            const ssize_t sent = ::send(threadEnd_, buffer.data(), buffer.size(),
                                        MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break;  // the radio's end is gone
            // A full pair means the radio is behind: this period is dropped.
        } else {
            const ssize_t got = ::recv(threadEnd_, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            const size_t whole = static_cast<size_t>(got) - static_cast<size_t>(got) % frameBytes;
            if (whole > 0 && pa_simple_write(server, buffer.data(), whole, &error) < 0)
                break;
        }
    }
    if (server)
        pa_simple_free(server);
    // Tells the radio the stream ended.
    ::shutdown(threadEnd_, SHUT_RDWR);
}

std::optional<size_t> HostPcmStream::Read(std::span<uint8_t> buffer) {
    if (radioEnd_ < 0)
        return std::nullopt;
    for (;;) {
        const ssize_t got = ::recv(radioEnd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got > 0)
            return static_cast<size_t>(got);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return std::nullopt;
    }
}

bool HostPcmStream::Write(std::span<const uint8_t> pcm) {
    if (radioEnd_ < 0)
        return false;
    const size_t frameBytes = 2u * format_.channels;
    const size_t piece = kLargestPiece - kLargestPiece % frameBytes;
    while (!pcm.empty()) {
        const size_t n = std::min(piece, pcm.size());
        const ssize_t sent = ::send(radioEnd_, pcm.data(), n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;  // full: the rest is dropped
        pcm = pcm.subspan(n);
    }
    return true;
}

}  // namespace zorian
