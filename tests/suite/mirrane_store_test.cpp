// The PIM library's vdir stores: ids that survive edits and reloads, the change journal, and
// items that other programs add, change or remove behind the library's back.
#include "suite/Mirrane/osif.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

struct Read {
    int type;
    OSIF_OBJECT object;
    uint32_t status;
};

// Every object of a text, in order (the caller frees them).
std::vector<Read> ReadAll(const fs::path& folder, const std::string& text, uint32_t* result = nullptr) {
    fs::path file = folder / "input.txt";
    WriteFile(file, text);
    std::vector<Read> out;
    uint32_t status = OSIF_ReadObjects(
        Wide(file.string()).c_str(),
        [](int type, OSIF_OBJECT* object, uint32_t parse, void* context) {
            static_cast<std::vector<Read>*>(context)->push_back({type, *object, parse});
        },
        &out);
    if (result) *result = status;
    return out;
}

std::u16string NameOf(const OSIF_OBJECT& object) {
    char16_t name[64] = {};
    OSIF_GetObjectName(0, &object, name, 64);
    return name;
}

const char kCard30[] =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada Quill\r\nN:Quill;Ada;;;\r\n"
    "TEL;TYPE=WORK:+44 1\r\nEND:VCARD\r\n";

class MirraneStore : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(OSIF_Open(OSIF_TYPE_CONTACTS, &handle_), 0u); }
    void TearDown() override { OSIF_Close(handle_); }
    fs::path Folder() const { return fs::path(home_.path()) / "pim" / "contacts"; }

    std::string AddCard(const std::string& text) {
        std::vector<Read> read = ReadAll(home_.path(), text);
        EXPECT_EQ(read.size(), 1u);
        char id[OSIF_ID_SIZE] = {};
        EXPECT_EQ(OSIF_AddObject(handle_, &read[0].object, id, nullptr), 0u);
        OSIF_FreeObject(0, &read[0].object);
        return id;
    }

    std::vector<OSIF_CL_ENTRY> ChangesAfter(uint32_t counter) {
        OSIF_ANCHOR anchor{};
        anchor.changeCounter = counter;
        std::vector<OSIF_CL_ENTRY> out;
        OSIF_CL_ENTRY entry{};
        for (uint32_t s = OSIF_CL_GetFirstEntry(handle_, &anchor, &entry); s == 0;
             s = OSIF_CL_GetNextEntry(handle_, &entry))
            out.push_back(entry);
        return out;
    }

    TempHome home_;
    uint16_t handle_ = 0;
};

TEST_F(MirraneStore, AddedCardIsOneFileWithAShortIdThatSurvivesEditsAndReloads) {
    std::string id = AddCard(kCard30);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_of(":;./\r\n"), std::string::npos);
    fs::path file = Folder() / (id + ".vcf");
    ASSERT_TRUE(fs::exists(file));
    // vdir readers expect a UID in each item.
    EXPECT_NE(ReadFile(file).find("UID:"), std::string::npos);

    // An edit through the library keeps the id.
    OSIF_OBJECT before{};
    ASSERT_EQ(OSIF_GetObjectById(handle_, id.c_str(), &before), 0u);
    std::vector<Read> edited = ReadAll(home_.path(), std::string(kCard30).replace(
                                                          std::strlen("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:"), 9, "Ada Byron"));
    ASSERT_EQ(OSIF_ModifyObject(handle_, id.c_str(), &edited[0].object, nullptr), 0u);
    OSIF_OBJECT after{};
    ASSERT_EQ(OSIF_GetObjectById(handle_, id.c_str(), &after), 0u);
    EXPECT_TRUE(NameOf(after) == u"Ada Byron");
    EXPECT_STREQ(after.luid, id.c_str());
    EXPECT_STREQ(after.version, "3.0");
    for (OSIF_OBJECT* o : {&before, &after, &edited[0].object}) OSIF_FreeObject(0, o);

    // Another process (a fresh load of the bookkeeping) sees the same id.
    OSIF_Close(handle_);
    ASSERT_EQ(OSIF_Open(OSIF_TYPE_CONTACTS, &handle_), 0u);
    char first[OSIF_ID_SIZE] = {};
    ASSERT_EQ(OSIF_GetFirstId(handle_, first), 0u);
    EXPECT_EQ(first, id);
    EXPECT_EQ(OSIF_GetNextId(handle_, first), static_cast<uint32_t>(OSIF_E_END));
}

