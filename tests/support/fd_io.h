// Whole writes and bounded reads on a file descriptor (ptys, pipes, sockets) for tests that
// play the program at the other end of a device.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

namespace fd_io {

// Writes all of `data`; false when the descriptor refuses or ends first.
inline bool WriteAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until `want` bytes came, the descriptor ended, or nothing came for `idle`; `chunk`
// bounds each read (a slow reader takes little at a time).
inline std::string ReadUpTo(int fd, size_t want, std::chrono::milliseconds idle,
                            size_t chunk = 65536) {
    std::string got;
    std::string buffer(chunk, '\0');
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(idle.count())) <= 0)
            break;
        const ssize_t n = ::read(fd, buffer.data(), std::min(chunk, want - got.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(buffer.data(), static_cast<size_t>(n));
    }
    return got;
}

}  // namespace fd_io
