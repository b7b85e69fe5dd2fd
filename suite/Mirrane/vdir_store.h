// One vdir folder of PIM items ("$MORVANE_HOME/pim/<folder>/", one file per item) with the
// library's bookkeeping beside it in "pim/.mirrane/<folder>.state": the id of every item, the
// store's database id, its change counter and the change journal. Other programs may add, edit
// and remove files at any time; Rescan notices it and journals the changes.
#pragma once

#include "suite/Mirrane/folder_watch.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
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
    uint64_t inode = 0;  // 0: not known yet (bookkeeping of an older library)
    // The item's UID and name as last read from its file; valid while `keyed`.
    bool keyed = false;
    std::string uidKey;
    std::string nameKey;
};

struct ChangeEntry {
    char kind = 'M';  // 'M' added or modified, 'D' deleted
    uint32_t counter = 0;
    std::string stamp;  // "YYYYMMDDTHHMMSSZ"
    std::string id;
};

// The bookkeeping is a snapshot followed by records appended as things change, so that a change
// writes one line rather than the whole state; the file is rewritten as a fresh snapshot once
// the appended records outnumber what it holds. Item files are flushed to the disk before a
// change is reported; appended records are not, except a reservation of change counters made
// every kCounterReserve changes: after a system crash the item records are put right by the
// rescan (files are compared with them), and the counter restarts above every counter it may
// have handed out, so that no peer's anchor ever names a counter that is given again.
class VdirStore {
  public:
    // Entries kept in the journal; older ones are dropped (the journal then no longer reaches
    // back to anchors before them).
    static constexpr size_t kJournalLimit = 4096;
    // Largest item file read.
    static constexpr int64_t kMaxItemBytes = 16 << 20;
    // Largest bookkeeping file read.
    static constexpr int64_t kMaxStateBytes = 64 << 20;

    // Change counters reserved at a time by a record flushed to the disk.
    static constexpr uint32_t kCounterReserve = 256;

    VdirStore(std::string pimRoot, const StoreKind& kind);
    // Gives back the counters reserved beyond the current one.
    ~VdirStore();
    VdirStore(const VdirStore&) = delete;
    VdirStore& operator=(const VdirStore&) = delete;

    // Creates the folders, reads the bookkeeping and rescans; 0 or a status.
    uint32_t Load();
    // Notices files added, changed or removed behind the library's back. While the folder is
    // watched only the entries touched since the last rescan are looked at; otherwise (the
    // first time, and whenever the watch lost events) every file is stat-ed. Files are re-read
    // only when their size, modification time or inode changed.
    uint32_t Rescan();

    // Every item, by file name.
    const std::map<std::string, Item>& Items() const { return byFile_; }
    const Item* Find(const std::string& id) const;
    uint32_t ReadText(const Item& item, std::string& text) const;

    // Gives every item whose UID and name are not known (added or changed since they were last
    // read) to `read`, which fills them in from the item's content.
    void KeyItems(const std::function<void(const Item&, std::string& uid, std::string& name)>& read);
    // The first item (by file name) with this UID or name among the keyed items.
    const Item* FindByUid(const std::string& uid) const;
    const Item* FindByName(const std::string& name) const;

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
    using FileIndex = std::unordered_map<std::string, std::set<std::string>>;

    bool IsItemFile(const std::string& name) const;
    static std::string NewDatabaseId();
    // Looks at one entry of the folder and journals what changed about it.
    void Notice(const std::string& name);
    void FullPass();
    Item* FindMutable(const std::string& id);
    void Insert(Item item);
    void Erase(const std::string& file);
    void Unkey(Item& item);
    // Journals a change of `item` and records it for the bookkeeping.
    void Changed(Item& item);
    uint32_t Journal(char kind, const std::string& id);
    bool WriteItemFile(const std::string& file, const std::string& text) const;

    // Bookkeeping (vdir_state.cpp).
    void ReadState();
    void ApplyStateLine(const std::string& line);
    void RecordItem(const Item& item);
    void RecordRemoval(const std::string& id);
    void RecordJournal(const ChangeEntry& entry);
    void RecordReservation();
    uint32_t SaveState();
    uint32_t WriteSnapshot();

    std::string folder_;
    std::string statePath_;
    const StoreKind& kind_;
    FolderWatch watch_;
    std::map<std::string, Item> byFile_;
    std::unordered_map<std::string, std::string> fileOfId_;
    std::set<std::string> unkeyed_;  // files of items whose keys are not known
    FileIndex filesByUid_;
    FileIndex filesByName_;
    std::deque<ChangeEntry> journal_;
    uint32_t counter_ = 0;
    uint32_t journalBase_ = 0;  // counter before the oldest kept entry
    uint32_t reserved_ = 0;     // counters up to this one may have been handed out
    std::string lastStamp_;
    std::string databaseId_;
    std::string unsaved_;          // records not yet appended to the bookkeeping file
    size_t appendedRecords_ = 0;   // records appended after the file's snapshot
    bool snapshotWritten_ = false;  // the bookkeeping file exists in the current format
    bool flushUnsaved_ = false;     // the unsaved records reserve counters: flushed when written
};

// Writes `text` to `path` through a temporary file in the same folder renamed over it.
bool WriteFileAtomically(const std::string& path, const std::string& text);
// Reads a whole file of at most `limit` bytes.
bool ReadWholeFile(const std::string& path, int64_t limit, std::string& text);
std::string UtcStamp();

}  // namespace mirrane
