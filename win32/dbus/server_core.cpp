#include "win32/dbus/server_core.h"

#include "win32/com/class_objects.h"
#include "win32/dbus/bus_connection.h"
#include "win32/dbus/bus_names.h"
#include "win32/dbus/call_context.h"
#include "win32/dbus/call_marshal.h"
#include "win32/dbus/hresult_error.h"
#include "win32/dbus/server_log.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace dbus {

namespace {

constexpr const char* kUnknownObject = "org.freedesktop.DBus.Error.UnknownObject";
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
// Clients that only ever introspect are never tracked; their cached user ids are dropped in
// bulk past this many.
constexpr size_t kMaxCachedUids = 4096;

sd_bus_vtable VtableStart() {
    sd_bus_vtable v;
    std::memset(&v, 0, sizeof v);
    v.type = _SD_BUS_VTABLE_START;
    v.x.start.element_size = sizeof(sd_bus_vtable);
    v.x.start.features = _SD_BUS_VTABLE_PARAM_NAMES;
    v.x.start.vtable_format_reference = &sd_bus_object_vtable_format;
    return v;
}

// Every method is marked unprivileged for sd-bus: Filter admits only the server's own user,
// with the user id cached per sender, before any method is dispatched. Left privileged, sd-bus
// would check each call again by asking the bus daemon for the sender's credentials, a round
// trip that held the bus thread for every call.
sd_bus_vtable VtableMethod(const char* member, const char* signature, const char* result,
                           const char* names, sd_bus_message_handler_t handler) {
    sd_bus_vtable v;
    std::memset(&v, 0, sizeof v);
    v.type = _SD_BUS_VTABLE_METHOD;
    v.flags = SD_BUS_VTABLE_UNPRIVILEGED;
    v.x.method.member = member;
    v.x.method.signature = signature;
    v.x.method.result = result;
    v.x.method.handler = handler;
    v.x.method.names = names;
    return v;
}

sd_bus_vtable VtableSignal(const char* member, const char* signature, const char* names) {
    sd_bus_vtable v;
    std::memset(&v, 0, sizeof v);
    v.type = _SD_BUS_VTABLE_SIGNAL;
    v.x.signal.member = member;
    v.x.signal.signature = signature;
    v.x.signal.names = names;
    return v;
}

sd_bus_vtable VtableEnd() {
    sd_bus_vtable v;
    std::memset(&v, 0, sizeof v);
    v.type = _SD_BUS_VTABLE_END;
    return v;
}

HRESULT HresultFromErrno(int r) {
    return HRESULT_FROM_WIN32(static_cast<DWORD>(r < 0 ? -r : r));
}

// The connection point of the class's events on `itf`, or the failing HRESULT.
HRESULT FindPoint(IDispatch* itf, const com::ClassDesc* desc, ComRef<IConnectionPoint>* point) {
    ComRef<IConnectionPointContainer> container;
    HRESULT hr = itf->QueryInterface(IID_IConnectionPointContainer, container.ReceiveVoid());
    if (FAILED(hr))
        return hr;
    return container->FindConnectionPoint(desc->eventsIid, point->Receive());
}

}  // namespace

ServerCore::ServerCore(ServerOptions options)
    : options_(std::move(options)),
      busName_(options_.busName.empty() ? MorvaneBusName() : options_.busName) {}

ServerCore::~ServerCore() {
    Stop();
}

void ServerCore::Serve(const com::ClassDesc& desc) {
    auto cls = std::make_unique<ClassExport>();
    cls->desc = &desc;
    cls->interfaceName = ClassInterface(desc.interfaceName);
    BuildVtable(*cls);
    classes_[desc.name] = std::move(cls);
}

void ServerCore::BuildVtable(ClassExport& cls) {
    auto keep = [&](std::string s) { return cls.strings.emplace_back(std::move(s)).c_str(); };
    cls.vtable.push_back(VtableStart());
    for (const com::MethodDesc& m : cls.desc->methods) {
        std::string in, out = "i", names;
        std::string outNames = std::string("hresult") + '\0';
        for (size_t i = 0; i < m.args.size(); ++i) {
            com::ArgKind k = m.args[i].kind;
            std::string name = i < m.argNames.size() ? m.argNames[i] : "arg" + std::to_string(i);
            if (*InSignature(k)) {
                in += InSignature(k);
                names += name + '\0';
            }
            if (*OutSignature(k)) {
                out += OutSignature(k);
                outNames += name + '\0';
            }
        }
        names += outNames;
        const char* namesPtr = cls.strings.emplace_back(names).data();
        cls.vtable.push_back(
            VtableMethod(keep(m.name), keep(in), keep(out), namesPtr, &ServerCore::OnClassMethod));
    }
    for (const com::EventDesc& e : cls.desc->events) {
        std::string sig, names;
        for (size_t i = 0; i < e.args.size(); ++i) {
            sig += EventSignature(e.args[i].kind);
            names += (i < e.argNames.size() ? e.argNames[i] : "arg" + std::to_string(i)) + '\0';
        }
        const char* namesPtr = cls.strings.emplace_back(names).data();
        cls.vtable.push_back(VtableSignal(keep(e.name), keep(sig), namesPtr));
    }
    cls.vtable.push_back(VtableEnd());
}

