// Inner working of AutomationServer (automation_server.h): the object table, clients, calls,
// and signals. Everything that touches sd-bus runs on the bus thread; method bodies, object
// creation and releases run on the worker lanes.
#pragma once

#include "win32/com/class_desc.h"
#include "win32/dbus/automation_server.h"
#include "win32/dbus/bus_thread.h"
#include "win32/dbus/holders.h"
#include "win32/dbus/wire_value.h"
#include "win32/dbus/worker_lanes.h"

#include <sys/types.h>
#include <unistd.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dbus {

// A client of the server, known from its first CreateInstance until it leaves the bus.
struct ClientState {
    std::string name;
    std::atomic<bool> alive{true};
    std::atomic<size_t> queuedCalls{0};  // method calls submitted and not yet run
};

// Where one sink's signals come from: its object's path and its events' interface. Fixed for
// the sink's life, and shared by each signal it sends instead of copied into every one.
struct SignalSource {
    std::string path;
    std::string interfaceName;
};

class ServerCore : public std::enable_shared_from_this<ServerCore> {
  public:
    // Events of a stream (one per transfer block) are sent a batch at a time: the bus daemon
    // and the client then wake once for several. Each event still travels as its own signal,
    // at most this late.
    static constexpr std::chrono::microseconds kSignalBatchWindow{4000};

    explicit ServerCore(ServerOptions options);
    ~ServerCore();

    void Serve(const com::ClassDesc& desc);
    void ServeControl(std::string path, std::string interfaceName,
                      std::vector<ControlMethod> methods);
    HRESULT Start();
    void Stop();
    bool OwnsName() const { return ownsName_.load(); }
    std::string BusName() const { return busName_; }
    // The connection's unique name while started, else empty; any thread.
    std::string UniqueName() const;
    size_t LiveObjectCount() const { return liveObjects_.load(); }

    // From any thread: sends one event to `client` as a signal on `path`. False when the
    // client or the server is gone. An event that comes within kSignalBatchWindow of the one
    // before goes out with the others of its stream at the latest that window later, in order
    // with everything else the server sends; a lone event goes out at once.
    bool EmitSignal(const std::shared_ptr<ClientState>& client,
                    std::shared_ptr<const SignalSource> source, const std::string& member,
                    std::vector<WireValue> args);

  private:
    struct ClassExport {
        const com::ClassDesc* desc = nullptr;
        std::string interfaceName;
        std::deque<std::string> strings;  // signatures and names the vtable points into
        std::vector<sd_bus_vtable> vtable;
        uint64_t nextId = 1;
    };
    // What the class interface's vtable hands its handlers: an object of one client
    // (Exported), or the class path, where every call makes, uses and releases an object.
    struct Target {
        ServerCore* core = nullptr;
        ClassExport* cls = nullptr;
        bool shared = false;
        std::string path;
        sd_bus_slot* classSlot = nullptr;
    };
    struct Exported : Target {
        IDispatch* itf = nullptr;  // the class's dual interface; each hold is one reference
        const void* identity = nullptr;
        std::map<std::string, int> holds;                   // client -> references held
        std::map<std::string, std::vector<DWORD>> cookies;  // client -> its advised sinks
        sd_bus_slot* objectSlot = nullptr;
    };
    struct ControlExport {
        ServerCore* core = nullptr;
        std::string path;
        std::string interfaceName;
        std::vector<ControlMethod> methods;
        std::deque<std::string> strings;
        std::vector<sd_bus_vtable> vtable;
        sd_bus_slot* slot = nullptr;
    };
    struct ClientRecord {
        ServerCore* core = nullptr;
        std::shared_ptr<ClientState> state;
        sd_bus_track* track = nullptr;
        size_t objects = 0;        // holds, and objects being made for it
        size_t subscriptions = 0;  // cookies, and Advise calls under way
    };
    // References a client gave up, released off the bus thread (ReleaseOffBus).
    struct Drop {
        IDispatch* itf;
        int references;
        std::vector<DWORD> cookies;
        const com::ClassDesc* desc;
    };

