#include "win32/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "win32/error_text.h"

TEST(LastError, IsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seenByOther = 1;
    std::thread([&] { seenByOther = GetLastError(); }).join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Hresult, FromWin32) {
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    EXPECT_TRUE(FAILED(E_FAIL));
}

TEST(ErrorTextTest, NamesKnownCodesAndKeepsTheNumber) {
    EXPECT_EQ(Win32ErrorText(2), "file not found (error 2)");
    EXPECT_EQ(Win32ErrorText(5), "access denied (error 5)");
    EXPECT_EQ(Win32ErrorText(4242), "error 4242");
    EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory (errno 2)");
}
