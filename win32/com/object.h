// Building blocks of server objects: the object's critical section, the reference-counted
// final class, and class factories (plain and single shared object).
//
// A server class derives from ComObjectRoot and its interfaces, and provides
//     void* InternalQueryInterface(REFIID riid);  // the interface pointer, no AddRef; null if none
// ComObject<T> then supplies QueryInterface, AddRef and Release for every interface at once.
#pragma once

#include "win32/com/interfaces.h"
#include "win32/com/module.h"

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

namespace com {

class ComObjectRoot {
  public:
    virtual ~ComObjectRoot() = default;
    // The object's critical section (recursive, like a Windows critical section).
    void Lock() { cs_.lock(); }
    void Unlock() { cs_.unlock(); }
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

    // For threads that walk a list of live objects: a reference taken only while the object is
    // not already on its way out (its count has not reached 0), and its release. The final
    // classes below supply them; a bare root is never kept.
    virtual bool TryAddRefLive() { return false; }
    virtual void ReleaseLive() {}

  private:
    std::recursive_mutex cs_;
};

namespace detail {
// Holds one module lock for as long as the object exists: taken before the class's own
// constructor runs and given back after its destructor has finished.
struct ModuleLockHolder {
    ModuleLockHolder() { Module().Lock(); }
    ~ModuleLockHolder() { Module().Unlock(); }
    ModuleLockHolder(const ModuleLockHolder&) = delete;
    ModuleLockHolder& operator=(const ModuleLockHolder&) = delete;
};
}  // namespace detail

template <class Base>
class ComObject final : private detail::ModuleLockHolder, public Base {
  public:
    template <class... A>
    explicit ComObject(A&&... args) : Base(std::forward<A>(args)...) {}

    // A new object with one reference held by the caller, after FinalConstruct succeeded.
    template <class... A>
    static HRESULT Create(ComObject** out, A&&... args) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        auto* object = new (std::nothrow) ComObject(std::forward<A>(args)...);
        if (!object)
            return E_OUTOFMEMORY;
        object->AddRef();
        HRESULT hr = object->FinalConstruct();
        if (FAILED(hr)) {
            object->Release();
            return hr;
        }
        *out = object;
        return S_OK;
    }

    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = this->InternalQueryInterface(riid);
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) {
            this->FinalRelease();
            delete this;
        }
        return left;
    }
    bool TryAddRefLive() override {
        ULONG n = refs_.load();
        while (n != 0)
            if (refs_.compare_exchange_weak(n, n + 1))
                return true;
        return false;
    }
    void ReleaseLive() override { Release(); }

  private:
    std::atomic<ULONG> refs_{0};
};

// An object whose references are the module's locks: it keeps the server alive while any
// client holds it, and lives as long as whoever created it (a singleton class factory).
template <class Base>
class GlobalComObject final : public Base {
  public:
    template <class... A>
    explicit GlobalComObject(A&&... args) : Base(std::forward<A>(args)...) {}

    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = this->InternalQueryInterface(riid);
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(Module().Lock()); }
    ULONG Release() override { return static_cast<ULONG>(Module().Unlock()); }
    // It lives as long as its factory: a walker needs no reference, and taking one would move
    // the module's lock count.
    bool TryAddRefLive() override { return true; }
    void ReleaseLive() override {}
};

// Creates objects of T for any number of requests. Its own references do not lock the module
// (it lives while registered); LockServer does. Aggregation is not supported: an outer
// unknown gets CLASS_E_NOAGGREGATION.
template <class T>
class ClassFactory : public IClassFactory {
  public:
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory)
            return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        ComObject<T>* object = nullptr;
        HRESULT hr = ComObject<T>::Create(&object);
        if (FAILED(hr))
            return hr;
        hr = object->QueryInterface(riid, out);
        object->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            Module().Lock();
        else
            Module().Unlock();
        return S_OK;
    }

  protected:
    virtual ~ClassFactory() = default;

  private:
    std::atomic<ULONG> refs_{0};
};

// Every request gets the same object, made on the first request and destroyed with the factory.
template <class T>
class SingletonClassFactory : public ClassFactory<T> {
  public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!object_) {
                object_ = new (std::nothrow) GlobalComObject<T>();
                if (!object_)
                    return E_OUTOFMEMORY;
                HRESULT hr = object_->FinalConstruct();
                if (FAILED(hr)) {
                    delete object_;
                    object_ = nullptr;
                    return hr;
                }
            }
        }
        return object_->QueryInterface(riid, out);
    }

  protected:
    ~SingletonClassFactory() override {
        if (object_) {
            object_->FinalRelease();
            delete object_;
        }
    }

  private:
    std::mutex mutex_;
    GlobalComObject<T>* object_ = nullptr;
};

// A new factory with one reference for the caller, ready for CoRegisterClassObject.
template <template <class> class Factory, class T>
IClassFactory* MakeClassFactory() {
    auto* factory = new Factory<T>();
    factory->AddRef();
    return factory;
}

}  // namespace com
