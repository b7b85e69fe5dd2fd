// zorianctl: looks at and changes the virtual radio of a running zoriand.
#include "drivers/radio/codes.h"
#include "win32/device_socket.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::string path = win32::RadioSocketPath();
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--socket") {
        path = argv[2];
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(
            stderr,
            "usage: zorianctl [--socket PATH] list | links | create ADDRESS NAME [CLASS] |\n"
            "       attach|detach|enable|disable CONTROLLER | drop CONTROLLER PEER |\n"
            "       pin CONTROLLER PIN\n");
        return 2;
    }
    DWORD error = 0;
    auto conn = win32::ConnectRadio(path, {win32::DeviceKind::Admin, 0}, "", error);
    if (!conn) {
        std::fprintf(stderr, "zorianctl: no radio at %s (error %u)\n", path.c_str(), error);
        return 1;
    }
    std::vector<uint8_t> words;
    for (int i = first; i < argc; ++i) {
        const std::string w = argv[i];
        words.insert(words.end(), w.begin(), w.end());
        words.push_back(0);
    }
    win32::DeviceReply reply = conn->Control(zorian::req::kAdminCommand, words, 64 * 1024 - 64);
    std::fwrite(reply.out.data(), 1, reply.out.size(), reply.ok ? stdout : stderr);
    conn->Close();
    return reply.ok ? 0 : 1;
}
