#include "platform/code_page.h"

#include "win32/codepage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Converts into the first `size` bytes of a larger buffer and checks nothing beyond them moved.
std::string Convert(const char* source, UINT from, UINT to, int size, BOOL* ok = nullptr) {
    char buffer[300];
    std::memset(buffer, '#', sizeof buffer);
    BOOL result = ConvertCodePage(source, from, buffer, to, size);
    if (ok)
        *ok = result;
    for (size_t i = static_cast<size_t>(size); i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], '#') << "written past the destination at " << i;
    EXPECT_NE(std::memchr(buffer, '\0', static_cast<size_t>(size)), nullptr) << "no NUL";
    return buffer;
}

}  // namespace

TEST(ConvertCodePage, FitsExactlyOrIsLeftEmpty) {
    BOOL ok = FALSE;
    // A PIN of 16 characters fits the 17-byte buffer; one more does not.
    EXPECT_EQ(Convert("1234567890123456", CP_ACP, CP_UTF8, 17, &ok), "1234567890123456");
    EXPECT_TRUE(ok);
    EXPECT_EQ(Convert("12345678901234567", CP_ACP, CP_UTF8, 17, &ok), "");
    EXPECT_FALSE(ok);
    // Multi-byte output: "é" is two bytes in UTF-8.
    EXPECT_EQ(Convert("\xE9t\xE9", 1252, CP_UTF8, 6), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(Convert("\xE9t\xE9", 1252, CP_UTF8, 5), "");
    EXPECT_EQ(Convert("\xC3\xA9t\xC3\xA9", CP_UTF8, 1252, 4), "\xE9t\xE9");
}

TEST(ConvertCodePage, EmptyAndUnconvertibleSources) {
    BOOL ok = FALSE;
    EXPECT_EQ(Convert("", CP_ACP, CP_UTF8, 10, &ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(Convert(nullptr, CP_ACP, CP_UTF8, 10, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(Convert("abc", 12345, CP_UTF8, 10, &ok), "");  // no such code page
    EXPECT_FALSE(ok);
    EXPECT_FALSE(ConvertCodePage("abc", CP_ACP, nullptr, CP_UTF8, 10));
    char one = 'x';
    EXPECT_FALSE(ConvertCodePage("abc", CP_ACP, &one, CP_UTF8, 0));
    EXPECT_EQ(one, 'x');
}

TEST(ConvertCodePage, ToBstrIsCappedAt260Bytes) {
    BSTR out = nullptr;
    ASSERT_EQ(ConvertCodePageToBstr("Caf\xC3\xA9", CP_UTF8, &out, CP_ACP, 260), S_OK);
    EXPECT_EQ(std::u16string(out), u"Caf\u00E9");
    EXPECT_EQ(SysStringLen(out), 4u);
    SysFreeString(out);
    std::string longText(400, 'n');
    ASSERT_EQ(ConvertCodePageToBstr(longText.c_str(), CP_UTF8, &out, CP_ACP, 1000), S_OK);
    EXPECT_EQ(SysStringLen(out), 0u);  // does not fit 260 bytes: empty, not overrun
    SysFreeString(out);
}
