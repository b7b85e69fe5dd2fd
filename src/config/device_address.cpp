#include "config/device_address.h"

#include <cstdio>

void DeviceAddressToText(const BYTE* addr, char* text) {
    std::snprintf(text, kDeviceAddressTextSize, "%02x:%02x:%02x:%02x:%02x:%02x", addr[0], addr[1],
                  addr[2], addr[3], addr[4], addr[5]);
}

bool DeviceAddressFromText(const char* text, BYTE* addr) {
    if (text == nullptr)
        return false;
    unsigned b[kDeviceAddressSize];
    int end = 0;
    if (std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%n", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                    &end) != 6 ||
        end != 17)
        return false;
    for (size_t i = 0; i < kDeviceAddressSize; ++i)
        addr[i] = static_cast<BYTE>(b[i]);
    return true;
}
