#include "support/com_sample.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

class ObjectModelTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
    void TearDown() override {
        for (DWORD c : cookies_)
            CoRevokeClassObject(c);
        CoUninitialize();
    }
    DWORD Register(const CLSID& clsid, IClassFactory* factory, DWORD flags) {
        DWORD cookie = 0;
        EXPECT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, flags, &cookie), S_OK);
        factory->Release();
        cookies_.push_back(cookie);
        return cookie;
    }
    com::ComModule module_;
    std::vector<DWORD> cookies_;
};

// A sink that records the events it gets and answers with a chosen HRESULT.
class RecordingSink : public com::ComObjectRoot, public IDispatch {
  public:
    void* InternalQueryInterface(REFIID riid) {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__ISampleEvents)
            return static_cast<IDispatch*>(this);
        return nullptr;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT* result,
                   EXCEPINFO*, UINT*) override {
        EXPECT_EQ(lcid, LOCALE_USER_DEFAULT);
        EXPECT_EQ(flags, DISPATCH_METHOD);
        ++calls;
        lastDispid = id;
        lastHandle = p->rgvarg[2].lVal;  // the first argument comes last
        if (result) {
            result->vt = VT_I4;
            result->lVal = answer;
        }
        return hr;
    }
    int calls = 0;
    DISPID lastDispid = 0;
    LONG lastHandle = 0;
    LONG answer = 0;
    HRESULT hr = S_OK;
};

// A plain IUnknown without any other interface.
struct Counted : IUnknown {
    int refs = 1;
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
};

template <class T>
T* Make() {
    com::ComObject<T>* object = nullptr;
    EXPECT_EQ(com::ComObject<T>::Create(&object), S_OK);
    return object;
}

TEST(Apartment, InitialisationPerThread) {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    std::thread([] {
        IClassFactory* f = com::MakeClassFactory<com::ClassFactory, CSample>();
        DWORD cookie = 0;
        EXPECT_EQ(CoRegisterClassObject(CLSID_Sample, f, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookie),
                  CO_E_NOTINITIALIZED);
        f->Release();
    }).join();
    CoUninitialize();
    CoUninitialize();
}

TEST_F(ObjectModelTest, ObjectsHoldModuleLocksForTheirLifetime) {
    IClassFactory* factory = com::MakeClassFactory<com::ClassFactory, CSample>();
    ISample* a = nullptr;
    ISample* b = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ISample, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ISample, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_NE(a, b);
    EXPECT_EQ(module_.GetLockCount(), 2);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(a->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    a->Release();
    EXPECT_EQ(module_.GetLockCount(), 1);
    b->Release();
    EXPECT_EQ(module_.GetLockCount(), 0);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(module_.GetLockCount(), 1);
    factory->LockServer(FALSE);
    ISample* aggregated = nullptr;
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_ISample,
                                      reinterpret_cast<void**>(&aggregated)),
              CLASS_E_NOAGGREGATION);
    factory->Release();
}

TEST_F(ObjectModelTest, SingletonReferencesAreModuleLocks) {
    IClassFactory* factory = com::MakeClassFactory<com::SingletonClassFactory, CSample>();
    ISample* a = nullptr;
    ISample* b = nullptr;
    factory->CreateInstance(nullptr, IID_ISample, reinterpret_cast<void**>(&a));
    factory->CreateInstance(nullptr, IID_ISample, reinterpret_cast<void**>(&b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(module_.GetLockCount(), 2);
    a->Release();
    b->Release();
    EXPECT_EQ(module_.GetLockCount(), 0);
    factory->Release();  // destroys the object with the factory
}

TEST_F(ObjectModelTest, ClassObjectTable) {
    std::vector<bool> seen;
    com::SetClassObjectObserver([&](bool active) { seen.push_back(active); });
    IClassFactory* f = com::MakeClassFactory<com::ClassFactory, CSample>();
    f->AddRef();
    DWORD cookie = Register(CLSID_Sample, f, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
    EXPECT_EQ(cookie, cookies_.back());
    DWORD again = 0;
    EXPECT_EQ(
        CoRegisterClassObject(CLSID_Sample, f, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &again),
        CO_E_OBJISREG);
    EXPECT_EQ(
        CoRegisterClassObject(CLSID_SharedSample, f, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &again),
        E_INVALIDARG);
    f->Release();

    ISample* s = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Sample, nullptr, CLSCTX_LOCAL_SERVER, IID_ISample,
                               reinterpret_cast<void**>(&s)),
              CO_E_SERVER_STOPPING);
    EXPECT_FALSE(com::AnyClassObjectActive());
    ASSERT_EQ(CoResumeClassObjects(), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_Sample, nullptr, CLSCTX_LOCAL_SERVER, IID_ISample,
                               reinterpret_cast<void**>(&s)),
              S_OK);
    s->Release();
    ASSERT_EQ(CoSuspendClassObjects(), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_Sample, nullptr, CLSCTX_LOCAL_SERVER, IID_ISample,
                               reinterpret_cast<void**>(&s)),
              CO_E_SERVER_STOPPING);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    cookies_.clear();
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_Sample, nullptr, CLSCTX_LOCAL_SERVER, IID_ISample,
                               reinterpret_cast<void**>(&s)),
              REGDB_E_CLASSNOTREG);
    com::SetClassObjectObserver(nullptr);
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false, false}));
}

