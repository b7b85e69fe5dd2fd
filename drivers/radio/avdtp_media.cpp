#include "drivers/radio/avdtp_media.h"

#include "drivers/interface/profile_link_records.h"
#include "drivers/radio/profile_links.h"

namespace zorian {

void AvMedia::Follow(const ProfileLink& link, bool up) {
    if (link.kind != ProfileKind::Av)
        return;
    const bool initiatorIsSource = link.initiator.serviceClass == UUID_AUDIO_SOURCE;
    const ProfileLink::Side& source = initiatorIsSource ? link.initiator : link.acceptor;
    const ProfileLink::Side& sink = initiatorIsSource ? link.acceptor : link.initiator;
    AvStream* stream = nullptr;
    for (auto& s : streams_)
        if (s->open && s->linkId == link.id)
            stream = s.get();
    if (!up) {
        if (stream) {
            stream->open = false;
            stream->encoder.reset();
            stream->decoder.reset();
        }
        return;
    }
    const std::optional<PcmFormat> format = PcmFormatOf(link.avFormat);
    if (!format)
        return;  // never announced: the links refuse such a format
    if (!stream) {
        streams_.push_back(std::make_unique<AvStream>());
        stream = streams_.back().get();
        stream->linkId = link.id;
        stream->source = source.c;
        stream->sink = sink.c;
    }
    if (!stream->encoder || !(stream->encoder->format() == *format)) {
        stream->encoder = std::make_unique<SbcEncoder>(*format);
        stream->decoder = std::make_unique<SbcDecoder>();
    }
}

bool AvMedia::SendPcm(Controller& source, const BdAddr& sinkAddr, const Bytes& pcm) {
    ProfileLink* l = radio_.profileLinks->Find(ProfileKind::Av, source, sinkAddr);
    if (!l || !l->up || l->SideOf(source).serviceClass != UUID_AUDIO_SOURCE)
        return false;
    for (auto& s : streams_) {
        if (!s->open || s->linkId != l->id || !s->encoder || !s->decoder)
            continue;
        const Bytes frames = s->encoder->Encode(pcm);
        s->framesCarried += frames.size();
        PcmFormat format = s->playedFormat;
        const Bytes decoded = s->decoder->Decode(frames, &format);
        if (!decoded.empty() && !(format == s->playedFormat)) {
            s->played.clear();  // the device reopens at the new format
            s->playedFormat = format;
        }
        s->played.insert(s->played.end(), decoded.begin(), decoded.end());
        return true;
    }
    return false;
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
