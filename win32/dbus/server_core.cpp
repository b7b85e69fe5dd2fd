#include "win32/dbus/server_core.h"

#include "win32/com/class_objects.h"
#include "win32/dbus/bus_connection.h"
#include "win32/dbus/bus_names.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace dbus {

namespace {

constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;
constexpr const char* kUnknownObject = "org.freedesktop.DBus.Error.UnknownObject";
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
// Clients that only ever introspect are never tracked; their cached user ids are dropped in
// bulk past this many.
constexpr size_t kMaxCachedUids = 4096;

const char* InSignature(com::ArgKind k) {
    switch (k) {
        case com::ArgKind::Bytes:
        case com::ArgKind::InOutBytes:
            return "ay";
        case com::ArgKind::Long:
            return "i";
        case com::ArgKind::Short:
            return "n";
        case com::ArgKind::Byte:
            return "y";
        case com::ArgKind::Bool:
            return "b";
        case com::ArgKind::Str:
            return "s";
        default:
            return "";
    }
}

const char* OutSignature(com::ArgKind k) {
    switch (k) {
        case com::ArgKind::OutLong:
            return "i";
        case com::ArgKind::OutBytes:
        case com::ArgKind::InOutBytes:
            return "ay";
        default:
            return "";
    }
}

const char* EventSignature(com::EventArgKind k) {
    switch (k) {
        case com::EventArgKind::Bytes:
            return "ay";
        case com::EventArgKind::I4:
            return "i";
        case com::EventArgKind::I2:
            return "n";
        case com::EventArgKind::Bool:
            return "b";
        case com::EventArgKind::Bstr:
            return "s";
    }
    return "";
}

sd_bus_vtable VtableStart() {
    sd_bus_vtable v;
    std::memset(&v, 0, sizeof v);
    v.type = _SD_BUS_VTABLE_START;
    v.x.start.element_size = sizeof(sd_bus_vtable);
    v.x.start.features = _SD_BUS_VTABLE_PARAM_NAMES;
    v.x.start.vtable_format_reference = &sd_bus_object_vtable_format;
    return v;
}

sd_bus_vtable VtableMethod(const char* member, const char* signature, const char* result,
                           const char* names, sd_bus_message_handler_t handler) {
    sd_bus_vtable v;
    std::memset(&v, 0, sizeof v);
    v.type = _SD_BUS_VTABLE_METHOD;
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

// The reply of a call that did not reach its method: every out argument at its default
// (0, an empty array, or the in/out array as it came in).
std::vector<WireValue> DefaultOuts(const com::MethodDesc& m, const std::vector<WireValue>& ins) {
    std::vector<WireValue> outs;
    size_t in = 0;
    for (const com::ArgDesc& a : m.args) {
        switch (a.kind) {
            case com::ArgKind::OutLong:
                outs.emplace_back(int32_t{0});
                break;
            case com::ArgKind::OutBytes:
                outs.emplace_back(Bytes{});
                break;
            case com::ArgKind::InOutBytes:
                outs.push_back(ins[in++]);
                break;
            case com::ArgKind::CallerSink:
                break;
            default:
                ++in;
                break;
        }
    }
    return outs;
}

SAFEARRAY* MakeByteArray(const Bytes& b) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(b.size()));
    if (a && !b.empty())
        std::memcpy(a->pvData, b.data(), b.size());
    return a;
}

Bytes ByteArrayOf(const VARIANT& v) {
    if (v.vt != kByteArray || !v.parray || SafeArrayGetDim(v.parray) != 1)
        return {};
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    int64_t n = int64_t{hi} - lo + 1;
    auto* data = static_cast<const uint8_t*>(v.parray->pvData);
    return n > 0 ? Bytes(data, data + n) : Bytes{};
}

HRESULT HresultFromErrno(int r) {
    return HRESULT_FROM_WIN32(static_cast<DWORD>(r < 0 ? -r : r));
}

// The connection point of the class's events on `itf`, or the failing HRESULT.
HRESULT FindPoint(IDispatch* itf, const com::ClassDesc* desc, IConnectionPoint** point) {
    *point = nullptr;
    IConnectionPointContainer* container = nullptr;
    HRESULT hr =
        itf->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr))
        return hr;
    hr = container->FindConnectionPoint(desc->eventsIid, point);
    container->Release();
    return hr;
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

