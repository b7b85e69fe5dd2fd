#include "config/reg_values.h"

#include <cstring>
#include <vector>

LONG ReadDwordValue(HKEY key, const char* name, DWORD& field) {
    DWORD value = field;
    DWORD size = sizeof value;
    LONG e = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    if (e == ERROR_SUCCESS)
        field = value;
    return e;
}

LONG ReadTextValue(HKEY key, const char* name, char* field, size_t size) {
    if (size == 0)
        return ERROR_INVALID_PARAMETER;
    std::vector<char> buffer(size);
    auto room = static_cast<DWORD>(size);
    LONG e = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                              &room);
    if (e != ERROR_SUCCESS)
        return e;
    size_t end = room < size ? room : size - 1;
    buffer[end] = '\0';
    std::memcpy(field, buffer.data(), end + 1);
    return ERROR_SUCCESS;
}

LONG WriteDwordValue(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

LONG WriteTextValue(HKEY key, const char* name, const char* text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(std::strlen(text) + 1));
}

void CopyText(char* field, size_t size, const char* text) {
    if (size == 0)
        return;
    size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    if (n != 0)
        std::memmove(field, text, n);
    field[n] = '\0';
}
