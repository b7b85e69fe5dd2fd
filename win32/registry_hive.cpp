#include "win32/registry_hive.h"

#include "win32/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace registry {

namespace {

constexpr int kBusyTimeoutMs = 15000;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"  // never reused: a handle to a deleted key stays dead
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  key INTEGER NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  seq INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, fold)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS vals_by_seq ON vals(key, seq);"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(1, 0, '', '');";

// The first bytes of every SQLite database file.
constexpr char kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                    'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

LONG SqliteToWin32(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
            return ERROR_SUCCESS;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERROR_BUSY;
        case SQLITE_NOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return ERROR_BADDB;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

LONG ErrnoToWin32(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case ENOENT:
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EISDIR:
            return ERROR_BADDB;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

// One use of a cached prepared statement; resets it when the use ends.
class Use {
  public:
    Use(sqlite3_stmt* stmt, int& failure) : stmt_(stmt), failure_(failure) {}
    ~Use() {
        if (stmt_ != nullptr) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    Use& Int(int i, int64_t v) {
        if (Bindable())
            Check(sqlite3_bind_int64(stmt_, i, v));
        return *this;
    }
    Use& Text(int i, std::string_view v) {
        if (Bindable())
            Check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()),
                                    SQLITE_TRANSIENT));
        return *this;
    }
    Use& Blob(int i, const BYTE* data, DWORD size) {
        if (!Bindable())
            return *this;
        if (size == 0 || data == nullptr)
            Check(sqlite3_bind_zeroblob(stmt_, i, 0));
        else
            Check(sqlite3_bind_blob(stmt_, i, data, static_cast<int>(size), SQLITE_TRANSIENT));
        return *this;
    }
    // Steps once: true with `row` set, or false on a failure (recorded).
    bool Step(bool& row) {
        if (!ok() || failure_ != 0)
            return false;
        int rc = sqlite3_step(stmt_);
        row = (rc == SQLITE_ROW);
        if (rc == SQLITE_ROW || rc == SQLITE_DONE)
            return true;
        failure_ = rc;
        return false;
    }
    bool Run() {
        bool row;
        return Step(row);
    }
    int64_t ColInt(int c) const { return sqlite3_column_int64(stmt_, c); }
    std::string ColText(int c) const {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt_, c));
        int n = sqlite3_column_bytes(stmt_, c);
        return p != nullptr ? std::string(p, static_cast<size_t>(n)) : std::string();
    }
    std::vector<BYTE> ColBlob(int c) const {
        auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, c));
        int n = sqlite3_column_bytes(stmt_, c);
        return p != nullptr ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
    }

  private:
    void Check(int rc) {
        if (rc != SQLITE_OK && failure_ == 0)
            failure_ = rc;
    }
    bool Bindable() const { return stmt_ != nullptr && failure_ == 0; }
    sqlite3_stmt* stmt_;
    int& failure_;
};

void ReadRow(const Use& q, ValueRow& row) {
    row.name = q.ColText(0);
    row.type = static_cast<DWORD>(q.ColInt(1));
    row.data = q.ColBlob(2);
    row.seq = q.ColInt(3);
}

// Checks that the hive file can be opened as asked and looks like a database; creates it when
// it does not exist.
LONG CheckHiveFile(const std::string& path, bool write, bool& missing) {
    missing = false;
    int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT;
        return missing ? ERROR_SUCCESS : ErrnoToWin32(errno);
    }
    struct stat st {};
    char header[sizeof kSqliteHeader] = {};
    bool whole = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                 std::memcmp(header, kSqliteHeader, sizeof header) == 0;
    ::close(fd);
    return whole ? ERROR_SUCCESS : ERROR_BADDB;
}

}  // namespace

std::string FoldName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

Hive::Hive(std::string path, bool withClassesKey)
    : path_(std::move(path)), withClassesKey_(withClassesKey) {}

Hive::~Hive() {
    Close();
}

void Hive::Close() {
    for (auto& [sql, stmt] : statements_)
        sqlite3_finalize(stmt);
    statements_.clear();
    if (db_ != nullptr) {
        // Another process may keep the database open, in which case closing alone leaves the
        // latest writes in the log file beside it; copy what no reader still needs.
        if (writable_)
            sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        sqlite3_close(db_);
    }
    db_ = nullptr;
}

// One connection to an existing hive file with the schema checked; on failure nothing stays
// open and the SQLite result is returned.
int Hive::OpenConnection(const std::string& file, bool write, sqlite3** out) {
    sqlite3* db = nullptr;
    const int flags = (write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        sqlite3_extended_result_codes(db, 0);
        rc = sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        // A database without both tables is not a hive, and is left as it is.
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(db,
                                "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                "name IN ('keys', 'vals')",
                                -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW)
                rc = sqlite3_column_int(stmt, 0) == 2 ? SQLITE_OK : SQLITE_NOTADB;
        }
        sqlite3_finalize(stmt);
    }
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return rc;
    }
    *out = db;
    return SQLITE_OK;
}

