#include "host/device_change_source.h"

#include "win32/device_broadcast.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <systemd/sd-device.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>

namespace {

struct Notice {
    WPARAM event;
    std::string portName;  // empty for DBT_DEVNODES_CHANGED
};

std::mutex g_queueLock;
std::deque<Notice> g_queue;

// A port record as the window reads it: the header, then the terminated name.
std::vector<DWORD> PortRecord(const std::string& name) {
    const size_t size = kDevBroadcastPortNameOffset + name.size() + 1;
    std::vector<DWORD> storage((size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    DEV_BROADCAST_HDR header{static_cast<DWORD>(size), DBT_DEVTYP_PORT, 0};
    std::memcpy(storage.data(), &header, sizeof header);
    std::memcpy(reinterpret_cast<char*>(storage.data()) + kDevBroadcastPortNameOffset, name.c_str(),
                name.size() + 1);
    return storage;
}

std::string DevFolder() {
    return MorvaneHomeDir() + "/dev";
}

}  // namespace

std::string ComNameOfNodes(const std::string& devFolder, const std::vector<std::string>& nodes) {
    namespace fs = std::filesystem;
    if (nodes.empty())
        return {};
    std::error_code ec;
    for (fs::directory_iterator it(devFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 4 || name.compare(0, 3, "COM") != 0 ||
            name.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        std::error_code linkError;
        fs::path target = fs::read_symlink(it->path(), linkError);
        if (linkError)
            continue;
        if (target.is_relative())
            target = (fs::path(devFolder) / target).lexically_normal();
        for (const std::string& node : nodes)
            if (target == fs::path(node))
                return name;
    }
    return {};
}

void QueueDeviceEvent(HWND window, const DeviceEvent& event) {
    if (event.action == DeviceEvent::Action::Other)
        return;
    std::vector<Notice> notices;
    if (event.subsystem == "tty" && !event.nodes.empty()) {
        std::string name = ComNameOfNodes(DevFolder(), event.nodes);
        notices.push_back({event.action == DeviceEvent::Action::Add ? DBT_DEVICEARRIVAL
                                                                    : DBT_DEVICEREMOVECOMPLETE,
                           name.empty() ? event.nodes.front() : name});
    }
    notices.push_back({DBT_DEVNODES_CHANGED, {}});
    {
        std::lock_guard held(g_queueLock);
        g_queue.insert(g_queue.end(), notices.begin(), notices.end());
    }
    PostMessageA(window, WM_SERVER_DEVICE_CHANGE, 0, 0);
}

void DeliverDeviceChanges(HWND window) {
    std::deque<Notice> due;
    {
        std::lock_guard held(g_queueLock);
        due.swap(g_queue);
    }
    for (const Notice& notice : due) {
        if (notice.portName.empty()) {
            SendMessageA(window, WM_DEVICECHANGE, notice.event, 0);
            continue;
        }
        std::vector<DWORD> record = PortRecord(notice.portName);
        SendMessageA(window, WM_DEVICECHANGE, notice.event,
                     reinterpret_cast<LPARAM>(record.data()));
    }
}

struct DeviceChangeSource::Monitor {
    sd_event* loop = nullptr;
    sd_device_monitor* udev = nullptr;
    int stopFd = -1;
    ~Monitor() {
        sd_device_monitor_unref(udev);
        sd_event_unref(loop);
        if (stopFd >= 0)
            close(stopFd);
    }
};

namespace {

int OnUdevEvent(sd_device_monitor*, sd_device* device, void* userdata) {
    DeviceEvent event;
    sd_device_action_t action;
    if (sd_device_get_action(device, &action) < 0)
        return 0;
    event.action = action == SD_DEVICE_ADD      ? DeviceEvent::Action::Add
                   : action == SD_DEVICE_REMOVE ? DeviceEvent::Action::Remove
                                                : DeviceEvent::Action::Other;
    if (event.action == DeviceEvent::Action::Other)
        return 0;
    const char* text = nullptr;
    if (sd_device_get_subsystem(device, &text) >= 0 && text)
        event.subsystem = text;
    if (sd_device_get_devname(device, &text) >= 0 && text) {
        event.nodes.emplace_back(text);
        for (const char* link = sd_device_get_devlink_first(device); link;
             link = sd_device_get_devlink_next(device))
            event.nodes.emplace_back(link);
    }
    QueueDeviceEvent(static_cast<HWND>(userdata), event);
    return 0;
}

int OnStopRequest(sd_event_source* source, int, uint32_t, void*) {
    return sd_event_exit(sd_event_source_get_event(source), 0);
}

}  // namespace

DeviceChangeSource::DeviceChangeSource() = default;

DeviceChangeSource::~DeviceChangeSource() {
    Stop();
}

bool DeviceChangeSource::Start(HWND window) {
    if (thread_.joinable())
        return true;
    auto monitor = std::make_unique<Monitor>();
    monitor->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (monitor->stopFd < 0 || sd_event_new(&monitor->loop) < 0 ||
        sd_event_add_io(monitor->loop, nullptr, monitor->stopFd, EPOLLIN, &OnStopRequest, nullptr) <
            0 ||
        sd_device_monitor_new(&monitor->udev) < 0 ||
        sd_device_monitor_attach_event(monitor->udev, monitor->loop) < 0 ||
        sd_device_monitor_start(monitor->udev, &OnUdevEvent, window) < 0)
        return false;
    monitor_ = std::move(monitor);
    thread_ = std::thread([loop = monitor_->loop] { sd_event_loop(loop); });
    return true;
}

void DeviceChangeSource::Stop() {
    if (!thread_.joinable())
        return;
    const uint64_t one = 1;
    (void)!write(monitor_->stopFd, &one, sizeof one);
    thread_.join();
    monitor_.reset();
}