std::string ServerCore::UniqueName() const {
    const char* name = nullptr;
    if (!bus_ || sd_bus_get_unique_name(bus_, &name) < 0 || !name)
        return {};
    return name;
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
    if ((r = sd_bus_add_filter(bus_, &filterSlot_, &ServerCore::Filter, this)) < 0 ||
        (r = sd_bus_add_object_vtable(bus_, &factorySlot_, kRootPath, kFactoryInterface,
                                      kFactoryVtable, this)) < 0) {
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
        return HresultFromErrno(r);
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
        if (sd_bus_request_name(bus_, busName_.c_str(), 0) >= 0)
            ownsName_ = true;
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
    busThread_.Stop();
    bus_ = sd_bus_flush_close_unref(bus_);
}

bool ServerCore::Submit(com::Lane lane, std::function<void()> job) {
    return lanes_.Submit(lane, std::move(job));
}

void ServerCore::RunDrop(const Drop& d) {
    if (!d.cookies.empty()) {
        IConnectionPoint* point = nullptr;
        if (SUCCEEDED(FindPoint(d.itf, d.desc, &point))) {
            for (DWORD c : d.cookies)
                point->Unadvise(c);
            point->Release();
        }
    }
    for (int i = 0; i < d.references; ++i)
        d.itf->Release();
}

void ServerCore::ReplyHresult(sd_bus_message* call, HRESULT hr,
                              const std::vector<WireValue>& outs) {
    sd_bus_message* reply = nullptr;
    int32_t code = hr;
    if (sd_bus_message_new_method_return(call, &reply) >= 0 &&
        sd_bus_message_append_basic(reply, 'i', &code) >= 0 && AppendAll(reply, outs) >= 0)
        sd_bus_send(bus_, reply, nullptr);
    sd_bus_message_unref(reply);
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
            allowed = it->second == geteuid();
        } else {
            sd_bus_creds* creds = nullptr;
            uid_t uid = 0;
            if (sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID | SD_BUS_CREDS_UID, &creds) >= 0 &&
                (sd_bus_creds_get_euid(creds, &uid) >= 0 ||
                 sd_bus_creds_get_uid(creds, &uid) >= 0)) {
                if (self->uids_.size() >= kMaxCachedUids)
                    self->uids_.clear();
                self->uids_[sender] = uid;
                allowed = uid == geteuid();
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
    auto it = clients_.find(sender);
    if (it != clients_.end())
        return it->second->state;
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
    for (Drop& d : drops)
        if (!Submit(com::Lane::Free, [d] { RunDrop(d); }))
            RunDrop(d);
}

void ServerCore::Unexport(Exported* e) {
    e->classSlot = sd_bus_slot_unref(e->classSlot);
    e->objectSlot = sd_bus_slot_unref(e->objectSlot);
    byIdentity_.erase(e->identity);
    objects_.erase(e->path);  // frees e
    liveObjects_ = objects_.size();
}

int ServerCore::OnCreateInstance(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<ServerCore*>(userdata);
    const char* className = nullptr;
    int r = sd_bus_message_read_basic(m, 's', &className);
    if (r < 0)
        return r;
    auto cls = self->classes_.find(className);
    if (cls == self->classes_.end() || self->stopping_) {
        self->ReplyHresult(m, self->stopping_ ? CO_E_SERVER_STOPPING : REGDB_E_CLASSNOTREG,
                           {ObjectPath{"/"}});
        return 1;
    }
    std::shared_ptr<ClientState> client = self->EnsureClient(sd_bus_message_get_sender(m));
    ClassExport* ce = cls->second.get();
    sd_bus_message_ref(m);
    bool taken = self->Submit(com::Lane::Free, [self, m, client, ce] {
        IClassFactory* factory = nullptr;
        IDispatch* itf = nullptr;
        const void* identity = nullptr;
        HRESULT hr = CoGetClassObject(ce->desc->clsid, CLSCTX_LOCAL_SERVER, nullptr,
                                      IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (SUCCEEDED(hr)) {
            hr = factory->CreateInstance(nullptr, ce->desc->iid, reinterpret_cast<void**>(&itf));
            factory->Release();
        }
        if (SUCCEEDED(hr) && !itf)
            hr = E_NOINTERFACE;
        if (SUCCEEDED(hr)) {
            IUnknown* unknown = nullptr;
            if (SUCCEEDED(itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)))) {
                identity = unknown;
                unknown->Release();
            } else {
                identity = itf;
            }
        }
        if (!self->busThread_.Post([=] { self->Created(m, client, ce, hr, itf, identity); })) {
            if (itf)
                itf->Release();
        }
    });
    if (!taken) {
        self->ReplyHresult(m, CO_E_SERVER_STOPPING, {ObjectPath{"/"}});
        sd_bus_message_unref(m);
    }
    return 1;
}

