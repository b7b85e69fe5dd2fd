#include "win32/dbus/wire_value.h"

#include <cerrno>
#include <cstdio>

namespace dbus {

char TypeCode(const WireValue& v) {
    static constexpr char kCodes[] = {'i', 'n', 'y', 'b', 'u', 's', 'a', 'o'};
    return kCodes[v.index()];
}

std::string Signature(const std::vector<WireValue>& values) {
    std::string sig;
    for (const WireValue& v : values) {
        if (std::holds_alternative<Bytes>(v))
            sig += "ay";
        else
            sig += TypeCode(v);
    }
    return sig;
}

std::string Format(const WireValue& v) {
    struct Visitor {
        std::string operator()(int32_t x) { return "i:" + std::to_string(x); }
        std::string operator()(int16_t x) { return "n:" + std::to_string(x); }
        std::string operator()(uint8_t x) { return "y:" + std::to_string(x); }
        std::string operator()(bool x) { return std::string("b:") + (x ? "1" : "0"); }
        std::string operator()(uint32_t x) { return "u:" + std::to_string(x); }
        std::string operator()(const std::string& x) { return "s:" + x; }
        std::string operator()(const ObjectPath& x) { return "o:" + x.value; }
        std::string operator()(const Bytes& x) {
            std::string out = "ay:";
            char hex[3];
            for (uint8_t b : x) {
                std::snprintf(hex, sizeof hex, "%02x", b);
                out += hex;
            }
            return out;
        }
    };
    return std::visit(Visitor{}, v);
}

int Append(sd_bus_message* m, const WireValue& v) {
    switch (v.index()) {
        case 0: {
            int32_t x = std::get<int32_t>(v);
            return sd_bus_message_append_basic(m, 'i', &x);
        }
        case 1: {
            int16_t x = std::get<int16_t>(v);
            return sd_bus_message_append_basic(m, 'n', &x);
        }
        case 2: {
            uint8_t x = std::get<uint8_t>(v);
            return sd_bus_message_append_basic(m, 'y', &x);
        }
        case 3: {
            int x = std::get<bool>(v) ? 1 : 0;
            return sd_bus_message_append_basic(m, 'b', &x);
        }
        case 4: {
            uint32_t x = std::get<uint32_t>(v);
            return sd_bus_message_append_basic(m, 'u', &x);
        }
        case 5:
            return sd_bus_message_append_basic(m, 's', std::get<std::string>(v).c_str());
        case 6: {
            const Bytes& b = std::get<Bytes>(v);
            return sd_bus_message_append_array(m, 'y', b.data(), b.size());
        }
        case 7:
            return sd_bus_message_append_basic(m, 'o', std::get<ObjectPath>(v).value.c_str());
    }
    return -EINVAL;
}

int AppendAll(sd_bus_message* m, const std::vector<WireValue>& values) {
    for (const WireValue& v : values) {
        int r = Append(m, v);
        if (r < 0)
            return r;
    }
    return 0;
}

int ReadAll(sd_bus_message* m, std::vector<WireValue>* values) {
    for (;;) {
        char type = 0;
        const char* contents = nullptr;
        int r = sd_bus_message_peek_type(m, &type, &contents);
        if (r < 0)
            return r;
        if (r == 0)
            return 0;
        switch (type) {
            case 'i': {
                int32_t x;
                r = sd_bus_message_read_basic(m, type, &x);
                values->emplace_back(x);
                break;
            }
            case 'n': {
                int16_t x;
                r = sd_bus_message_read_basic(m, type, &x);
                values->emplace_back(x);
                break;
            }
            case 'y': {
                uint8_t x;
                r = sd_bus_message_read_basic(m, type, &x);
                values->emplace_back(x);
                break;
            }
            case 'b': {
                int x;
                r = sd_bus_message_read_basic(m, type, &x);
                values->emplace_back(x != 0);
                break;
            }
            case 'u': {
                uint32_t x;
                r = sd_bus_message_read_basic(m, type, &x);
                values->emplace_back(x);
                break;
            }
            case 's':
            case 'o': {
                const char* x = nullptr;
                r = sd_bus_message_read_basic(m, type, &x);
                if (r >= 0) {
                    if (type == 's')
                        values->emplace_back(std::string(x));
                    else
                        values->emplace_back(ObjectPath{x});
                }
                break;
            }
            case 'a': {
                if (!contents || std::string(contents) != "y")
                    return -EINVAL;
                const void* data = nullptr;
                size_t size = 0;
                r = sd_bus_message_read_array(m, 'y', &data, &size);
                if (r >= 0) {
                    auto* p = static_cast<const uint8_t*>(data);
                    values->emplace_back(Bytes(p, p + size));
                }
                break;
            }
            default:
                return -EINVAL;
        }
        if (r < 0)
            return r;
    }
}

}  // namespace dbus
