#include "drivers/radio/sco_pulse_device.h"

#include "drivers/radio/host_sound_server.h"
#include "win32/bt_audio_names.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <deque>

namespace zorian {
namespace {

constexpr pa_sample_spec kVoiceSpec = {PA_SAMPLE_S16LE, kScoSampleRate, 1};
// Recorded sound waiting for the link is kept to this much; older sound goes, so that a host
// that plays faster than the link carries does not grow the delay without bound.
constexpr size_t kMaxQueuedBytes = kScoPeriodBytes * 10;
// A stream whose sink is not there yet is tried again every this many periods.
constexpr int kRetryPeriods = 25;

class PulseVoiceDevice final : public VoiceDevice {
  public:
    PulseVoiceDevice(std::string server, const std::string& instance)
        : server_(std::move(server)),
          playedSource_(win32::MonitorOf(win32::BtAudioToPeerSink(instance, 0))),
          heardSink_(win32::BtAudioFromPeerSink(instance, 0)) {}

    ~PulseVoiceDevice() override {
        if (loop_)
            pa_threaded_mainloop_stop(loop_);
        for (pa_stream* s : {record_, playback_})
            if (s) {
                pa_stream_disconnect(s);
                pa_stream_unref(s);
            }
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_)
            pa_threaded_mainloop_free(loop_);
    }

    // Starts connecting; false when the loop or the connection cannot even start.
    bool Start() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_)
            return false;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "zoriand voice link");
        if (!context_)
            return false;
        if (pa_context_connect(context_, server_.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        return pa_threaded_mainloop_start(loop_) >= 0;
    }

    size_t Played(std::span<uint8_t> out) override {
        pa_threaded_mainloop_lock(loop_);
        Tend();
        while (record_ && pa_stream_get_state(record_) == PA_STREAM_READY &&
               pa_stream_readable_size(record_) > 0) {
            const void* data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(record_, &data, &n) < 0 || n == 0)
                break;
            if (data) {
                const auto* bytes = static_cast<const uint8_t*>(data);
                queued_.insert(queued_.end(), bytes, bytes + n);
            } else {
                queued_.insert(queued_.end(), n, 0);  // a hole in the recording: silence
            }
            pa_stream_drop(record_);
        }
        pa_threaded_mainloop_unlock(loop_);
        if (queued_.size() > kMaxQueuedBytes)
            queued_.erase(queued_.begin(),
                          queued_.begin() + static_cast<long>(queued_.size() - kMaxQueuedBytes));
        // Whole samples only, so the stream never slips by a byte.
        const size_t n = std::min(out.size(), queued_.size()) & ~size_t{1};
        std::copy_n(queued_.begin(), n, out.begin());
        queued_.erase(queued_.begin(), queued_.begin() + static_cast<long>(n));
        return n;
    }

    void Hear(std::span<const uint8_t> pcm) override {
        pa_threaded_mainloop_lock(loop_);
        if (playback_ && pa_stream_get_state(playback_) == PA_STREAM_READY) {
            const size_t room = pa_stream_writable_size(playback_);
            const size_t n = std::min(room, pcm.size()) & ~size_t{1};
            if (n > 0)
                pa_stream_write(playback_, pcm.data(), n, nullptr, 0, PA_SEEK_RELATIVE);
        }
        pa_threaded_mainloop_unlock(loop_);
    }

  private:
    // With the loop locked: makes the streams once the server answers, and again, now and then,
    // those that failed (the sink did not exist yet).
    void Tend() {
        if (pa_context_get_state(context_) != PA_CONTEXT_READY)
            return;
        const bool failed = Failed(record_) || Failed(playback_);
        if (record_ && playback_ && !failed)
            return;
        if (failed && ++sinceRetry_ < kRetryPeriods)
            return;
        sinceRetry_ = 0;
        if (!record_ || Failed(record_))
            Remake(record_, true);
        if (!playback_ || Failed(playback_))
            Remake(playback_, false);
    }
    static bool Failed(pa_stream* s) {
        return s && !PA_STREAM_IS_GOOD(pa_stream_get_state(s));
    }
    void Remake(pa_stream*& s, bool record) {
        if (s) {
            pa_stream_disconnect(s);
            pa_stream_unref(s);
        }
        s = pa_stream_new(context_, record ? "played for the peer" : "heard from the peer",
                          &kVoiceSpec, nullptr);
        if (!s)
            return;
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(kScoPeriodBytes);
        attr.tlength = static_cast<uint32_t>(kScoPeriodBytes * 4);
        attr.prebuf = static_cast<uint32_t>(kScoPeriodBytes * 2);
        attr.minreq = static_cast<uint32_t>(kScoPeriodBytes);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (record)
            pa_stream_connect_record(s, playedSource_.c_str(), &attr, flags);
        else
            pa_stream_connect_playback(s, heardSink_.c_str(), &attr, flags, nullptr, nullptr);
    }

    std::string server_;
    std::string playedSource_;
    std::string heardSink_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* record_ = nullptr;
    pa_stream* playback_ = nullptr;
    int sinceRetry_ = 0;
    std::deque<uint8_t> queued_;
};

}  // namespace

std::unique_ptr<VoiceDevice> OpenPulseVoiceDevice(const std::string& server,
                                                  const std::string& instance) {
    auto device = std::make_unique<PulseVoiceDevice>(server, instance);
    if (!device->Start())
        return nullptr;
    return device;
}

std::unique_ptr<VoiceDevice> OpenHostVoiceDevice(int pid) {
    const std::optional<HostSoundServer> host = SoundServerOfProcess(pid);
    return host ? OpenPulseVoiceDevice(host->server, host->instance) : nullptr;
}

}  // namespace zorian