// Removes the private files of hive creations whose process is gone (one that crashed while it
// built the hive): "<hive>.new-<pid>-<n>" and SQLite's files beside it. A live process's files
// are its own business.
static void RemoveStaleCreationFiles(const std::string& hivePath) {
    const size_t slash = hivePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : hivePath.substr(0, slash);
    const std::string prefix =
        (slash == std::string::npos ? hivePath : hivePath.substr(slash + 1)) + ".new-";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (end == name.c_str() + prefix.size() || *end != '-' || pid <= 0)
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            stale.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    for (const std::string& path : stale)
        ::unlink(path.c_str());
}

// A new hive is built in a private file and linked into place only when complete, so that a
// hive file is always a whole database: one that is empty or foreign is damage to report, never
// taken for a new hive. When several processes create it at once, the first link wins.
LONG Hive::CreateHiveFile() {
    static std::atomic<unsigned> serial{0};
    const std::string temp =
        path_ + ".new-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
    auto removeTemp = [&] {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            ::unlink((temp + suffix).c_str());
    };
    // Created here so that it has its mode before SQLite writes anything into it; the journal
    // files SQLite adds take the same mode.
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return ErrnoToWin32(errno);
    ::close(fd);
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; BEGIN", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && withClassesKey_)
        rc = sqlite3_exec(db,
                          "INSERT INTO keys(parent, name, fold) VALUES(1, 'Software', 'SOFTWARE');"
                          "INSERT INTO keys(parent, name, fold) "
                          "SELECT id, 'Classes', 'CLASSES' FROM keys "
                          "WHERE parent = 1 AND fold = 'SOFTWARE';",
                          nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    int closed = sqlite3_close(db);  // the last connection: the log goes into the file
    if (rc == SQLITE_OK)
        rc = closed;
    if (rc != SQLITE_OK) {
        removeTemp();
        return SqliteToWin32(rc);
    }
    LONG result = ERROR_SUCCESS;
    if (::link(temp.c_str(), path_.c_str()) != 0 && errno != EEXIST)
        result = ErrnoToWin32(errno);
    removeTemp();
    return result;
}

LONG Hive::Open(bool write) {
    int pid = static_cast<int>(getpid());
    if (db_ != nullptr && openedBy_ != pid) {
        // Inherited through fork: the parent still uses this connection, so the child must not
        // touch it (not even to close it) and opens its own.
        statements_.clear();
        db_ = nullptr;
    }
    if (db_ != nullptr && (writable_ || !write))
        return ERROR_SUCCESS;
    Close();  // a read-only connection that now has to write
    if (staleSweptBy_ != pid) {
        staleSweptBy_ = pid;
        RemoveStaleCreationFiles(path_);
    }
    bool missing = false;
    if (LONG e = CheckHiveFile(path_, write, missing))
        return e;
    if (missing) {
        if (LONG e = CreateHiveFile())
            return e;
        if (LONG e = CheckHiveFile(path_, write, missing))
            return e;
    }
    // Several processes may open a hive at once, and SQLite answers a connection that would
    // deadlock on a lock with SQLITE_BUSY at once instead of through the busy handler; such an
    // opening is tried again until the busy time-out.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    sqlite3* db = nullptr;
    int rc;
    while ((rc = OpenConnection(path_, write, &db)) == SQLITE_BUSY &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + getpid() % 8));
    if (rc != SQLITE_OK)
        return SqliteToWin32(rc);
    db_ = db;
    writable_ = write;
    openedBy_ = pid;
    ++connections_;
    return ERROR_SUCCESS;
}

sqlite3_stmt* Hive::Statement(const char* sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end())
        return it->second;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        if (failure_ == 0)
            failure_ = rc;
        sqlite3_finalize(stmt);
        return nullptr;
    }
    statements_.emplace(sql, stmt);
    return stmt;
}

bool Hive::Exec(const char* sql) {
    Use q(Statement(sql), failure_);
    return q.Run();
}

