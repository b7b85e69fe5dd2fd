// The sound server back end. The Bluetooth audio device of kind k is two null sinks named after
// the instance (win32/bt_audio_names.h): the "_out" sink is the device's wave-out (what the PC
// plays there goes to the peer; the radio reads its monitor) and the monitor of the "_in" sink is
// its wave-in (the radio plays what the peer sends into that sink). Connections are loopback
// modules; the preferred devices are the server's default sink and source.
#include "suite/Tollaver/audio_backend.h"
#include "win32/bt_audio_names.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>

namespace tollaver {
namespace {

class PulseBackend : public AudioBackend {
  public:
    ~PulseBackend() override {
        if (m_loop)
            pa_threaded_mainloop_stop(m_loop);
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop)
            pa_threaded_mainloop_free(m_loop);
    }

    // False when no server answers.
    bool Connect() {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop)
            return false;
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Tollaver");
        if (!m_context)
            return false;
        pa_context_set_state_callback(
            m_context,
            [](pa_context*, void* self) {
                pa_threaded_mainloop_signal(static_cast<PulseBackend*>(self)->m_loop, 0);
            },
            this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        pa_threaded_mainloop_lock(m_loop);
        if (pa_threaded_mainloop_start(m_loop) < 0) {
            pa_threaded_mainloop_unlock(m_loop);
            return false;
        }
        pa_context_state_t state;
        while ((state = pa_context_get_state(m_context)) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(state))
            pa_threaded_mainloop_wait(m_loop);
        pa_threaded_mainloop_unlock(m_loop);
        return state == PA_CONTEXT_READY;
    }

    const char* Name() const override { return "pulseaudio"; }

    bool FindDevice(int kind, DevicePair* out) override {
        std::lock_guard g(m_lock);
        const std::string toPeer = win32::BtAudioToPeerSink(InstanceName(), kind);
        const std::string fromPeer = win32::BtAudioFromPeerSink(InstanceName(), kind);
        const std::string format = kind == 0 ? " rate=8000 channels=1 format=s16le"
                                             : " rate=44100 channels=2 format=s16le";
        uint32_t waveOut = SinkIndex(toPeer);
        if (waveOut == PA_INVALID_INDEX &&
            LoadModule("module-null-sink", "sink_name=" + toPeer + format) != PA_INVALID_INDEX)
            waveOut = SinkIndex(toPeer);
        const std::string heard = win32::MonitorOf(fromPeer);
        uint32_t waveIn = SourceIndex(heard);
        if (waveIn == PA_INVALID_INDEX &&
            LoadModule("module-null-sink", "sink_name=" + fromPeer + format) != PA_INVALID_INDEX)
            waveIn = SourceIndex(heard);
        if (waveIn == PA_INVALID_INDEX || waveOut == PA_INVALID_INDEX)
            return false;
        out->waveIn = waveIn;
        out->waveOut = waveOut;
        return true;
    }

    bool PreferredWaveIn(uint32_t* index) override {
        std::lock_guard g(m_lock);
        const std::string name = Defaults().second;
        *index = name.empty() ? PA_INVALID_INDEX : SourceIndex(name);
        return *index != PA_INVALID_INDEX;
    }
    bool PreferredWaveOut(uint32_t* index) override {
        std::lock_guard g(m_lock);
        const std::string name = Defaults().first;
        *index = name.empty() ? PA_INVALID_INDEX : SinkIndex(name);
        return *index != PA_INVALID_INDEX;
    }
    bool SetPreferredWaveIn(uint32_t index) override {
        std::lock_guard g(m_lock);
        const std::string name = SourceName(index);
        return !name.empty() && Succeeds([&](pa_context_success_cb_t cb, void* d) {
            return pa_context_set_default_source(m_context, name.c_str(), cb, d);
        });
    }
    bool SetPreferredWaveOut(uint32_t index) override {
        std::lock_guard g(m_lock);
        const std::string name = SinkName(index);
        return !name.empty() && Succeeds([&](pa_context_success_cb_t cb, void* d) {
            return pa_context_set_default_sink(m_context, name.c_str(), cb, d);
        });
    }

    bool OpenConnection(int slot, uint32_t waveIn, uint32_t waveOut,
                        const ConnectionFormat* format) override {
        std::lock_guard g(m_lock);
        if (m_loopback[slot] != PA_INVALID_INDEX)
            return true;
        const std::string source = SourceName(waveIn);
        const std::string sink = SinkName(waveOut);
        if (source.empty() || sink.empty())
            return false;
        std::string args = "source=" + source + " sink=" + sink +
                           " latency_msec=40 source_dont_move=true sink_dont_move=true";
        if (format)
            args += " rate=" + std::to_string(format->rate) +
                    " channels=" + std::to_string(format->channels);
        m_loopback[slot] = LoadModule("module-loopback", args);
        return m_loopback[slot] != PA_INVALID_INDEX;
    }
    void CloseConnection(int slot) override {
        std::lock_guard g(m_lock);
        if (m_loopback[slot] == PA_INVALID_INDEX)
            return;
        const uint32_t module = m_loopback[slot];
        m_loopback[slot] = PA_INVALID_INDEX;
        Succeeds([&](pa_context_success_cb_t cb, void* d) {
            return pa_context_unload_module(m_context, module, cb, d);
        });
    }

