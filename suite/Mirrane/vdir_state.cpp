// A store's bookkeeping file: a head line (database id, change counter, journal base, last stamp)
// and records: "I" an item (id, version, mtime, size, inode, file), "X" an item removed, "J" a
// journal entry, "R" the highest change counter that may have been handed out. A snapshot holds one record per item and per kept entry; changes are appended
// after it and replayed in order when the file is read.
#include "suite/Mirrane/osif.h"
#include "suite/Mirrane/vdir_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace mirrane {
namespace {

constexpr char kStateMagic[] = "mirrane-state 2";
constexpr char kOlderStateMagic[] = "mirrane-state 1";  // items without their inode
// Appended records kept before the file is rewritten, at the least.
constexpr size_t kMinAppendedRecords = 1024;

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find(separator, start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

bool ParseNumber(const std::string& text, unsigned long long& value) {
    if (text.empty() || text.size() > 20 || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

bool ParseSigned(const std::string& text, int64_t& value) {
    unsigned long long magnitude = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!ParseNumber(negative ? text.substr(1) : text, magnitude) || magnitude > INT64_MAX) return false;
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

}  // namespace

VdirStore::~VdirStore() {
    if (snapshotWritten_ && reserved_ > counter_) {
        reserved_ = counter_;
        RecordReservation();
        SaveState();
    }
}

void VdirStore::ReadState() {
    byFile_.clear();
    fileOfId_.clear();
    unkeyed_.clear();
    filesByUid_.clear();
    filesByName_.clear();
    journal_.clear();
    counter_ = journalBase_ = reserved_ = 0;
    lastStamp_.clear();
    databaseId_.clear();
    unsaved_.clear();
    appendedRecords_ = 0;
    snapshotWritten_ = flushUnsaved_ = false;

    std::string text;
    size_t records = 0;
    if (ReadWholeFile(statePath_, kMaxStateBytes, text)) {
        // A record cut short while it was appended has no line end: it is dropped.
        text.erase(text.rfind('\n') + 1);
        size_t at = 0;
        auto nextLine = [&](std::string& line) {
            if (at >= text.size()) return false;
            size_t end = text.find('\n', at);
            line = text.substr(at, end - at);
            at = end + 1;
            return true;
        };
        std::string line;
        nextLine(line);
        const bool current = line == kStateMagic;
        if ((current || line == kOlderStateMagic) && nextLine(line)) {
            std::vector<std::string> head = Split(line, ' ');
            unsigned long long counter = 0, base = 0;
            if (head.size() == 4 && ParseNumber(head[1], counter) && ParseNumber(head[2], base) &&
                counter <= UINT32_MAX && base <= counter) {
                databaseId_ = head[0];
                counter_ = static_cast<uint32_t>(counter);
                journalBase_ = static_cast<uint32_t>(base);
                lastStamp_ = head[3];
                while (nextLine(line)) {
                    ApplyStateLine(line);
                    ++records;
                }
                snapshotWritten_ = current;
            }
        }
    }
    // Counters handed out before the process or the system ended without giving back its
    // reservation are never given again.
    counter_ = std::max(counter_, reserved_);
    reserved_ = counter_;
    if (databaseId_.size() != OSIF_DATABASE_ID_SIZE - 1) {
        databaseId_ = NewDatabaseId();
        counter_ = journalBase_ = reserved_ = 0;
        journal_.clear();
        snapshotWritten_ = false;
    }
    if (lastStamp_ == "-" || lastStamp_.size() >= OSIF_TIMESTAMP_SIZE) lastStamp_.clear();
    const size_t live = byFile_.size() + journal_.size();
    appendedRecords_ = records > live ? records - live : 0;
}

void VdirStore::ApplyStateLine(const std::string& line) {
    std::vector<std::string> fields = Split(line, '\t');
    unsigned long long number = 0;
    if (fields[0] == "I" && (fields.size() == 6 || fields.size() == 7)) {
        // The older bookkeeping has no inode field.
        const bool withInode = fields.size() == 7;
        Item item;
        item.id = fields[1];
        item.file = fields.back();
        if (!IsValidId(item.id) || !IsItemFile(item.file) || !ParseNumber(fields[2], number) ||
            number > UINT32_MAX || !ParseSigned(fields[3], item.mtimeNs) || !ParseSigned(fields[4], item.size))
            return;
        item.version = static_cast<uint32_t>(number);
        if (withInode) {
            if (!ParseNumber(fields[5], number)) return;
            item.inode = number;
        }
        Insert(std::move(item));
    } else if (fields[0] == "X" && fields.size() == 2) {
        if (const Item* item = Find(fields[1])) Erase(item->file);
    } else if (fields[0] == "R" && fields.size() == 2) {
        // The last reservation is the one that holds: a closing store gives back what it did not use.
        if (ParseNumber(fields[1], number) && number <= UINT32_MAX) reserved_ = static_cast<uint32_t>(number);
    } else if (fields[0] == "J" && fields.size() == 5) {
        ChangeEntry entry;
        if (fields[1].size() != 1 || !ParseNumber(fields[2], number) || number > UINT32_MAX ||
            fields[3].size() >= OSIF_TIMESTAMP_SIZE || !IsValidId(fields[4]))
            return;
        entry.kind = fields[1][0];
        entry.counter = static_cast<uint32_t>(number);
        entry.stamp = fields[3];
        entry.id = fields[4];
        // Entries stay in counter order, so that a search by counter can halve the journal.
        if (!journal_.empty() && entry.counter <= journal_.back().counter) return;
        counter_ = std::max(counter_, entry.counter);
        lastStamp_ = entry.stamp;
        journal_.push_back(std::move(entry));
        while (journal_.size() > kJournalLimit) {
            journalBase_ = journal_.front().counter;
            journal_.pop_front();
        }
    }
}

void VdirStore::RecordItem(const Item& item) {
    unsaved_ += "I\t" + item.id + "\t" + std::to_string(item.version) + "\t" + std::to_string(item.mtimeNs) +
                "\t" + std::to_string(item.size) + "\t" + std::to_string(item.inode) + "\t" + item.file + "\n";
}

void VdirStore::RecordJournal(const ChangeEntry& entry) {
    unsaved_ += "J\t" + std::string(1, entry.kind) + "\t" + std::to_string(entry.counter) + "\t" + entry.stamp +
                "\t" + entry.id + "\n";
}

void VdirStore::RecordReservation() {
    unsaved_ += "R\t" + std::to_string(reserved_) + "\n";
    flushUnsaved_ = true;
}

void VdirStore::RecordRemoval(const std::string& id) { unsaved_ += "X\t" + id + "\n"; }

uint32_t VdirStore::SaveState() {
    if (snapshotWritten_ && unsaved_.empty()) return OSIF_OK;
    const size_t records = static_cast<size_t>(std::count(unsaved_.begin(), unsaved_.end(), '\n'));
    if (!snapshotWritten_ ||
        appendedRecords_ + records > std::max(kMinAppendedRecords, byFile_.size() + journal_.size()))
        return WriteSnapshot();
    int fd = open(statePath_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return WriteSnapshot();
    size_t written = 0;
    bool ok = true;
    while (written < unsaved_.size()) {
        ssize_t put = write(fd, unsaved_.data() + written, unsaved_.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            ok = false;
            break;
        }
        written += static_cast<size_t>(put);
    }
    ok = ok && (!flushUnsaved_ || fdatasync(fd) == 0);
    ok = close(fd) == 0 && ok;
    // A failed append may have left part of a record: a fresh snapshot replaces it.
    if (!ok) return WriteSnapshot();
    appendedRecords_ += records;
    unsaved_.clear();
    flushUnsaved_ = false;
    return OSIF_OK;
}

uint32_t VdirStore::WriteSnapshot() {
    std::string out = std::string(kStateMagic) + "\n" + databaseId_ + " " + std::to_string(counter_) + " " +
                      std::to_string(journalBase_) + " " + (lastStamp_.empty() ? "-" : lastStamp_) + "\n";
    std::string saved;
    saved.swap(unsaved_);
    for (const auto& [file, item] : byFile_) RecordItem(item);
    for (const ChangeEntry& entry : journal_) RecordJournal(entry);
    RecordReservation();
    out += unsaved_;
    unsaved_.swap(saved);
    if (!WriteFileAtomically(statePath_, out)) {
        snapshotWritten_ = false;
        return OSIF_E_FAILED;
    }
    unsaved_.clear();
    appendedRecords_ = 0;
    snapshotWritten_ = true;
    flushUnsaved_ = false;
    return OSIF_OK;
}

}  // namespace mirrane
