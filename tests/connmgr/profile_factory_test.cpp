// The manager's table of what it builds for a service class: each class builds the type the
// manager keeps for it, a class without a row builds nothing, and a request for another type
// than the row's gives null rather than a wrong object.
#include "support/service_harness.h"

#include "connmgr/profile_factory.h"
#include "profiles/profile_classes.h"

#include <cstring>

namespace {

using namespace comif_test;

template <typename T, typename Base>
bool Is(const std::unique_ptr<Base>& built) {
    return dynamic_cast<T*>(built.get()) != nullptr;
}

class ProfileFactoryTest : public ComIfTest {
  protected:
    // Filled as the manager fills them; every pointer outlives the objects built.
    ProfileArgs Args(ServiceClass serviceClass) {
        SetShortServiceClass(uuid_, serviceClass);
        return {.requester = this, .uuid = uuid_, .name = "Name", .peer = kB};
    }
    BYTE uuid_[16] = {};
};

TEST_F(ProfileFactoryTest, EachClassBuildsTheTypeTheManagerKeepsForIt) {
    struct Row {
        ServiceClass serviceClass;
        bool (*server)(const std::unique_ptr<CBtService>&);  // null: no server form
        bool (*client)(const std::unique_ptr<CBtApp>&);      // null: no client row
    } rows[] = {
        {UUID_SERIAL_PORT, Is<CBtSerialService>, Is<CBtSerialApp>},
        {UUID_DIALUP, Is<CBtDialupService>, Is<CBtDialupApp>},
        {UUID_FAX, Is<CBtFaxService>, Is<CBtFaxApp>},
        {UUID_LAN_ACCESS, Is<CBtLanAccessService>, Is<CBtLanAccessApp>},
        {UUID_NAP, Is<CBtLanAccessService>, nullptr},
        {UUID_HEADSET, Is<CBtHeadsetService>, nullptr},
        {UUID_HEADSET_GATEWAY, Is<CBtHeadsetAGService>, nullptr},
        {UUID_HANDSFREE, Is<CBtHandsFreeService>, nullptr},
        {UUID_HANDSFREE_GATEWAY, Is<CBtHandsFreeService>, nullptr},
        {UUID_AUDIO_SINK, Is<CBtAvSnk>, Is<CBtAvApp>},
        {UUID_OBJECT_PUSH, Is<CBtOppService>, Is<CBtOppApp>},
        {UUID_IRMC_SYNC, Is<CBtSyncService>, Is<CBtSyncApp>},
        {UUID_FILE_TRANSFER, Is<CBtFtpService>, Is<CBtFtpApp>},
        {UUID_IMAGING_RESPONDER, Is<CBtBipService>, nullptr},
        {UUID_BASIC_PRINTING, Is<CBtBppService>, nullptr},
        {UUID_HCRP, Is<CBtHcrpService>, nullptr},
        {UUID_HID, nullptr, Is<CBtHidApp>},
        {UUID_WAP, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.serviceClass));
        const std::unique_ptr<CBtService> service =
            NewService(row.serviceClass, Args(row.serviceClass));
        if (row.server)
            EXPECT_TRUE(row.server(service));
        else
            EXPECT_EQ(service, nullptr);
        const std::unique_ptr<CBtApp> client = NewClient(row.serviceClass, Args(row.serviceClass));
        if (row.client)
            EXPECT_TRUE(row.client(client));
        else
            EXPECT_EQ(client, nullptr);
    }
}

TEST_F(ProfileFactoryTest, AnotherTypeThanTheRowsIsNull) {
    EXPECT_EQ(NewServiceAs<CBtFaxService>(UUID_DIALUP, Args(UUID_DIALUP)), nullptr);
    EXPECT_EQ(NewClientAs<CBtFaxApp>(UUID_LAN_ACCESS, Args(UUID_LAN_ACCESS)), nullptr);
    // The base of the row's type is served.
    EXPECT_NE(NewClientAs<CBtSerialApp>(UUID_FAX, Args(UUID_FAX)), nullptr);
}

