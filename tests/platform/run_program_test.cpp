#include "platform/run_program.h"

#include "platform/temp_suite.h"

#include "win32/types.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using Programs = TempSuiteTest;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A path of exactly `length` characters under `base`, its folders made.
fs::path PathOfLength(const fs::path& base, size_t length) {
    std::string p = base.string() + "/";
    EXPECT_LT(p.size(), length);
    while (p.size() + 50 < length)
        p += std::string(40, 'd') + "/";
    fs::create_directories(p);
    p += std::string(length - p.size(), 'f');
    return p;
}

}  // namespace

TEST_F(Programs, ProgramAndArgumentsMayTogetherHold256Characters) {
    fs::path program = PathOfLength(dir, 200);
    ASSERT_EQ(program.string().size(), 200u);
    fs::create_symlink("/usr/bin/touch", program);
    // touch's one argument is a marker file whose path is the whole argument text; a short
    // folder leaves room for paths of 56 and 57 characters.
    fs::path shortDir = fs::temp_directory_path() / ("rp" + std::to_string(getpid()));
    fs::path marker56 = PathOfLength(shortDir / "m", 56);
    fs::path marker57 = PathOfLength(shortDir / "n", 57);
    ASSERT_EQ(marker56.string().size(), 56u);

    EXPECT_EQ(RunProgram(program.c_str(), marker57.c_str(), INFINITE), 0);
    EXPECT_FALSE(fs::exists(marker57));
    EXPECT_EQ(RunProgram(program.c_str(), marker56.c_str(), INFINITE), 1);
    EXPECT_TRUE(fs::exists(marker56));
    fs::remove_all(shortDir);
}

TEST_F(Programs, ArgumentsAreSplitNotInterpreted) {
    fs::path out = dir / "out";
    std::string script = (dir / "args.sh").string();
    {
        std::ofstream s(script);
        s << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$OUT\"\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    setenv("OUT", out.c_str(), 1);
    EXPECT_EQ(RunProgram(script.c_str(), R"(one "two three" ;rm$(x) `y` "a\"b")", INFINITE), 1);
    EXPECT_EQ(ReadFile(out), R"([one][two three][;rm$(x)][`y`][a"b])");
    fs::remove(out);
    EXPECT_EQ(RunProgram(script.c_str(), nullptr, INFINITE), 1);
    EXPECT_EQ(ReadFile(out), "");
    unsetenv("OUT");
}

TEST_F(Programs, MissingOrNullProgram) {
    EXPECT_EQ(RunProgram(nullptr, "x", 0), 0);
    EXPECT_EQ(RunProgram((dir / "nothing").c_str(), nullptr, 0), 0);
    EXPECT_EQ(RunDllEntry("Probe", nullptr, 0, FALSE), 0);
    EXPECT_EQ(RunDllEntry(nullptr, "probe.dll", 0, FALSE), 0);
}

TEST_F(Programs, DllEntryRunsInTheSuiteHostWithItsArgumentText) {
    LinkFromBuild("rundll32", BuiltSuite() + "/rundll32");
    LinkFromBuild("libprobe.so", BuiltTests() + "/librundll_probe.so");
    fs::path out = dir / "probe-out";
    setenv("RUNDLL_PROBE_OUT", out.c_str(), 1);
    EXPECT_EQ(RunDllEntry(R"(Probe Torvis.cpl @0,",4,3,name;$(x),")", "C:\\Windows\\probe.dll",
                          INFINITE, FALSE),
              1);
    EXPECT_EQ(ReadFile(out), R"(Torvis.cpl @0,",4,3,name;$(x),")");
    // No such library in the suite folder: nothing starts.
    EXPECT_EQ(RunDllEntry("Probe x", "shell32.dll", INFINITE, FALSE), 0);
    // The 16-bit host is a separate program, absent from this suite folder.
    EXPECT_EQ(RunDllEntry("Probe x", "probe.dll", INFINITE, TRUE), 0);
    // Over 259 characters of command line.
    std::string longText = "Probe " + std::string(240, 'x');
    EXPECT_EQ(RunDllEntry(longText.c_str(), "probe.dll", INFINITE, FALSE), 0);
    unsetenv("RUNDLL_PROBE_OUT");
}
