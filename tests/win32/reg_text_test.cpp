#include "win32/reg_text.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstring>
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
    "\"None\"=hex(0):\n"
    "\"Lines\"=\"one\\x0d\\x0atwo\\x09\\x7f\"\n"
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
        {"[HKCU\\X]\n\"v\"=hex:0123456789abcdef01\n", "line 2: malformed value of \"v\""},
        {"[HKCU\\X]\n\"v\"\n", "line 2: expected '='"},
        {"[HKCU\\X\n", "line 1: unterminated key"},
        {"[HKCU\\X]\n\"a\\qb\"=dword:1\n", "line 2: expected a value name"},
        {"[HKCU\\X]\n\"v\"=\"\\x4\"\n", "line 2: malformed value of \"v\""},
        {"[\"HKCU\\\\X\"x]\n", "line 1: malformed quoted key"},
        {"[\"HKCU\\\\a\\x00b\"]\n", "line 1: bad key name in \"HKCU\\\\a\\x00b\""},
        {"[HKCU\\a\\\\b]\n", "line 1: bad key name in HKCU\\a\\\\b"},
    };
    for (const auto& c : cases) {
        error.clear();
        EXPECT_EQ(RegImportText(c.text, &error), ERROR_INVALID_DATA) << c.text;
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(RegExportText("HKEY_CURRENT_USER\\Missing", out), ERROR_FILE_NOT_FOUND);
}

// Exports everything under both hives' roots as one text.
std::string ExportAll() {
    std::string all, one;
    for (const char* root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"}) {
        EXPECT_EQ(RegExportText(root, one), ERROR_SUCCESS) << root;
        all += all.empty() ? one : one.substr(one.find('\n'));
    }
    return all;
}

void WipeAll() {
    ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, nullptr), ERROR_SUCCESS);
}

// Names holding line breaks, quotes, brackets and other control bytes come back exactly, in
// their own keys: a key name cannot smuggle in a section of its own.
TEST_F(RegText, EveryNameSurvivesExportAndImport) {
    const std::string keyNames[] = {
        "k]\n[HKEY_LOCAL_MACHINE", "tab\there",        "quote\"d", "[x]",
        "\x7f\x01 end ",           "\xc3\xa9t\xc3\xa9"};
    const std::string valueNames[] = {"line\nbreak", "cr\r", "back\\slash\"", "@", "=", "\x1b[0m"};
    HKEY parent = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Names", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &parent, nullptr),
              0);
    for (const auto& keyName : keyNames) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(parent, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  0);
        for (const auto& valueName : valueNames) {
            std::string data = keyName + "|" + valueName;
            ASSERT_EQ(RegSetValueExA(key, valueName.c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(data.c_str()),
                                     static_cast<DWORD>(data.size() + 1)),
                      0);
        }
        RegCloseKey(key);
    }
    RegCloseKey(parent);

    const std::string first = ExportAll();
    WipeAll();
    std::string error;
    ASSERT_EQ(RegImportText(first, &error), ERROR_SUCCESS) << error << "\n" << first;
    EXPECT_EQ(ExportAll(), first);
    // Nothing landed at a hive's root.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Names", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    for (const auto& keyName : keyNames) {
        std::string path = "Software\\Names\\" + keyName;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), 0) << path;
        for (const auto& valueName : valueNames) {
            char data[128] = {};
            DWORD size = sizeof data;
            ASSERT_EQ(RegQueryValueExA(key, valueName.c_str(), nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(data), &size),
                      0);
            EXPECT_EQ(std::string(data), keyName + "|" + valueName);
        }
        RegCloseKey(key);
    }
}

// A bad line anywhere leaves the hives as they were, also what came before it.
TEST_F(RegText, ImportIsAllOrNothing) {
    std::string text = "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Kept]\n\"k\"=dword:1\n";
    ASSERT_EQ(RegImportText(text, nullptr), ERROR_SUCCESS);
    text = "REGEDIT4\n[-HKEY_CURRENT_USER\\Software\\Kept]\n[HKEY_LOCAL_MACHINE\\Software\\New]\n";
    for (int i = 0; i < 100; ++i)
        text += "\"v" + std::to_string(i) + "\"=dword:1\n";
    text += "\"bad\"=dword:xyz\n";
    std::string error;
    EXPECT_EQ(RegImportText(text, &error), ERROR_INVALID_DATA);
    EXPECT_EQ(error, "line 104: malformed value of \"bad\"");
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\New", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kept", 0, KEY_READ, &key), 0);
    RegCloseKey(key);
}

// A tree as deep as keys may go exports and imports; one level more is refused on import.
TEST_F(RegText, DeepestTreeExportsAndDeeperIsRefused) {
    std::string path = "HKEY_CURRENT_USER";
    for (DWORD level = 1; level <= kMaxRegKeyDepth; ++level)
        path += "\\" + std::string(200, 'k') + std::to_string(level);
    std::string error;
    ASSERT_EQ(RegImportText("[" + path + "]\n\"deep\"=dword:1\n", &error), ERROR_SUCCESS) << error;
    std::string out;
    ASSERT_EQ(RegExportText("HKEY_CURRENT_USER", out), ERROR_SUCCESS);
    EXPECT_NE(out.find("[" + path + "]\n\"deep\"=dword:00000001\n"), std::string::npos);
    WipeAll();
    ASSERT_EQ(RegImportText(out, &error), ERROR_SUCCESS) << error;
    std::string again;
    ASSERT_EQ(RegExportText("HKEY_CURRENT_USER", again), ERROR_SUCCESS);
    EXPECT_EQ(again, out);

    EXPECT_EQ(RegImportText("[" + path + "\\one-more]\n", &error), ERROR_INVALID_DATA);
    EXPECT_EQ(error, "line 1: key deeper than 512 levels");
}

}  // namespace