    bool SpeakerVolume(uint8_t* volume) override {
        std::lock_guard g(m_lock);
        struct Ctx {
            pa_threaded_mainloop* loop;
            pa_volume_t level = PA_VOLUME_INVALID;
        } ctx{m_loop};
        pa_threaded_mainloop_lock(m_loop);
        Wait(pa_context_get_sink_info_by_name(
            m_context, SpeakerSink().c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* d) {
                auto* c = static_cast<Ctx*>(d);
                if (!eol && info)
                    c->level = pa_cvolume_avg(&info->volume);
                pa_threaded_mainloop_signal(c->loop, 0);
            },
            &ctx));
        pa_threaded_mainloop_unlock(m_loop);
        if (ctx.level == PA_VOLUME_INVALID)
            return false;
        *volume = static_cast<uint8_t>(
            std::lround(15.0 * std::min<double>(ctx.level, PA_VOLUME_NORM) / PA_VOLUME_NORM));
        return true;
    }
    bool SetSpeakerVolume(uint8_t volume) override {
        std::lock_guard g(m_lock);
        pa_cvolume levels;
        pa_cvolume_set(&levels, kVoiceChannels, PA_VOLUME_NORM * volume / 15);
        const std::string sink = SpeakerSink();
        return Succeeds([&](pa_context_success_cb_t cb, void* d) {
            return pa_context_set_sink_volume_by_name(m_context, sink.c_str(), &levels, cb, d);
        });
    }

  private:
    static constexpr unsigned kVoiceChannels = 1;

    // The speaker side of the voice device: the sink the peer's sound is played into.
    static std::string SpeakerSink() { return win32::BtAudioFromPeerSink(InstanceName(), 0); }

    // With the loop locked: waits for `op` to finish.
    bool Wait(pa_operation* op) {
        if (!op)
            return false;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(m_loop);
        pa_operation_unref(op);
        return true;
    }
    bool Succeeds(const std::function<pa_operation*(pa_context_success_cb_t, void*)>& start) {
        struct Ctx {
            pa_threaded_mainloop* loop;
            int success = 0;
        } ctx{m_loop};
        pa_threaded_mainloop_lock(m_loop);
        const bool sent = Wait(start(
            [](pa_context*, int success, void* d) {
                auto* c = static_cast<Ctx*>(d);
                c->success = success;
                pa_threaded_mainloop_signal(c->loop, 0);
            },
            &ctx));
        pa_threaded_mainloop_unlock(m_loop);
        return sent && ctx.success;
    }
    uint32_t LoadModule(const std::string& name, const std::string& args) {
        struct Ctx {
            pa_threaded_mainloop* loop;
            uint32_t index = PA_INVALID_INDEX;
        } ctx{m_loop};
        pa_threaded_mainloop_lock(m_loop);
        Wait(pa_context_load_module(
            m_context, name.c_str(), args.c_str(),
            [](pa_context*, uint32_t index, void* d) {
                auto* c = static_cast<Ctx*>(d);
                c->index = index;
                pa_threaded_mainloop_signal(c->loop, 0);
            },
            &ctx));
        pa_threaded_mainloop_unlock(m_loop);
        return ctx.index;
    }

    // Index and name lookups of sinks and sources; PA_INVALID_INDEX or "" when absent.
    struct Found {
        pa_threaded_mainloop* loop;
        uint32_t index = PA_INVALID_INDEX;
        std::string name;
    };
    template <typename Info>
    static void Take(pa_context*, const Info* info, int eol, void* d) {
        auto* f = static_cast<Found*>(d);
        if (!eol && info) {
            f->index = info->index;
            f->name = info->name;
        }
        pa_threaded_mainloop_signal(f->loop, 0);
    }
    Found Lookup(const std::function<pa_operation*(Found*)>& start) {
        Found found{m_loop, PA_INVALID_INDEX, {}};
        pa_threaded_mainloop_lock(m_loop);
        Wait(start(&found));
        pa_threaded_mainloop_unlock(m_loop);
        return found;
    }
    uint32_t SinkIndex(const std::string& name) {
        return Lookup([&](Found* f) {
                   return pa_context_get_sink_info_by_name(m_context, name.c_str(),
                                                           Take<pa_sink_info>, f);
               })
            .index;
    }
    uint32_t SourceIndex(const std::string& name) {
        return Lookup([&](Found* f) {
                   return pa_context_get_source_info_by_name(m_context, name.c_str(),
                                                             Take<pa_source_info>, f);
               })
            .index;
    }
    std::string SinkName(uint32_t index) {
        return Lookup([&](Found* f) {
                   return pa_context_get_sink_info_by_index(m_context, index, Take<pa_sink_info>,
                                                            f);
               })
            .name;
    }
    std::string SourceName(uint32_t index) {
        return Lookup([&](Found* f) {
                   return pa_context_get_source_info_by_index(m_context, index,
                                                              Take<pa_source_info>, f);
               })
            .name;
    }
    // The default sink's and source's names.
    std::pair<std::string, std::string> Defaults() {
        struct Ctx {
            pa_threaded_mainloop* loop;
            std::pair<std::string, std::string> names;
        } ctx{m_loop, {}};
        pa_threaded_mainloop_lock(m_loop);
        Wait(pa_context_get_server_info(
            m_context,
            [](pa_context*, const pa_server_info* info, void* d) {
                auto* c = static_cast<Ctx*>(d);
                if (info) {
                    c->names.first = info->default_sink_name ? info->default_sink_name : "";
                    c->names.second = info->default_source_name ? info->default_source_name : "";
                }
                pa_threaded_mainloop_signal(c->loop, 0);
            },
            &ctx));
        pa_threaded_mainloop_unlock(m_loop);
        return ctx.names;
    }

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::mutex m_lock;
    uint32_t m_loopback[2] = {PA_INVALID_INDEX, PA_INVALID_INDEX};
};

}  // namespace

std::unique_ptr<AudioBackend> MakePulseBackend() {
    auto backend = std::make_unique<PulseBackend>();
    if (!backend->Connect())
        return nullptr;
    return backend;
}

}  // namespace tollaver
