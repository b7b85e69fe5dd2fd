// The virtual radio's core: controllers, the air between them, the handles open on them, and one
// request dispatch table keyed by request code that every layer fills in.
//
// The core is single-threaded: whoever runs it (the daemon's event loop, or the in-process test
// radio under its lock) calls it from one thread at a time. Replies go out through the
// completion given with each request, at once or later (blocking reads).
#pragma once

#include "drivers/radio/controller.h"
#include "drivers/interface/btm_records.h"
#include "drivers/interface/driver_records.h"
#include "drivers/radio/timers.h"
#include "win32/device.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorian {

struct Session {
    uint64_t id = 0;
    Controller* controller = nullptr;  // null for the admin channel
    win32::DeviceKind kind = win32::DeviceKind::Stack;
    uint8_t unit = 0;
    int peerPid = 0;  // the process at the other end of the handle's socket (0 in-process)
};

struct Request {
    Session& session;
    Controller& controller;
    uint32_t code;
    std::span<const uint8_t> in;
    uint32_t outCapacity;
};

class Radio;
class ProfileLinks;
class PanAdapters;
class HidHosts;
class AvMedia;
class ScoVoice;
// Answers now (a Reply) or keeps the completion and answers later (nullopt).
using Handler = std::function<std::optional<Reply>(Radio&, Request&, Completion&)>;

struct AclLink {
    Controller* a = nullptr;  // the side that paged
    Controller* b = nullptr;
    Controller* master = nullptr;
    uint32_t users = 0;
    TimerId idleTimer = 0;
    Controller* Other(const Controller& c) const { return &c == a ? b : a; }
    bool Has(const Controller& c) const { return &c == a || &c == b; }
};

// The key of a service whose security records apply to a connection.
struct ServiceKey {
    uint16_t psm = 0;
    uint32_t muxProtocol = 0;
    uint32_t muxChannel = 0;
};

struct RadioOptions {
    // Controllers made by hosts' handles and by zorianctl; more are refused, so that a client
    // that names ever new controllers cannot grow the radio without bound.
    size_t maxControllers = 256;
    uint64_t pageTimeoutMs = 5120;
    uint64_t aclIdleMs = 10000;
    uint64_t pinTimeoutMs = 30000;
    uint64_t authorizeTimeoutMs = 30000;
    uint64_t inquiryFirstResponseMs = 200;
    uint64_t inquiryResponseSpacingMs = 40;
    uint64_t scoSetupMs = 100;
    // A write that all went out tells the writer "transmit empty" at once (0), or, when its
    // port also hears received data, up to this long later, together with the peer's answer
    // when one comes by then: one result and one wake-up of the writer's reader, not two.
    uint64_t txEmptyMergeMs = 0;
};

class Radio {
  public:
    explicit Radio(RadioOptions options = {});
    ~Radio();
    Radio(const Radio&) = delete;
    Radio& operator=(const Radio&) = delete;

    const RadioOptions& Options() const { return options_; }

    // Clock
    uint64_t Now() const { return timers_.Now(); }
    void AdvanceTo(uint64_t t) { timers_.AdvanceTo(t); }
    std::optional<uint64_t> NextDue() const { return timers_.NextDue(); }
    TimerId After(uint64_t delayMs, std::function<void()> fn) {
        return timers_.After(delayMs, std::move(fn));
    }
    void Cancel(TimerId id) { timers_.Cancel(id); }

    // Controllers. A controller made here runs its stack from the start (a device on its own);
    // one made for a host's handle waits for the host's start request.
    Controller& AddController(const BdAddr& addr, std::string name, DeviceClass cls,
                              bool stackStarted = true);
    Controller* Find(const BdAddr& addr);
    // How many controllers bear the name.
    size_t Named(const std::string& name) const;
    // An address or a name; a controller of that address or name is made when none exists. Null
    // with error ERROR_NOT_ENOUGH_MEMORY when the radio holds its most controllers, else
    // ERROR_FILE_NOT_FOUND for a name two controllers share or a reserved address.
    Controller* Resolve(const std::string& text, uint32_t& error);
    // The controller of an address, or the one controller of a name: null with the reason
    // ("no controller X", "X names N controllers") when there is none or more than one.
    Controller* Lookup(const std::string& text, std::string& why);
    bool Full() const { return controllers_.size() >= options_.maxControllers; }
    // Takes a controller off the radio: its links end and nothing finds it any more. Refused
    // (false, with the reason) while a host holds handles on it. What may still refer to it
    // (a page or a pairing under way) keeps it in memory until the radio is idle.
    bool Remove(Controller& c, std::string& why);
    // Addresses no controller may have: all zeros, and all ones (any device).
    static bool Reserved(const BdAddr& addr);
    const std::vector<std::unique_ptr<Controller>>& Controllers() const { return controllers_; }

