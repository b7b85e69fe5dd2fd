// How the object store cuts a received file into lines when it looks for the objects inside it,
// and a watch that follows a file's bytes as they are written, so that the store need not read
// a large file back when no line of it can begin an object.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

// A line ends at its line feed or after this many bytes, whichever comes first.
inline constexpr size_t kOppObjectLineBytes = 1023;

// Whether a line beginning with this byte can begin an object: every object's first line begins
// with "BEGIN:", in either case.
constexpr bool OppLineMayBeginObject(unsigned char first) {
    return (first | 0x20) == 'b';
}

// Of `length` bytes that go on with a line of which `*taken` bytes came before, how many reach
// to its end (its line feed, or its 1023rd byte), or all of them when it goes on past them;
// `*taken` becomes what the line holds then, 0 once it has ended.
inline size_t OppObjectLineStep(const char* data, size_t length, size_t* taken) {
    const size_t room = std::min(kOppObjectLineBytes - *taken, length);
    const void* feed = std::memchr(data, '\n', room);
    const size_t step = feed ? static_cast<size_t>(static_cast<const char*>(feed) - data) + 1 : room;
    *taken = feed != nullptr || *taken + step == kOppObjectLineBytes ? 0 : *taken + step;
    return step;
}

// Follows the bytes written to a file from its first one: whether a line of them can begin an
// object.
class OppObjectLineWatch {
  public:
    // Follows a file that is empty now.
    void Start() {
        following_ = true;
        found_ = false;
        taken_ = 0;
    }
    // Nothing is known of the file (it was not written through this watch from its start).
    void Forget() { following_ = false; }
    void Add(const void* bytes, size_t length) {
        const char* data = static_cast<const char*>(bytes);
        while (following_ && !found_ && length > 0) {
            if (taken_ == 0 && OppLineMayBeginObject(static_cast<unsigned char>(*data))) {
                found_ = true;
                return;
            }
            const size_t step = OppObjectLineStep(data, length, &taken_);
            data += step;
            length -= step;
        }
    }
    // True only when the whole file was followed and no line of it can begin an object.
    bool HoldsNoObject() const { return following_ && !found_; }

  private:
    bool following_ = false;
    bool found_ = false;
    size_t taken_ = 0;  // bytes of the line under way
};
