// The file layer: error categories, the 260-character rule, moves that never replace, the
// narrow path's renaming, confinement beneath a root and files that appear only when complete.
#include <unistd.h>

#include "obex_files.h"
#include "obexapps/bt_file.h"
#include "obexapps/ftp_file.h"

namespace obexapps_test {
namespace {

TEST(FileLayer, Win32ErrorsMapToCategories) {
    const struct {
        DWORD error;
        BYTE category;
    } cases[] = {{0, 0},   {32, 1},  {33, 1},   {108, 1}, {123, 2},  {161, 2}, {5, 3},
                 {16, 3},  {19, 3},  {4, 4},    {36, 4},  {8, 7},    {39, 7},  {2, 9},
                 {3, 9},   {145, 10}, {162, 8}, {183, 8}, {1, 8},    {6, 8},   {5000, 8}};
    for (const auto& c : cases) {
        BYTE category = 0xEE;
        EXPECT_EQ(FileErrorCategory(c.error, &category), c.error == 0) << c.error;
        EXPECT_EQ(category, c.category) << c.error;
    }
    EXPECT_FALSE(FileErrorCategory(2, nullptr));
}

TEST(FileLayer, MissingFileBeyond260CharactersIsPathTooLong) {
    ScratchFolder dir;
    for (size_t length : {260u, 261u}) {
        std::u16string path = dir.wide() + u"/";
        path.append(length - path.size(), u'a');
        ASSERT_EQ(path.size(), length);
        BYTE category = 0;
        EXPECT_EQ(btOpenFile(path.c_str(), "rb", &category), nullptr);
        EXPECT_EQ(category, length == 260 ? FILE_CAT_NOT_FOUND : FILE_CAT_PATH_TOO_LONG);
    }
}

TEST(FileLayer, RenameNeverReplacesAndReportsTheCategory) {
    ScratchFolder dir;
    WriteFile(dir.path() / "from.txt", "new");
    WriteFile(dir.path() / "to.txt", "old");
    BYTE category = 0;
    EXPECT_FALSE(btRenameFile(dir.wide("from.txt").c_str(), dir.wide("to.txt").c_str(), &category));
    EXPECT_EQ(category, FILE_CAT_OTHER);
    EXPECT_EQ(ReadFile(dir.path() / "to.txt"), "old");
    EXPECT_TRUE(btRenameFile(dir.wide("from.txt").c_str(), dir.wide("moved.txt").c_str(),
                             &category));
    EXPECT_EQ(category, FILE_CAT_SUCCESS);
    EXPECT_EQ(ReadFile(dir.path() / "moved.txt"), "new");
}

TEST(FileLayer, FolderChangesReportTheirCategories) {
    ScratchFolder dir;
    WriteFile(dir.path() / "ro.txt", "x");
    chmod((dir.path() / "ro.txt").c_str(), 0444);
    BYTE category = 0xEE;
    EXPECT_TRUE(btDeleteFile(dir.wide("ro.txt").c_str(), &category));  // read-only cleared first
    EXPECT_EQ(category, FILE_CAT_SUCCESS);
    EXPECT_FALSE(btDeleteFile(dir.wide("ro.txt").c_str(), &category));
    EXPECT_EQ(category, FILE_CAT_NOT_FOUND);
    ASSERT_TRUE(btCreateFolder(dir.wide("sub").c_str(), &category));
    EXPECT_FALSE(btCreateFolder(dir.wide("sub").c_str(), &category));
    EXPECT_EQ(category, FILE_CAT_OTHER);
    WriteFile(dir.path() / "sub" / "f", "x");
    EXPECT_FALSE(btRemoveFolder(dir.wide("sub").c_str(), &category));
    EXPECT_EQ(category, FILE_CAT_NOT_EMPTY);
    EXPECT_TRUE(btDeleteFile(dir.wide("sub\\f").c_str(), &category));
    EXPECT_TRUE(btRemoveFolder(dir.wide("sub").c_str(), &category));
    EXPECT_FALSE(fs::exists(dir.path() / "sub"));
}

TEST(FileLayer, PathText) {
    const struct {
        std::u16string base, component, result;
    } appends[] = {{u"C:\\root\\", u"\\sub\\", u"C:\\root\\sub"},
                   {u"", u"\\sub", u"\\sub"},
                   {u"/home/a", u"b", u"/home/a\\b"},
                   {u"x", u"", u"x"}};
    for (const auto& c : appends) {
        WCHAR buffer[64] = {};
        std::copy(c.base.begin(), c.base.end(), buffer);
        btAppendPath(buffer, c.component.c_str());
        EXPECT_EQ(std::u16string(buffer), c.result) << Utf8(c.base) << " + " << Utf8(c.component);
    }
    const struct {
        std::u16string path, part;
    } parts[] = {{u"C:file.txt", u"file.txt"}, {u"a\\b\\c.txt", u"c.txt"}, {u"plain", u"plain"}};
    for (const auto& c : parts) {
        WCHAR out[64];
        DWORD length = 0;
        EXPECT_EQ(btGetFileNamePart(c.path.c_str(), out, &length), c.part.size());
        EXPECT_EQ(std::u16string(out), c.part);
        EXPECT_EQ(length, c.part.size());
    }
}

TEST(FileLayer, NarrowPathReplacesReservedCharactersOfTheLastComponent) {
    ScratchFolder dir;
    fs::create_directory(dir.path() / "in");
    UseWideFileApi = 0;
    BYTE category = 0xEE;
    FILE* f = btOpenFile((dir.wide() + u"\\in\\a:b?.txt").c_str(), "wb", &category);
    UseWideFileApi = 1;
    ASSERT_NE(f, nullptr);
    btCloseFile(f);
    EXPECT_EQ(Entries(dir.path() / "in"), std::vector<std::string>{"axbx.txt"});
}

TEST(FileLayer, FileInformation) {
    ScratchFolder dir;
    fs::create_directory(dir.path() / "sub");
    WriteFile(dir.path() / "ro.txt", "12345");
    chmod((dir.path() / "ro.txt").c_str(), 0444);
    BtFileInfo info;
    ASSERT_TRUE(btGetFileInfo(dir.wide("sub").c_str(), &info));
    EXPECT_EQ(info.isFile, 0u);
    EXPECT_EQ(info.permissions, 0);
    ASSERT_TRUE(btGetFileInfo(dir.wide("ro.txt").c_str(), &info));
    EXPECT_EQ(info.isFile, 1u);
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.permissions, 1);
    EXPECT_TRUE(btIsReadOnly(dir.wide("ro.txt").c_str()));
    EXPECT_FALSE(btGetFileInfo(dir.wide("none").c_str(), &info));
    EXPECT_TRUE(btIsHidden(dir.wide(".hidden").c_str()) == false);  // missing: no attribute
    WriteFile(dir.path() / ".hidden", "");
    EXPECT_TRUE(btIsHidden(dir.wide(".hidden").c_str()));
    EXPECT_TRUE(btIsParentHidden(dir.wide(".hidden\\x").c_str()) == false);  // a file, no folder
}

// Paths that leave the root, directly or through a link, are refused as access denied; the
// same paths work without a root.
TEST(FileLayer, ConfinedCallsStayBeneathTheRoot) {
    ScratchFolder dir;
    fs::create_directory(dir.path() / "root");
    fs::create_directory(dir.path() / "root" / "sub");
    WriteFile(dir.path() / "secret.txt", "secret");
    WriteFile(dir.path() / "root" / "sub" / "ok.txt", "ok");
    fs::create_symlink(dir.path() / "secret.txt", dir.path() / "root" / "link.txt");
    fs::create_directory_symlink(dir.path(), dir.path() / "root" / "out");

    const std::u16string root = dir.wide("root");
    BtFileRoot confine(root.c_str());
    const std::u16string escapes[] = {root + u"\\link.txt", root + u"\\out\\secret.txt",
                                      root + u"\\..\\secret.txt", dir.wide("secret.txt"),
                                      root + u"x\\a.txt"};
    for (const auto& path : escapes) {
        BYTE category = 0;
        EXPECT_EQ(btOpenFile(path.c_str(), "rb", &category), nullptr) << Utf8(path);
        EXPECT_EQ(category, FILE_CAT_ACCESS_DENIED) << Utf8(path);
        EXPECT_FALSE(btFileExists(path.c_str())) << Utf8(path);
        if (path != root + u"\\link.txt") {  // the link itself lies beneath the root
            EXPECT_FALSE(btDeleteFile(path.c_str(), &category)) << Utf8(path);
        }
    }
    EXPECT_FALSE(btCreateFolder((root + u"\\out\\made").c_str(), nullptr));
    EXPECT_FALSE(fs::exists(dir.path() / "made"));
    EXPECT_TRUE(fs::exists(dir.path() / "secret.txt"));

    BYTE category = 0;
    FILE* f = btOpenFile((root + u"\\sub\\ok.txt").c_str(), "rb", &category);
    ASSERT_NE(f, nullptr);
    btCloseFile(f);
    EXPECT_TRUE(btFolderExists(root.c_str()));
    std::vector<BtFolderEntry> entries;
    ASSERT_TRUE(btListFolder(root.c_str(), &entries));
    ASSERT_EQ(entries.size(), 1u);  // links are not listed
    EXPECT_EQ(entries[0].name, u"sub");
}

TEST(FileLayer, WritingNeverFollowsALinkInTheLastComponent) {
    ScratchFolder dir;
    WriteFile(dir.path() / "target.txt", "keep");
    fs::create_symlink(dir.path() / "target.txt", dir.path() / "link.txt");
    BYTE category = 0;
    EXPECT_EQ(btOpenFile(dir.wide("link.txt").c_str(), "wb", &category), nullptr);
    EXPECT_EQ(category, FILE_CAT_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(dir.path() / "target.txt"), "keep");
}

// A file being received has no entry under its own name until it is complete; a failed one
// leaves nothing behind.
TEST(FileLayer, ReceivedFileAppearsOnlyWhenComplete) {
    ScratchFolder dir;
    for (bool complete : {true, false}) {
        FtpFileRecord record;
        ftp_init_file(&record, dir.wide().c_str());
        BYTE category = 0xEE;
        const std::u16string path = dir.wide("data.bin");
        ASSERT_TRUE(ftp_open_file(&record, path.c_str(), "wb", &category));
        EXPECT_EQ(record.writing, 1);
        const BYTE data[] = {1, 2, 3};
        EXPECT_TRUE(ftp_write_file(&record, data, sizeof data));
        EXPECT_FALSE(fs::exists(dir.path() / "data.bin"));
        EXPECT_EQ(Entries(dir.path()).size(), 1u);  // the partial file
        EXPECT_TRUE(ftp_close_file(&record, !complete));
        EXPECT_EQ(Entries(dir.path()),
                  complete ? std::vector<std::string>{"data.bin"} : std::vector<std::string>{});
        fs::remove(dir.path() / "data.bin");
    }
}

TEST(FileLayer, PlainNames) {
    const struct {
        std::u16string name;
        bool plain;
    } cases[] = {{u"a.txt", true},       {u"..a", true},       {u"caf\u00e9 & co", true},
                 {u"", false},           {u".", false},        {u"..", false},
                 {u"a/b", false},        {u"a\\b", false},     {u"c:x", false},
                 {u"tab\there", false},  {u"del\x7f", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(ftp_is_plain_name(c.name.c_str(), static_cast<DWORD>(c.name.size() + 1)), c.plain)
            << Utf8(c.name);
    }
    const WCHAR with_nul[] = {u'a', 0, u'b', 0};
    EXPECT_FALSE(ftp_is_plain_name(with_nul, 4));
    const WCHAR unterminated[] = {u'a', u'b'};
    EXPECT_FALSE(ftp_is_plain_name(unterminated, 2));
}

}  // namespace
}  // namespace obexapps_test