void ServerCore::ServeControl(std::string path, std::string interfaceName,
                              std::vector<ControlMethod> methods) {
    auto control = std::make_unique<ControlExport>();
    control->core = this;
    control->path = std::move(path);
    control->interfaceName = std::move(interfaceName);
    control->methods = std::move(methods);
    control->vtable.push_back(VtableStart());
    // One name per argument, the HRESULT's among them (the signatures hold basic types and
    // arrays of them only).
    auto count = [](const std::string& sig) {
        size_t n = 0;
        for (char c : sig)
            n += c != 'a';
        return n;
    };
    for (const ControlMethod& m : control->methods) {
        size_t ins = count(m.in), outs = count(m.out);
        auto nameAt = [&](size_t i, const char* fallback) {
            return i < m.argNames.size() ? m.argNames[i] : fallback + std::to_string(i);
        };
        std::string names;
        for (size_t i = 0; i < ins; ++i)
            names += nameAt(i, "arg") + '\0';
        names += std::string("hresult") + '\0';
        for (size_t i = 0; i < outs; ++i)
            names += nameAt(ins + i, "out") + '\0';
        const char* namesPtr = control->strings.emplace_back(names).data();
        const char* out = control->strings.emplace_back("i" + m.out).c_str();
        control->vtable.push_back(VtableMethod(m.name.c_str(), m.in.c_str(), out, namesPtr,
                                               &ServerCore::OnControlMethod));
    }
    control->vtable.push_back(VtableEnd());
    controls_.push_back(std::move(control));
}

std::string ServerCore::UniqueName() const {
    std::lock_guard<std::mutex> lock(uniqueNameLock_);
    return uniqueName_;
}

HRESULT ServerCore::Start() {
    if (started_)
        return S_OK;
    int r = OpenBus(options_.address, &bus_);
    if (r < 0)
        return HresultFromErrno(r);

    static const sd_bus_vtable kFactoryVtable[] = {
        VtableStart(),
        VtableMethod("CreateInstance", "s", "io", "class\0hresult\0path\0",
                     &ServerCore::OnCreateInstance),
        VtableEnd(),
    };
    if ((r = sd_bus_add_filter(bus_, &filterSlot_, &ServerCore::Filter, this)) >= 0)
        r = sd_bus_add_object_vtable(bus_, &factorySlot_, kRootPath, kFactoryInterface,
                                     kFactoryVtable, this);
    // Each class's own path: the shared object that one-shot callers (busctl) use.
    for (auto& [name, cls] : classes_) {
        if (r < 0)
            break;
        auto target = std::make_unique<Target>();
        target->core = this;
        target->cls = cls.get();
        target->shared = true;
        target->path = std::string(kRootPath) + "/" + name;
        r = sd_bus_add_object_vtable(bus_, &target->classSlot, target->path.c_str(),
                                     cls->interfaceName.c_str(), cls->vtable.data(), target.get());
        sharedPaths_.push_back(std::move(target));
    }
    for (auto& control : controls_) {
        if (r < 0)
            break;
        r = sd_bus_add_object_vtable(bus_, &control->slot, control->path.c_str(),
                                     control->interfaceName.c_str(), control->vtable.data(),
                                     control.get());
    }
    if (r < 0) {
        for (auto& control : controls_)
            control->slot = sd_bus_slot_unref(control->slot);
        for (auto& target : sharedPaths_)
            sd_bus_slot_unref(target->classSlot);
        sharedPaths_.clear();
        factorySlot_ = sd_bus_slot_unref(factorySlot_);
        filterSlot_ = sd_bus_slot_unref(filterSlot_);
        bus_ = sd_bus_flush_close_unref(bus_);
        return HresultFromErrno(r);
    }
    // Before the bus thread has the connection: this waits for the bus's answer to the
    // connection's hello, when it has not come yet.
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus_, &unique) >= 0 && unique) {
        std::lock_guard<std::mutex> lock(uniqueNameLock_);
        uniqueName_ = unique;
    }
    lanes_.Start(options_.freeThreads);
    std::weak_ptr<ServerCore> weak = weak_from_this();
    busThread_.Start(bus_, [this] {
        if (options_.onDisconnected)
            options_.onDisconnected();
    });
    started_ = true;
    com::SetClassObjectObserver([weak](bool) {
        if (auto core = weak.lock())
            core->busThread_.RunSync([&] { core->UpdateName(); });
    });
    busThread_.RunSync([&] { UpdateName(); });
    return S_OK;
}