TEST_F(MirraneStore, RescanJournalsWhatOtherProgramsDo) {
    ASSERT_EQ(OSIF_CL_Open(handle_, home_.path().c_str()), 0u);
    OSIF_ANCHOR start{};
    ASSERT_EQ(OSIF_CL_GetCurrentAnchor(handle_, &start), 0u);
    char database[OSIF_DATABASE_ID_SIZE] = {};
    ASSERT_EQ(OSIF_CL_GetDatabaseId(handle_, database), 0u);
    EXPECT_EQ(std::strlen(database), 26u);

    // Another program drops a file in (with a name that is no id), edits it, removes it; a
    // temporary file of its own is not an item.
    WriteFile(Folder() / "Ada Quill.vcf", kCard30);
    WriteFile(Folder() / ".Ada Quill.vcf.tmp", kCard30);
    uint32_t count = 0;
    ASSERT_EQ(OSIF_GetObjectCount(handle_, &count), 0u);
    EXPECT_EQ(count, 1u);
    std::vector<OSIF_CL_ENTRY> added = ChangesAfter(start.changeCounter);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].kind, 'M');
    std::string id = added[0].id;
    EXPECT_EQ(id.find_first_of(":;./ \r\n"), std::string::npos);

    WriteFile(Folder() / "Ada Quill.vcf", std::string(kCard30) + "\r\n");
    fs::remove(Folder() / "Ada Quill.vcf");
    WriteFile(Folder() / "Ada Quill.vcf", std::string(kCard30) + "\r\n\r\n");
    std::vector<OSIF_CL_ENTRY> changed = ChangesAfter(added[0].changeCounter);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].kind, 'M');
    EXPECT_EQ(std::string(changed[0].id), id);

    fs::remove(Folder() / "Ada Quill.vcf");
    std::vector<OSIF_CL_ENTRY> removed = ChangesAfter(changed[0].changeCounter);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].kind, 'D');
    EXPECT_EQ(std::string(removed[0].id), id);
    OSIF_ANCHOR now{};
    ASSERT_EQ(OSIF_CL_GetCurrentAnchor(handle_, &now), 0u);
    const uint32_t nowCounter = now.changeCounter, removedCounter = removed[0].changeCounter;
    EXPECT_EQ(nowCounter, removedCounter);  // packed fields: compared as copies
    EXPECT_EQ(std::strlen(now.timeStamp), 16u);
    OSIF_OBJECT gone{};
    EXPECT_EQ(OSIF_GetObjectById(handle_, id.c_str(), &gone), static_cast<uint32_t>(OSIF_E_UNKNOWN_ID));
}

TEST_F(MirraneStore, IdsFromOutsideAreCheckedBeforeUse) {
    OSIF_OBJECT object{};
    for (const char* bad : {"", "../x", "a/b", "a.b", "a;b", "a:b", "a\nb"})
        EXPECT_EQ(OSIF_GetObjectById(handle_, bad, &object), static_cast<uint32_t>(OSIF_E_BAD_ID)) << bad;
    std::string longId(OSIF_ID_SIZE + 10, 'a');
    EXPECT_EQ(OSIF_GetObjectById(handle_, longId.c_str(), &object), static_cast<uint32_t>(OSIF_E_BAD_ID));
    EXPECT_EQ(OSIF_DeleteObject(handle_, "../../user", nullptr), static_cast<uint32_t>(OSIF_E_BAD_ID));
}

