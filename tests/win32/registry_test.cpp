#include "win32/registry.h"

#include "support/killed_halfway.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs `body` in a child process that file modes bind (root's right to ignore them is dropped
// by becoming an unprivileged user, who is given `home`), and returns the results it reports.
std::vector<LONG> RunUnprivileged(const std::string& home,
                                  const std::function<std::vector<LONG>()>& body) {
    constexpr uid_t kNobody = 65534;
    if (geteuid() == 0 && chown(home.c_str(), kNobody, kNobody) != 0)
        return {-1};
    RegResetCachedState();
    int fds[2];
    if (pipe(fds) != 0)
        return {-1};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(1);
        std::vector<LONG> results = body();
        RegResetCachedState();
        const auto size = static_cast<ssize_t>(results.size() * sizeof(LONG));
        _exit(write(fds[1], results.data(), static_cast<size_t>(size)) == size ? 0 : 1);
    }
    close(fds[1]);
    std::vector<LONG> results;
    LONG value;
    while (read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value))
        results.push_back(value);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        results.push_back(-2);
    return results;
}

LONG SetDwordAt(HKEY root, const char* path, const char* name, DWORD v) {
    HKEY key = nullptr;
    LONG e = RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (e != ERROR_SUCCESS)
        return e;
    e = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    RegCloseKey(key);
    return e;
}

LONG GetDwordAt(HKEY root, const char* path, const char* name, DWORD& v) {
    HKEY key = nullptr;
    LONG e = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
    if (e != ERROR_SUCCESS)
        return e;
    DWORD size = sizeof v;
    e = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(key);
    return e;
}

class Registry : public ::testing::Test {
  protected:
    HKEY Create(HKEY root, const char* path, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(
            RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, disposition),
            ERROR_SUCCESS)
            << path;
        return key;
    }
    void MakeKey(HKEY root, const char* path) { RegCloseKey(Create(root, path)); }
    static void SetDword(HKEY key, const char* name, DWORD v) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), 0);
    }
    static void SetText(HKEY key, const char* name, const char* text) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                 static_cast<DWORD>(std::strlen(text) + 1)),
                  0);
    }
    static std::vector<std::string> SubkeyNames(HKEY key) {
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            char name[260];
            DWORD len = sizeof name;
            LONG e = RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
            if (e == ERROR_NO_MORE_ITEMS)
                break;
            EXPECT_EQ(e, ERROR_SUCCESS);
            EXPECT_EQ(len, std::strlen(name));
            names.emplace_back(name);
        }
        return names;
    }
    static std::vector<std::string> ValueNames(HKEY key) {
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            char name[260];
            DWORD len = sizeof name;
            LONG e = RegEnumValueA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
            if (e == ERROR_NO_MORE_ITEMS)
                break;
            EXPECT_EQ(e, ERROR_SUCCESS);
            names.emplace_back(name);
        }
        return names;
    }

    TempHome home_;
};

TEST_F(Registry, ResultsOfValueCalls) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Test");
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(key, "Missing"), ERROR_FILE_NOT_FOUND);

    SetText(key, "Name", "hello");
    // A null buffer reports type and size.
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 6u);

    // A short buffer: 234, the size needed, and not one byte copied.
    char small[4] = {'x', 'x', 'x', 'x'};
    size = sizeof small;
    EXPECT_EQ(
        RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
        ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::string(small, 4), "xxxx");

    char exact[6];
    size = sizeof exact;
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, reinterpret_cast<BYTE*>(exact), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(exact, "hello");

    EXPECT_EQ(RegDeleteValueA(key, "NAME"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, EveryTypeAndLengthPassesThroughUnchanged) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Types");
    const BYTE bytes[] = {0, 1, 2, 0xFF, 0x80};
    struct Case {
        const char* name;
        DWORD type;
        DWORD size;
    } cases[] = {
        {"bin", REG_BINARY, 5},     {"dword", REG_DWORD, 4}, {"qword", REG_QWORD, 5},
        {"empty", REG_SZ, 0},       {"odd", 0x12345678u, 3}, {"none", REG_NONE, 1},
        {"multi", REG_MULTI_SZ, 5},
    };
    for (const auto& c : cases)
        ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, bytes, c.size), ERROR_SUCCESS);
    for (const auto& c : cases) {
        BYTE out[8] = {};
        DWORD type = 0, size = sizeof out;
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, out, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type) << c.name;
        ASSERT_EQ(size, c.size) << c.name;
        EXPECT_EQ(std::memcmp(out, bytes, size), 0) << c.name;
    }
    RegCloseKey(key);
}

