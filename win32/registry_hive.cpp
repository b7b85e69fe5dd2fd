#include "win32/registry_hive.h"

#include "win32/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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
    if (db_ != nullptr)
        sqlite3_close(db_);
    db_ = nullptr;
}

// One connection with the journal mode set and the schema in place; on failure nothing stays
// open and the SQLite result is returned.
int Hive::OpenConnection(sqlite3** out) {
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        sqlite3_extended_result_codes(db, 0);
        rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr,
                          nullptr, nullptr);
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK && withClassesKey_) {
            rc = sqlite3_exec(db,
                              "INSERT OR IGNORE INTO keys(parent, name, fold) "
                              "VALUES(1, 'Software', 'SOFTWARE');"
                              "INSERT OR IGNORE INTO keys(parent, name, fold) "
                              "SELECT id, 'Classes', 'CLASSES' FROM keys "
                              "WHERE parent = 1 AND fold = 'SOFTWARE';",
                              nullptr, nullptr, nullptr);
        }
        int end =
            sqlite3_exec(db, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = end;
    }
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return rc;
    }
    *out = db;
    return SQLITE_OK;
}

bool Hive::Open() {
    int pid = static_cast<int>(getpid());
    if (db_ != nullptr && openedBy_ == pid)
        return true;
    if (db_ != nullptr) {
        // Inherited through fork: the parent still uses this connection, so the child must not
        // touch it (not even to close it) and opens its own.
        statements_.clear();
        db_ = nullptr;
    }
    // Create the file ourselves so that it gets its mode before SQLite writes anything into it;
    // the journal files SQLite adds take the same mode.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        failure_ = SQLITE_CANTOPEN;
        return false;
    }
    ::close(fd);
    // Several processes may open a new hive at once. Turning it into WAL mode needs the file to
    // itself, and SQLite answers a connection that would otherwise deadlock on that lock with
    // SQLITE_BUSY at once instead of through the busy handler; such an opening is tried again
    // until the busy time-out.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    sqlite3* db = nullptr;
    int rc;
    while ((rc = OpenConnection(&db)) == SQLITE_BUSY && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + getpid() % 8));
    if (rc != SQLITE_OK) {
        failure_ = rc;
        return false;
    }
    db_ = db;
    openedBy_ = pid;
    return true;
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

bool Hive::Begin(bool write) {
    Use q(Statement(write ? "BEGIN IMMEDIATE" : "BEGIN"), failure_);
    return q.Run();
}

void Hive::Finish(bool commit) {
    if (commit) {
        Use q(Statement("COMMIT"), failure_);
        if (q.Run())
            return;
    }
    int saved = failure_;
    failure_ = 0;
    Use q(Statement("ROLLBACK"), failure_);
    q.Run();
    failure_ = saved;
}