// The clients built where their request completes take the request's own state from the
// arguments: each field reaches the member the client reads it from.
TEST_F(ProfileFactoryTest, ClientRowsCarryTheRequestsOwnState) {
    const OppResultCallback oppResult = [](auto...) {};
    const OppProgressCallback oppProgress = [](auto...) {};
    const SyncResultCallback syncResult = [](auto...) {};
    const SyncProgressCallback syncProgress = [](auto...) {};
    const HidStateCallback hidState = [](auto...) {};
    const AudioStateCallback audioState = [](auto...) {};

    ProfileArgs opp = Args(UUID_OBJECT_PUSH);
    opp.oppResult = oppResult;
    opp.oppProgress = oppProgress;
    opp.saveMode = 3;
    const auto pushClient = NewClientAs<CBtOppApp>(UUID_OBJECT_PUSH, opp);
    ASSERT_NE(pushClient, nullptr);
    EXPECT_EQ(pushClient->m_pRequester, this);
    EXPECT_EQ(pushClient->m_pfnResult, oppResult);
    EXPECT_EQ(pushClient->m_pfnProgress, oppProgress);
    EXPECT_EQ(pushClient->m_SaveMode, 3u);
    EXPECT_STREQ(pushClient->m_ServiceName, "Name");

    ProfileArgs sync = Args(UUID_IRMC_SYNC);
    sync.syncResult = syncResult;
    sync.syncProgress = syncProgress;
    const auto syncClient = NewClientAs<CBtSyncApp>(UUID_IRMC_SYNC, sync);
    ASSERT_NE(syncClient, nullptr);
    EXPECT_EQ(syncClient->m_pRequester, this);
    EXPECT_EQ(syncClient->m_pfnResult, syncResult);
    EXPECT_EQ(syncClient->m_pfnProgress, syncProgress);

    // A handle whose session part names no engine session: the client closes none when deleted.
    constexpr LONG kFtpHandle = (5 << 16) | 0x7FFF;
    ProfileArgs ftp = Args(UUID_FILE_TRANSFER);
    ftp.ftpHandle = kFtpHandle;
    ftp.ftpSink = reinterpret_cast<IFTPSink*>(this);
    const auto ftpClient = NewClientAs<CBtFtpApp>(UUID_FILE_TRANSFER, ftp);
    ASSERT_NE(ftpClient, nullptr);
    EXPECT_EQ(ftpClient->m_hFtp, static_cast<DWORD>(kFtpHandle));
    EXPECT_EQ(ftpClient->m_pSink, reinterpret_cast<IFTPSink*>(this));
    EXPECT_EQ(std::memcmp(ftpClient->m_BdAddr, kB, 6), 0);

    ProfileArgs hid = Args(UUID_HID);
    hid.slot = 4;
    hid.hidCallback = hidState;
    const auto hidClient = NewClientAs<CBtHidApp>(UUID_HID, hid);
    ASSERT_NE(hidClient, nullptr);
    EXPECT_EQ(hidClient->m_Slot, 4u);
    EXPECT_EQ(hidClient->m_pfnState, hidState);
    EXPECT_EQ(hidClient->m_pOwner, this);

    ProfileArgs av = Args(UUID_AUDIO_SINK);
    av.slot = 6;
    av.audioCallback = audioState;
    const auto sinkLink = NewClientAs<CBtAvApp>(UUID_AUDIO_SINK, av);
    ASSERT_NE(sinkLink, nullptr);
    EXPECT_EQ(sinkLink->m_Slot, 6u);
    EXPECT_EQ(sinkLink->m_pfnStateCallback, audioState);
    EXPECT_EQ(std::memcmp(sinkLink->m_BdAddr, kB, 6), 0);
}

}  // namespace