void ServerCore::UpdateName() {
    bool want = !stopping_ && com::AnyClassObjectActive();
    if (want == ownsName_.load() || !busThread_.Connected())
        return;
    if (want) {
        // No queueing and no replacement: a second instance under the same name must fail
        // rather than take calls meant for the first.
        const int r = sd_bus_request_name(bus_, busName_.c_str(), 0);
        if (r >= 0) {
            ownsName_ = true;
        } else {
            ServerLog("the bus name " + busName_ + " is owned by another process (" +
                      std::strerror(-r) + "); this server serves nobody");
            if (options_.onNameRefused)
                options_.onNameRefused();
        }
    } else {
        sd_bus_release_name(bus_, busName_.c_str());
        ownsName_ = false;
    }
}

void ServerCore::Stop() {
    if (!started_)
        return;
    started_ = false;
    com::SetClassObjectObserver(nullptr);
    busThread_.RunSync([&] {
        stopping_ = true;
        UpdateName();
        factorySlot_ = sd_bus_slot_unref(factorySlot_);
        for (auto& target : sharedPaths_)
            target->classSlot = sd_bus_slot_unref(target->classSlot);
        for (auto& control : controls_)
            control->slot = sd_bus_slot_unref(control->slot);
    });
    lanes_.Stop();  // calls already taken run to the end; their replies still go out
    std::vector<Drop> drops;
    busThread_.RunSync([&] {
        for (auto& [path, e] : objects_) {
            int refs = 0;
            for (auto& [client, n] : e->holds)
                refs += n;
            std::vector<DWORD> cookies;
            for (auto& [client, list] : e->cookies)
                cookies.insert(cookies.end(), list.begin(), list.end());
            drops.push_back({e->itf, refs, std::move(cookies), e->cls->desc});
            e->classSlot = sd_bus_slot_unref(e->classSlot);
            e->objectSlot = sd_bus_slot_unref(e->objectSlot);
        }
        objects_.clear();
        byIdentity_.clear();
        liveObjects_ = 0;
        for (auto& [name, rec] : clients_) {
            rec->state->alive = false;
            rec->track = sd_bus_track_unref(rec->track);
        }
        clients_.clear();
        filterSlot_ = sd_bus_slot_unref(filterSlot_);
    });
    for (const Drop& d : drops)
        RunDrop(d);
    {
        std::lock_guard<std::mutex> lock(uniqueNameLock_);
        uniqueName_.clear();
    }
    busThread_.Stop();
    sharedPaths_.clear();
    bus_ = sd_bus_flush_close_unref(bus_);
}

bool ServerCore::Submit(com::Lane lane, const std::string& client, Task job) {
    return lanes_.Submit(lane, client, std::move(job));
}

bool ServerCore::SubmitCall(sd_bus_message* m, com::Lane lane,
                            const std::shared_ptr<ClientState>& client, Task job) {
    if (client->queuedCalls.load() >= options_.limits.queuedCalls) {
        ReplyHresult(m, RPC_E_SERVERCALL_RETRYLATER, {});
        return false;
    }
    ++client->queuedCalls;
    bool taken = Submit(lane, client->name, [client, job = std::move(job)]() mutable {
        --client->queuedCalls;
        job();
    });
    if (!taken) {
        --client->queuedCalls;
        ReplyHresult(m, CO_E_SERVER_STOPPING, {});
    }
    return taken;
}

ServerCore::ClientRecord* ServerCore::Record(const std::string& sender) {
    auto it = clients_.find(sender);
    return it == clients_.end() ? nullptr : it->second.get();
}

void ServerCore::ReturnObjects(const std::string& sender, size_t n) {
    if (ClientRecord* rec = Record(sender))
        rec->objects -= std::min(rec->objects, n);
}

void ServerCore::ReturnSubscriptions(const std::string& sender, size_t n) {
    if (ClientRecord* rec = Record(sender))
        rec->subscriptions -= std::min(rec->subscriptions, n);
}

void ServerCore::ReleaseOffBus(Drop d, const std::string& client, sd_bus_message* releaseCall) {
    // A last Release may run an object's destructor, which may raise events and so post to
    // the bus thread: it must not run there. The drop is shared with the task so that it is
    // still here to run when the workers have stopped and the task is refused.
    auto drop = std::make_shared<const Drop>(std::move(d));
    MessageRef call = releaseCall ? MessageRef(releaseCall) : MessageRef();
    bool taken = Submit(com::Lane::Free, client, [this, drop, call = std::move(call)]() mutable {
        RunDrop(*drop);
        if (call.get())
            SendReply(std::move(call), S_OK, {});
    });
    if (taken)
        return;
    RunDrop(*drop);
    if (releaseCall)
        ReplyHresult(releaseCall, S_OK, {});
}