TEST_F(MirraneStore, FindObjectMatchesByUidThenByName) {
    std::string id = AddCard(kCard30);
    std::vector<Read> same = ReadAll(home_.path(), kCard30);
    char match[OSIF_ID_SIZE] = {};
    EXPECT_EQ(OSIF_FindObject(handle_, &same[0].object, match), 1);
    EXPECT_EQ(match, id);
    std::vector<Read> other = ReadAll(home_.path(), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bo\r\nEND:VCARD\r\n");
    EXPECT_EQ(OSIF_FindObject(handle_, &other[0].object, match), 0);
    // A calendar item does not go into the contacts store.
    std::vector<Read> event = ReadAll(home_.path(), "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:x\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    EXPECT_EQ(OSIF_AddObject(handle_, &event[0].object, match, nullptr), static_cast<uint32_t>(OSIF_E_ARGUMENT));
    for (auto* list : {&same, &other, &event})
        for (Read& r : *list) OSIF_FreeObject(r.type, &r.object);
}

TEST_F(MirraneStore, FindObjectSeesItemsEditedOrRemovedSinceTheLastSearch) {
    const std::string mine = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada\r\nUID:mine\r\nEND:VCARD\r\n";
    std::string id = AddCard(mine);
    std::vector<Read> probe = ReadAll(home_.path(), mine);
    char match[OSIF_ID_SIZE] = {};
    ASSERT_EQ(OSIF_FindObject(handle_, &probe[0].object, match), 1);

    // Another program gives the card a UID of its own: the old UID no longer matches, the new one does.
    const fs::path file = Folder() / (id + ".vcf");
    std::string text = ReadFile(file);
    const size_t uid = text.find("UID:");
    ASSERT_NE(uid, std::string::npos);
    WriteFile(file, text.substr(0, uid) + "UID:theirs" + text.substr(text.find('\r', uid)));
    EXPECT_EQ(OSIF_FindObject(handle_, &probe[0].object, match), 0);
    std::vector<Read> theirs = ReadAll(home_.path(), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:X\r\nUID:theirs\r\nEND:VCARD\r\n");
    ASSERT_EQ(OSIF_FindObject(handle_, &theirs[0].object, match), 1);
    EXPECT_EQ(match, id);

    fs::remove(file);
    EXPECT_EQ(OSIF_FindObject(handle_, &theirs[0].object, match), 0);
    for (auto* list : {&probe, &theirs})
        for (Read& r : *list) OSIF_FreeObject(r.type, &r.object);
}

// A store folder another program replaces (moved away, a new one made) is read again in full.
TEST_F(MirraneStore, AReplacedStoreFolderIsReadAgainInFull) {
    std::string id = AddCard(kCard30);
    ASSERT_EQ(OSIF_CL_Open(handle_, home_.path().c_str()), 0u);
    OSIF_ANCHOR before{};
    ASSERT_EQ(OSIF_CL_GetCurrentAnchor(handle_, &before), 0u);
    fs::rename(Folder(), Folder().string() + ".old");
    fs::create_directories(Folder());
    WriteFile(Folder() / "other.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bo\r\nEND:VCARD\r\n");

    std::vector<OSIF_CL_ENTRY> changes = ChangesAfter(before.changeCounter);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].kind, 'M');
    EXPECT_STREQ(changes[0].id, "other");
    EXPECT_EQ(changes[1].kind, 'D');
    EXPECT_EQ(std::string(changes[1].id), id);
    // Later changes in the new folder are seen too.
    fs::remove(Folder() / "other.vcf");
    uint32_t count = 1;
    ASSERT_EQ(OSIF_GetObjectCount(handle_, &count), 0u);
    EXPECT_EQ(count, 0u);
}

// A file replaced by another (a rename over it) with the same size and modification time is
// still a change: the inode tells them apart.
TEST_F(MirraneStore, AFileReplacedWithTheSameSizeAndTimeIsAChange) {
    std::string id = AddCard(kCard30);
    ASSERT_EQ(OSIF_CL_Open(handle_, home_.path().c_str()), 0u);
    OSIF_ANCHOR before{};
    ASSERT_EQ(OSIF_CL_GetCurrentAnchor(handle_, &before), 0u);
    const fs::path file = Folder() / (id + ".vcf");
    struct stat old {};
    ASSERT_EQ(stat(file.c_str(), &old), 0);
    std::string text = ReadFile(file);
    text.replace(text.find("Ada"), 3, "Ida");
    const fs::path replacement = Folder() / ".other-program.tmp";
    WriteFile(replacement, text);
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, replacement.c_str(), times, 0), 0);
    fs::rename(replacement, file);

    std::vector<OSIF_CL_ENTRY> changes = ChangesAfter(before.changeCounter);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, 'M');
    EXPECT_EQ(std::string(changes[0].id), id);
}