TEST_F(Registry, ReadOnlyHandleRefusesEveryWrite) {
    MakeKey(HKEY_CURRENT_USER, "Software\\Ro\\Child");
    HKEY ro = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Ro", 0, KEY_READ, &ro), 0);
    DWORD v = 1;
    EXPECT_EQ(RegSetValueExA(ro, "V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(ro, "V"), ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExA(ro, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(sub, nullptr);
    // Opening an existing subkey through the read-only handle is a read, not a write.
    DWORD disposition = 0;
    ASSERT_EQ(
        RegCreateKeyExA(ro, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(sub);

    HKEY writeOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Ro", 0, KEY_WRITE, &writeOnly), 0);
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExA(writeOnly, "V", nullptr, nullptr, nullptr, &size),
              ERROR_ACCESS_DENIED);
    char name[16];
    DWORD len = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(writeOnly, 0, name, &len, nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
    RegCloseKey(writeOnly);
    RegCloseKey(ro);
}

TEST_F(Registry, HandleToDeletedKeyGives1018) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Gone");
    HKEY other = Create(HKEY_CURRENT_USER, "Software\\Other");
    ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Gone"), ERROR_SUCCESS);
    DWORD v = 1, size = 4;
    char name[16];
    DWORD len = sizeof name;
    HKEY sub = nullptr;
    EXPECT_EQ(RegSetValueExA(key, "V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegCreateKeyExA(key, "X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A key created later under the same name is a new key; the other handle is unaffected.
    MakeKey(HKEY_CURRENT_USER, "Software\\Gone");
    EXPECT_EQ(RegSetValueExA(other, "V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), 0);
    RegCloseKey(other);
}

TEST_F(Registry, KeyDeletionResults) {
    MakeKey(HKEY_CURRENT_USER, "Software\\Del\\Child\\Grandchild");
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Del\\Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Del"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Del"), ERROR_SUCCESS);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Del\\Child", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Del", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Del"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);  // the hive root
}

TEST_F(Registry, SubkeysEnumerateSortedWithoutCaseAndShiftAfterDelete) {
    HKEY root = Create(HKEY_CURRENT_USER, "Software\\Enum");
    for (const char* name : {"beta", "Alpha", "_under", "gamma", "ALPHA2", "Zulu", "delta"})
        MakeKey(root, name);
    // Names compare as upper case, so "_" (0x5F) sorts after the letters.
    EXPECT_EQ(SubkeyNames(root), (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "delta",
                                                           "gamma", "Zulu", "_under"}));

    // Deleting the entry just enumerated moves the next one down to its index: a loop that
    // deletes at index i and then asks for i + 1 skips every other entry.
    std::vector<std::string> deleted;
    for (DWORD i = 0;; ++i) {
        char name[260];
        DWORD len = sizeof name;
        if (RegEnumKeyExA(root, i, name, &len, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        ASSERT_EQ(RegDeleteKeyA(root, name), ERROR_SUCCESS);
        deleted.emplace_back(name);
    }
    EXPECT_EQ(deleted, (std::vector<std::string>{"Alpha", "beta", "gamma", "_under"}));
    EXPECT_EQ(SubkeyNames(root), (std::vector<std::string>{"ALPHA2", "delta", "Zulu"}));

    // A buffer without room for the NUL gives 234 and copies nothing.
    char name[5] = "----";
    DWORD len = 5;  // "ALPHA2" needs 7
    EXPECT_EQ(RegEnumKeyExA(root, 0, name, &len, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    EXPECT_STREQ(name, "----");
    len = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(root, 3, name, &len, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(root);
}

TEST_F(Registry, ValuesEnumerateInCreationOrder) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Values");
    SetDword(key, "zeta", 1);
    SetDword(key, "Alpha", 2);
    SetDword(key, nullptr, 3);  // the default value
    SetDword(key, "mid", 4);
    SetDword(key, "ALPHA", 5);  // overwrites "Alpha" in place, keeping its spelling
    ASSERT_EQ(RegDeleteValueA(key, "zeta"), 0);
    SetDword(key, "zeta", 6);
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"Alpha", "", "mid", "zeta"}));

    char name[8];
    DWORD nameLen = sizeof name, type = 0, value = 0, size = sizeof value;
    ASSERT_EQ(RegEnumValueA(key, 0, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                            &size),
              ERROR_SUCCESS);
    EXPECT_EQ(nameLen, 5u);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 5u);
    // Data buffer too small: 234 with the size needed, nothing copied.
    BYTE two[2] = {0xAA, 0xAA};
    nameLen = sizeof name;
    size = sizeof two;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameLen, nullptr, nullptr, two, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(two[0], 0xAA);
    nameLen = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 4, name, &nameLen, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    // The default value answers to both a null and an empty name.
    size = sizeof value;
    ASSERT_EQ(RegQueryValueExA(key, "", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              0);
    EXPECT_EQ(value, 3u);
    RegCloseKey(key);
}

TEST_F(Registry, NamesCompareWithoutCaseAndKeepSpelling) {
    DWORD disposition = 0;
    RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\MiXed\\Inner", &disposition));
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    HKEY again = Create(HKEY_CURRENT_USER, "SOFTWARE\\mixed\\INNER\\", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    SetDword(again, "Value", 7);
    RegCloseKey(again);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\MIXED", 0, KEY_READ, &key), 0);
    EXPECT_EQ(SubkeyNames(key), std::vector<std::string>{"Inner"});
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), 0);
    EXPECT_EQ(SubkeyNames(key), std::vector<std::string>{"MiXed"});
    RegCloseKey(key);

    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "\\Software", 0, KEY_READ, &key),
              ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\\\MiXed", 0, KEY_READ, &key),
              ERROR_BAD_PATHNAME);
    // The hives are separate trees.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\MiXed", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, OpenWithEmptySubkeyAndClassesRoot) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID");
    SetDword(key, "X", 9);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "clsid", 0, KEY_READ, &key), ERROR_SUCCESS);
    HKEY same = nullptr;
    ASSERT_EQ(RegOpenKeyExA(key, "", 0, KEY_READ, &same), ERROR_SUCCESS);
    RegCloseKey(same);
    ASSERT_EQ(RegOpenKeyExA(key, nullptr, 0, KEY_READ, &same), ERROR_SUCCESS);
    DWORD value = 0, size = 4;
    ASSERT_EQ(RegQueryValueExA(same, "x", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              0);
    EXPECT_EQ(value, 9u);
    RegCloseKey(same);
    RegCloseKey(key);
    HKEY created = Create(HKEY_CLASSES_ROOT, "Made.Here");
    RegCloseKey(created);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\Made.Here", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(Registry, QueryInfoCountsAndLongestLengths) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Info");
    MakeKey(key, "ab");
    MakeKey(key, "abcdef");
    SetText(key, "LongerName", "0123456789");
    SetDword(key, "x", 1);
    DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values,
                               &maxName, &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 2u);
    EXPECT_EQ(maxSub, 6u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 10u);
    EXPECT_EQ(maxData, 11u);
    RegCloseKey(key);
}

