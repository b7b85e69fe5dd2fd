#include "drivers/radio/sco_voice.h"

#include <algorithm>
#include <array>

namespace zorian {

void ScoVoice::Register() {
    radio_.onScoChange.push_back(
        [this](Controller& c, uint16_t index, bool up) { Follow(c, index, up); });
}

// Called with c's entry `index` just connected to its peer's entry, or about to end.
void ScoVoice::Follow(Controller& c, uint16_t index, bool up) {
    auto has = [&](const Side& s) { return s.c == &c && s.index == index; };
    const auto found = std::find_if(links_.begin(), links_.end(),
                                    [&](const auto& l) { return has(l->a) || has(l->b); });
    if (!up) {
        if (found != links_.end())
            links_.erase(found);  // the devices close with the link
        if (links_.empty() && timer_) {
            radio_.Cancel(timer_);
            timer_ = 0;
        }
        return;
    }
    const ScoEntry& e = c.sco[index];
    if (found != links_.end() || !e.peerController || e.peerIndex >= kScoEntries)
        return;
    auto link = std::make_unique<Link>();
    link->a.c = &c;
    link->a.index = index;
    link->b.c = e.peerController;
    link->b.index = e.peerIndex;
    if (openDevice) {
        link->a.device = openDevice(*link->a.c);
        link->b.device = openDevice(*link->b.c);
    }
    links_.push_back(std::move(link));
    if (!timer_)
        timer_ = radio_.After(kScoPeriodMs, [this] { Tick(); });
}

void ScoVoice::Move(Side& from, Side& to) {
    std::array<uint8_t, kScoPeriodBytes> period{};
    if (from.device)
        from.device->Played(period);  // what it did not fill stays silence
    if (to.device)
        to.device->Hear(period);
    from.sent += period.size();
}

void ScoVoice::Tick() {
    timer_ = 0;
    for (auto& l : links_) {
        Move(l->a, l->b);
        Move(l->b, l->a);
    }
    if (!links_.empty())
        timer_ = radio_.After(kScoPeriodMs, [this] { Tick(); });
}

uint64_t ScoVoice::Carried(const Controller& from, const Controller& to) const {
    for (const auto& l : links_) {
        if (l->a.c == &from && l->b.c == &to)
            return l->a.sent;
        if (l->b.c == &from && l->a.c == &to)
            return l->b.sent;
    }
    return 0;
}

void RegisterScoVoice(Radio& radio) {
    auto module = std::make_shared<ScoVoice>(radio);
    module->Register();
    radio.scoVoice = module.get();
    radio.modules.push_back(module);
}

}  // namespace zorian
