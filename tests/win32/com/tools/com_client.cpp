// Command-line client of the automation server, used by the tests as "another process":
//   com_client [--address A] [--bus NAME] CLASS [METHOD ARG...] [--hold | --advise]
// Creates an object of CLASS, optionally calls METHOD on it (arguments typed as i:5, n:-2, y:7,
// b:1, s:text, ay:0a0b0c) and prints one line per reply:
//   create 0x00000000 /com/kelvorn/Morvane/Sample/1
//   call 0x00000000 i:1
//   call 0x80070057 failed com.kelvorn.Morvane.Error.InvalidArg
// A D-Bus error prints "error NAME" and exits 2. --hold then keeps the connection (and the
// object) until standard input closes. --advise subscribes to the object's events and prints
// each as it arrives ("signal DeviceStatus i:0 i:1"; a result code in hex, "i:0x810001a1")
// until the server goes or SIGINT.
#include "win32/dbus/automation_client.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

bool ParseArg(const std::string& text, dbus::WireValue* out) {
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    std::string type = text.substr(0, colon), value = text.substr(colon + 1);
    try {
        if (type == "i")
            *out = static_cast<int32_t>(std::stol(value));
        else if (type == "n")
            *out = static_cast<int16_t>(std::stoi(value));
        else if (type == "y")
            *out = static_cast<uint8_t>(std::stoi(value));
        else if (type == "b")
            *out = value == "1" || value == "true";
        else if (type == "s")
            *out = value;
        else if (type == "ay") {
            if (value.size() % 2)
                return false;
            dbus::Bytes bytes;
            for (size_t i = 0; i < value.size(); i += 2)
                bytes.push_back(static_cast<uint8_t>(std::stoi(value.substr(i, 2), nullptr, 16)));
            *out = bytes;
        } else {
            return false;
        }
    } catch (...) {
        return false;
    }
    return true;
}

// An event argument as the contract pages write it: a 32-bit value with the top bit set is a
// result code (0x81000013), the rest as the wire has them.
std::string EventArgText(const dbus::WireValue& v) {
    if (auto* value = std::get_if<int32_t>(&v); value && *value < 0) {
        char text[16];
        std::snprintf(text, sizeof text, "i:0x%08x", static_cast<unsigned>(*value));
        return text;
    }
    return dbus::Format(v);
}

void Print(const char* what, const dbus::CallReply& reply) {
    std::printf("%s 0x%08x", what, static_cast<unsigned>(reply.hr));
    if (!reply.failureName.empty())
        std::printf(" failed %s", reply.failureName.c_str());
    for (const dbus::WireValue& v : reply.outs) {
        if (auto* path = std::get_if<dbus::ObjectPath>(&v))
            std::printf(" %s", path->value.c_str());
        else
            std::printf(" %s", dbus::Format(v).c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string address, busName, className, method;
    std::vector<dbus::WireValue> args;
    bool hold = false;
    bool advise = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--address" && i + 1 < argc) {
            address = argv[++i];
        } else if (a == "--bus" && i + 1 < argc) {
            busName = argv[++i];
        } else if (a == "--hold") {
            hold = true;
        } else if (a == "--advise") {
            advise = true;
        } else if (className.empty()) {
            className = a;
        } else if (method.empty()) {
            method = a;
        } else {
            dbus::WireValue v;
            if (!ParseArg(a, &v)) {
                std::fprintf(stderr, "bad argument %s\n", a.c_str());
                return 1;
            }
            args.push_back(v);
        }
    }
    if (className.empty()) {
        std::fprintf(stderr,
                     "usage: com_client [--address A] [--bus NAME] CLASS [METHOD ARG...] [--hold | "
                     "--advise]\n");
        return 1;
    }
    std::string error;
    auto client = dbus::AutomationClient::Connect(address, busName, &error);
    if (!client) {
        std::fprintf(stderr, "cannot connect: %s\n", error.c_str());
        return 1;
    }
    dbus::CallReply created = client->CreateInstance(className);
    if (!created.Answered()) {
        std::printf("error %s\n", created.error.c_str());
        return 2;
    }
    Print("create", created);
    if (FAILED(created.hr))
        return 0;
    std::string path = std::get<dbus::ObjectPath>(created.outs[0]).value;
    if (!method.empty()) {
        dbus::CallReply reply = client->Call(path, "I" + className, method, args);
        if (!reply.Answered()) {
            std::printf("error %s\n", reply.error.c_str());
            return 2;
        }
        Print("call", reply);
    }
    if (advise) {
        dbus::CallReply advised = client->Advise(path);
        if (!advised.Answered()) {
            std::printf("error %s\n", advised.error.c_str());
            return 2;
        }
        Print("advise", advised);
        for (;;) {
            // Nothing for a day, or the bus went: done.
            std::optional<dbus::Signal> signal = client->WaitSignal(std::chrono::hours(24));
            if (!signal)
                return 0;
            std::printf("signal %s", signal->member.c_str());
            for (const dbus::WireValue& v : signal->args)
                std::printf(" %s", EventArgText(v).c_str());
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    if (hold) {
        std::printf("holding\n");
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
    }
    return 0;
}
