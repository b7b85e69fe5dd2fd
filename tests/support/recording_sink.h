// An advised client of an object's events, in this process: records every event it is sent, or
// fails its Invoke when told to. Events may come from any thread.
#pragma once

#include "win32/com/com.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

template <const IID* EventsIid>
class RecordingSink : public com::ComObjectRoot, public IDispatch {
  public:
    struct Event {
        DISPID id;
        std::vector<LONG> args;  // declaration order
        std::thread::id thread;
    };
    void* InternalQueryInterface(REFIID riid) {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == *EventsIid)
            return static_cast<IDispatch*>(this);
        return nullptr;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
        if (fail)
            return E_FAIL;
        Event e{id, {}, std::this_thread::get_id()};
        for (UINT i = params->cArgs; i-- > 0;)
            e.args.push_back(params->rgvarg[i].lVal);
        events.push_back(e);
        changed.notify_all();
        return S_OK;
    }
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return events.size() >= count; });
    }
    // Waits (bounded) for an event with this id and these arguments.
    bool WaitForEvent(DISPID id, const std::vector<LONG>& args) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const Event& e : events)
                if (e.id == id && e.args == args)
                    return true;
            return false;
        });
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    // Makes a sink and advises it at `object`'s connection point for the events; the caller
    // releases the sink, after unadvising or after the object is gone.
    static com::ComObject<RecordingSink>* AdviseTo(IUnknown* object, DWORD* cookie) {
        com::ComObject<RecordingSink>* sink = nullptr;
        EXPECT_EQ(com::ComObject<RecordingSink>::Create(&sink), S_OK);
        IConnectionPointContainer* container = nullptr;
        object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
        IConnectionPoint* point = nullptr;
        EXPECT_EQ(container->FindConnectionPoint(*EventsIid, &point), S_OK);
        EXPECT_EQ(point->Advise(static_cast<IDispatch*>(sink), cookie), S_OK);
        point->Release();
        container->Release();
        return sink;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
    int calls = 0;
    bool fail = false;
};
