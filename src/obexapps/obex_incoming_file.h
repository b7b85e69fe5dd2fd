// Temporary-then-rename writes of objects received from a peer, and the OBEX answer to a file
// that cannot be opened.
#pragma once

#include <cstdio>

#include "obexapps/bt_file.h"
#include "win32/types.h"

// A file received from a peer. It is written under a fresh hidden name in the folder it is meant
// for and takes its own name only in Commit, once all of it has arrived: nobody sees part of
// it, and a transfer cut off (Discard) leaves nothing behind. All zero is a closed record, so it
// may live in records that are cleared with memset.
class ObexIncomingFile {
  public:
    // Opens the temporary file for finalPath; a folder or a read-only file of that name refuses
    // as access denied. category receives the file layer's category on failure.
    bool Open(const WCHAR* finalPath, BYTE* category);
    bool IsOpen() const { return stream_ != nullptr; }
    // False on a short write (the file stays open for the caller to discard).
    bool Write(const BYTE* data, DWORD length);
    DWORD Written() const { return written_; }
    const WCHAR* PartialPath() const { return partial_; }
    // Flushes and names the file. With replace an earlier file of the name is replaced; without,
    // an existing name refuses. On any failure the temporary file is removed and false returned.
    bool Commit(const WCHAR* finalPath, bool replace, BYTE* category);
    // Closes and removes the temporary file; nothing when none is open.
    void Discard();

  private:
    FILE* stream_;
    DWORD written_;
    WCHAR partial_[kBtPartialPathChars];
};

// The OBEX response that refuses a request whose file could not be opened, by the file layer's
// category: sharing 0x61, access denied 0x41, too many open files or no space 0x53, path too
// long 0x4E, anything else 0x44.
BYTE ObexOpenFailureResponse(BYTE category);