TEST_F(Registry, HiveFilesLiveInMorvaneHomeAndArePrivate) {
    MakeKey(HKEY_CURRENT_USER, "Software\\A");
    MakeKey(HKEY_LOCAL_MACHINE, "Software\\B");
    for (const char* file : {"/user.db", "/machine.db"}) {
        struct stat st {};
        ASSERT_EQ(stat((home_.path() + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
}

// A process that crashed while building a hive leaves its private files; the next opening
// removes them, and leaves those of a process that still runs.
TEST_F(Registry, OpeningRemovesFilesOfCrashedCreations) {
    const std::string hive = home_.path() + "/user.db";
    const std::string gone = hive + ".new-2147483646-0",
                      alive = hive + ".new-" + std::to_string(getpid()) + "-99";
    for (const std::string& file : {gone, gone + "-wal", alive})
        std::ofstream(file) << "x";
    MakeKey(HKEY_CURRENT_USER, "Software\\A");
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_FALSE(std::filesystem::exists(gone + "-wal"));
    EXPECT_TRUE(std::filesystem::exists(alive));
    std::filesystem::remove(alive);
}

// Several processes create the same keys at once: for each key exactly one of them is told
// that it created it, and every value written survives.
TEST_F(Registry, ProcessesRacingOnOneKeyGetExactDispositions) {
    constexpr int kProcesses = 4;
    constexpr int kKeys = 40;
    RegResetCachedState();  // children must not inherit an open database connection
    int pipes[kProcesses][2];
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        ASSERT_EQ(pipe(pipes[p]), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string created(kKeys, '0');
            for (int k = 0; k < kKeys; ++k) {
                std::string path = "Software\\Race\\K" + std::to_string(k);
                HKEY key = nullptr;
                DWORD disposition = 0;
                if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &key, &disposition) != 0)
                    _exit(2);
                if (disposition == REG_CREATED_NEW_KEY)
                    created[k] = '1';
                std::string name = "P" + std::to_string(p);
                DWORD v = static_cast<DWORD>(k);
                if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v),
                                   4) != 0)
                    _exit(3);
                RegCloseKey(key);
            }
            if (write(pipes[p][1], created.data(), created.size()) != kKeys)
                _exit(4);
            _exit(0);
        }
        close(pipes[p][1]);
        children.push_back(pid);
    }
    std::vector<int> creators(kKeys, 0);
    for (int p = 0; p < kProcesses; ++p) {
        char buf[kKeys];
        const ssize_t got = read(pipes[p][0], buf, kKeys);
        close(pipes[p][0]);
        int status = 0;
        ASSERT_EQ(waitpid(children[p], &status, 0), children[p]);
        // A child that failed says how: 2 create, 3 set value, or the signal that ended it.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << " signal "
            << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        ASSERT_EQ(got, kKeys);
        for (int k = 0; k < kKeys; ++k)
            creators[k] += buf[k] == '1';
    }
    for (int k = 0; k < kKeys; ++k)
        EXPECT_EQ(creators[k], 1) << "key " << k;

    HKEY race = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Race", 0, KEY_READ, &race), 0);
    EXPECT_EQ(SubkeyNames(race).size(), static_cast<size_t>(kKeys));
    HKEY last = nullptr;
    ASSERT_EQ(RegOpenKeyExA(race, "K39", 0, KEY_READ, &last), 0);
    EXPECT_EQ(ValueNames(last).size(), static_cast<size_t>(kProcesses));
    RegCloseKey(last);
    RegCloseKey(race);
}

