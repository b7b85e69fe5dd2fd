// The morvane-reg tool as a user meets it: exit codes, messages, and every value type there
// and back.
#include "support/temp_home.h"
#include "support/built_programs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class RegTool : public ::testing::Test {
  protected:
    RegTool() : scratch_(home_.path() + "/.scratch") { fs::create_directory(scratch_); }

    // Runs the tool with `home` as MORVANE_HOME and `input` on its standard input; as an
    // unprivileged user (who is given the home) when asked, so that file modes bind.
    Result RunIn(const std::string& home, const std::vector<std::string>& args,
                 const std::string& input = "", bool unprivileged = false) {
        constexpr uid_t kNobody = 65534;
        const bool dropRoot = unprivileged && geteuid() == 0;
        if (dropRoot)
            for (const auto& entry : fs::recursive_directory_iterator(home))
                if (chown(entry.path().c_str(), kNobody, kNobody) != 0)
                    ADD_FAILURE() << entry.path();
        if (dropRoot && (chown(home.c_str(), kNobody, kNobody) != 0 ||
                         chmod(home_.path().c_str(), 0711) != 0))
            ADD_FAILURE() << home;
        // The unprivileged user may not reach the build tree (a clone in a 0700 folder): it
        // runs a copy of the tool kept in the test's home, which it can reach.
        const std::string program =
            dropRoot ? ReachableCopy() : std::string(testsupport::RegProgram());
        const std::string in = scratch_ + "/in", out = scratch_ + "/out", err = scratch_ + "/err";
        WriteFile(in, input);
        pid_t pid = fork();
        if (pid == 0) {
            int fds[] = {open(in.c_str(), O_RDONLY),
                         open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666),
                         open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)};
            for (int i = 0; i < 3; ++i)
                if (fds[i] < 0 || dup2(fds[i], i) < 0)
                    _exit(120);
            if (dropRoot && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
                _exit(121);
            setenv("MORVANE_HOME", home.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(122);
        }
        Result result;
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = ReadFile(out);
        result.err = ReadFile(err);
        return result;
    }
    std::string ReachableCopy() {
        const std::string folder = home_.path() + "/.bin", copy = folder + "/morvane-reg";
        if (!fs::exists(copy)) {
            fs::create_directory(folder);
            fs::copy_file(testsupport::RegProgram(), copy);
            fs::permissions(folder, fs::perms(0755));
            fs::permissions(copy, fs::perms(0755));
        }
        return copy;
    }
    Result Run(const std::vector<std::string>& args, const std::string& input = "") {
        return RunIn(home_.path(), args, input);
    }

    TempHome home_;
    std::string scratch_;
};