void ServerCore::Created(sd_bus_message* call, std::shared_ptr<ClientState> client,
                         ClassExport* cls, HRESULT hr, IDispatch* itf, const void* identity) {
    if (FAILED(hr)) {
        ReplyHresult(call, hr, {ObjectPath{"/"}});
        sd_bus_message_unref(call);
        return;
    }
    if (!client->alive.load() || stopping_) {
        // The client left while its object was being made: nobody will release it.
        Drop d{itf, 1, {}, cls->desc};
        if (!Submit(com::Lane::Free, [d] { RunDrop(d); }))
            RunDrop(d);
        ReplyHresult(call, RPC_E_DISCONNECTED, {ObjectPath{"/"}});
        sd_bus_message_unref(call);
        return;
    }
    Exported* e = nullptr;
    if (auto it = byIdentity_.find(identity); it != byIdentity_.end()) {
        e = it->second;
    } else {
        auto entry = std::make_unique<Exported>();
        entry->core = this;
        entry->cls = cls;
        entry->itf = itf;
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
        int r =
            sd_bus_add_object_vtable(bus_, &entry->classSlot, entry->path.c_str(),
                                     cls->interfaceName.c_str(), cls->vtable.data(), entry.get());
        if (r >= 0)
            r = sd_bus_add_object_vtable(bus_, &entry->objectSlot, entry->path.c_str(),
                                         kObjectInterface, kObjectVtable, entry.get());
        if (r < 0) {
            sd_bus_slot_unref(entry->classSlot);
            Drop d{itf, 1, {}, cls->desc};
            if (!Submit(com::Lane::Free, [d] { RunDrop(d); }))
                RunDrop(d);
            ReplyHresult(call, HresultFromErrno(r), {ObjectPath{"/"}});
            sd_bus_message_unref(call);
            return;
        }
        e = entry.get();
        byIdentity_[identity] = e;
        objects_[e->path] = std::move(entry);
        liveObjects_ = objects_.size();
    }
    // A shared object (a singleton) handed out again: the new reference is one more hold.
    e->holds[client->name] += 1;
    ReplyHresult(call, S_OK, {ObjectPath{e->path}});
    sd_bus_message_unref(call);
}

ServerCore::Exported* ServerCore::HeldBySender(sd_bus_message* m, void* userdata,
                                               std::string* sender) {
    auto* e = static_cast<Exported*>(userdata);
    const char* s = sd_bus_message_get_sender(m);
    *sender = s ? s : "";
    if (!s || !e->holds.count(*sender)) {
        sd_bus_reply_method_errorf(m, kUnknownObject, "No such object for this client");
        return nullptr;
    }
    return e;
}