TEST_F(Registry, ThreadsShareTheLayer) {
    constexpr int kThreads = 6;
    std::vector<std::thread> threads;
    std::vector<int> created(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20; ++k) {
                std::string path = "Software\\Threads\\K" + std::to_string(k);
                HKEY key = nullptr;
                DWORD disposition = 0;
                if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &key, &disposition) != 0)
                    continue;
                created[t] += disposition == REG_CREATED_NEW_KEY;
                RegCloseKey(key);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    int total = 0;
    for (int c : created)
        total += c;
    EXPECT_EQ(total, 20);
}

// Enumeration continues from where the previous call on the handle stopped; every write in
// between, by this process or another, makes the indexes count afresh.
TEST_F(Registry, EnumerationSeesWritesBetweenCalls) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Cursor");
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        SetDword(key, name, 1);
        MakeKey(key, name);
    }
    auto valueAt = [&](DWORD index) {
        char name[8];
        DWORD len = sizeof name;
        LONG e = RegEnumValueA(key, index, name, &len, nullptr, nullptr, nullptr, nullptr);
        return e == ERROR_SUCCESS ? std::string(name) : "<" + std::to_string(e) + ">";
    };
    auto subkeyAt = [&](DWORD index) {
        char name[8];
        DWORD len = sizeof name;
        LONG e = RegEnumKeyExA(key, index, name, &len, nullptr, nullptr, nullptr, nullptr);
        return e == ERROR_SUCCESS ? std::string(name) : "<" + std::to_string(e) + ">";
    };
    EXPECT_EQ(valueAt(0), "a");
    EXPECT_EQ(valueAt(1), "b");
    EXPECT_EQ(valueAt(1), "b");  // the same index again
    EXPECT_EQ(subkeyAt(0), "a");
    EXPECT_EQ(subkeyAt(1), "b");

    // Another process deletes the entries at index 0 and adds a value at the end.
    RegResetCachedState();
    pid_t pid = fork();
    if (pid == 0) {
        HKEY other = nullptr;
        bool ok =
            RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Cursor", 0, KEY_ALL_ACCESS, &other) == 0 &&
            RegDeleteValueA(other, "a") == 0 && RegDeleteKeyA(other, "a") == 0;
        DWORD v = 2;
        ok = ok && RegSetValueExA(other, "f", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) == 0;
        RegResetCachedState();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(valueAt(2), "d");
    EXPECT_EQ(subkeyAt(2), "d");

    // This process updates one in place (it keeps its place) and deletes another.
    SetDword(key, "c", 9);
    EXPECT_EQ(valueAt(3), "e");
    EXPECT_EQ(valueAt(4), "f");
    ASSERT_EQ(RegDeleteValueA(key, "b"), 0);
    EXPECT_EQ(valueAt(4), "<259>");
    EXPECT_EQ(valueAt(3), "f");
    ASSERT_EQ(RegDeleteKeyA(key, "b"), 0);
    EXPECT_EQ(subkeyAt(2), "e");
    EXPECT_EQ(subkeyAt(3), "<259>");
    EXPECT_EQ(subkeyAt(0), "c");  // going back
    RegCloseKey(key);
}