// The bookkeeping is appended to as things change; a fresh load of it (another process) finds
// the same items, counter and journal, a record cut short at the end is dropped, and the
// bookkeeping of the library's older format is read without journaling its items again.
TEST_F(MirraneStore, BookkeepingReadBackAfterAppendsACutRecordAndTheOlderFormat) {
    ASSERT_EQ(OSIF_CL_Open(handle_, home_.path().c_str()), 0u);
    std::string kept = AddCard(kCard30);
    std::string removed = AddCard(std::string(kCard30).replace(std::strlen("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:"), 3, "Bea"));
    ASSERT_EQ(OSIF_DeleteObject(handle_, removed.c_str(), nullptr), 0u);
    OSIF_ANCHOR anchor{};
    ASSERT_EQ(OSIF_CL_GetCurrentAnchor(handle_, &anchor), 0u);
    const uint32_t counter = anchor.changeCounter;
    const std::vector<OSIF_CL_ENTRY> journal = ChangesAfter(0);
    ASSERT_EQ(journal.size(), 3u);

    auto reopen = [&] {
        OSIF_Close(handle_);
        ASSERT_EQ(OSIF_Open(OSIF_TYPE_CONTACTS, &handle_), 0u);
        ASSERT_EQ(OSIF_CL_Open(handle_, home_.path().c_str()), 0u);
    };
    auto expectAsBefore = [&](const char* when) {
        SCOPED_TRACE(when);
        OSIF_ANCHOR now{};
        ASSERT_EQ(OSIF_CL_GetCurrentAnchor(handle_, &now), 0u);
        EXPECT_EQ(static_cast<uint32_t>(now.changeCounter), counter);
        std::vector<OSIF_CL_ENTRY> again = ChangesAfter(0);
        ASSERT_EQ(again.size(), journal.size());
        for (size_t i = 0; i < again.size(); ++i) {
            EXPECT_EQ(again[i].kind, journal[i].kind);
            EXPECT_STREQ(again[i].id, journal[i].id);
        }
        char first[OSIF_ID_SIZE] = {};
        ASSERT_EQ(OSIF_GetFirstId(handle_, first), 0u);
        EXPECT_EQ(first, kept);
        EXPECT_EQ(OSIF_GetNextId(handle_, first), static_cast<uint32_t>(OSIF_E_END));
    };
    reopen();
    expectAsBefore("appended records");

    const fs::path state = fs::path(home_.path()) / "pim" / ".mirrane" / "contacts.state";
    std::ofstream(state, std::ios::binary | std::ios::app) << "J\tM\t" << counter + 50 << "\t20260101T000000Z\tcut";
    reopen();
    expectAsBefore("a record without its line end");

    // The older format: a snapshot whose item records have no inode field.
    char database[OSIF_DATABASE_ID_SIZE] = {};
    ASSERT_EQ(OSIF_CL_GetDatabaseId(handle_, database), 0u);
    struct stat item {};
    ASSERT_EQ(stat((Folder() / (kept + ".vcf")).c_str(), &item), 0);
    std::ostringstream older;
    older << "mirrane-state 1\n" << database << " " << counter << " 0 " << journal.back().timeStamp << "\n"
          << "I\t" << kept << "\t1\t" << item.st_mtim.tv_sec * 1000000000LL + item.st_mtim.tv_nsec << "\t"
          << item.st_size << "\t" << kept << ".vcf\n";
    for (const OSIF_CL_ENTRY& entry : journal)
        older << "J\t" << entry.kind << "\t" << static_cast<uint32_t>(entry.changeCounter) << "\t"
              << entry.timeStamp << "\t" << entry.id << "\n";
    OSIF_Close(handle_);
    WriteFile(state, older.str());
    ASSERT_EQ(OSIF_Open(OSIF_TYPE_CONTACTS, &handle_), 0u);
    ASSERT_EQ(OSIF_CL_Open(handle_, home_.path().c_str()), 0u);
    expectAsBefore("the older format");
}

