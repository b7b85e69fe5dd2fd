// The radio's end of a virtual COM port: the master of the port's pseudo-terminal, whose slave a
// terminal program opens as "<home>/dev/COMn".
//
// The radio holds the slave open as well, for as long as it holds the master: a pty master
// whose slave nobody has open reports a hang-up on every poll, which would spin the radio's loop
// while no program has the port open. Held open, the port behaves like a serial line with
// nobody reading: bytes wait in the terminal's queues, and once those are full the radio stops
// taking the peer's bytes (nothing is dropped).
//
// What a pseudo-terminal cannot carry: it has no modem lines (TIOCMGET and TIOCMSET fail on
// both ends), so the peer's DTR, RTS, RI and CD never reach the terminal program, and the radio
// cannot see whether a program has the port open (its own slave keeps the port open).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zorian {

class ComTerminal {
  public:
    // Takes over `master` (closed on failure too): it must be a pseudo-terminal master. Null with
    // the reason when it is not or its slave cannot be opened.
    static std::unique_ptr<ComTerminal> Adopt(int master, std::string& why);
    ~ComTerminal();
    ComTerminal(const ComTerminal&) = delete;
    ComTerminal& operator=(const ComTerminal&) = delete;

    int fd() const { return master_; }
    // Writes what the terminal takes now without waiting; the count taken (0 when it is full).
    size_t Write(std::span<const uint8_t> bytes);
    // Reads what the terminal program wrote, up to the buffer's size, without waiting; the count
    // (0 when nothing is there).
    size_t Read(std::span<uint8_t> buffer);
    // The master failed (it cannot fail while the radio holds the slave): the port no longer
    // moves bytes through it.
    bool broken() const { return broken_; }

  private:
    ComTerminal(int master, int slave) : master_(master), slave_(slave) {}
    int master_;
    int slave_;
    bool broken_ = false;
};

}  // namespace zorian
