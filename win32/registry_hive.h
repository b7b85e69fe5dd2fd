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
};

class Hive {
  public:
    // The machine hive also holds Software\Classes, the key behind HKEY_CLASSES_ROOT.
    Hive(std::string path, bool withClassesKey);
    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    // Runs `body` in a transaction (write = BEGIN IMMEDIATE, which waits for other writers up
    // to the busy time-out). The body returns a Win32 error; the transaction commits only on 0.
    // Database failures become registry errors.
    template <class Body>
    LONG Run(bool write, Body&& body);

    // Queries usable inside a transaction. Each returns false only on a database failure, which
    // is then reported by Run.
    bool KeyExists(KeyId id, bool& exists);
    bool FindChild(KeyId parent, std::string_view name, KeyId& child);
    bool InsertChild(KeyId parent, std::string_view name, KeyId& child);
    bool ChildCount(KeyId parent, int64_t& count);
    bool ChildAt(KeyId parent, DWORD index, std::string& name);
    bool ChildNames(KeyId parent, std::vector<std::string>& names);
    bool DeleteKeyRow(KeyId id);
    bool DeleteSubtree(KeyId id, bool includingSelf);
    bool FindValue(KeyId key, std::string_view name, bool& found, ValueRow& row);
    bool SetValue(KeyId key, std::string_view name, DWORD type, const BYTE* data, DWORD size);
    bool DeleteValue(KeyId key, std::string_view name, bool& found);
    bool ValueAt(KeyId key, DWORD index, bool& found, ValueRow& row);
    bool ValueStats(KeyId key, int64_t& count, int64_t& maxName, int64_t& maxData);
    bool ChildStats(KeyId key, int64_t& count, int64_t& maxName);

  private:
    bool Open();
    int OpenConnection(sqlite3** out);
    void Close();
    bool Begin(bool write);
    void Finish(bool commit);
    LONG FailureCode();
    sqlite3_stmt* Statement(const char* sql);

    std::string path_;
    bool withClassesKey_;
    std::recursive_mutex mutex_;
    sqlite3* db_ = nullptr;
    int openedBy_ = 0;  // process id that opened db_; a forked child opens its own
    int failure_ = 0;   // first SQLite error inside the running transaction
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

template <class Body>
LONG Hive::Run(bool write, Body&& body) {
    std::lock_guard lock(mutex_);
    failure_ = 0;
    if (!Open() || !Begin(write))
        return FailureCode();
    LONG error = body();
    if (failure_ != 0) {
        Finish(false);
        return FailureCode();
    }
    Finish(error == 0);
    if (failure_ != 0)
        return FailureCode();
    return error;
}

}  // namespace registry