TEST_F(Registry, KeysNestAtMost512Deep) {
    std::string path = "L1";
    for (int level = 2; level <= 510; ++level)
        path += "\\L" + std::to_string(level);
    MakeKey(HKEY_CURRENT_USER, path.c_str());
    HKEY deep = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &deep), 0);
    HKEY made = nullptr;
    // Three more levels would make 513: refused, and none of them is made.
    EXPECT_EQ(
        RegCreateKeyExA(deep, "a\\b\\c", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr),
        ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExA(deep, "a", 0, KEY_READ, &made), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegCreateKeyExA(deep, "a\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr),
              ERROR_SUCCESS);  // 512
    RegCloseKey(made);
    EXPECT_EQ(
        RegCreateKeyExA(deep, "a\\b\\c", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr),
        ERROR_INVALID_PARAMETER);
    RegCloseKey(deep);
    std::string tooLong = "x";
    for (int level = 2; level <= 513; ++level)
        tooLong += "\\x";
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, tooLong.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &made, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, AtomicRunKeepsAllOrNothing) {
    // Kept: writes to both hives.
    EXPECT_EQ(RegRunAtomically([] {
                  SetDwordAt(HKEY_LOCAL_MACHINE, "Software\\Batch", "m", 1);
                  return SetDwordAt(HKEY_CURRENT_USER, "Software\\Batch", "u", 2);
              }),
              ERROR_SUCCESS);
    DWORD v = 0;
    EXPECT_EQ(GetDwordAt(HKEY_LOCAL_MACHINE, "Software\\Batch", "m", v), 0);
    EXPECT_EQ(GetDwordAt(HKEY_CURRENT_USER, "Software\\Batch", "u", v), 0);
    // Undone: a failing call inside does not end the run, but the run's failure undoes it all.
    EXPECT_EQ(RegRunAtomically([] {
                  SetDwordAt(HKEY_CURRENT_USER, "Software\\Batch", "u", 3);
                  SetDwordAt(HKEY_CURRENT_USER, "Software\\Batch\\New", "n", 4);
                  EXPECT_EQ(RegDeleteValueA(HKEY_CURRENT_USER, "missing"), ERROR_FILE_NOT_FOUND);
                  DWORD inside = 0;
                  EXPECT_EQ(GetDwordAt(HKEY_CURRENT_USER, "Software\\Batch\\New", "n", inside), 0);
                  return static_cast<LONG>(ERROR_INVALID_DATA);
              }),
              ERROR_INVALID_DATA);
    EXPECT_EQ(GetDwordAt(HKEY_CURRENT_USER, "Software\\Batch", "u", v), 0);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(GetDwordAt(HKEY_CURRENT_USER, "Software\\Batch\\New", "n", v), ERROR_FILE_NOT_FOUND);
}

// A process killed in the middle of an atomic run leaves nothing of it behind.
TEST_F(Registry, AtomicRunKilledHalfwayLeavesNothing) {
    MakeKey(HKEY_CURRENT_USER, "Software");
    RegResetCachedState();
    ASSERT_TRUE(testsupport::KillChildHalfway([](int ready) {
        RegRunAtomically([&] {
            for (int i = 0; i < 2000; ++i)
                SetDwordAt(HKEY_CURRENT_USER, "Software\\Half", std::to_string(i).c_str(), 1);
            testsupport::ReadyToBeKilled(ready);
            return static_cast<LONG>(ERROR_SUCCESS);
        });
    }));
    DWORD v = 0;
    EXPECT_EQ(GetDwordAt(HKEY_CURRENT_USER, "Software\\Half", "0", v), ERROR_FILE_NOT_FOUND);
}