LONG Hive::Start(bool write) {
    if (batching_ && batchFailure_ != 0)
        return batchFailure_;
    failure_ = 0;
    LONG e = Open(write || batching_);
    if (e == ERROR_SUCCESS) {
        bool begun;
        if (batching_) {
            // The batch's transaction is a write from its start, so that no reader inside it
            // has to be upgraded later, which can fail without waiting.
            if (!batchBegun_)
                batchBegun_ = Exec("BEGIN IMMEDIATE");
            begun = batchBegun_ && Exec("SAVEPOINT call");
        } else {
            begun = Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
        }
        e = begun ? ERROR_SUCCESS : FailureCode();
    }
    if (e != ERROR_SUCCESS && batching_)
        batchFailure_ = e;
    if (e == ERROR_SUCCESS && write)
        ++writes_;
    return e;
}

LONG Hive::End(LONG bodyResult) {
    if (failure_ != 0) {
        LONG e = FailureCode();
        if (batching_)
            batchFailure_ = e;
        Finish(false);
        return e;
    }
    Finish(bodyResult == ERROR_SUCCESS);
    if (failure_ != 0) {
        LONG e = FailureCode();
        if (batching_)
            batchFailure_ = e;
        return e;
    }
    return bodyResult;
}

void Hive::Finish(bool commit) {
    if (batching_) {
        int saved = failure_;
        failure_ = 0;
        if (!commit)
            Exec("ROLLBACK TO call");
        Exec("RELEASE call");
        if (saved != 0)
            failure_ = saved;
        return;
    }
    if (commit && Exec("COMMIT"))
        return;
    int saved = failure_;
    failure_ = 0;
    Exec("ROLLBACK");
    failure_ = saved;
}

void Hive::BeginBatch() {
    mutex_.lock();
    batching_ = true;
    batchBegun_ = false;
    batchFailure_ = ERROR_SUCCESS;
}

LONG Hive::EndBatch(bool commit) {
    LONG result = batchFailure_;
    if (batchBegun_) {
        batching_ = false;
        failure_ = 0;
        Finish(commit && result == ERROR_SUCCESS);
        if (result == ERROR_SUCCESS && failure_ != 0)
            result = FailureCode();
        ++writes_;
    }
    batching_ = false;
    batchBegun_ = false;
    batchFailure_ = ERROR_SUCCESS;
    mutex_.unlock();
    return result;
}

LONG Hive::FailureCode() const {
    return SqliteToWin32(failure_);
}

Generation Hive::CurrentGeneration() {
    Generation g{connections_, writes_, 0};
    Use q(Statement("PRAGMA data_version"), failure_);
    bool row = false;
    if (q.Step(row) && row)
        g.dataVersion = q.ColInt(0);
    return g;
}

LONG Hive::KeyExists(KeyId id, bool& exists) {
    Use q(Statement("SELECT 1 FROM keys WHERE id = ?1"), failure_);
    q.Int(1, id);
    q.Step(exists);
    return FailureCode();
}

LONG Hive::Depth(KeyId id, int64_t& depth) {
    Use q(Statement("WITH RECURSIVE up(id, depth) AS (SELECT ?1, 0 UNION ALL "
                    "SELECT k.parent, up.depth + 1 FROM keys k JOIN up ON k.id = up.id "
                    "WHERE k.parent != 0) SELECT max(depth) FROM up"),
          failure_);
    q.Int(1, id);
    bool row = false;
    depth = q.Step(row) && row ? q.ColInt(0) : 0;
    return FailureCode();
}

LONG Hive::FindChild(KeyId parent, std::string_view name, KeyId& child) {
    Use q(Statement("SELECT id FROM keys WHERE parent = ?1 AND fold = ?2"), failure_);
    q.Int(1, parent).Text(2, FoldName(name));
    bool row = false;
    child = q.Step(row) && row ? q.ColInt(0) : 0;
    return FailureCode();
}

LONG Hive::InsertChild(KeyId parent, std::string_view name, KeyId& child) {
    Use q(Statement("INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)"), failure_);
    q.Int(1, parent).Text(2, name).Text(3, FoldName(name));
    child = q.Run() ? sqlite3_last_insert_rowid(db_) : 0;
    return FailureCode();
}

LONG Hive::ChildAt(KeyId parent, DWORD index, std::string& name) {
    Use q(Statement("SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2"),
          failure_);
    q.Int(1, parent).Int(2, index);
    bool row = false;
    name = q.Step(row) && row ? q.ColText(0) : std::string();
    return FailureCode();
}

LONG Hive::ChildFrom(KeyId parent, std::string_view fold, bool inclusive, std::string& name) {
    Use q(Statement(inclusive ? "SELECT name FROM keys WHERE parent = ?1 AND fold >= ?2 "
                                "ORDER BY fold LIMIT 1"
                              : "SELECT name FROM keys WHERE parent = ?1 AND fold > ?2 "
                                "ORDER BY fold LIMIT 1"),
          failure_);
    q.Int(1, parent).Text(2, fold);
    bool row = false;
    name = q.Step(row) && row ? q.ColText(0) : std::string();
    return FailureCode();
}

