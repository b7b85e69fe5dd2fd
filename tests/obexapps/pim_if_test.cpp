// CPimIF: one cache of open stores shared by every instance, the default business card as a
// file, and the small name functions. A recording library stands in for the PIM library so that
// each open and close is seen.
#include "config/service_cfg.h"
#include "obexapps/pim_if.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Recording {
    std::vector<std::string> calls;
    OsifStatus openResult = kOsifOk;
    std::u16string cardName = u"Ada Quill";
    std::u16string writtenPath;
} g_rec;

OsifFunctions RecordingLibrary() {
    OsifFunctions f{};
    f.Open = [](int type, OsifHandle* handle) -> OsifStatus {
        g_rec.calls.push_back("Open " + std::to_string(type));
        *handle = g_rec.openResult == kOsifOk ? static_cast<OsifHandle>(10 + type) : 0;
        return g_rec.openResult;
    };
    f.OpenX = [](int type, int pim, OsifHandle* handle) -> OsifStatus {
        g_rec.calls.push_back("OpenX " + std::to_string(type) + " " + std::to_string(pim));
        *handle = static_cast<OsifHandle>(20 + type);
        return kOsifOk;
    };
    f.Close = [](OsifHandle handle) -> OsifStatus {
        g_rec.calls.push_back("Close " + std::to_string(handle));
        return kOsifOk;
    };
    f.GetObjectCount = [](OsifHandle, uint32_t* count) -> OsifStatus {
        *count = 3;
        return kOsifOk;
    };
    f.GetObjectById = [](OsifHandle, const char* id, OsifObject*) -> OsifStatus {
        g_rec.calls.push_back(std::string("GetObjectById ") + id);
        return std::strcmp(id, "gone") == 0 ? kOsifUnknownId : kOsifOk;
    };
    f.GetObjectName = [](int, const OsifObject*, LPWSTR buffer, uint32_t capacity) -> OsifStatus {
        if (buffer && capacity > 0) {
            size_t n = std::min<size_t>(g_rec.cardName.size(), capacity - 1);
            g_rec.cardName.copy(buffer, n);
            buffer[n] = 0;
        }
        return static_cast<OsifStatus>(g_rec.cardName.size());
    };
    f.WriteObject = [](int, const OsifObject*, LPCWSTR path, uint8_t) -> OsifStatus {
        g_rec.writtenPath = path;
        return kOsifOk;
    };
    f.IsPresent = [](int pim) -> uint8_t {
        g_rec.calls.push_back("IsPresent " + std::to_string(pim));
        return 1;
    };
    return f;
}

class PimInterface : public ::testing::Test {
  protected:
    void SetUp() override {
        g_rec = Recording{};
        CPimIF::UseLibrary(&library_);
    }
    void TearDown() override { CPimIF::UseLibrary(nullptr); }
    int Count(const std::string& call) const {
        int n = 0;
        for (const std::string& c : g_rec.calls) n += c == call ? 1 : 0;
        return n;
    }
    void ConfigureCard(const char* value) {
        CBTOPPServiceCfg cfg;
        cfg.Read();  // the one record, once written
        std::strcpy(cfg.m_defaultBusinessCard, value);
        ASSERT_EQ(cfg.Write(), ERROR_SUCCESS);
    }

    TempHome home_;
    OsifFunctions library_ = RecordingLibrary();
};

TEST_F(PimInterface, InstancesShareOneOpenStoreClosedOnceByTheLast) {
    {
        CPimIF first(kPimIdDefault);
        uint32_t count = 0;
        EXPECT_EQ(first.GetObjectCount(kPimTypeContacts, &count), kOsifOk);
        {
            CPimIF second(kPimIdDefault);
            EXPECT_EQ(second.GetObjectCount(kPimTypeContacts, &count), kOsifOk);
            EXPECT_EQ(count, 3u);
        }
        EXPECT_EQ(Count("Close 10"), 0);  // the first instance still lives
    }
    EXPECT_EQ(Count("Open 0"), 1);
    EXPECT_EQ(Count("Close 10"), 1);
    CPimIF later(kPimIdDefault);
    uint32_t count = 0;
    later.GetObjectCount(kPimTypeContacts, &count);
    EXPECT_EQ(Count("Open 0"), 2);
    // A particular PIM is opened with its id.
    CPimIF other(4);
    other.GetObjectCount(kPimTypeNotes, &count);
    EXPECT_EQ(Count("OpenX 2 4"), 1);
}