    // Handles
    Session* Open(const std::string& controller, win32::DeviceKind kind, uint8_t unit,
                  uint32_t& error);
    void Submit(Session& session, uint32_t code, std::span<const uint8_t> in, uint32_t outCapacity,
                Completion done);
    // Ends a handle: its parked reads complete with 0 bytes. The last handle of a controller
    // whose stack runs ends the host: the stack stops as if asked to.
    void Close(Session& session);
    Session* FindSession(uint64_t id);
    void CloseAll();

    void Register(uint32_t code, Handler handler) { handlers_[code] = std::move(handler); }
    // What modules with state of their own run before a handle goes, before a controller's
    // stack stops, and before a link goes.
    std::vector<std::function<void(Session&)>> onSessionClosing;
    std::vector<std::function<void(Controller&)>> onStackStopping;
    std::vector<std::function<void(AclLink&)>> onLinkDropping;
    // What follows SCO links: c's entry `index` has just connected to its peer's entry (up), or
    // is about to end (down; its entry still names the peer).
    std::vector<std::function<void(Controller& c, uint16_t index, bool up)>> onScoChange;
    // Modules that keep state of their own live as long as the radio.
    std::vector<std::shared_ptr<void>> modules;
    ProfileLinks* profileLinks = nullptr;  // the driver's HID, A/V and PAN links (a module)
    // Descriptors the core watches (a virtual COM port's terminal). The core says what it wants
    // of each (EPOLLIN, EPOLLOUT; 0 while it wants nothing); whoever runs the core polls them
    // through fdInterest and calls FdReady on the core's thread; false when nothing watches fd
    // any more (the runner then forgets it).
    void Watch(int fd, uint32_t events, std::function<void(uint32_t events)> ready);
    void Unwatch(int fd);
    bool FdReady(int fd, uint32_t events);
    std::function<void(int fd, uint32_t events)> fdInterest;
    // The master of virtual COM port `number` of the host behind a handle (its pseudo-terminal,
    // for the core to keep), or -1 when there is none.
    std::function<int(const Session& session, uint8_t number)> openComPort;
    PanAdapters* panAdapters = nullptr;    // the network adapters of PAN links (a module)
    HidHosts* hidHosts = nullptr;          // the kernel's side of connected HID devices
    AvMedia* avMedia = nullptr;            // the A/V links' SBC media
    ScoVoice* scoVoice = nullptr;          // the SCO links' voice
    // The administration channel's one request: the command's words in, text out.
    std::function<Reply(Radio&, const std::vector<std::string>& words)> admin;

    // BTM events: queued on every registration of the controller whose read mask has the
    // event's bit; true when at least one took it.
    bool Emit(Controller& c, uint32_t code, std::span<const uint8_t> payload);
    bool Wants(const Controller& c, uint32_t code) const;
    // An event record of the driver interface (status and code first, then the payload).
    template <typename Record>
    bool Emit(Controller& c, uint32_t code, const Record& record) {
        static_assert(offsetof(Record, code) == 4 && sizeof(Record) > 8);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        return Emit(c, code, std::span<const uint8_t>(bytes + 8, sizeof(Record) - 8));
    }
    void Trace(Controller& c, uint16_t type, std::span<const uint8_t> payload);

    // Stack life
    void StartStack(Controller& c);
    void StopStack(Controller& c);
    void SetAttached(Controller& c, bool attached);
    void SetEnabled(Controller& c, bool enabled);

    // The air: links
    AclLink* FindLink(const Controller& x, const Controller& y);
    std::vector<AclLink*> LinksOf(const Controller& c);
    const std::vector<std::unique_ptr<AclLink>>& Links() const { return links_; }
    // Pages target from c (creating the ACL link, with link-level security) and calls done with
    // hci::kSuccess and the link, or a failure status and null. Existing links are reused.
    void Connect(Controller& c, Controller& target,
                 std::function<void(uint8_t status, AclLink* link)> done);
    void AddUser(AclLink& link);
    void RemoveUser(AclLink& link);
    // Ends a link: ACL down on both sides, its SCO links down too. reason is the HCI status.
    void DropLink(AclLink& link, uint8_t reason);
    // Ends SCO entry index of c: SCO down to c and, when connected, to the peer's entry.
    void DropSco(Controller& c, uint16_t index);

