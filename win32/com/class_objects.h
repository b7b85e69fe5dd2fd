// COM initialisation and the process's table of registered class objects:
// CoRegisterClassObject (multiple use, suspended), CoResumeClassObjects,
// CoSuspendClassObjects, CoRevokeClassObject, and in-process activation through the table.
// An out-of-process server (win32/dbus) watches the table to own or release its bus name.
#pragma once

#include "win32/com/interfaces.h"

#include <functional>

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;

inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
inline constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
inline constexpr DWORD REGCLS_SUSPENDED = 4;

// S_OK on a thread's first call, S_FALSE on later ones with the same model,
// RPC_E_CHANGED_MODE when the thread already chose the other model.
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
void CoUninitialize();

// Needs CoInitializeEx on the calling thread (CO_E_NOTINITIALIZED otherwise). Only
// REGCLS_MULTIPLEUSE registrations are served; REGCLS_SUSPENDED keeps the class unavailable until
// CoResumeClassObjects. Cookies start at 1.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags,
                              DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoResumeClassObjects();
HRESULT CoSuspendClassObjects();

// The registered class object of `clsid`: REGDB_E_CLASSNOTREG when none is registered,
// CO_E_SERVER_STOPPING while it is suspended.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** out);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** out);

// Keeps a reference on `riid` of `object` for another thread of this process to take.
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* object, IStream** stream);
// Takes the interface out of the stream and releases the stream.
HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID riid, void** out);

namespace com {

// Called (outside the table's lock) whenever whether any class object can be activated
// changes: after a resume, a suspend, a registration or a revocation. One observer at a time;
// an empty function removes it.
using ClassObjectObserver = std::function<void(bool anyActive)>;
void SetClassObjectObserver(ClassObjectObserver observer);
bool AnyClassObjectActive();

}  // namespace com