void ServerCore::RunDrop(const Drop& d) {
    if (!d.cookies.empty()) {
        ComRef<IConnectionPoint> point;
        if (SUCCEEDED(FindPoint(d.itf, d.desc, &point)))
            for (DWORD c : d.cookies)
                point->Unadvise(c);
    }
    for (int i = 0; i < d.references; ++i)
        d.itf->Release();
}

void ServerCore::ReplyHresult(sd_bus_message* call, HRESULT hr, const std::vector<WireValue>& outs,
                              const std::string& why) {
    if (FAILED(hr)) {
        sd_bus_reply_method_errorf(call, HresultErrorName(hr).c_str(), "%s",
                                   HresultErrorMessage(hr, why).c_str());
        return;
    }
    MessageRef reply;
    int32_t code = hr;
    int r = sd_bus_message_new_method_return(call, reply.Receive());
    if (r >= 0)
        r = sd_bus_message_append_basic(reply.get(), 'i', &code);
    if (r >= 0)
        r = AppendAll(reply.get(), outs);
    if (r >= 0)
        r = sd_bus_send(bus_, reply.get(), nullptr);
    if (r < 0)
        ServerLog(std::string("The reply to a call of ") +
                  (sd_bus_message_get_member(call) ? sd_bus_message_get_member(call) : "?") +
                  " could not be sent: " + std::strerror(-r));
}

void ServerCore::SendReply(MessageRef call, HRESULT hr, std::vector<WireValue> outs) {
    // The call's message is let go where the reply is sent, with the connection in hand: sd-bus
    // counts the references of a message without atomics. When the bus thread has stopped
    // nobody can answer any more, and the message goes with the task.
    Task reply([this, call = std::move(call), hr, outs = std::move(outs)]() mutable {
        MessageRef answered = std::move(call);
        ReplyHresult(answered.get(), hr, outs);
    });
    if (!busThread_.TryRunHere(reply))
        busThread_.Post(std::move(reply));
}

int ServerCore::Filter(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<ServerCore*>(userdata);
    if (!sd_bus_message_is_method_call(m, nullptr, nullptr))
        return 0;
    const char* sender = sd_bus_message_get_sender(m);
    bool allowed = false;
    if (sender) {
        auto it = self->uids_.find(sender);
        if (it != self->uids_.end()) {
            allowed = it->second == self->ownUid_;
        } else {
            sd_bus_creds* creds = nullptr;
            uid_t uid = 0;
            if (sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID | SD_BUS_CREDS_UID, &creds) >= 0 &&
                (sd_bus_creds_get_euid(creds, &uid) >= 0 ||
                 sd_bus_creds_get_uid(creds, &uid) >= 0)) {
                if (self->uids_.size() >= kMaxCachedUids)
                    self->uids_.clear();
                self->uids_[sender] = uid;
                allowed = uid == self->ownUid_;
            }
            sd_bus_creds_unref(creds);
        }
    }
    if (allowed)
        return 0;
    sd_bus_reply_method_errorf(m, kAccessDenied, "Only the server's own user may call it");
    return 1;
}

std::shared_ptr<ClientState> ServerCore::EnsureClient(const std::string& sender) {
    if (auto known = KnownClient(sender))
        return known;
    auto rec = std::make_unique<ClientRecord>();
    rec->core = this;
    rec->state = std::make_shared<ClientState>();
    rec->state->name = sender;
    if (sd_bus_track_new(bus_, &rec->track, &ServerCore::OnTrackGone, rec.get()) < 0 ||
        sd_bus_track_add_name(rec->track, sender.c_str()) < 0) {
        // Already gone, or it cannot be watched: nothing may be kept for it.
        rec->state->alive = false;
        rec->track = sd_bus_track_unref(rec->track);
        return rec->state;
    }
    auto state = rec->state;
    clients_[sender] = std::move(rec);
    return state;
}

std::shared_ptr<ClientState> ServerCore::KnownClient(const std::string& sender) const {
    auto it = clients_.find(sender);
    return it == clients_.end() ? nullptr : it->second->state;
}

int ServerCore::OnTrackGone(sd_bus_track*, void* userdata) {
    auto* rec = static_cast<ClientRecord*>(userdata);
    std::string name = rec->state->name;
    ServerCore* core = rec->core;
    // Not inside the track's own callback: the cleanup frees the track.
    core->busThread_.Post([core, name] { core->ClientGone(name); });
    return 0;
}