    void BuildVtable(ClassExport& cls);
    void UpdateName();  // bus thread
    std::shared_ptr<ClientState> EnsureClient(const std::string& sender);
    std::shared_ptr<ClientState> KnownClient(const std::string& sender) const;
    ClientRecord* Record(const std::string& sender);
    // Gives back what a client had reserved, if it is still here.
    void ReturnObjects(const std::string& sender, size_t n);
    void ReturnSubscriptions(const std::string& sender, size_t n);
    void ClientGone(const std::string& sender);
    void Unexport(Exported* e);
    // Replies S_FALSE and other successes as a return (HRESULT, outs...), failures as an error.
    // A failure's message is its code and `why` when given, else the code's own text.
    void ReplyHresult(sd_bus_message* call, HRESULT hr, const std::vector<WireValue>& outs,
                      const std::string& why = {});
    // Replies from a worker thread: on that thread when the bus thread sleeps with nothing
    // queued, else through the bus thread.
    void SendReply(MessageRef call, HRESULT hr, std::vector<WireValue> outs);
    // Queues `job` behind the other work of `client` (fair between clients).
    bool Submit(com::Lane lane, const std::string& client, Task job);
    // A method call of `client`: refused with RetryLater (replied here, false) when the client
    // already has as many calls waiting as it may; else queued and counted until it has run.
    bool SubmitCall(sd_bus_message* m, com::Lane lane, const std::shared_ptr<ClientState>& client,
                    Task job);
    // Unadvises and releases on a worker, in the turn of `client`; on the calling thread once
    // the workers have stopped. `releaseCall`, the client's Release when it asked for this
    // one, is answered after it.
    void ReleaseOffBus(Drop d, const std::string& client, sd_bus_message* releaseCall = nullptr);
    static void RunDrop(const Drop& d);

    static int Filter(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnCreateInstance(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnClassMethod(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnControlMethod(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnAdvise(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnUnadvise(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnRelease(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnTrackGone(sd_bus_track* track, void* userdata);
    // The entry of `m`'s object when its sender holds it; else replies UnknownObject.
    static Exported* HeldBySender(sd_bus_message* m, void* userdata, std::string* sender);

    void Created(MessageRef call, std::shared_ptr<ClientState> client, ClassExport* cls, HRESULT hr,
                 ComRef<IDispatch> itf, const void* identity);

    ServerOptions options_;
    std::string busName_;
    std::map<std::string, std::unique_ptr<ClassExport>> classes_;
    std::vector<std::unique_ptr<Target>> sharedPaths_;  // one per class
    std::vector<std::unique_ptr<ControlExport>> controls_;
    sd_bus* bus_ = nullptr;
    BusThread busThread_;
    WorkerLanes lanes_;
    std::atomic<bool> ownsName_{false};
    // The unique name the bus gave the connection, copied once it is up: other threads read
    // the copy, never the connection (which is the bus thread's, and goes at Stop).
    mutable std::mutex uniqueNameLock_;
    std::string uniqueName_;
    std::atomic<size_t> liveObjects_{0};
    bool started_ = false;
    // When the last event was raised (steady clock's count): an event close behind it is part
    // of a stream, such as a transfer's progress, and is sent with a batch.
    std::atomic<std::chrono::steady_clock::rep> lastSignal_{0};

    // Bus thread only (or a thread that has the bus thread's turn, in TryRunHere).
    bool stopping_ = false;
    sd_bus_slot* filterSlot_ = nullptr;
    sd_bus_slot* factorySlot_ = nullptr;
    std::map<std::string, std::unique_ptr<Exported>> objects_;  // by path
    std::map<const void*, Exported*> byIdentity_;
    std::map<std::string, std::unique_ptr<ClientRecord>> clients_;
    std::map<std::string, uid_t> uids_;
    // The only user Filter admits, read once: asked per call it was a system call per message.
    const uid_t ownUid_ = geteuid();
};

// The sink that stands for one client's advised event interface (remote_sink.cpp).
IDispatch* CreateRemoteSink(std::weak_ptr<ServerCore> core, std::shared_ptr<ClientState> client,
                            std::string path, const com::ClassDesc* desc,
                            std::string interfaceName);

// The remote call a worker thread is running (call_context.cpp).
struct CallInfo {
    std::weak_ptr<ServerCore> core;
    std::shared_ptr<ClientState> client;
    std::string path;
    const com::ClassDesc* desc = nullptr;
    std::string interfaceName;
    bool mayWait = true;  // false while tried on the bus thread
};
class CallScope {
  public:
    explicit CallScope(const CallInfo* info);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

  private:
    const CallInfo* previous_;
};

}  // namespace dbus