int ServerCore::OnClassMethod(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::string sender;
    Exported* e = HeldBySender(m, userdata, &sender);
    if (!e)
        return 1;
    ServerCore* self = e->core;
    const com::MethodDesc* method = e->cls->desc->FindMethod(sd_bus_message_get_member(m));
    if (!method)
        return sd_bus_reply_method_errorf(m, kUnknownObject, "No such method");

    std::vector<WireValue> ins;
    int r = ReadAll(m, &ins);
    if (r < 0)
        return r;
    // The vtable's signature was checked by sd-bus; arrays shorter than the method reads are
    // refused here, before the method runs.
    HRESULT early = S_OK;
    size_t in = 0;
    for (const com::ArgDesc& a : method->args) {
        if (!*InSignature(a.kind))
            continue;
        const WireValue& v = ins[in++];
        if (std::holds_alternative<Bytes>(v) && std::get<Bytes>(v).size() < a.minBytes)
            early = E_INVALIDARG;
    }
    if (FAILED(early) || self->stopping_) {
        self->ReplyHresult(m, FAILED(early) ? early : CO_E_SERVER_STOPPING,
                           DefaultOuts(*method, ins));
        return 1;
    }

    auto info = std::make_shared<CallInfo>();
    info->core = self->weak_from_this();
    info->client = self->clients_.count(sender) ? self->clients_[sender]->state : nullptr;
    info->path = e->path;
    info->desc = e->cls->desc;
    info->interfaceName = e->cls->interfaceName;
    IDispatch* itf = e->itf;
    itf->AddRef();
    sd_bus_message_ref(m);
    auto job = [self, m, itf, method, info, ins = std::move(ins)]() {
        size_t n = method->args.size();
        std::vector<VARIANT> args(n), outVars(n);
        std::vector<LONG> outLongs(n, 0);
        HRESULT hr = S_OK;
        size_t in = 0;
        for (size_t i = 0; i < n; ++i) {
            VARIANT& v = args[i];
            VariantInit(&v);
            VariantInit(&outVars[i]);
            switch (method->args[i].kind) {
                case com::ArgKind::Bytes:
                    v.vt = kByteArray;
                    v.parray = MakeByteArray(std::get<Bytes>(ins[in++]));
                    if (!v.parray)
                        hr = E_OUTOFMEMORY;
                    break;
                case com::ArgKind::Long:
                    v.vt = VT_I4;
                    v.lVal = std::get<int32_t>(ins[in++]);
                    break;
                case com::ArgKind::Short:
                    v.vt = VT_I2;
                    v.iVal = std::get<int16_t>(ins[in++]);
                    break;
                case com::ArgKind::Byte:
                    v.vt = VT_UI1;
                    v.bVal = std::get<uint8_t>(ins[in++]);
                    break;
                case com::ArgKind::Bool:
                    v.vt = VT_BOOL;
                    v.boolVal = std::get<bool>(ins[in++]) ? VARIANT_TRUE : VARIANT_FALSE;
                    break;
                case com::ArgKind::Str: {
                    // "" stands for a null BSTR: clients cannot send one otherwise.
                    const std::string& s = std::get<std::string>(ins[in++]);
                    v.vt = VT_BSTR;
                    v.bstrVal = s.empty() ? nullptr : com::BstrFromUtf8(s);
                    if (!s.empty() && !v.bstrVal)
                        hr = E_OUTOFMEMORY;
                    break;
                }
                case com::ArgKind::OutLong:
                    v.vt = VT_BYREF | VT_I4;
                    v.plVal = &outLongs[i];
                    break;
                case com::ArgKind::OutBytes:
                    v.vt = VT_BYREF | VT_VARIANT;
                    v.pvarVal = &outVars[i];
                    break;
                case com::ArgKind::InOutBytes:
                    outVars[i].vt = kByteArray;
                    outVars[i].parray = MakeByteArray(std::get<Bytes>(ins[in++]));
                    if (!outVars[i].parray)
                        hr = E_OUTOFMEMORY;
                    v.vt = VT_BYREF | VT_VARIANT;
                    v.pvarVal = &outVars[i];
                    break;
                case com::ArgKind::CallerSink:
                    v.vt = VT_DISPATCH;
                    if (info->client)
                        v.pdispVal = CreateRemoteSink(info->core, info->client, info->path,
                                                      info->desc, info->interfaceName);
                    else
                        hr = RPC_E_DISCONNECTED;
                    break;
            }
        }
        if (SUCCEEDED(hr)) {
            CallScope scope(info.get());
            try {
                hr = method->invoke(itf, args.data());
            } catch (...) {
                hr = E_FAIL;
            }
        }
        std::vector<WireValue> outs;
        for (size_t i = 0; i < n; ++i) {
            switch (method->args[i].kind) {
                case com::ArgKind::OutLong:
                    outs.emplace_back(int32_t{outLongs[i]});
                    break;
                case com::ArgKind::OutBytes:
                case com::ArgKind::InOutBytes:
                    outs.emplace_back(ByteArrayOf(outVars[i]));
                    break;
                default:
                    break;
            }
            if (!(args[i].vt & VT_BYREF))
                VariantClear(&args[i]);
            VariantClear(&outVars[i]);
        }
        itf->Release();
        if (!self->busThread_.Post([self, m, hr, outs = std::move(outs)] {
                self->ReplyHresult(m, hr, outs);
                sd_bus_message_unref(m);
            }))
            sd_bus_message_unref(m);  // the bus thread has stopped: nobody else uses m
    };
    if (!self->Submit(method->lane, std::move(job))) {
        itf->Release();
        self->ReplyHresult(m, CO_E_SERVER_STOPPING, DefaultOuts(*method, {}));
        sd_bus_message_unref(m);
    }
    return 1;
}

