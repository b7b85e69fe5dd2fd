// Device addresses as text: "%02X:%02X:%02X:%02X:%02X:%02X", first byte first.
#pragma once

#include <cstdint>
#include <string>

std::string BdAddrToText(const uint8_t address[6]);
// 0 when the text holds six fields of one or two hex digits separated by ':' and nothing
// else, and the address was written; non-zero, with the address untouched, otherwise.
int TextToBdAddr(const char* text, uint8_t address[6]);
