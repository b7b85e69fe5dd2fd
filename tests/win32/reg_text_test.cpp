#include "win32/reg_text.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class RegText : public ::testing::Test {
  protected:
    TempHome home_;
};

// Every kind of value, the default value, names needing escapes and nested keys: exported as
// it was imported (values in creation order, subkeys sorted without case).
constexpr char kTree[] =
    "REGEDIT4\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Kelvorn\\T]\n"
    "@=\"default text\"\n"
    "\"Text\"=\"a \\\"quoted\\\" \\\\ path\"\n"
    "\"Empty\"=\"\"\n"
    "\"Number\"=dword:0000e100\n"
    "\"Bytes\"=hex:00,01,fe,ff\n"
    "\"NoBytes\"=hex:\n"
    "\"Multi\"=hex(7):61,00,62,00,00\n"
    "\"Expand\"=hex(2):25,50,25,00\n"
    "\"Qword\"=hex(b):01,02,03,04,05,06,07,08\n"
    "\"ShortDword\"=hex(4):01,02\n"
    "\"Odd\"=hex(12345678):09\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Kelvorn\\T\\alpha]\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Kelvorn\\T\\Beta]\n"
    "\"x\"=dword:00000001\n";

TEST_F(RegText, ImportExportRoundTrip) {
    std::string error;
    ASSERT_EQ(RegImportText(kTree, &error), ERROR_SUCCESS) << error;
    std::string out;
    ASSERT_EQ(RegExportText("HKEY_LOCAL_MACHINE\\Software\\Kelvorn\\T", out), ERROR_SUCCESS);
    EXPECT_EQ(out, kTree);
    // Importing the export again changes nothing.
    ASSERT_EQ(RegImportText(out, &error), ERROR_SUCCESS) << error;
    std::string again;
    ASSERT_EQ(RegExportText("HKLM\\software\\kelvorn\\t", again), ERROR_SUCCESS);
    EXPECT_EQ(again.substr(again.find('\n', 10)), out.substr(out.find('\n', 10)));
}

TEST_F(RegText, DeletionsContinuationsAndErrors) {
    ASSERT_EQ(RegImportText(kTree, nullptr), ERROR_SUCCESS);
    const char edits[] =
        "REGEDIT4\n"
        "; a comment\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Kelvorn\\T\\Beta]\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Kelvorn\\T]\n"
        "\"Text\"=-\n"
        "\"Long\"=hex:01,02,\\\n"
        "  03,04\n";
    std::string error;
    ASSERT_EQ(RegImportText(edits, &error), ERROR_SUCCESS) << error;
    std::string out;
    ASSERT_EQ(RegExportText("HKEY_LOCAL_MACHINE\\Software\\Kelvorn\\T", out), ERROR_SUCCESS);
    EXPECT_EQ(out.find("Beta"), std::string::npos);
    EXPECT_EQ(out.find("\"Text\""), std::string::npos);
    EXPECT_NE(out.find("\"Long\"=hex:01,02,03,04\n"), std::string::npos);

    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"[HKEY_NOWHERE\\X]\n", "line 1: unknown key HKEY_NOWHERE\\X"},
        {"\"v\"=dword:1\n", "line 1: value outside a key"},
        {"[HKCU\\X]\n\"v\"=dword:123456789\n", "line 2: malformed value of \"v\""},
        {"[HKCU\\X]\n\"v\"=hex:1,zz\n", "line 2: malformed value of \"v\""},
        {"[HKCU\\X]\n\"v\"\n", "line 2: expected '='"},
        {"[HKCU\\X\n", "line 1: unterminated key"},
    };
    for (const auto& c : cases) {
        error.clear();
        EXPECT_EQ(RegImportText(c.text, &error), ERROR_INVALID_DATA) << c.text;
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(RegExportText("HKEY_CURRENT_USER\\Missing", out), ERROR_FILE_NOT_FOUND);
}

}  // namespace