void ServerCore::ClientGone(const std::string& sender) {
    auto it = clients_.find(sender);
    if (it == clients_.end())
        return;
    it->second->state->alive = false;
    it->second->track = sd_bus_track_unref(it->second->track);
    clients_.erase(it);
    uids_.erase(sender);
    std::vector<Drop> drops;
    std::vector<Exported*> emptied;
    for (auto& [path, e] : objects_) {
        auto held = e->holds.find(sender);
        if (held == e->holds.end())
            continue;
        Drop d{e->itf, held->second, {}, e->cls->desc};
        if (auto c = e->cookies.find(sender); c != e->cookies.end()) {
            d.cookies = std::move(c->second);
            e->cookies.erase(c);
        }
        e->holds.erase(held);
        drops.push_back(std::move(d));
        if (e->holds.empty())
            emptied.push_back(e.get());
    }
    for (Exported* e : emptied)
        Unexport(e);
    // Each release is a job of the departed client's own queue: the clients still here get
    // their turns between them.
    for (Drop& d : drops)
        ReleaseOffBus(std::move(d), sender);
    NotifyClientGone(sender);
}

void ServerCore::Unexport(Exported* e) {
    e->classSlot = sd_bus_slot_unref(e->classSlot);
    e->objectSlot = sd_bus_slot_unref(e->objectSlot);
    byIdentity_.erase(e->identity);
    objects_.erase(e->path);  // frees e
    liveObjects_ = objects_.size();
}

namespace {

// A new object of the class through its registered class object, with the identity (its
// IUnknown) that tells a shared object handed out again.
HRESULT CreateObject(const com::ClassDesc& desc, ComRef<IDispatch>* object, const void** identity) {
    ComRef<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(desc.clsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                  factory.ReceiveVoid());
    if (FAILED(hr))
        return hr;
    ComRef<IDispatch> itf;
    hr = factory->CreateInstance(nullptr, desc.iid, itf.ReceiveVoid());
    if (FAILED(hr))
        return hr;
    if (!itf)
        return E_NOINTERFACE;
    if (identity) {
        // Only the pointer's value is kept: the object holds its own IUnknown.
        ComRef<IUnknown> unknown;
        *identity = itf.get();
        if (SUCCEEDED(itf->QueryInterface(IID_IUnknown, unknown.ReceiveVoid())))
            *identity = unknown.get();
    }
    *object = std::move(itf);
    return S_OK;
}

// Runs one method on `itf`; an exception is logged and answered with E_FAIL.
HRESULT RunMethod(const com::MethodDesc& method, IDispatch* itf, const std::vector<WireValue>& ins,
                  const CallInfo& info, std::vector<WireValue>* outs) {
    CallArguments args(method);
    HRESULT hr = args.Fill(ins, info);
    if (FAILED(hr))
        return hr;
    CallScope scope(&info);
    try {
        hr = method.invoke(itf, args.data());
    } catch (const std::exception& e) {
        ServerLog(info.desc->name + "::" + method.name + "() caused an exception: " + e.what());
        hr = E_FAIL;
    } catch (...) {
        ServerLog(info.desc->name + "::" + method.name + "() caused an exception");
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr))
        *outs = args.Outs();
    return hr;
}

}  // namespace

int ServerCore::OnCreateInstance(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<ServerCore*>(userdata);
    const char* className = nullptr;
    int r = sd_bus_message_read_basic(m, 's', &className);
    if (r < 0)
        return r;
    auto cls = self->classes_.find(className);
    if (cls == self->classes_.end() || self->stopping_) {
        self->ReplyHresult(m, self->stopping_ ? CO_E_SERVER_STOPPING : REGDB_E_CLASSNOTREG, {});
        return 1;
    }
    const char* sender = sd_bus_message_get_sender(m);
    std::shared_ptr<ClientState> client = self->EnsureClient(sender ? sender : "");
    ClassExport* ce = cls->second.get();
    // The object is counted from now, so that calls made before the first reply cannot pass
    // the bound together.
    if (ClientRecord* rec = self->Record(client->name)) {
        if (rec->objects >= self->options_.limits.objects) {
            self->ReplyHresult(m, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA), {});
            return 1;
        }
        ++rec->objects;
    }
    bool taken = self->Submit(
        com::Lane::Free, client->name, [self, call = MessageRef(m), client, ce]() mutable {
            ComRef<IDispatch> itf;
            const void* identity = nullptr;
            HRESULT hr = CreateObject(*ce->desc, &itf, &identity);
            self->busThread_.Post([self, call = std::move(call), client, ce, hr,
                                   itf = std::move(itf), identity]() mutable {
                self->Created(std::move(call), client, ce, hr, std::move(itf), identity);
            });
        });
    if (!taken) {
        self->ReturnObjects(client->name, 1);
        self->ReplyHresult(m, CO_E_SERVER_STOPPING, {});
    }
    return 1;
}