TEST_F(RegTool, HelpAndVersion) {
    Result help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: morvane-reg ", 0), 0u) << help.out;
    for (const char* part :
         {"import FILE", "--recursive", "--machine", "--user", "REG_MULTI_SZ", "REG_QWORD",
          "REG_EXPAND_SZ", "REG_NONE", "HKEY_CLASSES_ROOT", "MORVANE_HOME", "Exit status"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    EXPECT_EQ(help.err, "");
    Result version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("morvane-reg (Morvane) ", 0), 0u) << version.out;
}

// Bad command lines exit 2 naming what is wrong; failures of the registry or of files exit 1
// with the cause in words and the number in brackets; nothing aborts.
TEST_F(RegTool, BadInputsAndFailures) {
    const std::string home = home_.path();
    ASSERT_EQ(
        Run({"import", "-"}, "[HKEY_CURRENT_USER\\Software\\Tree\\Child]\n\"v\"=dword:1\n").status,
        0);
    fs::create_directory(home + "/folder");
    WriteFile(home + "/bad.reg", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\New]\n\"n\"=dword:zz\n");
    WriteFile(home + "/plainfile", "x");
    fs::create_directory(home + "/emptyhive");
    WriteFile(home + "/emptyhive/user.db", "");
    // A hive that may only be read.
    const std::string readOnly = home + "/readonly";
    fs::create_directory(readOnly);
    ASSERT_EQ(RunIn(readOnly, {"set", "HKCU\\Software\\Ro", "v", "REG_DWORD", "5"}).status, 0);
    ASSERT_EQ(chmod((readOnly + "/user.db").c_str(), 0400), 0);

    struct Case {
        std::vector<std::string> args;
        std::string home;  // "" for the test's home
        int status;
        std::string err;  // a part of the message
        bool unprivileged = false;
    } cases[] = {
        {{}, "", 2, "morvane-reg: no command given\nTry 'morvane-reg --help'"},
        {{"frob"}, "", 2, "morvane-reg: unknown command 'frob'"},
        {{"--frob", "get"}, "", 2, "morvane-reg: unknown option '--frob'"},
        {{"--machine", "--user", "export", "X"}, "", 2, "--machine and --user exclude each other"},
        {{"get", "HKCU\\Software"}, "", 2, "morvane-reg: get takes KEY NAME"},
        {{"get", "Software\\Tree", "v"},
         "",
         2,
         "key 'Software\\Tree' names no hive: begin it with HKEY_LOCAL_MACHINE\\, "
         "HKEY_CURRENT_USER\\ or HKEY_CLASSES_ROOT\\, or give --machine or --user"},
        {{"set", "HKCU\\S", "v", "REG_DWORD", "notanumber"},
         "",
         2,
         "'notanumber' is not a REG_DWORD number (0 to 4294967295, decimal or 0x hexadecimal)"},
        {{"set", "HKCU\\S", "v", "dword", "4294967296"}, "", 2, "'4294967296' is not a REG_DWORD"},
        {{"set", "HKCU\\S", "v", "qword", "-1"}, "", 2, "'-1' is not a REG_QWORD number"},
        {{"set", "HKCU\\S", "v", "REG_FOO", "x"}, "", 2, "unknown value type 'REG_FOO'"},
        {{"set", "HKCU\\S", "v", "binary", "01,zz"}, "", 2, "'01,zz' is not bytes in hex"},
        {{"set", "HKCU\\S", "v", "sz"}, "", 2, "REG_SZ takes one argument, the text"},
        {{"delete", "-r", "HKCU\\Software\\Tree", "v"}, "", 2, "--recursive deletes keys"},
        {{"delete", "HKCU"}, "", 2, "'HKCU' is a hive's root, which cannot be deleted"},
        {{"get", "HKCU\\Missing", "v"},
         "",
         1,
         "morvane-reg: HKCU\\Missing: no such key (error 2)\n"},
        {{"get", "HKCU\\Software\\Tree", "w"},
         "",
         1,
         "morvane-reg: HKCU\\Software\\Tree w: no such value (error 2)\n"},
        {{"delete", "HKCU\\Software\\Tree"},
         "",
         1,
         "morvane-reg: HKCU\\Software\\Tree: has 1 subkeys; give --recursive to delete them too"},
        {{"set", "HKCU\\a\\\\b", "v", "sz", "x"},
         "",
         1,
         "morvane-reg: HKCU\\a\\\\b: not a usable key path"},
        {{"import", home + "/folder"},
         "",
         1,
         "morvane-reg: cannot read " + home + "/folder: is a directory (errno 21)\n"},
        {{"import", home + "/none.reg"}, "", 1, "no such file or directory (errno 2)"},
        {{"import", home + "/bad.reg"},
         "",
         1,
         "morvane-reg: " + home +
             "/bad.reg: line 3: malformed value of \"n\"; nothing was imported\n"},
        {{"export", "HKCU\\Software"},
         home + "/plainfile",
         1,
         "morvane-reg: cannot use the home folder " + home +
             "/plainfile: not a directory (errno 20)\n"},
        {{"get", "HKCU\\Software", "v"},
         home + "/emptyhive",
         1,
         "not a registry hive, or a damaged one (error 1009) (hive file " + home +
             "/emptyhive/user.db)"},
        {{"get", "HKCU\\Software\\Ro", "v"}, readOnly, 0, "", true},
        {{"set", "HKCU\\Software\\Ro", "v", "dword", "6"},
         readOnly,
         1,
         "morvane-reg: HKCU\\Software\\Ro: access denied (error 5) (hive file " + readOnly +
             "/user.db)\n",
         true},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& arg : c.args)
            shown += " " + arg;
        Result r = RunIn(c.home.empty() ? home : c.home, c.args, "", c.unprivileged);
        EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "") << shown;
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << "\n" << r.err;
        }
        if (c.status != 0) {
            EXPECT_EQ(r.out, "") << shown;
        }
    }
    // The failed import left nothing, and the key with subkeys is still there.
    EXPECT_EQ(Run({"export", "HKCU\\Software\\New"}).status, 1);
    EXPECT_EQ(Run({"get", "HKCU\\Software\\Tree\\Child", "v"}).out, "dword:00000001\n");
    EXPECT_EQ(fs::file_size(home + "/emptyhive/user.db"), 0u);
}