LONG Hive::ChildStats(KeyId key, int64_t& count, int64_t& maxName) {
    Use q(Statement("SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) "
                    "FROM keys WHERE parent = ?1"),
          failure_);
    q.Int(1, key);
    bool row = false;
    const bool ok = q.Step(row) && row;
    count = ok ? q.ColInt(0) : 0;
    maxName = ok ? q.ColInt(1) : 0;
    return FailureCode();
}

LONG Hive::DeleteKeyRow(KeyId id) {
    Use values(Statement("DELETE FROM vals WHERE key = ?1"), failure_);
    values.Int(1, id).Run();
    Use key(Statement("DELETE FROM keys WHERE id = ?1"), failure_);
    key.Int(1, id).Run();
    return FailureCode();
}

LONG Hive::DeleteSubtree(KeyId id, bool includingSelf) {
    static constexpr const char* kValues =
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
        "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
        "DELETE FROM vals WHERE key IN sub";
    static constexpr const char* kKeys =
        "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent = ?1 UNION ALL "
        "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
        "DELETE FROM keys WHERE id IN sub";
    Use values(Statement(kValues), failure_);
    values.Int(1, id).Run();
    Use keys(Statement(kKeys), failure_);
    keys.Int(1, id).Run();
    if (includingSelf)
        DeleteKeyRow(id);
    return FailureCode();
}

LONG Hive::FindValue(KeyId key, std::string_view name, bool& found, ValueRow& row) {
    Use q(Statement("SELECT name, type, data, seq FROM vals WHERE key = ?1 AND fold = ?2"),
          failure_);
    q.Int(1, key).Text(2, FoldName(name));
    found = q.Step(found) && found;
    if (found)
        ReadRow(q, row);
    return FailureCode();
}

LONG Hive::SetValue(KeyId key, std::string_view name, DWORD type, const BYTE* data, DWORD size) {
    std::string fold = FoldName(name);
    {
        // An existing value keeps its spelling and its place in the enumeration.
        Use q(Statement("UPDATE vals SET type = ?3, data = ?4 WHERE key = ?1 AND fold = ?2"),
              failure_);
        q.Int(1, key).Text(2, fold).Int(3, type).Blob(4, data, size);
        if (!q.Run() || sqlite3_changes(db_) > 0)
            return FailureCode();
    }
    Use q(Statement("INSERT INTO vals(key, fold, seq, name, type, data) VALUES(?1, ?2, "
                    "(SELECT coalesce(max(seq), 0) + 1 FROM vals WHERE key = ?1), ?3, ?4, ?5)"),
          failure_);
    q.Int(1, key).Text(2, fold).Text(3, name).Int(4, type).Blob(5, data, size).Run();
    return FailureCode();
}

LONG Hive::DeleteValue(KeyId key, std::string_view name, bool& found) {
    Use q(Statement("DELETE FROM vals WHERE key = ?1 AND fold = ?2"), failure_);
    q.Int(1, key).Text(2, FoldName(name));
    found = q.Run() && sqlite3_changes(db_) > 0;
    return FailureCode();
}

LONG Hive::ValueAt(KeyId key, DWORD index, bool& found, ValueRow& row) {
    return OneValue(
        "SELECT name, type, data, seq FROM vals WHERE key = ?1 ORDER BY seq "
        "LIMIT 1 OFFSET ?2",
        key, index, found, row);
}

LONG Hive::ValueFrom(KeyId key, int64_t seq, bool& found, ValueRow& row) {
    return OneValue(
        "SELECT name, type, data, seq FROM vals WHERE key = ?1 AND seq >= ?2 "
        "ORDER BY seq LIMIT 1",
        key, seq, found, row);
}

LONG Hive::OneValue(const char* sql, KeyId key, int64_t number, bool& found, ValueRow& row) {
    Use q(Statement(sql), failure_);
    q.Int(1, key).Int(2, number);
    found = q.Step(found) && found;
    if (found)
        ReadRow(q, row);
    return FailureCode();
}

LONG Hive::ValueStats(KeyId key, int64_t& count, int64_t& maxName, int64_t& maxData) {
    Use q(Statement("SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), "
                    "coalesce(max(length(data)), 0) FROM vals WHERE key = ?1"),
          failure_);
    q.Int(1, key);
    bool row = false;
    const bool ok = q.Step(row) && row;
    count = ok ? q.ColInt(0) : 0;
    maxName = ok ? q.ColInt(1) : 0;
    maxData = ok ? q.ColInt(2) : 0;
    return FailureCode();
}

}  // namespace registry
