// The driver's own profile links between two controllers: HID (a host and a device), A/V (an
// audio source and a sink), personal area networking and LAN access (a client and a host's
// running LAN access and PAN service). Each is asked
// for by a host's request or by a scripted peer, pages and secures like any channel, opens the
// profile's L2CAP channels inside the driver, and reports its ups and downs to the hosts through
// BTM events 21, 22, 23, 17 and 18.
#pragma once

#include "drivers/interface/profile_link_records.h"
#include "drivers/radio/radio.h"

#include <functional>
#include <memory>
#include <vector>

namespace zorian {

enum class ProfileKind { Hid, Av, Pan, Lan };

struct ProfileLink {
    struct Side {
        Controller* c = nullptr;  // null for an address no controller has (the acceptor only)
        BdAddr addr;
        // Its role's service class: HID host or device (UUID_HID), audio source or sink, the
        // PAN client's or server's class.
        uint16_t serviceClass = 0;
        bool hidHost = false;
        uint16_t cids[2] = {0, 0};  // its ends of the link's channels, once up
    };
    uint64_t id = 0;
    ProfileKind kind = ProfileKind::Hid;
    Side initiator, acceptor;
    bool up = false;
    uint8_t avFormat = AV_FORMAT_44K_STEREO;  // what the sink hears at link up
    uint16_t lanHandle = 0;                   // a LAN access link's handle on its server, once up
    AclLink* link = nullptr;
    bool holdsAcl = false;  // counts as a user of link itself (while no channel does)
    Side& SideOf(const Controller& c) { return initiator.c == &c ? initiator : acceptor; }
    Side& Other(const Side& s) { return &s == &initiator ? acceptor : initiator; }
};

class ProfileLinks {
  public:
    explicit ProfileLinks(Radio& radio) : radio_(radio) {}
    void Register();

    // Starts a link from the initiator's side; the outcome comes as events. False when one of
    // that kind already joins the two, or for an A/V format outside the table.
    bool Start(ProfileKind kind, ProfileLink::Side initiator, ProfileLink::Side acceptor,
               uint8_t avFormat = AV_FORMAT_44K_STEREO);
    // Ends the link of that kind between c and peer, asked by c: c hears it ended by its host
    // (HID: closed), the peer that it ended by its peer. unplug: a HID device removing itself.
    bool End(ProfileKind kind, Controller& c, const BdAddr& peer, bool unplug = false);
    ProfileLink* Find(ProfileKind kind, const Controller& c, const BdAddr& peer);
    // A modem signal the serving host sets on a LAN access link (handle from
    // PORT_FIRST_LAN_HANDLE): dropping DTR or carrier ends it. False when no such link is up.
    bool ControlLanLink(Controller& server, uint16_t handle, uint8_t signal);
    // The client of an up PAN link asks for other classes on it: both sides hear the link up
    // again with its handles. False when the classes are the same.
    bool ChangeRoles(ProfileLink& link, uint16_t clientClass, uint16_t serverClass);
    // The LAN access and PAN service of c stops: the links it serves end, their clients hear
    // it from their peer.
    void ServiceStopped(Controller& c);
    const std::vector<std::unique_ptr<ProfileLink>>& Links() const { return links_; }
    // The source changes the stream's format while the link is up: the sink hears a link-up
    // event with the new format. False without such a link, or for a format outside the table
    // (AV_FORMAT_*), which is never announced.
    bool ChangeAvFormat(Controller& source, const BdAddr& sink, uint8_t format);
    // A remote-control key from an A/V sink to its source: false without such a link up.
    bool PassThrough(Controller& sink, const BdAddr& source, uint8_t operation, bool pressed);
    // Told of each link that comes up (before its sides hear it), of an A/V link whose format
    // changes, and of each that was up and goes (before it is forgotten): the modules that carry
    // a link's payload.
    std::vector<std::function<void(const ProfileLink&, bool up)>> onLinkChange;

  private:
    ProfileLink* ById(uint64_t id);
    void Secured(uint64_t id);
    void Failed(uint64_t id);
    // What a side hears; each kind's event says it in its own values.
    enum class News { Up, Failed, EndedHere, EndedByPeer, LinkLost, Unplugged };
    void Notify(ProfileLink& link, ProfileLink::Side& side, News news);
    void Remove(ProfileLink& link);
    bool Offers(Controller& c, uint16_t serviceClass) const;

    Radio& radio_;
    std::vector<std::unique_ptr<ProfileLink>> links_;
    uint64_t nextId_ = 1;
};

// What tests and zorianctl use to act for a scripted peer. Each runs on the radio's thread.
ProfileLinks& ProfileLinksOf(Radio& radio);

}  // namespace zorian
