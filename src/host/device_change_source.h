// The machine's device changes, as udev reports them, turned into the hidden window's
// WM_DEVICECHANGE notices: a terminal device (subsystem "tty") that is added or removed is a
// port arrival or removal whose record names the port by its COM name, and every device added
// or removed is also a change of the device nodes (DBT_DEVNODES_CHANGED).
//
// A tty's COM name is "COM<n>" when "<MORVANE_HOME>/dev/COM<n>" links to its device node or to
// one of its device links (as the virtual COM ports are linked there); a tty without one is
// named by its device node, which the window passes over.
//
// The records must stay alive while the window procedure reads them, so udev's thread only
// queues the notices and posts WM_SERVER_DEVICE_CHANGE; the window then sends them to itself on
// the main thread.
#pragma once

#include "win32/windows.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Private: device-change notices are queued for the window.
inline constexpr UINT WM_SERVER_DEVICE_CHANGE = WM_APP + 2;

struct DeviceEvent {
    enum class Action { Add, Remove, Other };
    Action action = Action::Other;
    std::string subsystem;
    // The device node first, then its device links; empty for a device without a node.
    std::vector<std::string> nodes;
};

// "COM<n>" for the first link "COM<n>" in `devFolder` whose target is one of `nodes`; empty
// when there is none.
std::string ComNameOfNodes(const std::string& devFolder, const std::vector<std::string>& nodes);

// Any thread: queues the notices `event` stands for and posts WM_SERVER_DEVICE_CHANGE to the
// window when there are any.
void QueueDeviceEvent(HWND window, const DeviceEvent& event);
// The window's thread: sends the queued notices to the window, in the order they came.
void DeliverDeviceChanges(HWND window);

// Follows udev's device events on a thread of its own and queues them for the window.
class DeviceChangeSource {
  public:
    DeviceChangeSource();
    ~DeviceChangeSource();
    DeviceChangeSource(const DeviceChangeSource&) = delete;
    DeviceChangeSource& operator=(const DeviceChangeSource&) = delete;

    // False when udev's events cannot be received here.
    bool Start(HWND window);
    void Stop();

  private:
    struct Monitor;
    std::unique_ptr<Monitor> monitor_;
    std::thread thread_;
};
