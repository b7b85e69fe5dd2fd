#include "drivers/radio/com_terminal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zorian {

std::unique_ptr<ComTerminal> ComTerminal::Adopt(int master, std::string& why) {
    if (master < 0) {
        why = "no terminal";
        return nullptr;
    }
    unsigned number = 0;
    // Only a pty master answers TIOCGPTN; its slave is opened through the master itself, not by
    // a path that could name something else.
    if (::ioctl(master, TIOCGPTN, &number) != 0) {
        why = "not a pseudo-terminal master";
        ::close(master);
        return nullptr;
    }
    const int slave = ::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        why = std::string("its slave does not open: ") + std::strerror(errno);
        ::close(master);
        return nullptr;
    }
    const int flags = ::fcntl(master, F_GETFL);
    if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
        why = std::string("cannot make it non-blocking: ") + std::strerror(errno);
        ::close(slave);
        ::close(master);
        return nullptr;
    }
    return std::unique_ptr<ComTerminal>(new ComTerminal(master, slave));
}

ComTerminal::~ComTerminal() {
    ::close(slave_);
    ::close(master_);
}

size_t ComTerminal::Write(std::span<const uint8_t> bytes) {
    while (!broken_ && !bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            broken_ = true;
        break;
    }
    return 0;
}

size_t ComTerminal::Read(std::span<uint8_t> buffer) {
    while (!broken_ && !buffer.empty()) {
        const ssize_t n = ::read(master_, buffer.data(), buffer.size());
        if (n > 0)
            return static_cast<size_t>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            broken_ = true;
        break;
    }
    return 0;
}

}  // namespace zorian