int ServerCore::OnAdvise(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::string sender;
    Exported* e = HeldBySender(m, userdata, &sender);
    if (!e)
        return 1;
    ServerCore* self = e->core;
    auto rec = self->clients_.find(sender);
    if (rec == self->clients_.end()) {
        self->ReplyHresult(m, RPC_E_DISCONNECTED, {uint32_t{0}});
        return 1;
    }
    std::shared_ptr<ClientState> client = rec->second->state;
    IDispatch* itf = e->itf;
    itf->AddRef();
    sd_bus_message_ref(m);
    std::string path = e->path;
    const com::ClassDesc* desc = e->cls->desc;
    std::string iface = e->cls->interfaceName;
    bool taken = self->Submit(com::Lane::Free, [=] {
        DWORD cookie = 0;
        IConnectionPoint* point = nullptr;
        HRESULT hr = FindPoint(itf, desc, &point);
        if (SUCCEEDED(hr)) {
            IDispatch* sink = CreateRemoteSink(self->weak_from_this(), client, path, desc, iface);
            hr = point->Advise(sink, &cookie);
            sink->Release();
            point->Release();
        }
        bool posted = self->busThread_.Post([=] {
            auto it = self->objects_.find(path);
            bool stillHeld = it != self->objects_.end() && it->second->holds.count(client->name);
            if (SUCCEEDED(hr) && stillHeld) {
                it->second->cookies[client->name].push_back(cookie);
                itf->Release();  // not the last reference: the client's hold remains
            } else if (SUCCEEDED(hr)) {
                // Released while advising: take the sink out again.
                Drop d{itf, 1, {cookie}, desc};
                if (!self->Submit(com::Lane::Free, [d] { RunDrop(d); }))
                    RunDrop(d);
            } else {
                Drop d{itf, 1, {}, desc};
                if (!self->Submit(com::Lane::Free, [d] { RunDrop(d); }))
                    RunDrop(d);
            }
            self->ReplyHresult(m, hr, {uint32_t{cookie}});
            sd_bus_message_unref(m);
        });
        if (!posted) {
            RunDrop(
                {itf, 1, SUCCEEDED(hr) ? std::vector<DWORD>{cookie} : std::vector<DWORD>{}, desc});
            sd_bus_message_unref(m);
        }
    });
    if (!taken) {
        itf->Release();
        self->ReplyHresult(m, CO_E_SERVER_STOPPING, {uint32_t{0}});
        sd_bus_message_unref(m);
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
    IDispatch* itf = e->itf;
    itf->AddRef();
    sd_bus_message_ref(m);
    const com::ClassDesc* desc = e->cls->desc;
    bool taken = self->Submit(com::Lane::Free, [=] {
        IConnectionPoint* point = nullptr;
        HRESULT hr = FindPoint(itf, desc, &point);
        if (SUCCEEDED(hr)) {
            hr = point->Unadvise(cookie);
            point->Release();
        }
        itf->Release();
        if (!self->busThread_.Post([=] {
                self->ReplyHresult(m, hr, {});
                sd_bus_message_unref(m);
            }))
            sd_bus_message_unref(m);
    });
    if (!taken) {
        itf->Release();
        self->ReplyHresult(m, CO_E_SERVER_STOPPING, {});
        sd_bus_message_unref(m);
    }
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
    sd_bus_message_ref(m);
    bool taken = self->Submit(com::Lane::Free, [self, m, d] {
        RunDrop(d);
        if (!self->busThread_.Post([self, m] {
                self->ReplyHresult(m, S_OK, {});
                sd_bus_message_unref(m);
            }))
            sd_bus_message_unref(m);
    });
    if (!taken) {
        RunDrop(d);
        self->ReplyHresult(m, S_OK, {});
        sd_bus_message_unref(m);
    }
    return 1;
}

bool ServerCore::EmitSignal(const std::shared_ptr<ClientState>& client, const std::string& path,
                            const std::string& interfaceName, const std::string& member,
                            std::vector<WireValue> args) {
    if (!client->alive.load() || !busThread_.Connected())
        return false;
    return busThread_.Post([this, client, path, interfaceName, member, args = std::move(args)] {
        if (!client->alive.load() || stopping_)
            return;
        sd_bus_message* signal = nullptr;
        if (sd_bus_message_new_signal(bus_, &signal, path.c_str(), interfaceName.c_str(),
                                      member.c_str()) >= 0 &&
            sd_bus_message_set_destination(signal, client->name.c_str()) >= 0 &&
            AppendAll(signal, args) >= 0)
            sd_bus_send(bus_, signal, nullptr);
        sd_bus_message_unref(signal);
    });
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
