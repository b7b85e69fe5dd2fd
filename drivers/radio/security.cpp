// Authentication (link keys and PIN pairing), authorization, and the questions put to hosts.
#include "drivers/radio/codes.h"
#include "drivers/radio/radio.h"

#include <cstring>
#include <random>

namespace zorian {
namespace {

struct Pairing {
    std::optional<std::string> initiatorPin;
    std::optional<std::string> acceptorPin;
    bool finished = false;
};

bool Trusted(const Controller& c, const BdAddr& peer, uint32_t serviceId) {
    auto it = c.devices.find(peer);
    if (it == c.devices.end() || serviceId >= 64)
        return false;
    return (it->second.trusted[serviceId / 32] >> (serviceId % 32)) & 1;
}

const SecurityRecord* FindRecord(const Controller& c, uint8_t originator,
                                 const ServiceKey& service) {
    for (const SecurityRecord& r : c.securityRecords)
        if (r.originator == originator && r.psm == service.psm &&
            r.muxProtocol == service.muxProtocol && r.muxChannel == service.muxChannel)
            return &r;
    return nullptr;
}

BtmSecurityEventRecord AuthComplete(const Controller& peer, uint32_t result) {
    BtmSecurityEventRecord e = Radio::SecurityEventFor(peer);
    e.authResult = result;
    return e;
}

}  // namespace

LinkKey Radio::NewLinkKey() {
    std::random_device rd;
    LinkKey key;
    for (size_t i = 0; i < key.size(); i += 4) {
        const uint32_t v = rd();
        std::memcpy(key.data() + i, &v, 4);
    }
    return key;
}

void Radio::Authenticate(Controller& initiator, Controller& acceptor,
                         std::optional<std::string> initiatorPin, bool reportOutcome,
                         std::function<void(uint8_t)> done) {
    Controller* i = &initiator;
    Controller* a = &acceptor;
    auto ki = i->devices.find(a->addr);
    auto ka = a->devices.find(i->addr);
    if (ki != i->devices.end() && ka != a->devices.end() && ki->second.key && ka->second.key &&
        *ki->second.key == *ka->second.key) {
        if (reportOutcome) {
            Emit(*i, BTM_EVT_AUTH_COMPLETE, AuthComplete(*a, hci::kSuccess));
            Emit(*a, BTM_EVT_AUTH_COMPLETE, AuthComplete(*i, hci::kSuccess));
        }
        done(hci::kSuccess);
        return;
    }
    auto pairing = std::make_shared<Pairing>();
    auto fail = [this, i, a, pairing, done](uint8_t status) {
        if (pairing->finished)
            return;
        pairing->finished = true;
        Emit(*i, BTM_EVT_AUTH_COMPLETE, AuthComplete(*a, status));
        Emit(*a, BTM_EVT_AUTH_COMPLETE, AuthComplete(*i, status));
        done(status);
    };
    if (!i->pairable || !a->pairable) {
        After(0, [fail] { fail(hci::kPairingNotAllowed); });
        return;
    }
    auto compare = [this, i, a, pairing, fail, done] {
        if (pairing->finished || !pairing->initiatorPin || !pairing->acceptorPin)
            return;
        if (*pairing->initiatorPin != *pairing->acceptorPin) {
            fail(hci::kAuthFailure);
            return;
        }
        pairing->finished = true;
        const LinkKey key = NewLinkKey();
        Remember(*i, *a).key = key;
        Remember(*a, *i).key = key;
        for (auto [side, peer] : {std::pair{i, a}, std::pair{a, i}}) {
            BtmSecurityEventRecord e = Radio::SecurityEventFor(*peer);
            std::memcpy(e.linkKey, key.data(), key.size());
            Emit(*side, BTM_EVT_LINK_KEY, e);
        }
        Emit(*i, BTM_EVT_AUTH_COMPLETE, AuthComplete(*a, hci::kSuccess));
        Emit(*a, BTM_EVT_AUTH_COMPLETE, AuthComplete(*i, hci::kSuccess));
        done(hci::kSuccess);
    };
    // Each side's PIN: the one given with the bond, else its fixed PIN, else its host's answer.
    auto obtain = [this, pairing, compare, fail](Controller& side, Controller& peer,
                                                 std::optional<std::string> given,
                                                 std::optional<std::string> Pairing::*slot) {
        if (given && !given->empty()) {
            (*pairing).*slot = *given;
            return;
        }
        if (side.pinType == 1 && !side.fixedPin.empty()) {
            (*pairing).*slot = side.fixedPin;
            return;
        }
        AskPin(side, peer, [pairing, compare, fail, slot](std::optional<std::string> pin) {
            if (!pin) {
                fail(hci::kPinMissing);
                return;
            }
            (*pairing).*slot = std::move(*pin);
            compare();
        });
    };
    obtain(*i, *a, initiatorPin, &Pairing::initiatorPin);
    obtain(*a, *i, std::nullopt, &Pairing::acceptorPin);
    After(0, compare);
}

void Radio::SecureChannel(Controller& initiator, Controller& acceptor, const ServiceKey& service,
                          std::function<void(uint8_t)> done) {
    const SecurityRecord* in = FindRecord(acceptor, 0, service);
    const SecurityRecord* out = FindRecord(initiator, 1, service);
    const uint16_t inFlags = in ? in->flags : 0;
    const uint16_t outFlags = out ? out->flags : 0;
    const bool authenticate = (inFlags & (sec::kInAuthenticate | sec::kInEncrypt)) ||
                              (outFlags & (sec::kOutAuthenticate | sec::kOutEncrypt));
    std::optional<SecurityRecord> authorizeFor;
    if (in && (inFlags & sec::kInAuthorize) && !Trusted(acceptor, initiator.addr, in->serviceId))
        authorizeFor = *in;
    Controller* i = &initiator;
    Controller* a = &acceptor;
    auto authorize = [this, i, a, authorizeFor, done](uint8_t status) {
        if (status != hci::kSuccess || !authorizeFor) {
            done(status);
            return;
        }
        AskAuthorization(*a, *i, *authorizeFor, [done](bool granted) {
            done(granted ? hci::kSuccess : hci::kSecurityRejected);
        });
    };
    if (authenticate)
        Authenticate(initiator, acceptor, std::nullopt, false, authorize);
    else
        authorize(hci::kSuccess);
}

void Radio::AskPin(Controller& asked, Controller& peer,
                   std::function<void(std::optional<std::string>)> answer) {
    if (asked.script && asked.script->pin) {
        auto pin = asked.script->pin(peer.addr);
        After(0, [answer, pin] { answer(pin); });
        return;
    }
    if (!Emit(asked, BTM_EVT_PIN_REQUEST, SecurityEventFor(peer))) {
        // Nobody listens for PIN requests there: the answer would never come.
        After(0, [answer] { answer(std::nullopt); });
        return;
    }
    const uint64_t id = nextQuestion_++;
    const TimerId timer = After(options_.pinTimeoutMs, [this, id] {
        for (auto it = pinQuestions_.begin(); it != pinQuestions_.end(); ++it) {
            if (it->id != id)
                continue;
            auto q = std::move(*it);
            pinQuestions_.erase(it);
            q.answer(std::nullopt);
            return;
        }
    });
    pinQuestions_.push_back(PinQuestion{id, &asked, peer.addr, timer, std::move(answer)});
}

void Radio::AnswerPin(Controller& asked, const BdAddr& peer, std::optional<std::string> pin,
                      const std::array<uint32_t, 2>& trusted) {
    for (auto it = pinQuestions_.begin(); it != pinQuestions_.end(); ++it) {
        if (it->asked != &asked || it->peer != peer)
            continue;
        auto q = std::move(*it);
        pinQuestions_.erase(it);
        Cancel(q.timer);
        if (Controller* p = Find(peer))
            Remember(asked, *p).trusted = trusted;
        q.answer(std::move(pin));
        return;
    }
}

void Radio::AskAuthorization(Controller& asked, Controller& peer, const SecurityRecord& record,
                             std::function<void(bool)> answer) {
    if (asked.script && asked.script->authorize) {
        const bool granted = asked.script->authorize(peer.addr, record.serviceId);
        After(0, [answer, granted] { answer(granted); });
        return;
    }
    BtmSecurityEventRecord e = Radio::SecurityEventFor(peer);
    PutText(e.authorize.serviceName, sizeof(e.authorize.serviceName), record.serviceName);
    e.authorize.serviceId = static_cast<uint8_t>(record.serviceId);
    e.authorize.originator = record.originator;
    if (!Emit(asked, BTM_EVT_AUTHORIZE, e)) {
        After(0, [answer] { answer(false); });
        return;
    }
    const uint64_t id = nextQuestion_++;
    const TimerId timer = After(options_.authorizeTimeoutMs, [this, id] {
        for (auto it = authorizeQuestions_.begin(); it != authorizeQuestions_.end(); ++it) {
            if (it->id != id)
                continue;
            auto q = std::move(*it);
            authorizeQuestions_.erase(it);
            q.answer(false);
            return;
        }
    });
    authorizeQuestions_.push_back(
        AuthorizeQuestion{id, &asked, peer.addr, timer, std::move(answer)});
}

void Radio::AnswerAuthorization(Controller& asked, const BdAddr& peer, bool granted,
                                const std::array<uint32_t, 2>& trusted) {
    for (auto it = authorizeQuestions_.begin(); it != authorizeQuestions_.end(); ++it) {
        if (it->asked != &asked || it->peer != peer)
            continue;
        auto q = std::move(*it);
        authorizeQuestions_.erase(it);
        Cancel(q.timer);
        if (Controller* p = Find(peer))
            Remember(asked, *p).trusted = trusted;
        q.answer(granted);
        return;
    }
}

}  // namespace zorian