void ServerCore::Created(MessageRef call, std::shared_ptr<ClientState> client, ClassExport* cls,
                         HRESULT hr, ComRef<IDispatch> itf, const void* identity) {
    if (FAILED(hr)) {
        ReturnObjects(client->name, 1);
        ReplyHresult(call.get(), hr, {});
        return;
    }
    if (!client->alive.load() || stopping_) {
        // The client left while its object was being made: nobody will release it.
        ReleaseOffBus({itf.Detach(), 1, {}, cls->desc}, client->name);
        ReplyHresult(call.get(), RPC_E_DISCONNECTED, {});
        return;
    }
    Exported* e = nullptr;
    if (auto it = byIdentity_.find(identity); it != byIdentity_.end()) {
        e = it->second;
        // A shared object (a singleton) handed out again: the new reference is one more hold.
        itf.Detach();
    } else {
        auto entry = std::make_unique<Exported>();
        entry->core = this;
        entry->cls = cls;
        entry->identity = identity;
        entry->path =
            std::string(kRootPath) + "/" + cls->desc->name + "/" + std::to_string(cls->nextId++);
        static const sd_bus_vtable kObjectVtable[] = {
            VtableStart(),
            VtableMethod("Advise", "", "iu", "hresult\0cookie\0", &ServerCore::OnAdvise),
            VtableMethod("Unadvise", "u", "i", "cookie\0hresult\0", &ServerCore::OnUnadvise),
            VtableMethod("Release", "", "i", "hresult\0", &ServerCore::OnRelease),
            VtableEnd(),
        };
        int r = sd_bus_add_object_vtable(bus_, &entry->classSlot, entry->path.c_str(),
                                         cls->interfaceName.c_str(), cls->vtable.data(),
                                         static_cast<Target*>(entry.get()));
        if (r >= 0)
            r = sd_bus_add_object_vtable(bus_, &entry->objectSlot, entry->path.c_str(),
                                         kObjectInterface, kObjectVtable,
                                         static_cast<Target*>(entry.get()));
        if (r < 0) {
            sd_bus_slot_unref(entry->classSlot);
            ReturnObjects(client->name, 1);
            ReleaseOffBus({itf.Detach(), 1, {}, cls->desc}, client->name);
            ReplyHresult(call.get(), HresultFromErrno(r), {});
            return;
        }
        entry->itf = itf.Detach();
        e = entry.get();
        byIdentity_[identity] = e;
        objects_[e->path] = std::move(entry);
        liveObjects_ = objects_.size();
    }
    e->holds[client->name] += 1;
    ReplyHresult(call.get(), S_OK, {ObjectPath{e->path}});
}

ServerCore::Exported* ServerCore::HeldBySender(sd_bus_message* m, void* userdata,
                                               std::string* sender) {
    auto* target = static_cast<Target*>(userdata);
    const char* s = sd_bus_message_get_sender(m);
    *sender = s ? s : "";
    auto* e = target->shared ? nullptr : static_cast<Exported*>(target);
    if (!s || !e || !e->holds.count(*sender)) {
        sd_bus_reply_method_errorf(m, kUnknownObject, "No such object for this client");
        return nullptr;
    }
    return e;
}

int ServerCore::OnClassMethod(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* target = static_cast<Target*>(userdata);
    std::string sender;
    Exported* e = nullptr;
    if (target->shared) {
        const char* s = sd_bus_message_get_sender(m);
        sender = s ? s : "";
    } else if (!(e = HeldBySender(m, userdata, &sender))) {
        return 1;
    }
    ServerCore* self = target->core;
    const com::MethodDesc* method = target->cls->desc->FindMethod(sd_bus_message_get_member(m));
    if (!method)
        return sd_bus_reply_method_errorf(m, kUnknownObject, "No such method");

    std::vector<WireValue> ins;
    int r = ReadAll(m, &ins);
    if (r < 0)
        return r;
    // The vtable's signature was checked by sd-bus; arrays shorter than the method reads are
    // refused here, before the method runs.
    std::string why;
    HRESULT early = CheckArrayLengths(*method, ins, &why);
    if (FAILED(early) || self->stopping_) {
        self->ReplyHresult(m, FAILED(early) ? early : CO_E_SERVER_STOPPING, {}, why);
        return 1;
    }

    // A caller of the class path is tracked as any client, so that what it registers there
    // (a sink by value) is its own and goes when it leaves.
    std::shared_ptr<ClientState> client = self->EnsureClient(sender);
    auto info = std::make_shared<CallInfo>();
    info->core = self->weak_from_this();
    info->client = client;
    info->path = target->path;
    info->desc = target->cls->desc;
    info->interfaceName = target->cls->interfaceName;
    // A method that answers from what the process keeps is tried here, on the client's object
    // (the client's hold keeps it while the bus thread runs), when the client has no call
    // waiting for a worker: it does not overtake them. It replies here unless it would have to
    // wait (E_PENDING), and then goes to the free lane as any call. This spares the call the
    // hand-off to a worker and back, two thread wake-ups.
    if (method->lane == com::Lane::TryOnBus && e && client->queuedCalls.load() == 0) {
        info->mayWait = false;
        std::vector<WireValue> outs;
        const HRESULT hr = RunMethod(*method, e->itf, ins, *info, &outs);
        if (hr != E_PENDING) {
            self->ReplyHresult(m, hr, outs);
            return 1;
        }
        info->mayWait = true;
    }
    // On an object: the client's object, with a reference for the call. On the class path: an
    // object made for this call alone and released before the reply.
    ComRef<IDispatch> held = e ? ComRef<IDispatch>::Retain(e->itf) : ComRef<IDispatch>();
    auto job = [self, call = MessageRef(m), itf = std::move(held), method, info,
                ins = std::move(ins)]() mutable {
        HRESULT hr = S_OK;
        if (!itf)
            hr = CreateObject(*info->desc, &itf, nullptr);
        std::vector<WireValue> outs;
        if (SUCCEEDED(hr))
            hr = RunMethod(*method, itf.get(), ins, *info, &outs);
        itf.Reset();
        self->SendReply(std::move(call), hr, std::move(outs));
    };
    self->SubmitCall(m, method->lane, client, std::move(job));
    return 1;
}

