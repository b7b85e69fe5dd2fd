// A private suite folder for one test: MORVANE_SUITE_DIR points at it (and so at nothing but
// what the test links into it) until the test ends.
#pragma once

#include "support/built_programs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class TempSuiteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("suite-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        setenv("MORVANE_SUITE_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("MORVANE_SUITE_DIR");
        std::filesystem::remove_all(dir);
    }
    // Makes `name` in the suite folder a link to a file the build made.
    void LinkFromBuild(const std::string& name, const std::string& builtPath) {
        std::filesystem::create_symlink(builtPath, dir / name);
    }
    static std::string BuiltSuite() { return testsupport::SuiteFolder(); }
    static std::string BuiltTests() {
        return std::string(testsupport::SuiteFolder()) + "/../tests";
    }
    std::filesystem::path dir;
};
