#include "win32/windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// A private suite folder holding one library: the C math library under the name "mathlib".
class SuiteFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("suite-" + std::to_string(getpid()));
        fs::create_directories(dir);
        Dl_info info{};
        double (*cosine)(double) = std::cos;
        ASSERT_TRUE(dladdr(reinterpret_cast<void*>(cosine), &info));
        fs::create_symlink(info.dli_fname, dir / "libmathlib.so");
        setenv("MORVANE_SUITE_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("MORVANE_SUITE_DIR");
        fs::remove_all(dir);
    }
    fs::path dir;
};

}  // namespace

TEST_F(SuiteFolder, NamesMapToLowerCaseSharedLibrariesInTheSuiteFolderOnly) {
    EXPECT_EQ(win32::SuiteLibraryPath("C:\\Windows\\System32\\MathLib.DLL"),
              dir.string() + "/libmathlib.so");
    for (const char* name :
         {"mathlib", "MATHLIB.dll", "C:\\Program Files\\mathlib.dll", "/elsewhere/MathLib.Dll"}) {
        HMODULE m = LoadLibraryA(name);
        ASSERT_NE(m, nullptr) << name;
        auto cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(m, "cos"));
        ASSERT_NE(cosine, nullptr) << name;
        EXPECT_EQ(cosine(0.0), 1.0);
        EXPECT_TRUE(FreeLibrary(m));
    }
}

TEST_F(SuiteFolder, MissingLibraryAndMissingExport) {
    // A library that exists on the search path but not in the suite folder is not found.
    for (const char* name : {"nosuch.dll", "libc.so.6", "c", "..", ""}) {
        EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
        EXPECT_EQ(GetLastError(), *name ? ERROR_MOD_NOT_FOUND : ERROR_INVALID_PARAMETER) << name;
    }
    HMODULE m = LoadLibraryA("mathlib.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetProcAddress(m, "NoSuchEntry"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(m, reinterpret_cast<LPCSTR>(1)), nullptr);  // ordinals
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_FALSE(FreeLibrary(m));
    EXPECT_EQ(GetProcAddress(m, "cos"), nullptr);
}

TEST_F(SuiteFolder, ReferencesAreCounted) {
    HMODULE a = LoadLibraryA("mathlib");
    HMODULE b = LoadLibraryA("MathLib.dll");
    EXPECT_EQ(a, b);
    EXPECT_EQ(GetModuleHandleA("mathlib.dll"), a);
    char path[MAX_PATH];
    EXPECT_GT(GetModuleFileNameA(a, path, sizeof path), 0u);
    EXPECT_EQ(std::string(path), dir.string() + "/libmathlib.so");
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_NE(GetProcAddress(b, "cos"), nullptr);  // still one reference
    EXPECT_TRUE(FreeLibrary(b));
    EXPECT_EQ(GetModuleHandleA("mathlib.dll"), nullptr);
}
