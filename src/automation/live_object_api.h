// The shape every automation class with a live-object list shares: its dual interface served
// from its class description, one connection point for its events, and membership of its
// class's ApiInstanceList from construction to destruction. Derived classes add their methods
// and static callbacks; a callback builds its arguments once and calls Broadcast, which raises
// the event at every live object of the class, first created first.
//
//     class CBTDUNApi final : public LiveObjectApi<CBTDUNApi, IBTDUNApi, &BTDUNApiClass> { ... };
//
// `Derived::kSupportsErrorInfo` says whether the class answers ISupportErrorInfo.
#pragma once

#include "automation/api_instance_list.h"
#include "automation/byte_arrays.h"
#include "automation/event_args.h"
#include "automation/event_fire.h"
#include "win32/com/com.h"
#include "win32/com/dispatch_impl.h"

template <class Derived, class Itf, const com::ClassDesc& (*Desc)()>
class LiveObjectApi : public com::ComObjectRoot,
                      public ISupportErrorInfo,
                      public IConnectionPointContainer,
                      public com::DispatchImpl<Itf, Desc> {
  public:
    LiveObjectApi()
        : events_(static_cast<Itf*>(this), static_cast<IConnectionPointContainer*>(this),
                  Desc().eventsIid) {
        Instances().Link(this);
    }
    ~LiveObjectApi() override { Instances().Unlink(this); }
    LiveObjectApi(const LiveObjectApi&) = delete;
    LiveObjectApi& operator=(const LiveObjectApi&) = delete;

    void FinalRelease() { events_.UnadviseAll(); }

    void* InternalQueryInterface(REFIID riid) {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == Desc().iid)
            return static_cast<Itf*>(this);
        if (riid == IID_IConnectionPointContainer)
            return static_cast<IConnectionPointContainer*>(this);
        if (Derived::kSupportsErrorInfo && riid == IID_ISupportErrorInfo)
            return static_cast<ISupportErrorInfo*>(this);
        return nullptr;
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == Desc().iid ? S_OK : S_FALSE;
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
        if (!point)
            return E_POINTER;
        *point = nullptr;
        if (riid != Desc().eventsIid)
            return CONNECT_E_NOCONNECTION;
        *point = &events_;
        events_.AddRef();
        return S_OK;
    }

    // The event at this object's advised sinks; the last sink's result.
    LONG Fire(DISPID id, const EventArgs& args) {
        return FireEvent(events_, id, args.data(), args.size());
    }

    // Builds the arguments with `build(EventArgs&)` and raises the event at every live object
    // of the class. When an argument cannot be built nothing is raised: the callback's caller
    // in the stack or the manager expects it to return.
    template <class Build>
    static void Broadcast(DISPID id, Build&& build) {
        EventArgs args;
        if (!BuildEventArgs(args, Desc().name.c_str(), Desc().FindEvent(id)->name.c_str(), build))
            return;
        Instances().ForEach([&](LiveObjectApi& object) { object.Fire(id, args); });
    }

    // The list holds the objects as this base: they join while the derived class is not built
    // yet, and a walk only reaches an object whose construction has finished.
    static ApiInstanceList<LiveObjectApi>& Instances() {
        // Never destroyed: callbacks may still run while statics go at exit.
        static auto* list = new ApiInstanceList<LiveObjectApi>;
        return *list;
    }

  protected:
    // What the connection manager is handed as the requester: an identity it passes back to
    // the callbacks, which never use it (every live object of the class gets the event).
    void* Requester() { return this; }

  private:
    com::ConnectionPoint events_;
};