// A hive file that may only be read is read; writes to it, and any use of one that may not
// even be read, are refused with 5; an empty or foreign file is not taken for a hive.
TEST_F(Registry, HiveFileModesAndDamage) {
    const std::string user = home_.path() + "/user.db";
    const std::vector<LONG> results = RunUnprivileged(home_.path(), [&]() -> std::vector<LONG> {
        DWORD v = 0;
        std::vector<LONG> r;
        r.push_back(SetDwordAt(HKEY_CURRENT_USER, "Software\\Modes", "v", 7));
        RegResetCachedState();
        chmod(user.c_str(), 0400);
        r.push_back(GetDwordAt(HKEY_CURRENT_USER, "Software\\Modes", "v", v));
        r.push_back(static_cast<LONG>(v));
        r.push_back(SetDwordAt(HKEY_CURRENT_USER, "Software\\Modes", "v", 8));
        HKEY key = nullptr;
        r.push_back(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Modes", 0, KEY_ALL_ACCESS, &key));
        r.push_back(RegDeleteValueA(key, "v"));  // a failure met while writing, not success
        RegCloseKey(key);
        RegResetCachedState();
        chmod(user.c_str(), 0);
        r.push_back(GetDwordAt(HKEY_CURRENT_USER, "Software\\Modes", "v", v));
        RegResetCachedState();
        return r;
    });
    EXPECT_EQ(results, (std::vector<LONG>{0, 0, 7, ERROR_ACCESS_DENIED, 0, ERROR_ACCESS_DENIED,
                                          ERROR_ACCESS_DENIED}));

    struct Case {
        const char* what;
        std::string content;
    } damaged[] = {{"empty", ""}, {"foreign", "not a database, just text\n"}};
    for (const auto& c : damaged) {
        std::filesystem::remove(user);
        std::ofstream(user) << c.content;
        RegResetCachedState();
        DWORD v = 0;
        EXPECT_EQ(GetDwordAt(HKEY_CURRENT_USER, "Software", "v", v), ERROR_BADDB) << c.what;
        EXPECT_EQ(SetDwordAt(HKEY_CURRENT_USER, "Software", "v", 1), ERROR_BADDB) << c.what;
        EXPECT_EQ(std::filesystem::file_size(user), c.content.size()) << c.what;
    }
    // A database of something else is left alone too.
    std::filesystem::remove(user);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(user.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    RegResetCachedState();
    EXPECT_EQ(SetDwordAt(HKEY_CURRENT_USER, "Software", "v", 1), ERROR_BADDB);

    // A home that is a file holds no hive.
    std::filesystem::remove(user);
    std::ofstream(home_.path() + "/file") << "x";
    setenv("MORVANE_HOME", (home_.path() + "/file").c_str(), 1);
    RegResetCachedState();
    EXPECT_EQ(SetDwordAt(HKEY_CURRENT_USER, "Software", "v", 1), ERROR_PATH_NOT_FOUND);
    setenv("MORVANE_HOME", home_.path().c_str(), 1);
}

// Closing the hives leaves every write in the database file itself, even while another
// connection keeps it open: a copy of that file alone is complete.
TEST_F(Registry, ClosedHiveFileHoldsEveryWrite) {
    ASSERT_EQ(SetDwordAt(HKEY_CURRENT_USER, "Software\\Kept", "v", 1), 0);
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open((home_.path() + "/user.db").c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "SELECT count(*) FROM keys", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(SetDwordAt(HKEY_CURRENT_USER, "Software\\Kept", "v", 42), 0);
    RegResetCachedState();
    const std::string copy = home_.path() + "/copy";
    std::filesystem::create_directory(copy);
    std::filesystem::copy_file(home_.path() + "/user.db", copy + "/user.db");
    sqlite3_close(reader);
    setenv("MORVANE_HOME", copy.c_str(), 1);
    RegResetCachedState();
    DWORD v = 0;
    EXPECT_EQ(GetDwordAt(HKEY_CURRENT_USER, "Software\\Kept", "v", v), 0);
    EXPECT_EQ(v, 42u);
    setenv("MORVANE_HOME", home_.path().c_str(), 1);
}

}  // namespace