// A system crash loses the appended records that were not flushed; the flushed reservation of
// counters keeps the counter above every one handed out, and the rescan journals the items whose
// records were lost.
TEST_F(MirraneStore, AfterASystemCrashNoCounterIsGivenTwice) {
    ASSERT_EQ(OSIF_CL_Open(handle_, home_.path().c_str()), 0u);
    std::vector<std::string> ids;
    for (const char* name : {"Ann", "Bea", "Cy"})
        ids.push_back(AddCard("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + std::string(name) + "\r\nEND:VCARD\r\n"));
    OSIF_ANCHOR handedOut{};
    ASSERT_EQ(OSIF_CL_GetCurrentAnchor(handle_, &handedOut), 0u);
    OSIF_Close(handle_);

    // What reached the disk: the bookkeeping up to the reservation the first change flushed.
    const fs::path state = fs::path(home_.path()) / "pim" / ".mirrane" / "contacts.state";
    std::string text = ReadFile(state);
    size_t reservation = 0;
    do {
        reservation = text.find("\nR\t", reservation + 1);
        ASSERT_NE(reservation, std::string::npos);
    } while (std::stoul(text.substr(reservation + 3)) < handedOut.changeCounter);
    WriteFile(state, text.substr(0, text.find('\n', reservation + 1) + 1));

    ASSERT_EQ(OSIF_Open(OSIF_TYPE_CONTACTS, &handle_), 0u);
    ASSERT_EQ(OSIF_CL_Open(handle_, home_.path().c_str()), 0u);
    std::vector<OSIF_CL_ENTRY> after = ChangesAfter(handedOut.changeCounter);
    std::set<std::string> journaled;
    for (const OSIF_CL_ENTRY& entry : after) {
        journaled.insert(entry.id);
        EXPECT_GT(static_cast<uint32_t>(entry.changeCounter), static_cast<uint32_t>(handedOut.changeCounter));
    }
    EXPECT_TRUE(journaled.count(ids[1]) && journaled.count(ids[2])) << after.size() << " entries";
    uint32_t count = 0;
    ASSERT_EQ(OSIF_GetObjectCount(handle_, &count), 0u);
    EXPECT_EQ(count, 3u);
}

// Texts as peers send them: one row per form, with the objects and names expected.
struct FormatCase {
    const char* what;
    std::string text;
    std::vector<int> types;
    std::vector<std::u16string> names;
    uint32_t parse;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.what; }

class MirraneFormats : public ::testing::TestWithParam<FormatCase> {
  protected:
    TempHome home_;
};

TEST_P(MirraneFormats, ReadsEachObject) {
    const FormatCase& c = GetParam();
    std::vector<Read> read = ReadAll(home_.path(), c.text);
    ASSERT_EQ(read.size(), c.types.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].type, c.types[i]) << i;
        EXPECT_TRUE(NameOf(read[i].object) == c.names[i]) << i;
        EXPECT_EQ(read[i].status, c.parse) << i;
        OSIF_FreeObject(read[i].type, &read[i].object);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MirraneFormats,
    ::testing::Values(
        FormatCase{"vCard 2.1 with a quoted-printable name over a soft line break",
                   "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Quill;Ada\r\n"
                   "FN;ENCODING=QUOTED-PRINTABLE:Ad=C3=A9=\r\nle Quill\r\nEND:VCARD\r\n",
                   {0}, {u"Ad\u00e9le Quill"}, OSIF_PARSE_OK},
        FormatCase{"vCard 3.0 folded, LF line ends, escaped comma",
                   "BEGIN:VCARD\nVERSION:3.0\nFN:Quill\\, Ada\n  the second\nEND:VCARD\n",
                   {0}, {u"Quill, Ada the second"}, OSIF_PARSE_OK},
        FormatCase{"a card without FN is named from N",
                   "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Quill;Ada\r\nEND:VCARD\r\n", {0}, {u"Ada Quill"},
                   OSIF_PARSE_OK},
        FormatCase{"two cards one after the other",
                   std::string(kCard30) + "junk between\r\n" + kCard30, {0, 0},
                   {u"Ada Quill", u"Ada Quill"}, OSIF_PARSE_OK},
        FormatCase{"a vCalendar with two events is two objects",
                   "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:One\r\nEND:VEVENT\r\n"
                   "BEGIN:VTODO\r\nSUMMARY:Two\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
                   {1, 1}, {u"One", u"Two"}, OSIF_PARSE_OK},
        FormatCase{"a vNote is named from its body's first line",
                   "BEGIN:VNOTE\r\nVERSION:1.1\r\nBODY:Milk\\nEggs\r\nEND:VNOTE\r\n", {2}, {u"Milk"},
                   OSIF_PARSE_OK},
        FormatCase{"a vMessage holding a vCard is one message",
                   "BEGIN:VMSG\r\nVERSION:1.1\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:Quill\r\nEND:VCARD\r\n"
                   "BEGIN:VENV\r\nBEGIN:VBODY\r\nSubject: Hello\r\nplain text: no property\r\n"
                   "END:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n",
                   {3}, {u"Hello"}, OSIF_PARSE_OK},
        FormatCase{"a line that is no property is dropped and said so",
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada\r\nnonsense\r\nEND:VCARD\r\n", {0}, {u"Ada"},
                   OSIF_PARSE_PARTIAL},
        FormatCase{"an object that never ends is kept as partial",
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada\r\n", {0}, {u"Ada"}, OSIF_PARSE_PARTIAL},
        FormatCase{"an empty object cannot be used", "BEGIN:VCARD\r\nEND:VCARD\r\n", {0}, {u""},
                   OSIF_PARSE_UNPARSABLE}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return "case" + std::to_string(info.index); });

TEST(MirraneBounds, PlainTextHasNoObjectAndOversizedLinesAreCut) {
    TempHome home;
    uint32_t status = 0;
    EXPECT_TRUE(ReadAll(home.path(), "just some text\r\n", &status).empty());
    EXPECT_EQ(status, static_cast<uint32_t>(OSIF_E_NONE_READ));

    // A folded line longer than any bound is cut, the card still read (as partial).
    std::string huge = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada\r\nNOTE:x";
    for (int i = 0; i < 20000; ++i) huge += "\r\n 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    huge += "\r\nEND:VCARD\r\n";
    std::vector<Read> read = ReadAll(home.path(), huge);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].status, static_cast<uint32_t>(OSIF_PARSE_PARTIAL));
    OSIF_FreeObject(0, &read[0].object);
}

