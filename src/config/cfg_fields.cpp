#include "config/cfg_fields.h"

#include "config/reg_values.h"

#include <cstring>
#include <vector>

namespace {

LONG ReadBinary(HKEY key, const char* name, BYTE* field, size_t size) {
    std::vector<BYTE> buffer(size);
    auto room = static_cast<DWORD>(size);
    LONG e = RegQueryValueExA(key, name, nullptr, nullptr, buffer.data(), &room);
    if (e != ERROR_SUCCESS)
        return e;
    std::memcpy(field, buffer.data(), room);
    return ERROR_SUCCESS;
}

}  // namespace

LONG ReadCfgValue(HKEY key, const char* name, CfgValue kind, BYTE* field, size_t size) {
    switch (kind) {
        case CfgValue::Dword: {
            DWORD v;
            std::memcpy(&v, field, sizeof v);
            LONG e = ReadDwordValue(key, name, v);
            std::memcpy(field, &v, sizeof v);
            return e;
        }
        case CfgValue::Text:
        case CfgValue::BinaryText:  // read alike: the value's type is not checked
            return ReadTextValue(key, name, reinterpret_cast<char*>(field), size);
        case CfgValue::Binary:
            return ReadBinary(key, name, field, size);
    }
    return ERROR_INVALID_PARAMETER;
}

LONG WriteCfgValue(HKEY key, const char* name, CfgValue kind, const BYTE* field, size_t size) {
    switch (kind) {
        case CfgValue::Dword: {
            DWORD v;
            std::memcpy(&v, field, sizeof v);
            return WriteDwordValue(key, name, v);
        }
        case CfgValue::Text:
        case CfgValue::BinaryText: {
            // A field is always terminated inside its size; the bound only guards a caller that
            // filled it without one.
            auto text = reinterpret_cast<const char*>(field);
            size_t n = strnlen(text, size - 1);
            std::vector<char> value(text, text + n);
            value.push_back('\0');
            return RegSetValueExA(key, name, 0, kind == CfgValue::Text ? REG_SZ : REG_BINARY,
                                  reinterpret_cast<const BYTE*>(value.data()),
                                  static_cast<DWORD>(value.size()));
        }
        case CfgValue::Binary:
            return RegSetValueExA(key, name, 0, REG_BINARY, field, static_cast<DWORD>(size));
    }
    return ERROR_INVALID_PARAMETER;
}

bool CfgValueEqual(CfgValue kind, const BYTE* a, const BYTE* b, size_t size) {
    switch (kind) {
        case CfgValue::Text:
        case CfgValue::BinaryText:
            return std::strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b),
                                size) == 0;
        case CfgValue::Dword:
        case CfgValue::Binary:
            return std::memcmp(a, b, size) == 0;
    }
    return false;
}