TEST_F(PimInterface, AFailedOpenIsRetriedAndTheWrappersFallBack) {
    g_rec.openResult = 7;
    CPimIF pim(kPimIdDefault);
    uint32_t count = 0;
    EXPECT_EQ(pim.GetObjectCount(kPimTypeContacts, &count), kPimNoStore);
    EXPECT_EQ(pim.LastStatus(), 7);
    EXPECT_FALSE(pim.FindObject(kPimTypeContacts, nullptr, nullptr));
    EXPECT_EQ(Count("Open 0"), 2);
    // A library without the function: its fallback, no call.
    EXPECT_STREQ(pim.CodeToString(3), "Error calling 'LoadAndOpen'");
}

TEST_F(PimInterface, PresenceAsksTheLibraryOnlyForParticularPims) {
    EXPECT_FALSE(CPimIF::IsPresent(0));
    EXPECT_FALSE(CPimIF::IsPresent(7));
    EXPECT_TRUE(g_rec.calls.empty());
    EXPECT_TRUE(CPimIF::IsPresent(3));
}

TEST_F(PimInterface, DefaultBusinessCard) {
    CPimIF pim(kPimIdDefault);
    WCHAR path[MAX_PATH] = {u'x'};
    EXPECT_EQ(pim.GetDefaultBusinessCard(nullptr, nullptr), kCardNoOutput);

    ConfigureCard("0");
    EXPECT_EQ(pim.GetDefaultBusinessCard(path, nullptr), kCardNone);
    EXPECT_EQ(path[0], 0);

    ConfigureCard("FILE:/home/u/me.vcf");
    EXPECT_EQ(pim.GetDefaultBusinessCard(path, nullptr), kCardMade);
    EXPECT_EQ(std::u16string(path), u"/home/u/me.vcf");
    EXPECT_TRUE(g_rec.calls.empty());

    ConfigureCard("gone");
    EXPECT_EQ(pim.GetDefaultBusinessCard(path, nullptr), kCardUnknownContact);

    // A name of forbidden characters only gives "default.vcf" in the private temporary folder.
    ConfigureCard("abc");
    g_rec.cardName = u"<>|\"";
    ASSERT_EQ(pim.GetDefaultBusinessCard(path, nullptr), kCardMade);
    WCHAR folder[MAX_PATH] = {};
    ASSERT_GT(GetTempFolderW(MAX_PATH, folder), 0u);
    EXPECT_EQ(std::u16string(path), std::u16string(folder) + u"default.vcf");
    EXPECT_EQ(g_rec.writtenPath, std::u16string(path));
    g_rec.cardName = u"A/da: Q*uill";
    ASSERT_EQ(pim.GetDefaultBusinessCard(path, "given"), kCardMade);
    EXPECT_EQ(std::u16string(path), std::u16string(folder) + u"Ada Quill.vcf");
    EXPECT_EQ(Count("GetObjectById given"), 1);
}

TEST(PimNames, SanitizeAndTypeFromExtension) {
    WCHAR out[8];
    SanitizeFileNameW(u"a\x01/b:c*d?e", out, 8);
    EXPECT_EQ(std::u16string(out), u"abcde");
    SanitizeFileNameW(u"abcdefghij", out, 4);
    EXPECT_EQ(std::u16string(out), u"abc");
    SanitizeFileNameW(nullptr, out, 8);  // nothing happens

    struct Case {
        const char16_t* name;
        int type;
    } cases[] = {{u"a.vcf", 0}, {u"a.vcd", 0}, {u"x.y.vcs", 1}, {u"a.ics", 1}, {u"a.vnt", 2},
                 {u"a.vmg", 3}, {u"a.VCF", 255}, {u"vcf", 255}, {u"a.", 255}, {u"a.txt", 255}};
    for (const Case& c : cases) EXPECT_EQ(PimObjectTypeFromExtension(c.name), c.type);
}

}  // namespace