int ServerCore::OnControlMethod(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* control = static_cast<ControlExport*>(userdata);
    ServerCore* self = control->core;
    const char* member = sd_bus_message_get_member(m);
    const ControlMethod* method = nullptr;
    for (const ControlMethod& c : control->methods)
        if (member && c.name == member)
            method = &c;
    if (!method)
        return sd_bus_reply_method_errorf(m, kUnknownObject, "No such method");
    std::vector<WireValue> ins;
    int r = ReadAll(m, &ins);
    if (r < 0)
        return r;
    if (self->stopping_) {
        self->ReplyHresult(m, CO_E_SERVER_STOPPING, {});
        return 1;
    }
    const char* sender = sd_bus_message_get_sender(m);
    self->SubmitCall(m, com::Lane::Free, self->EnsureClient(sender ? sender : ""),
                     [self, call = MessageRef(m), method, ins = std::move(ins)]() mutable {
                         std::vector<WireValue> outs;
                         HRESULT hr = E_FAIL;
                         try {
                             hr = method->run(ins, &outs);
                         } catch (const std::exception& e) {
                             ServerLog(method->name + "() caused an exception: " + e.what());
                             hr = E_FAIL;
                         } catch (...) {
                             ServerLog(method->name + "() caused an exception");
                             hr = E_FAIL;
                         }
                         self->SendReply(std::move(call), hr, std::move(outs));
                     });
    return 1;
}

int ServerCore::OnAdvise(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::string sender;
    Exported* e = HeldBySender(m, userdata, &sender);
    if (!e)
        return 1;
    ServerCore* self = e->core;
    std::shared_ptr<ClientState> client = self->KnownClient(sender);
    if (!client) {
        self->ReplyHresult(m, RPC_E_DISCONNECTED, {});
        return 1;
    }
    ClientRecord* rec = self->Record(sender);
    if (rec && rec->subscriptions >= self->options_.limits.subscriptions) {
        self->ReplyHresult(m, CONNECT_E_ADVISELIMIT, {});
        return 1;
    }
    if (rec)
        ++rec->subscriptions;
    std::string path = e->path;
    const com::ClassDesc* desc = e->cls->desc;
    std::string iface = e->cls->interfaceName;
    bool taken = self->Submit(
        com::Lane::Free, sender,
        [self, call = MessageRef(m), itf = ComRef<IDispatch>::Retain(e->itf), client, path, desc,
         iface]() mutable {
            DWORD cookie = 0;
            ComRef<IConnectionPoint> point;
            HRESULT hr = FindPoint(itf.get(), desc, &point);
            if (SUCCEEDED(hr)) {
                auto sink = ComRef<IDispatch>::Adopt(
                    CreateRemoteSink(self->weak_from_this(), client, path, desc, iface));
                hr = point->Advise(sink.get(), &cookie);
            }
            self->busThread_.Post([self, call = std::move(call), itf = std::move(itf), client, path,
                                   desc, hr, cookie]() mutable {
                auto it = self->objects_.find(path);
                bool stillHeld =
                    it != self->objects_.end() && it->second->holds.count(client->name);
                if (SUCCEEDED(hr) && stillHeld) {
                    it->second->cookies[client->name].push_back(cookie);
                    itf.Reset();  // not the last reference: the client's hold remains
                } else {
                    // Released while advising: take the sink out again.
                    self->ReturnSubscriptions(client->name, 1);
                    std::vector<DWORD> cookies;
                    if (SUCCEEDED(hr))
                        cookies.push_back(cookie);
                    self->ReleaseOffBus({itf.Detach(), 1, std::move(cookies), desc}, client->name);
                }
                self->ReplyHresult(call.get(), hr, {uint32_t{cookie}});
            });
        });
    if (!taken) {
        self->ReturnSubscriptions(sender, 1);
        self->ReplyHresult(m, CO_E_SERVER_STOPPING, {});
    }
    return 1;
}