// Every value type goes in through set, comes out through get and export, and export then
// import into another home gives the same tree.
TEST_F(RegTool, EveryValueTypeRoundTrips) {
    struct Case {
        std::vector<std::string> set;  // TYPE and VALUE...
        std::string got;
    } cases[] = {
        {{"REG_SZ", "a \"quoted\" \\ text"}, "\"a \\\"quoted\\\" \\\\ text\""},
        {{"sz", ""}, "\"\""},
        {{"REG_EXPAND_SZ", "%HOME%"}, "hex(2):25,48,4f,4d,45,25,00"},
        {{"REG_MULTI_SZ", "a", "bc"}, "hex(7):61,00,62,63,00,00"},
        {{"multi_sz"}, "hex(7):00"},
        {{"REG_DWORD", "0x1234abcd"}, "dword:1234abcd"},
        {{"dword", "4294967295"}, "dword:ffffffff"},
        {{"REG_QWORD", "0x0102030405060708"}, "hex(b):08,07,06,05,04,03,02,01"},
        {{"qword", "18446744073709551615"}, "hex(b):ff,ff,ff,ff,ff,ff,ff,ff"},
        {{"REG_BINARY", "00,ff,10"}, "hex:00,ff,10"},
        {{"binary"}, "hex:"},
        {{"REG_NONE", "01"}, "hex(0):01"},
        {{"none"}, "hex(0):"},
        {{"0x20", "0a,0b"}, "hex(20):0a,0b"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "v" + std::to_string(n++);
        std::vector<std::string> args{"--user", "set", "Software\\Types", name};
        args.insert(args.end(), c.set.begin(), c.set.end());
        Result set = Run(args);
        ASSERT_EQ(set.status, 0) << c.set[0] << "\n" << set.err;
        Result get = Run({"get", "HKEY_CURRENT_USER\\software\\types", name});
        EXPECT_EQ(get.status, 0) << c.set[0];
        EXPECT_EQ(get.out, c.got + "\n") << c.set[0];
    }
    ASSERT_EQ(Run({"--machine", "set", "Software\\M", "@", "sz", "default"}).status, 0);
    EXPECT_EQ(Run({"get", "HKLM\\Software\\M", "@"}).out, "\"default\"\n");
    // Everything written is in the hive file itself once the tool has ended.
    EXPECT_FALSE(fs::exists(home_.path() + "/user.db-wal") &&
                 fs::file_size(home_.path() + "/user.db-wal") > 0);

    Result exported = Run({"export", "HKCU\\Software\\Types"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string other = home_.path() + "/other";
    fs::create_directory(other);
    Result imported = RunIn(other, {"import", "-"}, exported.out);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(RunIn(other, {"export", "HKCU\\Software\\Types"}).out, exported.out);

    // delete: a value, a key with subkeys only with --recursive.
    ASSERT_EQ(Run({"set", "HKCU\\Software\\Types\\Sub", "x", "dword", "1"}).status, 0);
    EXPECT_EQ(Run({"delete", "HKCU\\Software\\Types", "v0"}).status, 0);
    EXPECT_EQ(Run({"get", "HKCU\\Software\\Types", "v0"}).status, 1);
    EXPECT_EQ(Run({"delete", "HKCU\\Software\\Types"}).status, 1);
    EXPECT_EQ(Run({"delete", "--recursive", "HKCU\\Software\\Types"}).status, 0);
    EXPECT_EQ(Run({"delete", "HKCU\\Software"}).status, 0);  // no subkeys left
    EXPECT_EQ(Run({"export", "HKCU\\Software"}).err,
              "morvane-reg: HKCU\\Software: no such key (error 2)\n");
}

}  // namespace
