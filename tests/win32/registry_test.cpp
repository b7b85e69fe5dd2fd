#include "win32/registry.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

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

}  // namespace
