#include "win32/windows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Converts with a size query first, as callers do; empty on failure.
std::u16string ToWide(UINT cp, const std::string& s, DWORD flags = 0) {
    int n = MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    if (n)
        MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string FromWide(UINT cp, const std::u16string& s, DWORD flags = 0) {
    int n = WideCharToMultiByte(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    if (n)
        WideCharToMultiByte(cp, flags, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                            nullptr);
    return out;
}

}  // namespace

TEST(CodePages, Utf8DecodingWithAndWithoutStrictness) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string lenient;  // without MB_ERR_INVALID_CHARS
        bool valid;
    };
    const Case cases[] = {
        {"ascii", "abc", u"abc", true},
        {"two, three, four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         u"\u00E9\u20AC\U0001F600", true},
        {"lone continuation", "a\x80z", u"a\uFFFDz", false},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD", false},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
        {"truncated at end", "ok\xE2\x82", u"ok\uFFFD", false},
        {"truncated before ascii", "\xE2\x82x", u"\uFFFDx", false},
        {"invalid lead", "\xFF", u"\uFFFD", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToWide(CP_UTF8, c.bytes), c.lenient) << c.what;
        SetLastError(0);
        int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(),
                                    static_cast<int>(c.bytes.size()), nullptr, 0);
        if (c.valid) {
            EXPECT_EQ(n, static_cast<int>(c.lenient.size())) << c.what;
        } else {
            EXPECT_EQ(n, 0) << c.what;
            EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION) << c.what;
        }
    }
}

TEST(CodePages, LengthsNulTerminatorAndShortBuffers) {
    // -1 converts through the NUL and counts it.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "h\xC3\xA9", -1, nullptr, 0), 3);
    WCHAR wide[3] = {u'x', u'x', u'x'};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "h\xC3\xA9", -1, wide, 3), 3);
    EXPECT_EQ(std::u16string(wide), u"h\u00E9");
    // One unit short.
    WCHAR small[2];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char narrow[4];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00E9", -1, nullptr, 0, nullptr, nullptr), 4);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00E9", -1, narrow, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00E9", -1, narrow, 4, nullptr, nullptr), 4);
    EXPECT_STREQ(narrow, "h\xC3\xA9");
    // An explicit length does not add a NUL.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 2, nullptr, 0), 2);
    // Bad arguments.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MultiByteToWideChar(437, 0, "abc", -1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    BOOL used = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", -1, narrow, 4, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CodePages, LoneSurrogatesInUtf8Output) {
    const std::u16string lone = u"a\xD800z";
    EXPECT_EQ(FromWide(CP_UTF8, lone), "a\xEF\xBF\xBDz");
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), 3, nullptr, 0,
                                  nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(FromWide(CP_UTF8, u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(CodePages, Windows1252BothWays) {
    EXPECT_EQ(ToWide(1252, "\x80\x81\x9F\xE9"), u"\u20AC\u0081\u0178\u00E9");
    EXPECT_EQ(FromWide(1252, u"\u20AC\u0178\u00E9A"),
              "\x80\x9F\xE9"
              "A");
    char out[8];
    BOOL used = FALSE;
    const std::u16string unmappable = u"x\u4E2D\U0001F600y";
    int n = WideCharToMultiByte(1252, 0, unmappable.data(), static_cast<int>(unmappable.size()),
                                out, sizeof out, "#", &used);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "x##y");  // a pair is one character
    EXPECT_TRUE(used);
    EXPECT_EQ(GetACP(), CP_UTF8);
}
