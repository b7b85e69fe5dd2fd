// The HID device list that some radios keep so that paired keyboards and mice work before the
// operating system runs (radio types 1 and 2), and the vendor commands that fill it.
#pragma once

#include "profiles/hid/hid_installed.h"
#include "win32/types.h"

#include <vector>

inline constexpr int kRadioHidListSize = 10;

struct RadioHidEntry {
    BYTE addr[6];
    BYTE devClass[3];
    BYTE repair;
    BYTE index;
};

struct RadioHidList {
    std::vector<RadioHidEntry> entries;
    // The first entry of the address (and, when given, of the minor class byte); -1 when none.
    int Find(const BYTE* addr, const BYTE* minorClass = nullptr) const;
};

// Reads the radio's list; empty for a radio type that keeps none.
RadioHidList ReadRadioHidList(int radioType);

// The parameters of the vendor commands that put a device into a type-1 radio's list: the first
// carries the description and up to 214 descriptor bytes, the following ones (markers 0xFD 0x00
// and 0xFA 0x01) the rest. Addresses, key and class are reversed; numbers least significant byte
// first.
std::vector<std::vector<BYTE>> RadioType1Commands(const BYTE* addr, const BYTE* linkKey,
                                                  const BYTE* devClass, const InstalledHid& hid);
// The parameters of the one command of a type-2 radio.
std::vector<BYTE> RadioType2Command(const BYTE* addr, const BYTE* linkKey, const BYTE* devClass);

// Puts the device into the radio's list; linkKey null takes the stored key of the pair.
bool StoreHidDeviceInRadio(int radioType, const BYTE* addr, const BYTE* linkKey,
                           const BYTE* devClass);
