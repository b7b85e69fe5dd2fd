// RegKey: an open registry key that is closed when its holder goes, on every way out of the
// function that opened it. Move-only; one close per open.
#pragma once

#include "win32/registry.h"

#include <utility>

class RegKey {
  public:
    RegKey() = default;
    ~RegKey() { Close(); }
    RegKey(RegKey&& other) noexcept : m_key(std::exchange(other.m_key, nullptr)) {}
    RegKey& operator=(RegKey&& other) noexcept {
        std::swap(m_key, other.m_key);
        return *this;
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // Where RegOpenKeyExA or RegCreateKeyExA puts the key they open; a key held before is
    // closed first.
    HKEY* Receive() {
        Close();
        return &m_key;
    }
    operator HKEY() const { return m_key; }
    bool IsOpen() const { return m_key != nullptr; }
    void Close() {
        if (HKEY key = std::exchange(m_key, nullptr))
            RegCloseKey(key);
    }

  private:
    HKEY m_key = nullptr;
};
