#include "win32/com/com.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

SAFEARRAY* Bytes(std::initializer_list<uint8_t> bytes) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (a && bytes.size())
        std::memcpy(a->pvData, bytes.begin(), bytes.size());
    return a;
}

TEST(Bstr, LengthPrefixAndNulls) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    const char16_t withNul[] = u"ab\0cd";
    BSTR b = SysAllocStringLen(withNul, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 5u) << "the prefix, not a NUL, gives the length";
    EXPECT_EQ(SysStringByteLen(b), 10u);
    EXPECT_EQ(b[5], u'\0');
    SysFreeString(b);
    BSTR zeros = SysAllocStringLen(nullptr, 3);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(std::u16string(zeros, 3), std::u16string(3, u'\0'));
    SysFreeString(zeros);
    SysFreeString(nullptr);
}

TEST(Bstr, Utf8Conversions) {
    struct {
        std::u16string wide;
        std::string utf8;
    } both[] = {
        {u"", ""},
        {u"card.vcf", "card.vcf"},
        {u"Gr\u00fc\u00dfe \u20ac",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac"},
        {u"\U0001F4F1", "\xf0\x9f\x93\xb1"},
    };
    for (const auto& c : both) {
        EXPECT_EQ(com::Utf16ToUtf8(c.wide), c.utf8);
        EXPECT_EQ(com::Utf8ToUtf16(c.utf8), c.wide);
    }
    // Ill-formed input on either side becomes U+FFFD and never reads past the end.
    EXPECT_EQ(com::Utf16ToUtf8(std::u16string(1, char16_t{0xD800})), "\xef\xbf\xbd");
    EXPECT_EQ(com::Utf8ToUtf16("\xe2\x82"), u"\uFFFD\uFFFD");
    EXPECT_EQ(com::Utf8ToUtf16("\xc0\xaf"), u"\uFFFD\uFFFD") << "overlong";
    EXPECT_EQ(com::Utf8ToUtf16("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD") << "a surrogate";
}

TEST(SafeArray, BoundsOfByteArrays) {
    SAFEARRAY* six = Bytes({1, 2, 3, 4, 5, 6});
    LONG upper = 0;
    ASSERT_EQ(SafeArrayGetUBound(six, 1, &upper), S_OK);
    EXPECT_EQ(upper, 5);
    EXPECT_EQ(SafeArrayGetUBound(six, 2, &upper), DISP_E_BADINDEX);
    LONG index = 6;
    BYTE b = 0;
    EXPECT_EQ(SafeArrayGetElement(six, &index, &b), DISP_E_BADINDEX);
    index = 5;
    ASSERT_EQ(SafeArrayGetElement(six, &index, &b), S_OK);
    EXPECT_EQ(b, 6);
    SafeArrayDestroy(six);

    SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
    EXPECT_EQ(upper, -1);
    SafeArrayDestroy(empty);

    EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 1), nullptr) << "only plain element types";
    EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0, 0x7FFFFFFF), nullptr) << "size overflows";
}

TEST(SafeArray, LockedArrayCannotBeDestroyed) {
    SAFEARRAY* a = Bytes({9});
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
    EXPECT_EQ(static_cast<BYTE*>(data)[0], 9);
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = a;
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(SafeArray, TwoDimensionsIndexLeftmostFirst) {
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 10}};  // [0..1][10..12]
    SAFEARRAY* a = SafeArrayCreate(VT_I4, 2, bounds);
    ASSERT_NE(a, nullptr);
    LONG lo = 0, hi = 0;
    SafeArrayGetLBound(a, 2, &lo);
    SafeArrayGetUBound(a, 2, &hi);
    EXPECT_EQ(lo, 10);
    EXPECT_EQ(hi, 12);
    LONG at[2] = {1, 11};
    LONG value = 42;
    ASSERT_EQ(SafeArrayPutElement(a, at, &value), S_OK);
    EXPECT_EQ(static_cast<LONG*>(a->pvData)[1 * 3 + 1], 42);
    SafeArrayDestroy(a);
}

// A counting IUnknown to see what VARIANTs do with interface references.
struct Counted : IUnknown {
    int refs = 1;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
};

TEST(Variant, CopyIsDeepAndClearFreesWhatItOwns) {
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    src.vt = VT_ARRAY | VT_UI1;
    src.parray = Bytes({1, 2, 3});
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    ASSERT_NE(dst.parray, src.parray);
    static_cast<BYTE*>(src.parray->pvData)[0] = 99;
    EXPECT_EQ(static_cast<BYTE*>(dst.parray->pvData)[0], 1);

    VariantClear(&src);
    src.vt = VT_BSTR;
    src.bstrVal = SysAllocString(u"name");
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK) << "the old array of dst is freed first";
    EXPECT_NE(dst.bstrVal, src.bstrVal);
    EXPECT_EQ(std::u16string(dst.bstrVal), u"name");

    Counted unk;
    VariantClear(&src);
    src.vt = VT_UNKNOWN;
    src.punkVal = &unk;
    unk.AddRef();
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(unk.refs, 3);
    VariantClear(&dst);
    VariantClear(&src);
    EXPECT_EQ(unk.refs, 1);

    LONG out = 0;
    src.vt = VT_BYREF | VT_I4;
    src.plVal = &out;
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(dst.plVal, &out) << "by-reference values copy the pointer only";
    VariantClear(&dst);
}

}  // namespace
