// The object push store over the real PIM library: a received stream split into its objects,
// each kept by the user's setting for its kind, and the received file gone afterwards.
#include "obexapps/opp_store.h"
#include "obexapps/pim_if.h"
#include "obex_files.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace obexapps_test;

const char kCard21[] = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Quill;Ada\r\nFN:Ada Quill\r\nEND:VCARD\r\n";
const char kCard30[] = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bo Reed\r\nN:Reed;Bo;;;\r\nEND:VCARD\r\n";
const char kCalendar[] =
    "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:Dentist\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

class OppStore : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(inbox_);
        fs::create_directories(incoming_);
    }
    void Configure(DWORD cards, DWORD calendars, DWORD other, DWORD messages = 1) {
        CBTOPPServiceCfg cfg;
        cfg.Read();
        cfg.m_acceptBusinessCards = cards;
        cfg.m_acceptCalendarItems = calendars;
        cfg.m_acceptEmailMessages = messages;
        cfg.m_acceptNotes = 1;
        cfg.m_acceptOther = other;
        std::strcpy(cfg.m_inboxDirectory, inbox_.c_str());
        ASSERT_EQ(cfg.Write(), ERROR_SUCCESS);
    }
    // Stores `content` received under `name`; the record's name is what the store kept.
    DWORD Store(const std::string& name, const std::string& content, WORD mask = kOppAnyType,
                const std::u16string& inbox = u"") {
        fs::path received = incoming_ / name;
        WriteFile(received, content);
        opp_init_file(&file_);
        BtWideCopy(file_.path, Wide(received.string()).c_str(), kOppPathChars);
        BtWideCopy(file_.name, Wide(name).c_str(), kOppPathChars);
        DWORD result = OppStoreReceivedFile(&file_, inbox.empty() ? Wide(inbox_.string()).c_str() : inbox.c_str(), 0, mask);
        EXPECT_FALSE(fs::exists(received)) << "the received file stays";
        return result;
    }
    size_t Contacts() const {
        fs::path folder = fs::path(home_.path()) / "pim" / "contacts";
        return fs::exists(folder) ? Entries(folder).size() : 0;
    }

    TempHome home_;
    fs::path inbox_ = fs::path(home_.path()) / "Inbox";
    fs::path incoming_ = fs::path(home_.path()) / "incoming";
    OppTransferFile file_{};
};

TEST_F(OppStore, CardsToThePimAndACalendarToTheInbox) {
    Configure(kOppSaveToPim, kOppSaveToInbox, 0);
    ASSERT_EQ(Store("stream.vcf", std::string(kCard21) + kCard30 + kCalendar), 0u);
    EXPECT_EQ(Contacts(), 2u);
    EXPECT_EQ(Entries(inbox_), std::vector<std::string>{"Dentist.vcs"});
    // The same cards again update the two contacts instead of adding more.
    ASSERT_EQ(Store("again.vcf", std::string(kCard21) + kCard30), 0u);
    EXPECT_EQ(Contacts(), 2u);
}

TEST_F(OppStore, AnInboxFileOfTheSameNameIsKept) {
    Configure(kOppSaveToInbox, kOppSaveToInbox, 0);
    WriteFile(inbox_ / "Ada Quill.vcf", "mine");
    ASSERT_EQ(Store("card.vcf", kCard21), 0u);
    ASSERT_EQ(Store("card.vcf", kCard21), 0u);
    EXPECT_EQ(ReadFile(inbox_ / "Ada Quill.vcf"), "mine");
    EXPECT_EQ(Entries(inbox_), (std::vector<std::string>{"Ada Quill.vcf", "Ada Quill_2.vcf", "Ada Quill_3.vcf"}));
    EXPECT_EQ(Utf8(file_.name), "Ada Quill_3.vcf");
    // A card without a name is kept as "Object".
    ASSERT_EQ(Store("x.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\nTEL:1\r\nEND:VCARD\r\n"), 0u);
    EXPECT_TRUE(fs::exists(inbox_ / "Object.vcf"));
}

