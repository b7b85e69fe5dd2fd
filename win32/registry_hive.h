// One registry hive in one SQLite database file. Keys form a tree of rows (the hive's root is
// row 1); names keep their spelling and are found through an ASCII upper-cased copy, which is
// also the order in which subkeys enumerate. Values keep their creation order in a sequence
// number. Every operation of the registry runs inside one transaction of this class.
#pragma once

#include "win32/types.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace registry {

using KeyId = int64_t;
inline constexpr KeyId kRootKey = 1;

// Upper-cases ASCII letters only, the way key and value names are compared.
std::string FoldName(std::string_view name);

struct ValueRow {
    std::string name;
    DWORD type = 0;
    std::vector<BYTE> data;
    int64_t seq = 0;  // place in the creation order
};

// Changes whenever the hive's contents may have changed since it was last read: a write through
// this connection, a commit by another connection, or a new connection.
struct Generation {
    uint64_t connection = 0;
    uint64_t ownWrites = 0;
    int64_t dataVersion = 0;
    bool operator==(const Generation&) const = default;
};

class Hive {
  public:
    // The machine hive also holds Software\Classes, the key behind HKEY_CLASSES_ROOT.
    Hive(std::string path, bool withClassesKey);
    // Writes what the write-ahead log holds back into the database file, then closes it.
    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    // Runs `body` in a transaction (write = BEGIN IMMEDIATE, which waits for other writers up
    // to the busy time-out). The body returns a Win32 error; the transaction commits only on 0.
    // A database failure is returned as the registry error it maps to.
    template <class Body>
    LONG Run(bool write, Body&& body);

    // From BeginBatch to EndBatch the calling thread's Runs share one write transaction (each
    // Run is a savepoint in it, undone alone when it fails), and other threads wait. EndBatch
    // commits when asked and no database failure came up meanwhile, else rolls everything back;
    // it returns the database failure, if any.
    void BeginBatch();
    LONG EndBatch(bool commit);

    // The rest is usable inside a transaction; each returns 0 or the database failure met.
    Generation CurrentGeneration();
    LONG KeyExists(KeyId id, bool& exists);
    LONG Depth(KeyId id, int64_t& depth);
    LONG FindChild(KeyId parent, std::string_view name, KeyId& child);
    LONG InsertChild(KeyId parent, std::string_view name, KeyId& child);
    LONG ChildStats(KeyId key, int64_t& count, int64_t& maxName);
    // The subkey at `index` in the enumeration order; `name` stays empty past the end.
    LONG ChildAt(KeyId parent, DWORD index, std::string& name);
    // The first subkey whose folded name sorts at or after `fold` (after it if !inclusive).
    LONG ChildFrom(KeyId parent, std::string_view fold, bool inclusive, std::string& name);
    LONG DeleteKeyRow(KeyId id);
    LONG DeleteSubtree(KeyId id, bool includingSelf);
    LONG FindValue(KeyId key, std::string_view name, bool& found, ValueRow& row);
    LONG SetValue(KeyId key, std::string_view name, DWORD type, const BYTE* data, DWORD size);
    LONG DeleteValue(KeyId key, std::string_view name, bool& found);
    // The value at `index` in creation order.
    LONG ValueAt(KeyId key, DWORD index, bool& found, ValueRow& row);
    // The first value whose sequence number is at least `seq`.
    LONG ValueFrom(KeyId key, int64_t seq, bool& found, ValueRow& row);
    LONG ValueStats(KeyId key, int64_t& count, int64_t& maxName, int64_t& maxData);

  private:
    // Opens the transaction (or the batch's savepoint) of one Run, and ends it with the body's
    // result: committed on 0, else undone; a database failure overrides the body's result.
    LONG Start(bool write);
    LONG End(LONG bodyResult);
    LONG Open(bool write);
    LONG CreateHiveFile();
    // One value row from `sql`, which takes the key as ?1 and a number as ?2.
    LONG OneValue(const char* sql, KeyId key, int64_t number, bool& found, ValueRow& row);
    int OpenConnection(const std::string& file, bool write, sqlite3** out);
    void Close();
    bool Exec(const char* sql);
    void Finish(bool commit);
    LONG FailureCode() const;
    sqlite3_stmt* Statement(const char* sql);

    std::string path_;
    bool withClassesKey_;
    std::recursive_mutex mutex_;
    sqlite3* db_ = nullptr;
    bool writable_ = false;  // db_ was opened for writing
    int openedBy_ = 0;       // process id that opened db_; a forked child opens its own
    int failure_ = 0;        // first SQLite error inside the running transaction
    uint64_t connections_ = 0;
    int staleSweptBy_ = 0;  // process id that removed crashed creations' files (once each)
    uint64_t writes_ = 0;
    bool batching_ = false;    // between BeginBatch and EndBatch
    bool batchBegun_ = false;  // the batch's transaction is open
    LONG batchFailure_ = 0;    // first database failure inside the batch
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

template <class Body>
LONG Hive::Run(bool write, Body&& body) {
    std::lock_guard lock(mutex_);
    if (LONG e = Start(write))
        return e;
    return End(body());
}

}  // namespace registry
