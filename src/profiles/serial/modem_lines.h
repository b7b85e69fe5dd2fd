// The modem-status lines of a local COM port: the inputs a modem drives (CTS, DSR, RI, CD) and
// the outputs the bridge drives (RTS, DTR), as TIOCM_* bits. A real tty answers through its
// ioctls; a pseudo-terminal has no lines, so tests put a fake in through the factory.
#pragma once

#include <functional>
#include <memory>

class ModemLines {
  public:
    virtual ~ModemLines() = default;
    // The input lines now (TIOCM_CTS | TIOCM_DSR | TIOCM_RI | TIOCM_CD); false when the device
    // has no lines to read.
    virtual bool Read(int* bits) = 0;
    // Raises or drops one output line (TIOCM_RTS or TIOCM_DTR).
    virtual void Set(int bit, bool on) = 0;
};

// The lines of the tty open on `fd`: TIOCMGET, TIOCMBIS and TIOCMBIC.
std::unique_ptr<ModemLines> TtyModemLines(int fd);

using ModemLinesFactory = std::function<std::unique_ptr<ModemLines>(int fd)>;
// The lines every bridge opened from now on uses; an empty factory puts the tty's own back.
void SetModemLinesFactory(ModemLinesFactory factory);
std::unique_ptr<ModemLines> MakeModemLines(int fd);
