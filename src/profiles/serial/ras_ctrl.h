// CRASCtrl: the dial-up phone book for the dial-up client. Each entry is a pppd peer file in
// "<MORVANE_HOME>/ppp/peers/", named by the entry; its device is the file's line that names
// the tty (an absolute path). Files are replaced whole (temporary file, then rename), so pppd
// never reads half an entry. Dial-up is "not present" when pppd is not installed.
#pragma once

#include "win32/types.h"

#include <string>
#include <vector>

// The peers folder, made (0700) when missing.
std::string PppPeersFolder();
// Whether `name` may name a peer file: 1 to 64 letters, digits, '.', '_' or '-', not starting
// with '.'. Any other name could leave the folder or clash with a temporary file.
bool IsValidEntryName(const std::string& name);
// The pppd program whose presence says dial-up is usable ("/usr/sbin/pppd"); tests point it
// elsewhere.
void SetPppdProgram(const std::string& path);

class CRASCtrl {
  public:
    CRASCtrl() = default;
    virtual ~CRASCtrl() = default;
    CRASCtrl(const CRASCtrl&) = delete;
    CRASCtrl& operator=(const CRASCtrl&) = delete;

    // TRUE when pppd is installed; otherwise the error is "RAS not present".
    BOOL Init();
    // Lists the entries (sorted by name); a folder without entries lists none and succeeds.
    BOOL EnumEntries(WORD* count);
    // The name at `index` of the last listing, empty past its end.
    std::string GetEntryName(WORD index) const;
    // The device the entry dials through; FALSE when the entry cannot be read or names none.
    BOOL GetEntryDeviceName(const char* entry, std::string* device);
    // Points the entry at `device`; FALSE, with nothing written, when the entry does not exist,
    // either name is not valid or the file cannot be replaced.
    BOOL SetEntryDevice(const char* entry, const char* device);

    const std::string& ErrorText() const { return m_ErrorText; }

  private:
    void SetError(const std::string& text) { m_ErrorText = text; }

    BOOL m_bInitialized = FALSE;
    std::vector<std::string> m_EntryNames;
    WORD m_EntryCount = 0;
    std::string m_ErrorText;
};
