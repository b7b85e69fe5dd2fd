#include "profiles/serial/modem_lines.h"

#include <mutex>

#include <sys/ioctl.h>

namespace {

class TtyLines : public ModemLines {
  public:
    explicit TtyLines(int fd) : fd_(fd) {}
    bool Read(int* bits) override {
        int status = 0;
        if (ioctl(fd_, TIOCMGET, &status) != 0)
            return false;
        *bits = status & (TIOCM_CTS | TIOCM_DSR | TIOCM_RI | TIOCM_CD);
        return true;
    }
    void Set(int bit, bool on) override { ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit); }

  private:
    int fd_;
};

std::mutex g_factoryLock;
ModemLinesFactory g_factory;

}  // namespace

std::unique_ptr<ModemLines> TtyModemLines(int fd) {
    return std::make_unique<TtyLines>(fd);
}

void SetModemLinesFactory(ModemLinesFactory factory) {
    std::lock_guard g(g_factoryLock);
    g_factory = std::move(factory);
}

std::unique_ptr<ModemLines> MakeModemLines(int fd) {
    ModemLinesFactory factory;
    {
        std::lock_guard g(g_factoryLock);
        factory = g_factory;
    }
    return factory ? factory(fd) : TtyModemLines(fd);
}
