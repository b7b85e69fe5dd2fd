// The manager's table of what it builds for a service class: each class builds the type the
// manager keeps for it, a class without a row builds nothing, and a request for another type
// than the row's gives null rather than a wrong object.
#include "support/service_harness.h"

#include "connmgr/profile_factory.h"
#include "profiles/profile_classes.h"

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
        {UUID_AUDIO_SINK, Is<CBtAvSnk>, nullptr},
        {UUID_OBJECT_PUSH, Is<CBtOppService>, nullptr},
        {UUID_IRMC_SYNC, Is<CBtSyncService>, nullptr},
        {UUID_FILE_TRANSFER, Is<CBtFtpService>, nullptr},
        {UUID_IMAGING_RESPONDER, Is<CBtBipService>, nullptr},
        {UUID_BASIC_PRINTING, Is<CBtBppService>, nullptr},
        {UUID_HCRP, Is<CBtHcrpService>, nullptr},
        {UUID_HID, nullptr, nullptr},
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

}  // namespace
