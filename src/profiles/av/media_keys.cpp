#include "profiles/av/media_keys.h"

#include "win32/home.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <linux/uinput.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct KeyMap {
    BYTE operation;
    BYTE virtualKey;
    unsigned short inputCode;
};
constexpr KeyMap kKeys[] = {
    {0x36, VK_HELP_KEY, KEY_HELP},
    {0x41, VK_VOLUME_UP_KEY, KEY_VOLUMEUP},
    {0x42, VK_VOLUME_DOWN_KEY, KEY_VOLUMEDOWN},
    {0x43, VK_VOLUME_MUTE_KEY, KEY_MUTE},
    {0x44, VK_MEDIA_PLAY_PAUSE_KEY, KEY_PLAYPAUSE},
    {0x45, VK_MEDIA_STOP_KEY, KEY_STOPCD},
    {0x46, VK_MEDIA_PLAY_PAUSE_KEY, KEY_PLAYPAUSE},
    {0x48, VK_MEDIA_PREV_TRACK_KEY, KEY_PREVIOUSSONG},
    {0x49, VK_MEDIA_NEXT_TRACK_KEY, KEY_NEXTSONG},
    {0x4B, VK_MEDIA_NEXT_TRACK_KEY, KEY_NEXTSONG},
    {0x4C, VK_MEDIA_PREV_TRACK_KEY, KEY_PREVIOUSSONG},
};

unsigned short InputCodeOf(BYTE virtualKey) {
    for (const KeyMap& k : kKeys)
        if (k.virtualKey == virtualKey)
            return k.inputCode;
    return 0;
}

// The uinput keyboard, made on first use; -1 where the machine has none.
class Keyboard {
  public:
    Keyboard() {
        fd_ = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return;
        bool ok = ::ioctl(fd_, UI_SET_EVBIT, EV_KEY) == 0;
        for (const KeyMap& k : kKeys)
            ok = ok && ::ioctl(fd_, UI_SET_KEYBIT, k.inputCode) == 0;
        uinput_setup setup{};
        setup.id.bustype = BUS_BLUETOOTH;
        std::strncpy(setup.name, "Bluetooth remote control", UINPUT_MAX_NAME_SIZE - 1);
        ok = ok && ::ioctl(fd_, UI_DEV_SETUP, &setup) == 0 && ::ioctl(fd_, UI_DEV_CREATE) == 0;
        if (!ok) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    bool Usable() const { return fd_ >= 0; }
    bool Send(unsigned short code, bool down) {
        input_event events[2]{};
        events[0].type = EV_KEY;
        events[0].code = code;
        events[0].value = down ? 1 : 0;
        events[1].type = EV_SYN;
        events[1].code = SYN_REPORT;
        return ::write(fd_, events, sizeof events) == static_cast<ssize_t>(sizeof events);
    }

  private:
    int fd_ = -1;
};

std::mutex g_lock;
std::vector<SentMediaKey> g_sent;

// The recording stand-in: one line per key, "<virtual key in hex> down|up", appended to
// kRecordedMediaKeysFile in the instance folder, where another process can read it.
void RecordKey(BYTE virtualKey, bool down) {
    const std::string path = MorvaneHomeDir() + "/" + kRecordedMediaKeysFile;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[16];
    const int n = std::snprintf(line, sizeof line, "%02X %s\n", virtualKey, down ? "down" : "up");
    const ssize_t written = ::write(fd, line, static_cast<size_t>(n));
    (void)written;
    ::close(fd);
}

Keyboard& TheKeyboard() {
    static Keyboard* keyboard = new Keyboard;
    return *keyboard;
}

}  // namespace

BYTE MediaKeyOfOperation(BYTE operation) {
    for (const KeyMap& k : kKeys)
        if (k.operation == operation)
            return k.virtualKey;
    return 0;
}

bool SendMediaKey(BYTE virtualKey, bool down) {
    std::lock_guard g(g_lock);
    g_sent.push_back({virtualKey, down});
    Keyboard& keyboard = TheKeyboard();
    if (!keyboard.Usable()) {
        RecordKey(virtualKey, down);
        return true;
    }
    const unsigned short code = InputCodeOf(virtualKey);
    return code != 0 && keyboard.Send(code, down);
}

std::vector<SentMediaKey> SentMediaKeys() {
    std::lock_guard g(g_lock);
    return g_sent;
}

void ClearSentMediaKeys() {
    std::lock_guard g(g_lock);
    g_sent.clear();
}

std::string MediaKeyOutput() {
    std::lock_guard g(g_lock);
    return TheKeyboard().Usable() ? "uinput" : "recording";
}
