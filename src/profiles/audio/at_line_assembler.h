// Gathers the text an RFCOMM port delivers in arbitrary pieces into whole AT lines. A line ends
// at CR or LF (a CR LF pair ends one line); empty lines are skipped, so a result framed as
// CR LF text CR LF and a command ending in CR both come out as their bare text. Text that is
// still incomplete when the buffer is full is dropped rather than held forever, so one runaway
// peer line cannot jam the link.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class AtLineAssembler {
  public:
    static constexpr size_t kCapacity = 1024;

    // Appends `chunk` and hands every line it completes to `onLine`, in order. Returns false when
    // held text overflowed and was dropped (the rest of the chunk is still used).
    bool Feed(std::string_view chunk, const std::function<void(std::string_view)>& onLine);
    // Forgets held text (a new link starts clean).
    void Reset() {
        m_held.clear();
        m_skipping = false;
    }
    bool Holding() const { return !m_held.empty(); }

  private:
    std::string m_held;
    // After an overflow, the rest of the oversized line up to its end is skipped too.
    bool m_skipping = false;
};
