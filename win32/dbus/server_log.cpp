#include "win32/dbus/server_log.h"

#include <atomic>
#include <cstdio>

namespace dbus {

namespace {
std::atomic<ServerLogSink> g_sink{nullptr};
}  // namespace

void SetServerLog(ServerLogSink sink) {
    g_sink.store(sink);
}

void ServerLog(const std::string& line) {
    if (ServerLogSink sink = g_sink.load())
        sink(line.c_str());
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace dbus