TEST_F(ObjectModelTest, ConnectionPointCookiesAndDroppedSinks) {
    auto* object = Make<CSample>();
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(object->FindConnectionPoint(DIID__ISampleEvents, &point), S_OK);
    IConnectionPoint* none = nullptr;
    EXPECT_EQ(object->FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);

    auto* failing = Make<RecordingSink>();
    auto* working = Make<RecordingSink>();
    failing->hr = E_FAIL;
    working->answer = 7;
    DWORD c1 = 0, c2 = 0, c3 = 0;
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(working), &c1), S_OK);
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(failing), &c2), S_OK);
    EXPECT_NE(c1, c2);
    EXPECT_EQ(point->Unadvise(c2 + 100), CONNECT_E_NOCONNECTION);
    Counted plain;  // no event interface
    EXPECT_EQ(point->Advise(&plain, &c3), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(plain.refs, 1);

    VARIANT address;
    VariantInit(&address);
    address.vt = VT_ARRAY | VT_UI1;
    address.parray = SafeArrayCreateVector(VT_UI1, 0, 6);
    BSTR name = SysAllocString(u"x");
    EXPECT_EQ(object->Fire_Pushed(5, address, name), 7) << "the lowest slot's sink answers last";
    EXPECT_EQ(object->Fire_Pushed(6, address, name), 7);
    EXPECT_EQ(failing->calls, 1) << "a failing sink is dropped";
    EXPECT_EQ(working->calls, 2);
    EXPECT_EQ(working->lastDispid, 1);
    EXPECT_EQ(working->lastHandle, 6);
    EXPECT_EQ(object->Events().SinkCount(), 1u);
    EXPECT_EQ(point->Unadvise(c2), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(c1), S_OK);
    EXPECT_EQ(object->Fire_Pushed(7, address, name), 0) << "no sink: 0";
    SysFreeString(name);
    VariantClear(&address);
    point->Release();
    failing->Release();
    working->Release();
    static_cast<ISample*>(object)->Release();
    EXPECT_EQ(module_.GetLockCount(), 0);
}

TEST_F(ObjectModelTest, InvokeByDispidChecksArgumentsAgainstTheDescription) {
    auto* object = Make<CSample>();
    IDispatch* dispatch = static_cast<ISample*>(object);
    VARIANT addr, name, handle;
    LONG out = 0;
    VariantInit(&addr);
    VariantInit(&name);
    addr.vt = VT_ARRAY | VT_UI1;
    addr.parray = SafeArrayCreateVector(VT_UI1, 0, 6);
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(u"n");
    handle.vt = VT_BYREF | VT_I4;
    handle.plVal = &out;
    VARIANT args[3] = {handle, name, addr};  // last argument first
    DISPPARAMS params{args, nullptr, 3, 0};

    UINT bad = 99;
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                               nullptr, &bad),
              S_OK);
    EXPECT_GT(out, 0);

    struct Case {
        const char* what;
        DISPID id;
        WORD flags;
        UINT count;
        VARIANT* args;
        HRESULT expected;
    } cases[] = {
        {"unknown DISPID", 4, DISPATCH_METHOD, 3, args, DISP_E_MEMBERNOTFOUND},  // past Count
        {"property get", 1, DISPATCH_PROPERTYGET, 3, args, DISP_E_MEMBERNOTFOUND},
        {"too few", 1, DISPATCH_METHOD, 2, args + 1, DISP_E_BADPARAMCOUNT},
    };
    for (const Case& c : cases) {
        DISPPARAMS p{c.args, nullptr, c.count, 0};
        EXPECT_EQ(dispatch->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, c.flags, &p, nullptr,
                                   nullptr, nullptr),
                  c.expected)
            << c.what;
    }
    // A type mismatch names the argument in DISPPARAMS order.
    VARIANT wrong[3] = {handle, addr, addr};
    DISPPARAMS p{wrong, nullptr, 3, 0};
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &p, nullptr,
                               nullptr, &bad),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(bad, 1u);
    // Shorter than the six bytes Push reads: refused before the method runs.
    VARIANT shortAddr = addr;
    shortAddr.parray = SafeArrayCreateVector(VT_UI1, 0, 5);
    VARIANT shortArgs[3] = {handle, name, shortAddr};
    out = 0;
    DISPPARAMS ps{shortArgs, nullptr, 3, 0};
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &ps, nullptr,
                               nullptr, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(out, 0);
    VariantClear(&shortAddr);

    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"peek")};
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, 2);
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Pee")};
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &id),
              DISP_E_UNKNOWNNAME);
    VariantClear(&addr);
    VariantClear(&name);
    dispatch->Release();
}

TEST_F(ObjectModelTest, MarshalledInterfaceTravelsWithItsReference) {
    auto* object = Make<CSample>();
    IStream* stream = nullptr;
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IClassFactory,
                                                    static_cast<ISample*>(object), &stream),
              E_NOINTERFACE);
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, static_cast<ISample*>(object),
                                                    &stream),
              S_OK);
    static_cast<ISample*>(object)->Release();
    EXPECT_EQ(module_.GetLockCount(), 1) << "the stream keeps the object";
    IDispatch* back = nullptr;
    std::thread([&] {
        EXPECT_EQ(
            CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(&back)),
            S_OK);
    }).join();
    ASSERT_NE(back, nullptr);
    back->Release();
    EXPECT_EQ(module_.GetLockCount(), 0);
}

}  // namespace
