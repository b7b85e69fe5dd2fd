#include "suite/Mirrane/vdir_store.h"

#include "suite/Mirrane/osif.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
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

constexpr char kStateMagic[] = "mirrane-state 1";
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

uint32_t VdirStore::Load() {
    std::string root = folder_.substr(0, folder_.rfind('/'));
    if (!MakeFolder(root) || !MakeFolder(folder_) || !MakeFolder(root + "/.mirrane"))
        return OSIF_E_FAILED;
    items_.clear();
    journal_.clear();
    std::string text;
    if (ReadWholeFile(statePath_, 64 << 20, text)) {
        std::istringstream in(text);
        std::string line;
        std::getline(in, line);
        if (line == kStateMagic) {
            std::getline(in, line);
            std::istringstream head(line);
            head >> databaseId_ >> counter_ >> journalBase_ >> lastStamp_;
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                std::string tag;
                std::getline(fields, tag, '\t');
                if (tag == "I") {
                    Item item;
                    std::string version, mtime, size;
                    if (std::getline(fields, item.id, '\t') && std::getline(fields, version, '\t') &&
                        std::getline(fields, mtime, '\t') && std::getline(fields, size, '\t') &&
                        std::getline(fields, item.file) && IsValidId(item.id) &&
                        IsItemFileName(item.file, kind_.extension)) {
                        item.version = static_cast<uint32_t>(std::strtoul(version.c_str(), nullptr, 10));
                        item.mtimeNs = std::strtoll(mtime.c_str(), nullptr, 10);
                        item.size = std::strtoll(size.c_str(), nullptr, 10);
                        items_.push_back(std::move(item));
                    }
                } else if (tag == "J") {
                    ChangeEntry entry;
                    std::string kind, counter;
                    if (std::getline(fields, kind, '\t') && std::getline(fields, counter, '\t') &&
                        std::getline(fields, entry.stamp, '\t') && std::getline(fields, entry.id) &&
                        kind.size() == 1 && IsValidId(entry.id)) {
                        entry.kind = kind[0];
                        entry.counter = static_cast<uint32_t>(std::strtoul(counter.c_str(), nullptr, 10));
                        journal_.push_back(std::move(entry));
                    }
                }
            }
        }
    }
    if (databaseId_.size() != OSIF_DATABASE_ID_SIZE - 1) {
        databaseId_ = RandomText(OSIF_DATABASE_ID_SIZE - 1, "0123456789ABCDEF", 16);
        counter_ = 0;
        journalBase_ = 0;
        journal_.clear();
    }
    if (lastStamp_ == "-" || lastStamp_.size() >= OSIF_TIMESTAMP_SIZE) lastStamp_.clear();
    return Rescan();
}

uint32_t VdirStore::Rescan() {
    DIR* dir = opendir(folder_.c_str());
    if (!dir) return OSIF_E_FAILED;
    std::vector<Item> seen;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (!IsItemFileName(name, kind_.extension)) continue;
        struct stat st {};
        if (stat((folder_ + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        Item item;
        item.file = name;
        item.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        item.size = st.st_size;
        seen.push_back(std::move(item));
    }
    closedir(dir);
    std::sort(seen.begin(), seen.end(), [](const Item& a, const Item& b) { return a.file < b.file; });
    bool changed = false;
    std::vector<Item> kept;
    for (Item& now : seen) {
        auto known = std::find_if(items_.begin(), items_.end(),
                                  [&](const Item& item) { return item.file == now.file; });
        if (known != items_.end()) {
            now.id = known->id;
            now.version = known->version;
            if (known->mtimeNs != now.mtimeNs || known->size != now.size) {
                now.version = Journal('M', now.id);
                changed = true;
            }
        } else {
            // A file named after a valid id that no item holds keeps that id, so that items the
            // library wrote keep their ids when the bookkeeping is lost.
            std::string stem = now.file.substr(0, now.file.size() - std::string(kind_.extension).size() - 1);
            bool stemFree = IsValidId(stem) &&
                            std::none_of(items_.begin(), items_.end(), [&](const Item& item) { return item.id == stem; }) &&
                            std::none_of(kept.begin(), kept.end(), [&](const Item& item) { return item.id == stem; });
            now.id = stemFree ? stem : NewId();
            now.version = Journal('M', now.id);
            changed = true;
        }
        kept.push_back(std::move(now));
    }
    for (const Item& old : items_) {
        if (std::none_of(kept.begin(), kept.end(), [&](const Item& item) { return item.file == old.file; })) {
            Journal('D', old.id);
            changed = true;
        }
    }
    items_ = std::move(kept);
    return changed ? SaveState() : static_cast<uint32_t>(OSIF_OK);
}

const Item* VdirStore::Find(const std::string& id) const {
    auto found = std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.id == id; });
    return found == items_.end() ? nullptr : &*found;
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
    struct stat st {};
    if (stat((folder_ + "/" + item.file).c_str(), &st) == 0) {
        item.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        item.size = st.st_size;
    }
    item.version = Journal('M', item.id);
    items_.push_back(std::move(item));
    return SaveState();
}

uint32_t VdirStore::Modify(const std::string& id, const std::string& text) {
    auto found = std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.id == id; });
    if (found == items_.end()) return OSIF_E_UNKNOWN_ID;
    if (!WriteItemFile(found->file, text)) return OSIF_E_FAILED;
    struct stat st {};
    if (stat((folder_ + "/" + found->file).c_str(), &st) == 0) {
        found->mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        found->size = st.st_size;
    }
    found->version = Journal('M', id);
    return SaveState();
}

uint32_t VdirStore::Remove(const std::string& id) {
    auto found = std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.id == id; });
    if (found == items_.end()) return OSIF_E_UNKNOWN_ID;
    if (unlink((folder_ + "/" + found->file).c_str()) != 0 && errno != ENOENT) return OSIF_E_FAILED;
    items_.erase(found);
    Journal('D', id);
    return SaveState();
}

bool VdirStore::ChangesAfter(uint32_t counter, std::vector<ChangeEntry>& out) const {
    out.clear();
    if (counter < journalBase_) return false;
    for (const ChangeEntry& entry : journal_)
        if (entry.counter > counter) out.push_back(entry);
    return true;
}

uint32_t VdirStore::Journal(char kind, const std::string& id) {
    ++counter_;
    lastStamp_ = UtcStamp();
    journal_.push_back({kind, counter_, lastStamp_, id});
    if (journal_.size() > kJournalLimit) {
        size_t drop = journal_.size() - kJournalLimit;
        journalBase_ = journal_[drop - 1].counter;
        journal_.erase(journal_.begin(), journal_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    return counter_;
}

uint32_t VdirStore::SaveState() const {
    std::ostringstream out;
    out << kStateMagic << "\n"
        << databaseId_ << " " << counter_ << " " << journalBase_ << " "
        << (lastStamp_.empty() ? "-" : lastStamp_) << "\n";
    for (const Item& item : items_)
        out << "I\t" << item.id << "\t" << item.version << "\t" << item.mtimeNs << "\t" << item.size
            << "\t" << item.file << "\n";
    for (const ChangeEntry& entry : journal_)
        out << "J\t" << entry.kind << "\t" << entry.counter << "\t" << entry.stamp << "\t" << entry.id
            << "\n";
    return WriteFileAtomically(statePath_, out.str()) ? OSIF_OK : OSIF_E_FAILED;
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