    // Security: authenticates the pair (pairing when they share no key), then checks the
    // acceptor's authorization for the service; done gets hci::kSuccess or the failure.
    void SecureChannel(Controller& initiator, Controller& acceptor, const ServiceKey& service,
                       std::function<void(uint8_t status)> done);
    void Authenticate(Controller& initiator, Controller& acceptor,
                      std::optional<std::string> initiatorPin, bool reportOutcome,
                      std::function<void(uint8_t status)> done);

    // Pending PIN and authorization questions put to hosts, answered by address.
    struct PinQuestion {
        uint64_t id;
        Controller* asked;
        BdAddr peer;
        TimerId timer;
        std::function<void(std::optional<std::string> pin)> answer;
    };
    struct AuthorizeQuestion {
        uint64_t id;
        Controller* asked;
        BdAddr peer;
        TimerId timer;
        std::function<void(bool granted)> answer;
    };
    void AskPin(Controller& asked, Controller& peer,
                std::function<void(std::optional<std::string>)> answer);
    void AnswerPin(Controller& asked, const BdAddr& peer, std::optional<std::string> pin,
                   const std::array<uint32_t, 2>& trusted);
    void AskAuthorization(Controller& asked, Controller& peer, const SecurityRecord& record,
                          std::function<void(bool)> answer);
    void AnswerAuthorization(Controller& asked, const BdAddr& peer, bool granted,
                             const std::array<uint32_t, 2>& trusted);

    // Remembers a peer in c's device records (class and name), keeping what is stored.
    DeviceRecord& Remember(Controller& c, const Controller& peer);
    LinkKey NewLinkKey();

    // A security event (8 to 13) with the peer's address, class and name filled in.
    static BtmSecurityEventRecord SecurityEventFor(const Controller& peer);

  private:
    void EndRead(ParkedRead& read);
    void ArmIdle(AclLink& link);

    RadioOptions options_;
    Timers timers_;
    void FreeRemoved();

    std::vector<std::unique_ptr<Controller>> controllers_;
    std::vector<std::unique_ptr<Controller>> removed_;  // off the radio, not yet freed
    std::map<uint64_t, std::unique_ptr<Session>> sessions_;
    uint64_t nextSession_ = 1;
    std::unordered_map<uint32_t, Handler> handlers_;
    std::vector<std::unique_ptr<AclLink>> links_;
    std::vector<PinQuestion> pinQuestions_;
    std::vector<AuthorizeQuestion> authorizeQuestions_;
    struct Watched {
        uint32_t events = 0;
        std::function<void(uint32_t)> ready;
    };
    std::unordered_map<int, Watched> watched_;
    uint64_t nextQuestion_ = 1;
    uint64_t keySeed_;
};

// Reply helpers for handlers.
inline Reply Ok(Bytes out = {}) {
    return Reply{true, 0, std::move(out)};
}
inline Reply Fail(uint32_t error) {
    return Reply{false, error, {}};
}
// A fixed reply record: nothing when the caller gave no output room, ERROR_INSUFFICIENT_BUFFER
// when it gave less than the record, else the record.
Reply Answer(Bytes record, uint32_t outCapacity);
Reply Answer(std::span<const uint8_t> record, uint32_t outCapacity);
template <typename T>
Reply Answer(const T& record, uint32_t outCapacity) {
    return Answer(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&record), sizeof(T)),
                  outCapacity);
}
// The common 269-byte reply with only a status.
Reply Status(uint16_t status, uint32_t outCapacity);
// The fixed-size input record, or null when the request is shorter.
template <typename T>
const T* Input(const Request& r) {
    return r.in.size() >= sizeof(T) ? reinterpret_cast<const T*>(r.in.data()) : nullptr;
}

// Each layer fills in its requests.
void RegisterStackControl(Radio& radio);
void RegisterBtmEvents(Radio& radio);
void RegisterBtmDevice(Radio& radio);
void RegisterBtmAccess(Radio& radio);
void RegisterBtmSecurity(Radio& radio);
void RegisterBtmLinks(Radio& radio);
void RegisterBtmProfiles(Radio& radio);
void RegisterTransport(Radio& radio);
void RegisterAdmin(Radio& radio);
// One request of the administration channel: runs radio.admin on the words and gives back what
// fits in outCapacity (see req::kAdminCommand).
Reply AdminRequest(Radio& radio, std::span<const uint8_t> in, uint32_t outCapacity);
void RegisterRfcomm(Radio& radio);
void RegisterSdp(Radio& radio);
void RegisterL2cap(Radio& radio);
void RegisterProfileLinks(Radio& radio);
void RegisterPanAdapters(Radio& radio);
void RegisterHidHosts(Radio& radio);
void RegisterAvMedia(Radio& radio);
void RegisterScoVoice(Radio& radio);
void RegisterVendor(Radio& radio);

}  // namespace zorian
