// The folder-listing writer: exact prologs, entries and their attributes, blocks that resume,
// escaped names, and every form valid against the folder-listing DTD once read back.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "Windows/Middleware/ftp/ftp_listing_reader.h"
#include "support/built_programs.h"
#include "obex_files.h"
#include "obexapps/ftp_listing.h"

namespace obexapps_test {
namespace {

using Bytes = std::vector<BYTE>;

Bytes List(const std::u16string& folder, bool at_root, DWORD format, DWORD size = 0x4000,
           DWORD start = 0, DWORD* next = nullptr) {
    Bytes buffer(size);
    DWORD length = 0;
    DWORD n = ftp_build_folder_listing(folder.c_str(), at_root, start, buffer.data(), size,
                                       &length, format);
    if (next != nullptr) {
        *next = n;
    }
    buffer.resize(length);
    return buffer;
}

std::string AsText(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// xmllint's verdict on a document checked against the folder-listing DTD of the tests.
bool ValidListing(const Bytes& document, std::string* why) {
    const std::string dtd =
        std::string(testsupport::SourceFolder()) + "/tests/obexapps/obex-folder-listing.dtd";
    ScratchFolder dir;
    const fs::path file = dir.path() / "listing.xml";
    WriteFile(file, std::string(document.begin(), document.end()));
    const std::string command = "xmllint --noout --nonet --dtdvalid '" + dtd + "' '" +
                                file.string() + "' 2>'" + (dir.path() / "err").string() + "'";
    const int status = std::system(command.c_str());
    *why = ReadFile(dir.path() / "err");
    return status == 0;
}

// The listing as the client reads it, as UTF-16LE with a byte-order mark for xmllint.
Bytes ReadBack(const Bytes& listing) {
    std::u16string text;
    EXPECT_TRUE(FtpDecodeFolderListing(listing.data(), listing.size(), &text));
    Bytes out{0xFF, 0xFE};
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    return out;
}

constexpr char kDecl[] = "<?xml version=\"1.0\"?>";
constexpr char kDoctype[] =
    "\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
    "<folder-listing version=\"1.0\">\n";

TEST(FolderListing, EmptyFolderInFormatZero) {
    ScratchFolder dir;
    const std::string tail = std::string("</folder-listing>\n") + '\0' + '\0';
    EXPECT_EQ(AsText(List(dir.wide(), true, 0)), kDecl + std::string(kDoctype) + tail);
    EXPECT_EQ(AsText(List(dir.wide(), false, 0)),
              kDecl + std::string(kDoctype) + "<parent-folder/>\n" + tail);
}

TEST(FolderListing, FormatOneStartsWithMarkThenSingleByteDeclaration) {
    ScratchFolder dir;
    Bytes b = List(dir.wide(), true, 1);
    ASSERT_GT(b.size(), 25u);
    EXPECT_EQ(b[0], 0xFE);
    EXPECT_EQ(b[1], 0xFF);
    EXPECT_EQ(std::string(b.begin() + 2, b.begin() + 23), kDecl);
    EXPECT_EQ(b[23], 0x00);
    EXPECT_EQ(b[24], 0x0A);
    EXPECT_EQ(b.back(), 0x0A);  // no zero bytes after the UCS-2 closing element
}

TEST(FolderListing, EntriesCarryPermissionsSizesAndUtcTimes) {
    ScratchFolder dir;
    fs::create_directory(dir.path() / "music");
    WriteFile(dir.path() / "ro.txt", "abc");
    WriteFile(dir.path() / "rw.txt", "");
    chmod((dir.path() / "ro.txt").c_str(), 0444);
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};  // 2023-11-14T22:13:20Z
    utimensat(AT_FDCWD, (dir.path() / "ro.txt").c_str(), times, 0);
    const std::string text = AsText(List(dir.wide(), true, 0));
    EXPECT_NE(text.find("<folder name=\"music\" size=\""), std::string::npos) << text;
    EXPECT_NE(text.find("user-perm=\"RWD\" modified"), std::string::npos) << text;
    EXPECT_NE(text.find("<file name=\"ro.txt\" size=\"3\" user-perm=\"R\" "
                        "modified=\"20231114T221320Z\" created=\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<file name=\"rw.txt\" size=\"0\" user-perm=\"RWD\""), std::string::npos);
    EXPECT_LT(text.find("music"), text.find("ro.txt"));  // sorted by name
}

// Blocks resume at the returned index; joined they are the one-block listing, and no entry is
// cut between two blocks.
TEST(FolderListing, ManyEntriesSpanBlocksThatJoinUp) {
    ScratchFolder dir;
    for (int i = 0; i < 300; ++i) {
        WriteFile(dir.path() / ("file" + std::to_string(i)), "");
    }
    for (DWORD format : {0u, 2u}) {
        const Bytes whole = List(dir.wide(), false, format, 1 << 20);
        Bytes joined;
        DWORD index = 0;
        int blocks = 0;
        do {
            Bytes block = List(dir.wide(), false, format, 16384, index, &index);
            ASSERT_FALSE(block.empty());
            const std::string text = AsText(block);
            if (index != 0 && format == 0) {
                EXPECT_EQ(text.back(), '\n');  // ends with a whole entry
            }
            joined.insert(joined.end(), block.begin(), block.end());
            ++blocks;
        } while (index != 0 && blocks < 100);
        EXPECT_GT(blocks, 1);
        EXPECT_EQ(joined, whole) << "format " << format;
    }
}

TEST(FolderListing, PrologThatDoesNotFitGivesAnEmptyBlock) {
    ScratchFolder dir;
    DWORD next = 7;
    EXPECT_TRUE(List(dir.wide(), false, 0, 40, 0, &next).empty());
    EXPECT_EQ(next, 0u);
    EXPECT_TRUE(List(dir.wide("missing"), false, 0).empty());
}

// Names that XML gives a meaning to are escaped, so that one odd file name cannot spoil the
// listing of its folder; every prolog form reads back into a document valid against the DTD.
TEST(FolderListing, EveryFormIsValidWithNamesThatNeedEscaping) {
    ScratchFolder dir;
    WriteFile(dir.path() / "a&b\"c<d>'e.txt", "x");
    WriteFile(dir.path() / "caf\xc3\xa9.txt", "x");
    fs::create_directory(dir.path() / "sub");
    const std::string raw = AsText(List(dir.wide(), false, 0));
    EXPECT_NE(raw.find("name=\"a&amp;b&quot;c&lt;d&gt;&apos;e.txt\""), std::string::npos) << raw;
    for (DWORD format : {0u, 1u, 2u, 3u}) {
        const Bytes listing = List(dir.wide(), false, format);
        std::string why;
        EXPECT_TRUE(ValidListing(ReadBack(listing), &why)) << "format " << format << ": " << why;
        std::u16string text;
        ASSERT_TRUE(FtpDecodeFolderListing(listing.data(), listing.size(), &text));
        EXPECT_NE(text.find(u"caf\u00e9.txt"), std::u16string::npos) << "format " << format;
    }
    // The forms that are well-formed as sent are checked as the bytes themselves too.
    for (DWORD format : {0u, 2u}) {
        Bytes listing = List(dir.wide(), false, format);
        while (!listing.empty() && listing.back() == 0) {
            listing.pop_back();  // the UTF-8 form's two closing zero bytes
        }
        std::string why;
        EXPECT_TRUE(ValidListing(listing, &why)) << "format " << format << ": " << why;
    }
}

TEST(FolderListingReader, RecognisesEachPrologForm) {
    auto units = [](const std::string& s, bool big) {
        Bytes out;
        for (char c : s) {
            out.push_back(big ? 0 : static_cast<BYTE>(c));
            out.push_back(big ? static_cast<BYTE>(c) : 0);
        }
        return out;
    };
    const std::string long_decl = "<?xml version=\"1.0\" encoding=\"ISO-10646-UCS-2\"?>";
    const std::string body = "<folder-listing/>";
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
        std::u16string text;
    };
    auto cat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Bytes be_mark{0xFE, 0xFF}, le_mark{0xFF, 0xFE};
    const Bytes decl(std::begin(kDecl), std::end(kDecl) - 1);
    const Bytes ldecl(long_decl.begin(), long_decl.end());
    const std::u16string want = u"<?xml version=\"1.0\"?><folder-listing/>";
    const std::u16string want_long =
        u"<?xml version=\"1.0\" encoding=\"ISO-10646-UCS-2\"?><folder-listing/>";
    const Case cases[] = {
        {"BE mark, single-byte declaration", cat(cat(be_mark, decl), units(body, true)), true, want},
        {"LE mark, single-byte declaration", cat(cat(le_mark, decl), units(body, false)), true,
         want},
        {"BE mark, long declaration", cat(cat(be_mark, ldecl), units(body, true)), true, want_long},
        {"BE mark, UCS-2 declaration", cat(be_mark, units(kDecl + body, true)), true, want},
        {"LE mark, long UCS-2 declaration", cat(le_mark, units(long_decl + body, false)), true,
         want_long},
        {"mark and anything else", cat(be_mark, Bytes{'<', 'x', '>'}), false, u""},
        {"UTF-8", cat(decl, Bytes(body.begin(), body.end())), true, want},
        {"long declaration, BE body", cat(ldecl, units(body, true)), true, want_long},
        {"long declaration, LE body", cat(ldecl, units(body, false)), true, want_long},
        {"no declaration", Bytes(body.begin(), body.end()), true, u"<folder-listing/>"},
        {"empty", Bytes{}, true, u""},
        {"odd byte after a mark", Bytes{0xFF}, true, u"\u00ff"}};
    for (const Case& c : cases) {
        std::u16string text = u"stale";
        EXPECT_EQ(FtpDecodeFolderListing(c.bytes.data(), c.bytes.size(), &text), c.ok) << c.what;
        if (c.what == std::string("odd byte after a mark")) {
            continue;  // a lone 0xFF is not UTF-8: only that it is read without harm matters
        }
        EXPECT_EQ(text, c.text) << c.what;
    }
}

}  // namespace
}  // namespace obexapps_test
