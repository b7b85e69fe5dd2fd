// A host process for end-to-end tests. The stack keeps process-wide state (one BTM registration,
// one BTU task, one OBEX engine), so a test with several hosts runs one agent per host. An agent
// reads one command per line on its standard input and answers each with one line, "ok <text>"
// or "err <text>"; what happens later (callbacks on reader threads and the BTU task) comes as
// "ev <text>" lines. Commands run on the main thread, which started the stack and pumps its
// messages, so a command starts an operation and returns; its outcome comes as an event.
//
// Each command family lives in its own agent_<topic>.cpp and registers its commands by name:
//     agent::Command connect{"rfcomm-connect", Connect};
#pragma once

#include "win32/types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace agent {

using Args = std::vector<std::string>;  // [0] is the command name
using Handler = std::function<std::string(const Args&)>;

// Thrown by a handler (or the argument helpers) to answer "err <text>".
struct Failure {
    std::string text;
};

// Registers a command by name for the life of the program (static objects only).
struct Command {
    Command(const char* name, Handler handler);
};

// Writes "ev <text>" as one line; callable from any thread.
void Emit(const std::string& text);

// Argument helpers; each throws Failure naming the bad or missing argument.
const std::string& Text(const Args& a, size_t i);
uint64_t Num(const Args& a, size_t i);  // decimal or 0x-hex
void Addr(const Args& a, size_t i, BYTE out[6]);
std::vector<BYTE> FromHex(const std::string& text);
std::string Hex(const void* data, size_t size);
inline std::string Hex(const std::vector<BYTE>& bytes) {
    return Hex(bytes.data(), bytes.size());
}
std::string AddrText(const BYTE* addr);
// Everything from word i to the end, joined by single blanks (names with spaces).
std::string Rest(const Args& a, size_t i);

// Whether the stack is up (the start command finished and no stop since).
bool StackUp();

}  // namespace agent
