// What the manager builds for a service class: one table from the class to the constructor of
// its server form and of its client application. A new profile adds its row there.
#pragma once

#include "common/requester_callbacks.h"
#include "common/service_class.h"
#include "drivers/interface/service_class.h"
#include "profiles/base/bt_app.h"
#include "profiles/base/bt_service.h"
#include "win32/types.h"

#include <memory>

// Everything a constructor in the table may take; each row reads the fields its class needs.
struct ProfileArgs {
    void* requester = nullptr;
    const BYTE* uuid = nullptr;  // the service's 128-bit UUID, or an OBEX server's GUID
    const char* name = nullptr;  // the service name, for a client the remote service's
    const BYTE* peer = nullptr;  // client applications only
    DWORD printMode = 0;         // the imaging server: 1 for the one that runs beside HCRP
    AudioStateCallback audioCallback = nullptr;
    SerialStateCallback serialCallback = nullptr;
    LapStateCallback lapCallback = nullptr;
};

// A new, unstarted server of the class; null when the class has no server row or memory ran out.
std::unique_ptr<CBtService> NewService(ServiceClass serviceClass, const ProfileArgs& args);
// A new, unstarted client application of the class; null likewise.
std::unique_ptr<CBtApp> NewClient(ServiceClass serviceClass, const ProfileArgs& args);

// The built object as the type a manager slot holds. Null when the row built another type: the
// object is deleted at once, as it was never started and holds no link.
template <typename T, typename Base>
std::unique_ptr<T> AsSlotType(std::unique_ptr<Base> built) {
    auto* typed = dynamic_cast<T*>(built.get());
    if (!typed)
        return nullptr;
    built.release();
    return std::unique_ptr<T>(typed);
}
template <typename Service>
std::unique_ptr<Service> NewServiceAs(ServiceClass serviceClass, const ProfileArgs& args) {
    return AsSlotType<Service>(NewService(serviceClass, args));
}
template <typename App>
std::unique_ptr<App> NewClientAs(ServiceClass serviceClass, const ProfileArgs& args) {
    return AsSlotType<App>(NewClient(serviceClass, args));
}

// An audio service of the class, on the class's own UUID, reporting to the requester.
template <typename Service>
std::unique_ptr<Service> NewAudioService(ServiceClass serviceClass, void* requester,
                                         AudioStateCallback cb) {
    BYTE uuid[16];
    SetShortServiceClass(uuid, serviceClass);
    return NewServiceAs<Service>(serviceClass,
                                 {.requester = requester, .uuid = uuid, .audioCallback = cb});
}
