#include "profiles/audio/at_line_assembler.h"

bool AtLineAssembler::Feed(std::string_view chunk,
                           const std::function<void(std::string_view)>& onLine) {
    bool kept = true;
    for (char c : chunk) {
        if (c == '\r' || c == '\n') {
            if (!m_skipping && !m_held.empty()) {
                // The handler may feed again (a reply that triggers more reading); hand it a copy.
                const std::string line = std::move(m_held);
                m_held.clear();
                onLine(line);
            }
            m_held.clear();
            m_skipping = false;
            continue;
        }
        if (m_skipping)
            continue;
        if (m_held.size() >= kCapacity) {
            m_held.clear();
            m_skipping = true;
            kept = false;
            continue;
        }
        m_held.push_back(c);
    }
    return kept;
}
