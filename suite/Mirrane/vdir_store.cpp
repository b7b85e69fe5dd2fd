#include "suite/Mirrane/vdir_store.h"

#include "suite/Mirrane/osif.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace mirrane {
namespace {

constexpr StoreKind kKinds[] = {
    {OSIF_TYPE_CONTACTS, "contacts", "vcf"},
    {OSIF_TYPE_CALENDAR, "calendar", "ics"},
    {OSIF_TYPE_NOTES, "notes", "vnt"},
    {OSIF_TYPE_MESSAGES, "messages", "vmg"},
};

constexpr char kIdAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

bool MakeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

std::string RandomText(size_t length, const char* alphabet, size_t alphabetSize) {
    std::random_device device;
    std::uniform_int_distribution<size_t> pick(0, alphabetSize - 1);
    std::string out;
    for (size_t i = 0; i < length; ++i) out.push_back(alphabet[pick(device)]);
    return out;
}

// A file name this store may list: the store's extension, not hidden (temporary files of the
// library and of other programs start with "."), no control characters or tabs.
bool IsItemFileName(const std::string& name, const std::string& extension) {
    if (name.empty() || name[0] == '.') return false;
    if (name.size() <= extension.size() + 1) return false;
    if (name.compare(name.size() - extension.size() - 1, std::string::npos, "." + extension) != 0)
        return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 32; });
}

int64_t MtimeNs(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

const StoreKind* StoreKindOf(int type) {
    for (const StoreKind& kind : kKinds)
        if (kind.type == type) return &kind;
    return nullptr;
}

std::string UtcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[OSIF_TIMESTAMP_SIZE] = {};
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

bool ReadWholeFile(const std::string& path, int64_t limit, std::string& text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
        close(fd);
        return false;
    }
    text.clear();
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || static_cast<int64_t>(text.size()) + got > limit) {
            close(fd);
            return false;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& text) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = folder + "/." + base + "." + RandomText(8, kIdAlphabet, 36) + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t written = 0;
    bool ok = true;
    while (written < text.size()) {
        ssize_t put = write(fd, text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            ok = false;
            break;
        }
        written += static_cast<size_t>(put);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
}

VdirStore::VdirStore(std::string pimRoot, const StoreKind& kind)
    : folder_(pimRoot + "/" + kind.folder),
      statePath_(pimRoot + "/.mirrane/" + kind.folder + ".state"),
      kind_(kind) {}

bool VdirStore::IsValidId(const std::string& id) {
    return !id.empty() && id.size() < OSIF_ID_SIZE &&
           std::all_of(id.begin(), id.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
           });
}

bool VdirStore::IsItemFile(const std::string& name) const {
    return IsItemFileName(name, kind_.extension);
}

std::string VdirStore::NewDatabaseId() {
    return RandomText(OSIF_DATABASE_ID_SIZE - 1, "0123456789ABCDEF", 16);
}

uint32_t VdirStore::Load() {
    std::string root = folder_.substr(0, folder_.rfind('/'));
    if (!MakeFolder(root) || !MakeFolder(folder_) || !MakeFolder(root + "/.mirrane"))
        return OSIF_E_FAILED;
    ReadState();
    return Rescan();
}

uint32_t VdirStore::Rescan() {
    std::set<std::string> touched;
    if (watch_.Drain(touched)) {
        for (const std::string& name : touched)
            if (IsItemFile(name)) Notice(name);
    } else {
        // Watch first, so that a change made during the pass is seen by the next rescan.
        watch_.Start(folder_);
        FullPass();
    }
    return SaveState();
}

void VdirStore::FullPass() {
    DIR* dir = opendir(folder_.c_str());
    if (!dir) return;
    std::set<std::string> present;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (IsItemFile(name)) present.insert(std::move(name));
    }
    closedir(dir);
    for (const std::string& name : present) Notice(name);
    std::vector<std::string> gone;
    for (const auto& [file, item] : byFile_)
        if (!present.count(file)) gone.push_back(file);
    for (const std::string& file : gone) Notice(file);
}

