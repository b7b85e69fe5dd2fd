#include "win32/windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(CommandLines, SplitByWindowsRules) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"prog", {"prog"}},
        {"  prog   a\tb  ", {"prog", "a", "b"}},
        {R"("C:\Program Files\x.exe" arg)", {R"(C:\Program Files\x.exe)", "arg"}},
        {R"(prog "a b" c)", {"prog", "a b", "c"}},
        {R"(prog a"b c"d)", {"prog", "ab cd"}},
        {R"(prog \"a\")", {"prog", R"("a")"}},
        {R"(prog \\"a b")", {"prog", R"(\a b)"}},
        {R"(prog \\\"a)", {"prog", R"(\"a)"}},
        {R"(prog a\\b c\d)", {"prog", R"(a\\b)", R"(c\d)"}},
        {R"(prog "a ""quoted"" b")", {"prog", R"(a "quoted" b)"}},
        {R"(prog "")", {"prog", ""}},
        {R"(prog "unterminated arg)", {"prog", "unterminated arg"}},
        {R"(C:\dir\prog.exe x)", {R"(C:\dir\prog.exe)", "x"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(win32::SplitCommandLine(c.line), c.args) << c.line;
}

namespace {
DWORD RunAndWait(const std::string& commandLine, BOOL* started = nullptr) {
    std::string line = commandLine;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi);
    if (started)
        *started = ok;
    if (!ok)
        return GetLastError();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}
}  // namespace

TEST(Processes, ArgumentsReachTheProgramUnchangedAndNoShellIsInvolved) {
    // The shell here is the program under test, reading its own argument vector; the
    // arguments hold characters a shell would act on.
    BOOL started = FALSE;
    DWORD code = RunAndWait(
        R"cmd(/bin/sh -c "test $# = 2 && test \"$1\" = 'x y' && test \"$2\" = ';rm *|$(id)'" sh "x y" ";rm *|$(id)")cmd",
        &started);
    EXPECT_TRUE(started);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(RunAndWait(R"(/bin/sh -c "exit 3")"), 3u);
}

TEST(Processes, ExitCodeWhileRunningAndMissingProgram) {
    std::string line = "/bin/sleep 5";
    STARTUPINFOA si{};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
    kill(static_cast<pid_t>(pi.dwProcessId), SIGTERM);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 128u + SIGTERM);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    BOOL started = TRUE;
    EXPECT_EQ(RunAndWait("/no/such/program", &started), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(started);
}

TEST(Processes, BareNamesRunFromTheSuiteFolderNotFromPath) {
    fs::path dir = fs::temp_directory_path() / ("suite-bin-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::create_symlink("/bin/true", dir / "helper");
    setenv("MORVANE_SUITE_DIR", dir.c_str(), 1);
    BOOL started = FALSE;
    EXPECT_EQ(RunAndWait("HELPER.EXE", &started), 0u);
    EXPECT_TRUE(started);
    EXPECT_EQ(RunAndWait("true", &started), ERROR_FILE_NOT_FOUND);  // on PATH, not in the suite
    EXPECT_FALSE(started);
    unsetenv("MORVANE_SUITE_DIR");
    fs::remove_all(dir);
}
