#include "win32/com/class_objects.h"

#include "win32/com/object.h"

#include <mutex>
#include <vector>

namespace {

struct Registration {
    DWORD cookie;
    CLSID clsid;
    IUnknown* classObject;
    DWORD flags;
    bool suspended;
};

struct Table {
    std::mutex mutex;
    std::vector<Registration> entries;
    DWORD nextCookie = 1;
    com::ClassObjectObserver observer;
    std::mutex observerMutex;
};

Table& table() {
    static Table* t = new Table;  // used by threads that may outlive static destruction
    return *t;
}

struct ThreadApartment {
    int count = 0;
    DWORD model = 0;
};
thread_local ThreadApartment apartment;

bool AnyActiveLocked(const Table& t) {
    for (const Registration& r : t.entries)
        if (!r.suspended)
            return true;
    return false;
}

void Notify() {
    Table& t = table();
    bool active;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        active = AnyActiveLocked(t);
    }
    std::lock_guard<std::mutex> lock(t.observerMutex);
    if (t.observer)
        t.observer(active);
}

}  // namespace

HRESULT CoInitializeEx(void*, DWORD coinit) {
    DWORD model = coinit & COINIT_APARTMENTTHREADED;
    if (apartment.count > 0 && apartment.model != model)
        return RPC_E_CHANGED_MODE;
    apartment.model = model;
    return apartment.count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (apartment.count > 0)
        --apartment.count;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags,
                              DWORD* cookie) {
    if (!cookie)
        return E_INVALIDARG;
    *cookie = 0;
    if (!classObject || !(context & (CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER)))
        return E_INVALIDARG;
    if (apartment.count == 0)
        return CO_E_NOTINITIALIZED;
    if ((flags & ~REGCLS_SUSPENDED) != REGCLS_MULTIPLEUSE)
        return E_INVALIDARG;
    Table& t = table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        for (const Registration& r : t.entries)
            if (r.clsid == clsid)
                return CO_E_OBJISREG;
        classObject->AddRef();
        t.entries.push_back(
            {t.nextCookie, clsid, classObject, flags, (flags & REGCLS_SUSPENDED) != 0});
        *cookie = t.nextCookie++;
    }
    Notify();
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    Table& t = table();
    IUnknown* classObject = nullptr;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
            if (it->cookie == cookie) {
                classObject = it->classObject;
                t.entries.erase(it);
                break;
            }
        }
    }
    if (!classObject)
        return CO_E_OBJNOTREG;
    classObject->Release();
    Notify();
    return S_OK;
}

HRESULT CoResumeClassObjects() {
    Table& t = table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        for (Registration& r : t.entries)
            r.suspended = false;
    }
    Notify();
    return S_OK;
}

HRESULT CoSuspendClassObjects() {
    Table& t = table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        for (Registration& r : t.entries)
            r.suspended = true;
    }
    Notify();
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD, void*, REFIID riid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Table& t = table();
    IUnknown* classObject = nullptr;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        for (const Registration& r : t.entries) {
            if (r.clsid != clsid)
                continue;
            if (r.suspended)
                return CO_E_SERVER_STOPPING;
            classObject = r.classObject;
            classObject->AddRef();
            break;
        }
    }
    if (!classObject)
        return REGDB_E_CLASSNOTREG;
    HRESULT hr = classObject->QueryInterface(riid, out);
    classObject->Release();
    return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(outer, riid, out);
    factory->Release();
    return hr;
}

namespace {

// The "stream" of a marshalled interface: it holds one reference on the interface.
class InterfaceStream : public com::ComObjectRoot, public IStream {
  public:
    void Set(REFIID riid, IUnknown* itf) {
        iid_ = riid;
        itf_ = itf;
    }
    void* InternalQueryInterface(REFIID riid) {
        if (riid == IID_IUnknown || riid == IID_IStream)
            return static_cast<IStream*>(this);
        return nullptr;
    }
    // Hands out the held reference when `riid` is the marshalled interface.
    HRESULT Take(REFIID riid, void** out) {
        if (!itf_)
            return E_UNEXPECTED;
        if (riid != iid_)
            return itf_->QueryInterface(riid, out);
        *out = itf_;
        itf_ = nullptr;
        return S_OK;
    }
    void FinalRelease() {
        if (itf_)
            itf_->Release();
    }

  private:
    IID iid_{};
    IUnknown* itf_ = nullptr;
};

// Streams are plain memory here, not server objects: they take no module lock.
class StreamObject final : public InterfaceStream {
  public:
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = InternalQueryInterface(riid);
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) {
            FinalRelease();
            delete this;
        }
        return left;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* object, IStream** stream) {
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    if (!object)
        return E_INVALIDARG;
    void* itf = nullptr;
    HRESULT hr = object->QueryInterface(riid, &itf);
    if (FAILED(hr))
        return hr;
    auto* s = new (std::nothrow) StreamObject;
    if (!s) {
        static_cast<IUnknown*>(itf)->Release();
        return E_OUTOFMEMORY;
    }
    s->Set(riid, static_cast<IUnknown*>(itf));
    *stream = s;
    return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID riid, void** out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    // Only streams made by CoMarshalInterThreadInterfaceInStream exist in this process.
    HRESULT hr = static_cast<StreamObject*>(stream)->Take(riid, out);
    stream->Release();
    return hr;
}

namespace com {

void SetClassObjectObserver(ClassObjectObserver observer) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.observerMutex);
    t.observer = std::move(observer);
}

bool AnyClassObjectActive() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return AnyActiveLocked(t);
}

}  // namespace com
