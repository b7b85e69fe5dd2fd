// docs/two-hosts.md runs as written: its shell blocks, in order, in one shell, in a fresh home on
// a private bus, each printing what its "# -> text" lines say.
#include "support/child_process.h"
#include "support/built_programs.h"
#include "support/private_bus.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Block {
    std::string commands;
    std::vector<std::string> expected;  // the "# -> text" lines
};

std::vector<Block> ShellBlocks(const std::string& page) {
    std::vector<Block> blocks;
    std::istringstream in(page);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside && line == "```sh") {
            inside = true;
            blocks.emplace_back();
        } else if (inside && line == "```") {
            inside = false;
        } else if (inside) {
            if (line.rfind("# -> ", 0) == 0)
                blocks.back().expected.push_back(line.substr(5));
            else
                blocks.back().commands += line + "\n";
        }
    }
    return blocks;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        had_ = std::getenv(name) != nullptr;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(TwoHostsWalkthrough, RunsAsWritten) {
    const std::string page =
        ReadFile(std::string(testsupport::SourceFolder()) + "/docs/two-hosts.md");
    const std::vector<Block> blocks = ShellBlocks(page);
    ASSERT_GE(blocks.size(), 8u);

    // A user's fresh home: a runtime folder for the radio, the tree's programs as built.
    TempFolder home{"morvane-walk"};
    const std::string runtime = home.path() + "/run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    const std::string tree = home.path() + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    for (const char* part : {"scripts", "data", "docs"})
        std::filesystem::create_directory_symlink(
            std::string(testsupport::SourceFolder()) + "/" + part, tree + "/" + part);
    std::filesystem::create_directory_symlink(testsupport::BuildFolder(), tree + "/build");
    // The bus starts hosts again from their activation files with this process's environment.
    ScopedEnv xdgRuntime("XDG_RUNTIME_DIR", runtime);
    ScopedEnv xdgData("XDG_DATA_HOME", home.path() + "/data");
    ScopedEnv xdgConfig("XDG_CONFIG_HOME", home.path() + "/config");
    ScopedEnv userHome("HOME", home.path());
    testsupport::PrivateBus bus(home.path() + "/data");
    ASSERT_TRUE(bus.ok()) << bus.error();

    // One shell runs every block, so that what a block exports the next ones see; each block's
    // output goes to a file of its own.
    std::string script = "cd '" + tree + "'\n";
    for (size_t i = 0; i < blocks.size(); ++i)
        script += "{\n" + blocks[i].commands + "} >'" + home.path() + "/out" + std::to_string(i) +
                  "' 2>&1\n";
    std::string output;
    auto code = testsupport::RunProgram(
        {"/usr/bin/env", "-u", "DBUS_STARTER_ADDRESS", "MORVANE_RUN_BUILD=no",
         "DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "/bin/bash", "-c", script},
        &output, 180s);
    EXPECT_TRUE(code.has_value()) << "the walkthrough did not end within 3 minutes";
    for (size_t i = 0; i < blocks.size(); ++i) {
        const std::string said = ReadFile(home.path() + "/out" + std::to_string(i));
        for (const std::string& expected : blocks[i].expected)
            EXPECT_NE(said.find(expected), std::string::npos) << "block " << i + 1 << ":\n"
                                                              << blocks[i].commands << "printed:\n"
                                                              << said;
    }
    // Whatever happened, nothing of the walkthrough is left running.
    for (const char* instance : {"beta", "alpha"})
        testsupport::RunProgram(
            {"/usr/bin/env", "MORVANE_RUN_BUILD=no", std::string("MORVANE_INSTANCE=") + instance,
             "MORVANE_HOME=" + home.path() + "/morvane-" + instance,
             "DBUS_SESSION_BUS_ADDRESS=" + bus.address(), tree + "/scripts/run", "stop"},
            &output, 60s);
}

}  // namespace