void VdirStore::Notice(const std::string& name) {
    struct stat st {};
    const bool exists = stat((folder_ + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    auto known = byFile_.find(name);
    if (!exists) {
        if (known != byFile_.end()) {
            std::string id = known->second.id;
            Erase(name);
            Journal('D', id);
            RecordRemoval(id);
        }
        return;
    }
    const uint64_t inode = static_cast<uint64_t>(st.st_ino);
    if (known != byFile_.end()) {
        Item& item = known->second;
        const bool sameInode = item.inode == 0 || item.inode == inode;
        if (item.mtimeNs == MtimeNs(st) && item.size == st.st_size && sameInode) {
            if (item.inode != inode) {
                item.inode = inode;
                RecordItem(item);
            }
            return;
        }
        item.mtimeNs = MtimeNs(st);
        item.size = st.st_size;
        item.inode = inode;
        Changed(item);
        return;
    }
    // A file named after a valid id that no item holds keeps that id, so that items the library
    // wrote keep their ids when the bookkeeping is lost.
    Item item;
    item.file = name;
    std::string stem = name.substr(0, name.size() - std::strlen(kind_.extension) - 1);
    item.id = IsValidId(stem) && !Find(stem) ? stem : NewId();
    item.mtimeNs = MtimeNs(st);
    item.size = st.st_size;
    item.inode = inode;
    Insert(std::move(item));
    Changed(byFile_.at(name));
}

const Item* VdirStore::Find(const std::string& id) const {
    auto file = fileOfId_.find(id);
    return file == fileOfId_.end() ? nullptr : &byFile_.at(file->second);
}

Item* VdirStore::FindMutable(const std::string& id) {
    auto file = fileOfId_.find(id);
    return file == fileOfId_.end() ? nullptr : &byFile_.at(file->second);
}

void VdirStore::Insert(Item item) {
    Erase(item.file);
    if (Item* sameId = FindMutable(item.id)) Erase(sameId->file);
    item.keyed = false;
    unkeyed_.insert(item.file);
    fileOfId_[item.id] = item.file;
    std::string file = item.file;
    byFile_.emplace(std::move(file), std::move(item));
}

void VdirStore::Erase(const std::string& file) {
    auto found = byFile_.find(file);
    if (found == byFile_.end()) return;
    Unkey(found->second);
    unkeyed_.erase(file);
    fileOfId_.erase(found->second.id);
    byFile_.erase(found);
}

void VdirStore::Unkey(Item& item) {
    if (item.keyed) {
        for (auto [index, key] : {std::pair{&filesByUid_, &item.uidKey}, {&filesByName_, &item.nameKey}}) {
            auto files = index->find(*key);
            if (files == index->end()) continue;
            files->second.erase(item.file);
            if (files->second.empty()) index->erase(files);
        }
    }
    item.keyed = false;
    item.uidKey.clear();
    item.nameKey.clear();
    unkeyed_.insert(item.file);
}

void VdirStore::Changed(Item& item) {
    Unkey(item);
    item.version = Journal('M', item.id);
    RecordItem(item);
}

void VdirStore::KeyItems(const std::function<void(const Item&, std::string&, std::string&)>& read) {
    for (const std::string& file : unkeyed_) {
        Item& item = byFile_.at(file);
        read(item, item.uidKey, item.nameKey);
        item.keyed = true;
        if (!item.uidKey.empty()) filesByUid_[item.uidKey].insert(file);
        if (!item.nameKey.empty()) filesByName_[item.nameKey].insert(file);
    }
    unkeyed_.clear();
}

const Item* VdirStore::FindByUid(const std::string& uid) const {
    auto files = filesByUid_.find(uid);
    return uid.empty() || files == filesByUid_.end() ? nullptr : &byFile_.at(*files->second.begin());
}

const Item* VdirStore::FindByName(const std::string& name) const {
    auto files = filesByName_.find(name);
    return name.empty() || files == filesByName_.end() ? nullptr : &byFile_.at(*files->second.begin());
}

uint32_t VdirStore::ReadText(const Item& item, std::string& text) const {
    return ReadWholeFile(folder_ + "/" + item.file, kMaxItemBytes, text) ? OSIF_OK : OSIF_E_FAILED;
}

uint32_t VdirStore::Add(const std::string& id, const std::string& text) {
    if (!IsValidId(id) || Find(id)) return OSIF_E_BAD_ID;
    Item item;
    item.id = id;
    item.file = item.id + "." + kind_.extension;
    if (!WriteItemFile(item.file, text)) return OSIF_E_FAILED;
    Insert(std::move(item));
    Item& added = byFile_.at(id + "." + kind_.extension);
    struct stat st {};
    if (stat((folder_ + "/" + added.file).c_str(), &st) == 0) {
        added.mtimeNs = MtimeNs(st);
        added.size = st.st_size;
        added.inode = static_cast<uint64_t>(st.st_ino);
    }
    Changed(added);
    return SaveState();
}

uint32_t VdirStore::Modify(const std::string& id, const std::string& text) {
    Item* found = FindMutable(id);
    if (!found) return OSIF_E_UNKNOWN_ID;
    if (!WriteItemFile(found->file, text)) return OSIF_E_FAILED;
    struct stat st {};
    if (stat((folder_ + "/" + found->file).c_str(), &st) == 0) {
        found->mtimeNs = MtimeNs(st);
        found->size = st.st_size;
        found->inode = static_cast<uint64_t>(st.st_ino);
    }
    Changed(*found);
    return SaveState();
}

uint32_t VdirStore::Remove(const std::string& id) {
    const Item* found = Find(id);
    if (!found) return OSIF_E_UNKNOWN_ID;
    if (unlink((folder_ + "/" + found->file).c_str()) != 0 && errno != ENOENT) return OSIF_E_FAILED;
    Erase(found->file);
    Journal('D', id);
    RecordRemoval(id);
    return SaveState();
}

bool VdirStore::ChangesAfter(uint32_t counter, std::vector<ChangeEntry>& out) const {
    out.clear();
    if (counter < journalBase_) return false;
    auto first = std::upper_bound(journal_.begin(), journal_.end(), counter,
                                  [](uint32_t c, const ChangeEntry& entry) { return c < entry.counter; });
    out.assign(first, journal_.end());
    return true;
}

uint32_t VdirStore::Journal(char kind, const std::string& id) {
    // Held at the maximum rather than wrapping: a wrapped counter would look older than every
    // anchor a peer holds.
    if (counter_ < UINT32_MAX) ++counter_;
    if (counter_ > reserved_) {
        reserved_ = counter_ + std::min(kCounterReserve, UINT32_MAX - counter_);
        RecordReservation();
    }
    lastStamp_ = UtcStamp();
    journal_.push_back({kind, counter_, lastStamp_, id});
    RecordJournal(journal_.back());
    while (journal_.size() > kJournalLimit) {
        journalBase_ = journal_.front().counter;
        journal_.pop_front();
    }
    return counter_;
}

bool VdirStore::WriteItemFile(const std::string& file, const std::string& text) const {
    return WriteFileAtomically(folder_ + "/" + file, text);
}

std::string VdirStore::NewId() const {
    for (;;) {
        std::string id = RandomText(16, kIdAlphabet, 36);
        struct stat st {};
        if (!Find(id) && stat((folder_ + "/" + id + "." + kind_.extension).c_str(), &st) != 0)
            return id;
    }
}

}  // namespace mirrane