LONG Hive::FailureCode() {
    switch (failure_ & 0xFF) {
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

bool Hive::KeyExists(KeyId id, bool& exists) {
    Use q(Statement("SELECT 1 FROM keys WHERE id = ?1"), failure_);
    q.Int(1, id);
    return q.Step(exists);
}

bool Hive::FindChild(KeyId parent, std::string_view name, KeyId& child) {
    Use q(Statement("SELECT id FROM keys WHERE parent = ?1 AND fold = ?2"), failure_);
    q.Int(1, parent).Text(2, FoldName(name));
    bool row;
    if (!q.Step(row))
        return false;
    child = row ? q.ColInt(0) : 0;
    return true;
}

bool Hive::InsertChild(KeyId parent, std::string_view name, KeyId& child) {
    Use q(Statement("INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)"), failure_);
    q.Int(1, parent).Text(2, name).Text(3, FoldName(name));
    if (!q.Run())
        return false;
    child = sqlite3_last_insert_rowid(db_);
    return true;
}

bool Hive::ChildAt(KeyId parent, DWORD index, std::string& name) {
    Use q(Statement("SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2"),
          failure_);
    q.Int(1, parent).Int(2, index);
    bool row;
    if (!q.Step(row))
        return false;
    name = row ? q.ColText(0) : std::string();
    if (!row)
        name.clear();
    return true;
}

bool Hive::ChildNames(KeyId parent, std::vector<std::string>& names) {
    Use q(Statement("SELECT name FROM keys WHERE parent = ?1 ORDER BY fold"), failure_);
    q.Int(1, parent);
    names.clear();
    bool row;
    while (q.Step(row) && row)
        names.push_back(q.ColText(0));
    return failure_ == 0;
}

bool Hive::ChildStats(KeyId key, int64_t& count, int64_t& maxName) {
    Use q(Statement("SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) "
                    "FROM keys WHERE parent = ?1"),
          failure_);
    q.Int(1, key);
    bool row;
    if (!q.Step(row))
        return false;
    count = q.ColInt(0);
    maxName = q.ColInt(1);
    return true;
}

bool Hive::ChildCount(KeyId parent, int64_t& count) {
    int64_t ignored;
    return ChildStats(parent, count, ignored);
}

bool Hive::DeleteKeyRow(KeyId id) {
    Use values(Statement("DELETE FROM vals WHERE key = ?1"), failure_);
    values.Int(1, id);
    if (!values.Run())
        return false;
    Use key(Statement("DELETE FROM keys WHERE id = ?1"), failure_);
    key.Int(1, id);
    return key.Run();
}

bool Hive::DeleteSubtree(KeyId id, bool includingSelf) {
    static constexpr const char* kValues =
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
        "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
        "DELETE FROM vals WHERE key IN sub";
    static constexpr const char* kKeys =
        "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent = ?1 UNION ALL "
        "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
        "DELETE FROM keys WHERE id IN sub";
    Use values(Statement(kValues), failure_);
    values.Int(1, id);
    if (!values.Run())
        return false;
    Use keys(Statement(kKeys), failure_);
    keys.Int(1, id);
    if (!keys.Run())
        return false;
    if (!includingSelf)
        return true;
    return DeleteKeyRow(id);
}

bool Hive::FindValue(KeyId key, std::string_view name, bool& found, ValueRow& row) {
    Use q(Statement("SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2"), failure_);
    q.Int(1, key).Text(2, FoldName(name));
    if (!q.Step(found))
        return false;
    if (found)
        ReadRow(q, row);
    return true;
}

bool Hive::SetValue(KeyId key, std::string_view name, DWORD type, const BYTE* data, DWORD size) {
    std::string fold = FoldName(name);
    {
        // An existing value keeps its spelling and its place in the enumeration.
        Use q(Statement("UPDATE vals SET type = ?3, data = ?4 WHERE key = ?1 AND fold = ?2"),
              failure_);
        q.Int(1, key).Text(2, fold).Int(3, type).Blob(4, data, size);
        if (!q.Run())
            return false;
        if (sqlite3_changes(db_) > 0)
            return true;
    }
    Use q(Statement("INSERT INTO vals(key, fold, seq, name, type, data) VALUES(?1, ?2, "
                    "(SELECT coalesce(max(seq), 0) + 1 FROM vals WHERE key = ?1), ?3, ?4, ?5)"),
          failure_);
    q.Int(1, key).Text(2, fold).Text(3, name).Int(4, type).Blob(5, data, size);
    return q.Run();
}

bool Hive::DeleteValue(KeyId key, std::string_view name, bool& found) {
    Use q(Statement("DELETE FROM vals WHERE key = ?1 AND fold = ?2"), failure_);
    q.Int(1, key).Text(2, FoldName(name));
    if (!q.Run())
        return false;
    found = sqlite3_changes(db_) > 0;
    return true;
}

bool Hive::ValueAt(KeyId key, DWORD index, bool& found, ValueRow& row) {
    Use q(Statement("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq "
                    "LIMIT 1 OFFSET ?2"),
          failure_);
    q.Int(1, key).Int(2, index);
    if (!q.Step(found))
        return false;
    if (found)
        ReadRow(q, row);
    return true;
}

bool Hive::ValueStats(KeyId key, int64_t& count, int64_t& maxName, int64_t& maxData) {
    Use q(Statement("SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), "
                    "coalesce(max(length(data)), 0) FROM vals WHERE key = ?1"),
          failure_);
    q.Int(1, key);
    bool row;
    if (!q.Step(row))
        return false;
    count = q.ColInt(0);
    maxName = q.ColInt(1);
    maxData = q.ColInt(2);
    return true;
}

}  // namespace registry
