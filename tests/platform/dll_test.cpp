#include "platform/dll_interface.h"
#include "platform/dll_utils.h"
#include "platform/quenlit_utils.h"

#include "platform/temp_suite.h"

#include "win32/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Libraries = TempSuiteTest;

// An interface to the probe library that needs one entry, or two when asked for a missing one.
class ProbeInterface : public DLLInterface {
  public:
    ProbeInterface(const char* path, bool wantMissing)
        : DLLInterface(path), wantMissing(wantMissing) {}
    BOOL Bind() override {
        if (!Load())
            return FALSE;
        probe = GetProcAddress("Probe");
        FARPROC missing = wantMissing ? GetProcAddress("NotThere") : probe;
        m_ready = probe && missing;
        return m_ready;
    }
    BOOL Unbind() override { return Free(); }
    const bool wantMissing;
    FARPROC probe = nullptr;
};

}  // namespace

TEST_F(Libraries, DllUtilsForAMissingLibrary) {
    ::testing::internal::CaptureStderr();
    {
        CDllUtils quiet("NoSuch.dll", false, true);
        EXPECT_FALSE(quiet.IsLoaded());
        EXPECT_EQ(quiet.GetHandle(), nullptr);
        EXPECT_EQ(quiet.GetProcAddress("Anything"), nullptr);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ::testing::internal::CaptureStderr();
    CDllUtils loud("NoSuch.dll", true, true);
    EXPECT_FALSE(loud.IsLoaded());
    std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("The dll NoSuch.dll could not be loaded.\n[126]"), std::string::npos)
        << shown;

    CDllUtils none(nullptr, true, true);
    EXPECT_FALSE(none.IsLoaded());
    std::string tooLong(300, 'a');
    CDllUtils longName(tooLong.c_str(), false, true);
    EXPECT_FALSE(longName.IsLoaded());
}

TEST_F(Libraries, DllUtilsLoadsFromTheSuiteAndFreesOnlyWhenAsked) {
    LinkFromBuild("libprobe.so", BuiltTests() + "/librundll_probe.so");
    {
        CDllUtils keep("Probe.dll", true, false);
        ASSERT_TRUE(keep.IsLoaded());
        EXPECT_NE(keep.GetProcAddress("Probe"), nullptr);
        EXPECT_EQ(keep.GetProcAddress(nullptr), nullptr);
        EXPECT_EQ(keep.GetProcAddress("NotThere"), nullptr);
    }
    HMODULE stillThere = GetModuleHandleA("probe.dll");
    EXPECT_NE(stillThere, nullptr);  // not freed on destruction
    FreeLibrary(stillThere);
    {
        CDllUtils release("probe", false, true);
        EXPECT_TRUE(release.IsLoaded());
    }
    EXPECT_EQ(GetModuleHandleA("probe.dll"), nullptr);
}

TEST_F(Libraries, DllInterfaceBindsAllOrReportsNotReady) {
    LinkFromBuild("libprobe.so", BuiltTests() + "/librundll_probe.so");
    ProbeInterface good("C:\\Windows\\System32\\probe.dll", false);
    EXPECT_EQ(good.GetProcAddress("Probe"), nullptr);  // not loaded yet
    EXPECT_TRUE(good.Bind());
    EXPECT_TRUE(good.IsReady());
    EXPECT_EQ(good.Load(), 1);  // already loaded
    EXPECT_EQ(good.Unbind(), 1);
    EXPECT_EQ(good.Free(), 0);  // nothing left to free

    ProbeInterface partial("probe.dll", true);
    EXPECT_FALSE(partial.Bind());
    EXPECT_FALSE(partial.IsReady());

    ProbeInterface missing("rasapi32.dll", false);
    EXPECT_FALSE(missing.Bind());
    EXPECT_EQ(missing.LastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(Libraries, QuenlitHolderWhileTheLibraryIsMissingTakesNoReference) {
    CQuenlitUtils early;  // this suite folder has no Quenlit
    EXPECT_FALSE(early.IsLoaded());
    EXPECT_EQ(CQuenlitUtils::ReferenceCount(), 0);
    LinkFromBuild("libquenlit.so", BuiltSuite() + "/libquenlit.so");
    {
        CQuenlitUtils later;  // tries the load again
        EXPECT_TRUE(later.IsLoaded());
        EXPECT_EQ(CQuenlitUtils::ReferenceCount(), 1);
        {
            auto* gone = new CQuenlitUtils;
            delete gone;
        }
        EXPECT_EQ(CQuenlitUtils::ReferenceCount(), 1);
    }
    EXPECT_EQ(CQuenlitUtils::ReferenceCount(), 0);
    EXPECT_FALSE(early.IsLoaded());
    EXPECT_EQ(early.GetHandle(), nullptr);
}

TEST_F(Libraries, QuenlitEarlyHolderEndingDoesNotDropALaterHoldersReference) {
    auto* early = new CQuenlitUtils;  // made while the library is missing
    LinkFromBuild("libquenlit.so", BuiltSuite() + "/libquenlit.so");
    CQuenlitUtils later;
    delete early;
    EXPECT_TRUE(later.IsLoaded());
    EXPECT_EQ(CQuenlitUtils::ReferenceCount(), 1);
}

TEST_F(Libraries, QuenlitHoldersOnManyThreads) {
    LinkFromBuild("libquenlit.so", BuiltSuite() + "/libquenlit.so");
    std::atomic<int> unloadedWhileHeld{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                CQuenlitUtils hold;
                if (!hold.IsLoaded())
                    ++unloadedWhileHeld;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(unloadedWhileHeld, 0);
    EXPECT_EQ(CQuenlitUtils::ReferenceCount(), 0);
    CQuenlitUtils probe;
    EXPECT_EQ(CQuenlitUtils::ReferenceCount(), 1);
}
