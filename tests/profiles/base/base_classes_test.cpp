// The service and application base classes on a started host: the class-of-device service bits
// shared by reference count, the SDP name attribute, and a client link stopping an inquiry.
#include "common/comif_lock.h"
#include "connmgr/inquiry_app.h"
#include "profiles/base/bt_app.h"
#include "profiles/base/bt_service.h"
#include "stack/btm/btm_requests.h"
#include "stack/sdp/sdp_api.h"
#include "support/service_harness.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using comif_test::ComIfTest;

// A service that publishes an empty record and switches on `bits` when it starts.
class BitsService : public CBtService {
  public:
    explicit BitsService(DWORD bits)
        : CBtService(nullptr, nullptr, nullptr), m_cfg(nullptr), m_bits(bits) {
        m_pCfg = &m_cfg;
    }
    void Start() {
        m_hSdpRecord = SDP_CreateRecord();
        Activate(m_bits, kServiceAvailable);
    }
    CBTServiceCfg m_cfg;
    DWORD m_bits;
};

class BaseClassesTest : public ComIfTest {
  protected:
    void SetUp() override {
        ComIfTest::SetUp();
        ResetServiceCodBitCounts();
        Up();
    }
    void TearDown() override {
        {
            CBtComIfLock lock;
            services.clear();
        }
        ComIfTest::TearDown();
    }
    // The service byte of the local class of device as the controller holds it.
    uint8_t ServiceByte() {
        return radio.Locked([&](zorian::Radio&) { return a->cls.b[0]; });
    }
    BitsService& Started(DWORD bits) {
        CBtComIfLock lock;
        services.push_back(std::make_unique<BitsService>(bits));
        services.back()->Start();
        return *services.back();
    }
    void Delete(BitsService& s) {
        CBtComIfLock lock;
        std::erase_if(services, [&](const auto& p) { return p.get() == &s; });
    }
    std::vector<std::unique_ptr<BitsService>> services;
};

TEST_F(BaseClassesTest, ServiceBitIsSharedUntilTheLastUserStops) {
    BitsService& push = Started(kCodObjectTransfer);
    BitsService& files = Started(kCodObjectTransfer);
    EXPECT_TRUE(ServiceByte() & kCodObjectTransfer);
    EXPECT_EQ(ServiceCodBitCount(kCodObjectTransfer), 2);
    Delete(push);
    EXPECT_TRUE(ServiceByte() & kCodObjectTransfer) << "the second user still holds the bit";
    Delete(files);
    EXPECT_FALSE(ServiceByte() & kCodObjectTransfer);
    EXPECT_EQ(ServiceCodBitCount(kCodObjectTransfer), 0);
}

TEST_F(BaseClassesTest, DialUpSwitchesTelephonyAndNetworkingTogether) {
    BitsService& dialup = Started(kCodTelephony | kCodNetworking);
    EXPECT_EQ(ServiceByte() & (kCodTelephony | kCodNetworking), kCodTelephony | kCodNetworking);
    Delete(dialup);
    EXPECT_EQ(ServiceByte() & (kCodTelephony | kCodNetworking), 0);
}

TEST_F(BaseClassesTest, BitCarriedBeforeTheFirstUserIsClearedByTheLast) {
    {
        CBtComIfLock lock;
        BYTE cls[3];
        std::memcpy(cls, BTM_GetCachedDeviceClass(), 3);
        cls[0] |= kCodAudio;
        BTM_SetDeviceClass(cls);
    }
    ASSERT_TRUE(ServiceByte() & kCodAudio);
    BitsService& gateway = Started(kCodAudio);
    Delete(gateway);
    EXPECT_FALSE(ServiceByte() & kCodAudio);
}

TEST_F(BaseClassesTest, ServiceThatNeverActivatedLeavesTheClassAlone) {
    const uint8_t before = ServiceByte();
    {
        CBtComIfLock lock;
        BitsService failed(kCodRendering);  // its start failed before Activate
    }
    EXPECT_EQ(ServiceByte(), before);
    EXPECT_EQ(ServiceCodBitCount(kCodRendering), 0);
}

TEST_F(BaseClassesTest, ServiceNameIsPublishedAsUtf8WithItsZeroByte) {
    BitsService& s = Started(0);
    {
        CBtComIfLock lock;
        s.SetServiceName(0, "Caf\xC3\xA9 port");
    }
    const Bytes value = radio.Locked([&](zorian::Radio&) {
        return a->sdp->records.at(s.m_hSdpRecord).attributes.at(0x0100).value;
    });
    const char expected[] = "Caf\xC3\xA9 port";  // sizeof counts the zero byte
    EXPECT_EQ(value, Bytes(expected, expected + sizeof expected));
}

TEST_F(BaseClassesTest, ClientLinkStopsARunningInquiry) {
    {
        CBtComIfLock lock;
        ASSERT_LE(g_btInquiryApp.StartInquiry(nullptr, 0, nullptr), 1);
        ASSERT_TRUE(g_btInquiryApp.IsRunning());
    }
    {
        CBtComIfLock lock;
        CBtApp app(nullptr, comif_test::kB, nullptr);
        EXPECT_FALSE(g_btInquiryApp.IsRunning());
    }
}

}  // namespace
