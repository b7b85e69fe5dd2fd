// The basic printing service on the in-process radio: its one SDP record names the job and status
// channels, the document and image formats, the printer's device id and name; without a device
// id it publishes nothing (and keeps no channel) unless the debugging switch allows it.
#include "support/service_harness.h"

#include "common/printer_utils.h"
#include "drivers/radio/controller.h"
#include "drivers/radio/sdp.h"
#include "support/private_cups.h"

#include <optional>

namespace comif_test {
namespace {

const std::string kDeviceId = "MFG:Acme;MDL:Laser 9;CLS:PRINTER;";

// The RFCOMM channels of the protocol lists under an attribute value.
void Channels(const zorian::Element& e, std::vector<int>* out) {
    if (!e.IsList())
        return;
    if (e.children.size() >= 2 && e.children[0].type == SDP_DE_UUID &&
        e.children[0].value == Bytes{0x00, 0x03} && !e.children[1].value.empty())
        out->push_back(e.children[1].value.back());
    for (const auto& c : e.children)
        Channels(c, out);
}

class BppServiceTest : public ComIfTest {
  protected:
    void SetUp() override {
        ComIfTest::SetUp();
        cups.emplace(std::vector<testsupport::CupsPrinter>{
            {"Office", "usb://Acme/Laser", false, {}, true}});
        if (!cups->ok())
            GTEST_SKIP() << cups->error();
        CBTPrintServiceCfg print;
        print.m_uuid = 0x1126;
        print.m_guid = ShortGuid(0x1126);
        CopyTextField(print.m_name, sizeof print.m_name, "Printing");
        ASSERT_EQ(print.Write(), 0);
        Up();
    }
    void StoreId(const std::string& text) {
        std::vector<BYTE> id(text.size() + 2);
        id[1] = static_cast<BYTE>(id.size());
        std::copy(text.begin(), text.end(), id.begin() + 2);
        Save1284Data(id, "USB001", nullptr);
    }
    // A's record of the printing service, by its class list.
    std::optional<zorian::SdpRecord> Record() {
        return radio.Locked([&](zorian::Radio&) -> std::optional<zorian::SdpRecord> {
            if (!a->sdp)
                return std::nullopt;  // no record was ever made
            for (const auto& [handle, r] : a->sdp->records) {
                auto classes = r.attributes.find(0x0001);
                if (classes != r.attributes.end() && classes->second.children.size() == 2 &&
                    classes->second.children[0].value == Bytes{0x11, 0x18} &&
                    classes->second.children[1].value == Bytes{0x11, 0x23})
                    return r;
            }
            return std::nullopt;
        });
    }
    static std::string Text(const zorian::SdpRecord& r, WORD id) {
        auto it = r.attributes.find(id);
        return it == r.attributes.end() ? "<none>"
                                        : std::string(it->second.value.begin(), it->second.value.end());
    }

    std::optional<testsupport::PrivateCups> cups;
};

TEST_F(BppServiceTest, TheRecordNamesBothChannelsTheFormatsAndThePrinter) {
    StoreId(kDeviceId);
    ASSERT_EQ(g_btComIf.BPPCreateServer(), BT_SUCCESS);
    BYTE job = 0, status = 0;
    {
        CBtComIfLock lock;
        ASSERT_NE(g_btComIf.m_bppServer, nullptr);
        job = g_btComIf.m_bppServer->m_jobScn;
        status = g_btComIf.m_bppServer->m_statusScn;
    }
    ASSERT_NE(job, 0);
    ASSERT_NE(status, 0);
    ASSERT_NE(job, status);
    const auto r = Record();
    ASSERT_TRUE(r);
    std::vector<int> channels;
    Channels(r->attributes.at(0x0004), &channels);
    EXPECT_EQ(channels, std::vector<int>{job});
    channels.clear();
    Channels(r->attributes.at(0x000D), &channels);
    EXPECT_EQ(channels, std::vector<int>{status});
    EXPECT_EQ(Text(*r, 0x0350),
              "application/vnd.pwg-xhtml-print+xml:0.95;text/x-vcard:2.1;text/x-vcard:3.0");
    EXPECT_EQ(Text(*r, 0x0354), "image/jpeg");
    EXPECT_NE(Text(*r, 0x0358).find(kDeviceId), std::string::npos);
    EXPECT_EQ(Text(*r, 0x035A), std::string("Office", 7));  // with its terminating zero
    EXPECT_EQ(r->attributes.at(0x0352).value.size(), 16u);

    EXPECT_EQ(g_btComIf.BPPRemoveServer(), BT_SUCCESS);
    EXPECT_FALSE(Record());
}

TEST_F(BppServiceTest, WithoutADeviceIdNothingIsPublishedUnlessTheSwitchAllowsIt) {
    EXPECT_EQ(g_btComIf.BPPCreateServer(), 0x81000011u);
    EXPECT_FALSE(Record());
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_btComIf.m_bppServer, nullptr);
    }
    HKEY debug = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kelvorn\\BtConfig\\Debug", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &debug, nullptr),
              ERROR_SUCCESS);
    const DWORD on = 1;
    RegSetValueExA(debug, "BppIgnoreAbsenceOf1284", 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegCloseKey(debug);
    ASSERT_EQ(g_btComIf.BPPCreateServer(), BT_SUCCESS);
    const auto r = Record();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->attributes.count(0x0358), 0u);
}

}  // namespace
}  // namespace comif_test
