// One vdir folder of PIM items ("$MORVANE_HOME/pim/<folder>/", one file per item) with the
// library's bookkeeping beside it in "pim/.mirrane/<folder>.state": the id of every item, the
// store's database id, its change counter and the change journal. Other programs may add, edit
// and remove files at any time; Rescan notices it and journals the changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirrane {

struct StoreKind {
    int type;
    const char* folder;
    const char* extension;  // without the dot
};
// Null for a type without a store.
const StoreKind* StoreKindOf(int type);

struct Item {
    std::string id;    // short: letters and digits only
    std::string file;  // name inside the folder
    uint32_t version = 0;  // change counter of the item's last change
    int64_t mtimeNs = 0;
    int64_t size = 0;
};

struct ChangeEntry {
    char kind = 'M';  // 'M' added or modified, 'D' deleted
    uint32_t counter = 0;
    std::string stamp;  // "YYYYMMDDTHHMMSSZ"
    std::string id;
};

class VdirStore {
  public:
    // Entries kept in the journal; older ones are dropped (the journal then no longer reaches
    // back to anchors before them).
    static constexpr size_t kJournalLimit = 4096;
    // Largest item file read.
    static constexpr int64_t kMaxItemBytes = 16 << 20;

    VdirStore(std::string pimRoot, const StoreKind& kind);

    // Creates the folders, reads the bookkeeping and rescans; 0 or a status.
    uint32_t Load();
    // Notices files added, changed or removed behind the library's back.
    uint32_t Rescan();

    const std::vector<Item>& Items() const { return items_; }
    const Item* Find(const std::string& id) const;
    uint32_t ReadText(const Item& item, std::string& text) const;

    // A fresh id that no item and no file holds.
    std::string NewId() const;
    // Adds an item under `id` (from NewId), written to "<id>.<extension>".
    uint32_t Add(const std::string& id, const std::string& text);
    uint32_t Modify(const std::string& id, const std::string& text);
    uint32_t Remove(const std::string& id);

    uint32_t ChangeCounter() const { return counter_; }
    const std::string& LastStamp() const { return lastStamp_; }
    const std::string& DatabaseId() const { return databaseId_; }
    // The changes after `counter`; false when the journal no longer reaches back that far.
    bool ChangesAfter(uint32_t counter, std::vector<ChangeEntry>& out) const;

    static bool IsValidId(const std::string& id);

  private:
    uint32_t Journal(char kind, const std::string& id);
    uint32_t SaveState() const;
    bool WriteItemFile(const std::string& file, const std::string& text) const;

    std::string folder_;
    std::string statePath_;
    const StoreKind& kind_;
    std::vector<Item> items_;
    std::vector<ChangeEntry> journal_;
    uint32_t counter_ = 0;
    uint32_t journalBase_ = 0;  // counter before the oldest kept entry
    std::string lastStamp_;
    std::string databaseId_;
};

// Writes `text` to `path` through a temporary file in the same folder renamed over it.
bool WriteFileAtomically(const std::string& path, const std::string& text);
// Reads a whole file of at most `limit` bytes.
bool ReadWholeFile(const std::string& path, int64_t limit, std::string& text);
std::string UtcStamp();

}  // namespace mirrane
