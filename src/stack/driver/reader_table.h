// A fixed table of entries that each own a reader thread waiting in the driver (ports, L2CAP
// registrations). At process exit a reader may still wait for an entry nobody closed: it is let
// go rather than joined, since the driver's answer that would end it never comes.
#pragma once

#include <cstddef>

template <typename Entry, std::size_t N>
struct ReaderTable {
    Entry entries[N];
    ~ReaderTable() {
        for (auto& e : entries)
            if (e.reader.joinable())
                e.reader.detach();
    }
};
