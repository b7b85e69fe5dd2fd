// The agent's command loop: a reader thread takes lines from standard input and posts them to
// the main thread, which runs them between its stack timer ticks and writes the replies.
#include "e2e/agent/agent.h"

#include "stack/btm/btm_events.h"
#include "stack/driver/bt_stack.h"
#include "stack/driver/driver_channel.h"
#include "stack/driver/trace_if.h"
#include "stack/obex/obex_util.h"
#include "win32/windows.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace agent {
namespace {

constexpr UINT kCommandMessage = WM_APP + 1;

std::map<std::string, Handler>& Commands() {
    static std::map<std::string, Handler> commands;
    return commands;
}

std::mutex& OutputLock() {
    static std::mutex lock;
    return lock;
}

// One output line; line breaks inside the text would split it, so they become blanks.
void WriteLine(const char* kind, std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::lock_guard g(OutputLock());
    std::fprintf(stdout, "%s%s%s\n", kind, text.empty() ? "" : " ", text.c_str());
    std::fflush(stdout);
}

bool g_up = false;

// Pumps the main thread's messages until `done` holds or the deadline passes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string Start(const Args&) {
    if (g_up)
        throw Failure{"already started"};
    StackTransportConfig config{};
    config.type = STACK_TRANSPORT_NONE;
    OBEX_RegisterLayerHooks();
    BtStack_Init(&config);
    // Up means the radio registration is made and the BTU task has let OBEX users in.
    if (!PumpUntil(
            [] { return BTM_GetRegistrationIndex() != BTM_INVALID_INDEX && obex_initialised(); },
            std::chrono::seconds(30)))
        throw Failure{"the stack did not come up"};
    g_up = true;
    return "index " + std::to_string(BTM_GetRegistrationIndex());
}

std::string Stop(const Args&) {
    if (!g_up)
        throw Failure{"not started"};
    BtStack_Stop();
    g_up = false;
    return {};
}

std::string Ping(const Args&) {
    return "pong";
}

Command start{"start", Start};
Command stop{"stop", Stop};
Command ping{"ping", Ping};

Args Split(const std::string& line) {
    Args words;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

void Run(const std::string& line) {
    Args args = Split(line);
    if (args.empty())
        return;
    {
        // The test sends a command only after reading the events it waits for, which the stack's
        // threads wrote under this lock: taking it here lets the thread sanitizer see that order,
        // which otherwise runs through the test process.
        std::lock_guard g(OutputLock());
    }
    auto it = Commands().find(args[0]);
    if (it == Commands().end()) {
        WriteLine("err", "unknown command " + args[0]);
        return;
    }
    try {
        WriteLine("ok", it->second(args));
    } catch (const Failure& f) {
        WriteLine("err", f.text);
    }
}

}  // namespace

Command::Command(const char* name, Handler handler) {
    Commands().emplace(name, std::move(handler));
}

void Emit(const std::string& text) {
    WriteLine("ev", text);
}

bool StackUp() {
    return g_up;
}

const std::string& Text(const Args& a, size_t i) {
    if (i >= a.size())
        throw Failure{a[0] + ": argument " + std::to_string(i) + " missing"};
    return a[i];
}

uint64_t Num(const Args& a, size_t i) {
    const std::string& t = Text(a, i);
    try {
        size_t used = 0;
        uint64_t v = std::stoull(t, &used, 0);
        if (used == t.size())
            return v;
    } catch (const std::exception&) {
    }
    throw Failure{a[0] + ": not a number: " + t};
}

void Addr(const Args& a, size_t i, BYTE out[6]) {
    const std::string& t = Text(a, i);
    unsigned v[6];
    char tail;
    if (std::sscanf(t.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &tail) != 6)
        throw Failure{a[0] + ": not an address: " + t};
    for (int k = 0; k < 6; ++k)
        out[k] = static_cast<BYTE>(v[k]);
}

std::vector<BYTE> FromHex(const std::string& text) {
    if (text.size() % 2 != 0)
        throw Failure{"odd hex length"};
    std::vector<BYTE> bytes;
    for (size_t k = 0; k < text.size(); k += 2) {
        unsigned v;
        if (std::sscanf(text.substr(k, 2).c_str(), "%2x", &v) != 1)
            throw Failure{"not hex: " + text};
        bytes.push_back(static_cast<BYTE>(v));
    }
    return bytes;
}

std::string Hex(const void* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    const BYTE* b = static_cast<const BYTE*>(data);
    for (size_t k = 0; k < size; ++k) {
        s += digits[b[k] >> 4];
        s += digits[b[k] & 15];
    }
    return s;
}

std::string AddrText(const BYTE* addr) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", addr[0], addr[1], addr[2],
                  addr[3], addr[4], addr[5]);
    return text;
}

std::string Rest(const Args& a, size_t i) {
    std::string s;
    for (size_t k = i; k < a.size(); ++k)
        s += (k > i ? " " : "") + a[k];
    return s;
}

}  // namespace agent

int main() {
    using namespace agent;
    // The main thread's queue must exist before the reader posts to it.
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD mainThread = GetCurrentThreadId();
    std::thread reader([mainThread] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "quit")
                break;
            PostThreadMessageA(mainThread, kCommandMessage, 0,
                               reinterpret_cast<LPARAM>(new std::string(line)));
        }
        PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
    });
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == kCommandMessage) {
            std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(msg.lParam));
            Run(*line);
        } else {
            DispatchMessageA(&msg);
        }
    }
    if (g_up)
        BtStack_Stop();
    WriteLine("ok", "bye");
    reader.join();
    return 0;
}