int ServerCore::OnUnadvise(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::string sender;
    Exported* e = HeldBySender(m, userdata, &sender);
    if (!e)
        return 1;
    ServerCore* self = e->core;
    uint32_t cookie = 0;
    int r = sd_bus_message_read_basic(m, 'u', &cookie);
    if (r < 0)
        return r;
    // A client may take out only its own sinks, even on an object it shares.
    auto& mine = e->cookies[sender];
    auto found = std::find(mine.begin(), mine.end(), cookie);
    if (found == mine.end()) {
        self->ReplyHresult(m, CONNECT_E_NOCONNECTION, {});
        return 1;
    }
    mine.erase(found);
    self->ReturnSubscriptions(sender, 1);
    const com::ClassDesc* desc = e->cls->desc;
    bool taken = self->Submit(com::Lane::Free, sender,
                              [self, call = MessageRef(m), itf = ComRef<IDispatch>::Retain(e->itf),
                               desc, cookie]() mutable {
                                  ComRef<IConnectionPoint> point;
                                  HRESULT hr = FindPoint(itf.get(), desc, &point);
                                  if (SUCCEEDED(hr))
                                      hr = point->Unadvise(cookie);
                                  self->SendReply(std::move(call), hr, {});
                              });
    if (!taken)
        self->ReplyHresult(m, CO_E_SERVER_STOPPING, {});
    return 1;
}

int ServerCore::OnRelease(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::string sender;
    Exported* e = HeldBySender(m, userdata, &sender);
    if (!e)
        return 1;
    ServerCore* self = e->core;
    Drop d{e->itf, 1, {}, e->cls->desc};
    if (--e->holds[sender] == 0) {
        e->holds.erase(sender);
        if (auto c = e->cookies.find(sender); c != e->cookies.end()) {
            d.cookies = std::move(c->second);
            e->cookies.erase(c);
        }
    }
    if (e->holds.empty())
        self->Unexport(e);
    self->ReturnObjects(sender, 1);
    self->ReturnSubscriptions(sender, d.cookies.size());
    // Replied after the release, so that a client that saw the reply sees the object gone.
    self->ReleaseOffBus(std::move(d), sender, m);
    return 1;
}

bool ServerCore::EmitSignal(const std::shared_ptr<ClientState>& client,
                            std::shared_ptr<const SignalSource> source, const std::string& member,
                            std::vector<WireValue> args) {
    if (!client->alive.load() || !busThread_.Connected())
        return false;
    Task send([this, client, source = std::move(source), member, args = std::move(args)] {
        if (!client->alive.load() || stopping_)
            return;
        MessageRef signal;
        if (sd_bus_message_new_signal(bus_, signal.Receive(), source->path.c_str(),
                                      source->interfaceName.c_str(), member.c_str()) >= 0 &&
            sd_bus_message_set_destination(signal.get(), client->name.c_str()) >= 0 &&
            AppendAll(signal.get(), args) >= 0)
            sd_bus_send(bus_, signal.get(), nullptr);
    });
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto last = std::chrono::steady_clock::duration(lastSignal_.exchange(now.count()));
    if (now - last < kSignalBatchWindow && !busThread_.OnBusThread())
        return busThread_.PostWithin(std::move(send), kSignalBatchWindow);
    // A lone event is sent by the raising thread when the bus thread sleeps with nothing
    // queued, as a reply is, sparing the bus thread a wake-up.
    return busThread_.TryRunHere(send) || busThread_.Post(std::move(send));
}

// AutomationServer: the public face of the core.

AutomationServer::AutomationServer(ServerOptions options)
    : core_(std::make_shared<ServerCore>(std::move(options))) {}
AutomationServer::~AutomationServer() {
    Stop();
}
void AutomationServer::Serve(const com::ClassDesc& desc) {
    core_->Serve(desc);
}
void AutomationServer::ServeControl(std::string path, std::string interfaceName,
                                    std::vector<ControlMethod> methods) {
    core_->ServeControl(std::move(path), std::move(interfaceName), std::move(methods));
}
HRESULT AutomationServer::Start() {
    return core_->Start();
}
void AutomationServer::Stop() {
    core_->Stop();
}
bool AutomationServer::OwnsName() const {
    return core_->OwnsName();
}
std::string AutomationServer::BusName() const {
    return core_->BusName();
}
std::string AutomationServer::UniqueName() const {
    return core_->UniqueName();
}
size_t AutomationServer::LiveObjectCount() const {
    return core_->LiveObjectCount();
}

}  // namespace dbus
