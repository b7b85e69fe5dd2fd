#include "drivers/radio/avdtp_media.h"

#include "drivers/interface/profile_link_records.h"
#include "drivers/radio/profile_links.h"

#include <sys/epoll.h>

#include <algorithm>

namespace zorian {
namespace {

// The sound server of the host that runs c, or none for a controller no host runs.
std::optional<HostSoundServer> HostOf(const Controller* c) {
    if (!c || c->sessions == 0)
        return std::nullopt;
    return SoundServerOfProcess(c->hostPid);
}

}  // namespace

AvStream* AvMedia::OpenStream(uint64_t linkId) {
    for (auto& s : streams_)
        if (s->open && s->linkId == linkId)
            return s.get();
    return nullptr;
}

void AvMedia::Follow(const ProfileLink& link, bool up) {
    if (link.kind != ProfileKind::Av)
        return;
    const bool initiatorIsSource = link.initiator.serviceClass == UUID_AUDIO_SOURCE;
    const ProfileLink::Side& source = initiatorIsSource ? link.initiator : link.acceptor;
    const ProfileLink::Side& sink = initiatorIsSource ? link.acceptor : link.initiator;
    AvStream* stream = OpenStream(link.id);
    if (!up) {
        if (stream) {
            stream->open = false;
            StopRecording(*stream);
            stream->playing.reset();
            stream->encoder.reset();
            stream->decoder.reset();
        }
        return;
    }
    const std::optional<PcmFormat> format = PcmFormatOf(link.avFormat);
    if (!format)
        return;  // never announced: the links refuse such a format
    if (!stream) {
        // A closed stream of the same two is forgotten: one kept per pair at most.
        std::erase_if(streams_, [&](const std::unique_ptr<AvStream>& s) {
            return s->source == source.c && s->sink == sink.c;
        });
        streams_.push_back(std::make_unique<AvStream>());
        stream = streams_.back().get();
        stream->linkId = link.id;
        stream->source = source.c;
        stream->sink = sink.c;
        stream->sourceHost = HostOf(source.c);
        stream->sinkHost = HostOf(sink.c);
    }
    if (!stream->encoder || !(stream->encoder->format() == *format)) {
        stream->encoder = std::make_unique<SbcEncoder>(*format);
        stream->decoder = std::make_unique<SbcDecoder>();
        if (stream->sourceHost)
            Record(*stream, *format);
    }
}

void AvMedia::Record(AvStream& stream, PcmFormat format) {
    StopRecording(stream);
    stream.recording = std::make_unique<HostPcmStream>(
        *stream.sourceHost, HostPcmStream::Direction::FromHost, format);
    if (stream.recording->fd() < 0) {
        stream.recording.reset();
        return;
    }
    const uint64_t id = stream.linkId;
    radio_.Watch(stream.recording->fd(), EPOLLIN, [this, id](uint32_t) { Drain(id); });
}

void AvMedia::StopRecording(AvStream& stream) {
    if (!stream.recording)
        return;
    radio_.Unwatch(stream.recording->fd());
    stream.recording.reset();
}

void AvMedia::Drain(uint64_t linkId) {
    AvStream* stream = OpenStream(linkId);
    if (!stream || !stream->recording)
        return;
    Bytes pcm(64 * 1024);
    // A few pieces per wake-up, so that one busy stream does not hold the loop.
    for (int piece = 0; piece < 8; ++piece) {
        const std::optional<size_t> got = stream->recording->Read(pcm);
        if (!got) {
            // The host's device is not there (yet: the host makes it when it hears the link
            // up), or its sound server went: the radio looks again a little later.
            StopRecording(*stream);
            const PcmFormat format = stream->encoder->format();
            radio_.After(kRecordRetryMs, [this, linkId, format] {
                AvStream* s = OpenStream(linkId);
                if (s && !s->recording && s->encoder && s->encoder->format() == format)
                    Record(*s, format);
            });
            return;
        }
        if (*got == 0)
            return;
        Carry(*stream, Bytes(pcm.begin(), pcm.begin() + static_cast<ptrdiff_t>(*got)));
    }
}

void AvMedia::Carry(AvStream& stream, const Bytes& pcm) {
    const Bytes frames = stream.encoder->Encode(pcm);
    stream.framesCarried += frames.size();
    PcmFormat format = stream.playedFormat;
    const Bytes decoded = stream.decoder->Decode(frames, &format);
    if (!decoded.empty())
        Play(stream, decoded, format);
}

void AvMedia::Play(AvStream& stream, const Bytes& pcm, PcmFormat format) {
    if (stream.sinkHost) {
        if (radio_.Now() < stream.playRetryAt)
            return;  // the device was not there a moment ago: this PCM is dropped
        if (!stream.playing || !(stream.playing->format() == format))
            stream.playing = std::make_unique<HostPcmStream>(
                *stream.sinkHost, HostPcmStream::Direction::ToHost, format);
        if (stream.playing->Write(pcm))
            return;
        // The host's device is not there (yet), or its sound server went: looked for again a
        // little later.
        stream.playing.reset();
        stream.playRetryAt = radio_.Now() + kRecordRetryMs;
        return;
    }
    if (!(format == stream.playedFormat)) {
        stream.played.clear();  // the device reopens at the new format
        stream.playedFormat = format;
    }
    const size_t room = kMaxKeptPcm - std::min(kMaxKeptPcm, stream.played.size());
    stream.played.insert(stream.played.end(), pcm.begin(),
                         pcm.begin() + static_cast<ptrdiff_t>(std::min(room, pcm.size())));
}

bool AvMedia::SendPcm(Controller& source, const BdAddr& sinkAddr, const Bytes& pcm) {
    ProfileLink* l = radio_.profileLinks->Find(ProfileKind::Av, source, sinkAddr);
    if (!l || !l->up || l->SideOf(source).serviceClass != UUID_AUDIO_SOURCE)
        return false;
    AvStream* stream = OpenStream(l->id);
    if (!stream || !stream->encoder || !stream->decoder)
        return false;
    Carry(*stream, pcm);
    return true;
}

const AvStream* AvMedia::StreamOf(const Controller& source, const BdAddr& sink) const {
    const AvStream* found = nullptr;
    for (const auto& s : streams_)
        if (s->source == &source && s->sink && s->sink->addr == sink)
            found = s.get();
    return found;
}

void AvMedia::Register() {
    radio_.profileLinks->onLinkChange.push_back(
        [this](const ProfileLink& link, bool up) { Follow(link, up); });
}

AvMedia& AvMediaOf(Radio& radio) {
    return *radio.avMedia;
}

void RegisterAvMedia(Radio& radio) {
    auto module = std::make_shared<AvMedia>(radio);
    module->Register();
    radio.avMedia = module.get();
    radio.modules.push_back(std::move(module));
}

}  // namespace zorian
