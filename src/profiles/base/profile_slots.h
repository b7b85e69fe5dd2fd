// Where the running profile objects live, and how a profile reaches its own.
//
// The connection manager owns every running profile object: it makes them, keeps them in fixed
// slots and tables, and deletes them. A profile never names the manager. The one pattern for
// every family: when the manager is constructed it publishes, through SetProfileSlots, where each
// profile's slot or table is; a profile reads or empties only its own slot, found through
// ManagerSlots(). A family with a table (HID, A/V source, external applications, the port table)
// gets the table as a span, bounded by its size.
//
// The manager's ownership rules hold for the profiles too:
// - a slot is read or changed only under the manager's lock (connmgr's CBtComIfLock);
// - an object leaves its slot by move, into DoomedObjects or into a call queued with
//   CallAfterComIfLock, and is deleted after the lock is left, since its destructor may wait for
//   a stack reader that takes the lock;
// - nothing is called out to while the lock is held.
#pragma once

#include "win32/types.h"

#include <memory>
#include <span>

class CBtSerialService;
class CBtSerialApp;
class CBtLanAccessService;
class CBtHcrpService;
class CBtHeadsetService;
class CBtHandsFreeService;
class CBtHeadsetAGService;
class CBtAvSnk;
class CBtAvApp;
class CBtOppService;
class CBtOppApp;
class CBtSyncService;
class CBtSyncApp;
class CBtFtpService;
class CBtHidApp;
class CBtExtApp;
class CBtBipService;
class CBtBppService;

inline constexpr int kPortTableSize = 127;  // virtual COM ports 3..126 index it
inline constexpr int kHidSlots = 7;
inline constexpr int kAvSlots = 7;
inline constexpr int kExtAppSlots = 7;

// Kinds of port-table entries.
enum PortKind : DWORD {
    kPortEmpty = 0,
    kPortSerialServer = 1,  // CBtSerialService
    kPortSerialClient = 2,  // CBtSerialApp
    kPortDialupClient = 4,  // CBtDialupApp
    kPortFaxClient = 6,     // CBtFaxApp
    kPortLanClient = 8,     // CBtLanAccessApp
};

// A port-table entry owns its object; emptying the entry deletes it, so the manager moves it
// out (DetachPortEntry) while it holds its lock and deletes it after.
struct PortTableEntry {
    DWORD kind = kPortEmpty;
    std::unique_ptr<CBtSerialService> server;  // kind 1
    std::unique_ptr<CBtSerialApp> client;      // kinds 2, 4, 6, 8
    bool Holds() const { return server != nullptr || client != nullptr; }
};

// A service slot, owning its service, and whether the system itself started the service
// (rather than a client).
template <typename T>
struct ServiceSlot {
    std::unique_ptr<T> object;
    DWORD autoStarted = 0;
};

// The slots and tables that profiles reach. Each member points into the manager; all are null
// (and the spans empty) before the manager is constructed and after it is destroyed.
struct ProfileSlots {
    std::span<PortTableEntry> portTable;  // by virtual COM port
    ServiceSlot<CBtHcrpService>* hcrpServer = nullptr;
    ServiceSlot<CBtLanAccessService>* lanAccess = nullptr;
    ServiceSlot<CBtHeadsetService>* headset = nullptr;
    ServiceSlot<CBtHandsFreeService>* handsFree = nullptr;
    ServiceSlot<CBtHeadsetAGService>* audioGateway = nullptr;
    ServiceSlot<CBtOppService>* oppServer = nullptr;
    // Shared: an engine report being made to the client holds it too.
    std::shared_ptr<CBtOppApp>* oppClient = nullptr;
    ServiceSlot<CBtSyncService>* syncServer = nullptr;
    std::unique_ptr<CBtSyncApp>* syncClient = nullptr;
    ServiceSlot<CBtFtpService>* ftpServer = nullptr;
    std::span<std::unique_ptr<CBtHidApp>> hidApps;
    // The A/V source links; each is deleted by the audio source class when it leaves its entry.
    std::span<CBtAvApp*> avApps;
    std::span<std::unique_ptr<CBtExtApp>> extApps;
    std::unique_ptr<CBtAvSnk>* audioSink = nullptr;
    ServiceSlot<CBtBipService>* imagingServer = nullptr;
    std::unique_ptr<CBtBipService>* printImagingServer = nullptr;
    std::unique_ptr<CBtBppService>* bppServer = nullptr;
};

// Set by the manager when it is constructed, and back to the empty table when it is destroyed.
void SetProfileSlots(const ProfileSlots& slots);
const ProfileSlots& ManagerSlots();