TEST(MirraneProperties, ComponentsAndParametersOfACard) {
    TempHome home;
    std::vector<Read> read = ReadAll(
        home.path(), "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Quill;Ada;;Dr.\r\nTEL;HOME:1\r\nTEL;WORK;VOICE:2\r\nEND:VCARD\r\n");
    ASSERT_EQ(read.size(), 1u);
    OSIF_PROP tel{};
    ASSERT_EQ(OSIF_GetPropList(&read[0].object, "tel", 1, &tel), 0u);
    char16_t text[8] = {};
    ASSERT_EQ(OSIF_GetPropParam(&tel, 0, text, 8), 0u);
    EXPECT_EQ(std::u16string(text), u"WORK");
    ASSERT_EQ(OSIF_GetProp(&tel, 0, text, 8), 0u);
    EXPECT_EQ(std::u16string(text), u"2");
    EXPECT_EQ(OSIF_GetPropList(&read[0].object, "TEL", 2, &tel), static_cast<uint32_t>(OSIF_E_END));
    OSIF_PROP n{};
    ASSERT_EQ(OSIF_GetPropList(&read[0].object, "N", 0, &n), 0u);
    ASSERT_EQ(OSIF_GetProp(&n, 3, text, 8), 0u);
    EXPECT_EQ(std::u16string(text), u"Dr.");
    // A small buffer gets a cut, terminated text.
    char16_t two[3] = {u'x', u'x', u'x'};
    ASSERT_EQ(OSIF_GetProp(&n, 0, two, 3), 0u);
    EXPECT_EQ(std::u16string(two), u"Qu");
    OSIF_FreeObject(0, &read[0].object);
}

}  // namespace
