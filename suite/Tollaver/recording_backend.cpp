// The fake for machines without a sound server: fixed device indexes, state kept in the
// process, every call recorded in the suite's call log so tests can follow what was asked.
#include "suite/Tollaver/audio_backend.h"

#include "suite/common/call_log.h"

#include <mutex>

namespace tollaver {
namespace {

class RecordingBackend : public AudioBackend {
  public:
    const char* Name() const override { return "recording"; }
    bool FindDevice(int kind, DevicePair* out) override {
        // The system's own devices are 0; the Bluetooth devices follow.
        out->waveIn = kind == 0 ? 1 : 3;
        out->waveOut = kind == 0 ? 2 : 4;
        return true;
    }
    bool PreferredWaveIn(uint32_t* index) override { return Get(m_waveIn, index); }
    bool PreferredWaveOut(uint32_t* index) override { return Get(m_waveOut, index); }
    bool SetPreferredWaveIn(uint32_t index) override {
        return Set(m_waveIn, index, "SetPreferredWaveInDevice");
    }
    bool SetPreferredWaveOut(uint32_t index) override {
        return Set(m_waveOut, index, "SetPreferredWaveOutDevice");
    }
    bool OpenConnection(int slot, uint32_t in, uint32_t out,
                        const ConnectionFormat* format) override {
        std::string line =
            std::string(slot == 0 ? "OpenSpeakerConnection " : "OpenMicrophoneConnection ") +
            std::to_string(in) + " " + std::to_string(out);
        if (format)
            line += " " + std::to_string(format->rate) + " " + std::to_string(format->channels);
        suite::LogCall(line);
        return true;
    }
    void CloseConnection(int slot) override {
        suite::LogCall(slot == 0 ? "CloseSpeakerConnection" : "CloseMicrophoneConnection");
    }
    bool SpeakerVolume(uint8_t* volume) override {
        std::lock_guard g(m_lock);
        *volume = m_volume;
        return true;
    }
    bool SetSpeakerVolume(uint8_t volume) override {
        {
            std::lock_guard g(m_lock);
            m_volume = volume;
        }
        suite::LogCall("SetSpeakerVolume " + std::to_string(volume));
        return true;
    }

  private:
    bool Get(const uint32_t& field, uint32_t* index) {
        std::lock_guard g(m_lock);
        *index = field;
        return true;
    }
    bool Set(uint32_t& field, uint32_t index, const char* call) {
        {
            std::lock_guard g(m_lock);
            field = index;
        }
        suite::LogCall(std::string(call) + " " + std::to_string(index));
        return true;
    }

    std::mutex m_lock;
    uint32_t m_waveIn = 0;
    uint32_t m_waveOut = 0;
    uint8_t m_volume = 10;
};

}  // namespace

std::unique_ptr<AudioBackend> MakeRecordingBackend() {
    return std::make_unique<RecordingBackend>();
}

}  // namespace tollaver