TEST_F(OppStore, AMessageHoldingACardIsOneMessage) {
    Configure(kOppSaveToPim, kOppSaveToInbox, 0);
    fs::path stream = incoming_ / "m.vmg";
    WriteFile(stream, std::string("BEGIN:VMSG\r\nVERSION:1.1\r\n") + kCard21 +
                          "BEGIN:VENV\r\nBEGIN:VBODY\r\nSubject: Hi\r\nEND:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n");
    CBTOPPServiceCfg cfg;
    cfg.Read();
    std::unique_ptr<OppObjectList> list = OppSplitObjects(Wide(stream.string()).c_str(), cfg);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->nodes.size(), 1u);
    EXPECT_EQ(list->nodes[0].pimType, kPimTypeMessages);
    std::u16string temp = list->nodes[0].tempPath;
    list.reset();
    EXPECT_FALSE(btFileExists(temp.c_str())) << "dropping the list deletes its files";
}

// The split reads lines of at most 1023 bytes out of large blocks: a card is found, byte for
// byte, behind leading data of any length, also where a line or a block ends just before it.
TEST_F(OppStore, ACardIsFoundBehindLeadingDataOfAnyLength) {
    Configure(kOppSaveToPim, kOppSaveToInbox, 0);
    CBTOPPServiceCfg cfg;
    cfg.Read();
    const struct {
        const char* what;
        std::string leading;
    } cases[] = {
        {"nothing", ""},
        {"a short line", "hello\n"},
        {"1023 bytes without a line feed", std::string(1023, 'x')},
        {"a block's worth in lines", std::string(65536 - 100, 'y') + "\n" + std::string(98, 'z') + "\n"},
        {"more than a block without a line feed, cut at 1023",
         std::string(1023 * 70, 'w')},
        {"a line across the end of a block", std::string(65540, 'v') + "\r\n"},
        {"lines that begin with B but no object",
         "B\nBEGIN\nbegin:vcar\nBEGIN:VCAR\n" + std::string(1022, 'B') + "\n"},
        {"a line of B cut at 1023", std::string(1023 * 3, 'B')},
        {"a line cut at 1023 whose rest begins with B", std::string(1023, 'u') + "B\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path stream = incoming_ / "lead.bin";
        WriteFile(stream, c.leading + kCard21);
        std::unique_ptr<OppObjectList> list = OppSplitObjects(Wide(stream.string()).c_str(), cfg);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->nodes.size(), 1u);
        EXPECT_EQ(list->nodes[0].pimType, kPimTypeContacts);
        EXPECT_EQ(ReadFile(Utf8(list->nodes[0].tempPath)), kCard21);
    }
}

TEST_F(OppStore, RefusalsAndOtherData) {
    struct Case {
        const char* what;
        DWORD other;
        WORD mask;
        std::string name, content;
        DWORD result;
        std::vector<std::string> inbox;
    } cases[] = {
        {"a vCard 3.0 where only 2.1 is allowed", 0, kOppVCard21, "c.vcf", kCard30, kOppNotAccepted, {}},
        {"plain text kept as other data", 1, kOppAnyType, "notes.txt", "hello\r\n", 0, {"notes.txt"}},
        {"plain text refused without other data", 0, kOppAnyType, "notes.txt", "hello\r\n", kOppNotAccepted, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(inbox_);
        fs::create_directories(inbox_);
        Configure(kOppSaveToInbox, kOppSaveToInbox, c.other);
        EXPECT_EQ(Store(c.name, c.content, c.mask), c.result);
        EXPECT_EQ(Entries(inbox_), c.inbox);
    }
}

TEST_F(OppStore, ARelativeInboxIsRefused) {
    Configure(kOppSaveToInbox, kOppSaveToInbox, 1);
    EXPECT_NE(Store("card.vcf", kCard21, kOppAnyType, u"."), 0u);
    EXPECT_TRUE(Entries(inbox_).empty());
}

TEST(OppNames, PushedNamesBecomeBaseNames) {
    struct Case {
        const char16_t* pushed;
        bool ok;
        const char16_t* base;
    } cases[] = {{u"card.vcf", true, u"card.vcf"},   {u"../../.bashrc", true, u".bashrc"},
                 {u"a\\b\\c.txt", true, u"c.txt"},   {u"/etc/passwd", true, u"passwd"},
                 {u"x:y*z.vcf", true, u"xxyxz.vcf"}, {u"", false, u""},
                 {u".", false, u""},                 {u"..", false, u""},
                 {u"a/..", false, u""},              {u"dir/", false, u""}};
    for (const Case& c : cases) {
        WCHAR out[kOppPathChars];
        EXPECT_EQ(OppBaseName(c.pushed, out, kOppPathChars), c.ok);
        EXPECT_EQ(std::u16string(out), std::u16string(c.base));
    }
}

}  // namespace
