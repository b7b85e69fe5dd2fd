// The sync service of a managed host against obexftp through the radio's TCP bridge: with the
// IrMC target, obexftp reads the device information, the whole phonebook, the phonebook's
// information log, its change counter and its change log from the host's responding side.
#include "config/dev_per_user_cfg.h"
#include "config/device_cfg.h"
#include "config/guid_text.h"
#include "config/service_cfg.h"
#include "interop/interop_support.h"
#include "support/temp_home.h"

namespace zorian::testing {
namespace {

class SyncInterop : public ToolInterop {
  protected:
    // The host's sync record (phonebook and notes, started with the radio) and the bridge's
    // controller trusted for it.
    void ConfigureHost(const fs::path& home, const fs::path& store) {
        HomeInUse use(home.string());
        CBTSYNCServiceCfg cfg;
        cfg.m_uuid = 0x1104;
        cfg.m_guid = GUID{0x00001104, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
        GuidToText(cfg.m_guid, cfg.m_guidText);
        std::snprintf(cfg.m_name, sizeof cfg.m_name, "PIM Synchronization");
        cfg.m_auto = 1;
        cfg.m_authorization = cfg.m_authentication = cfg.m_encryption = 0;
        cfg.m_securityId = 7;
        cfg.m_syncBusinessCards = 1;
        cfg.m_syncNotes = 1;
        std::snprintf(cfg.m_localStoreDirectory, sizeof cfg.m_localStoreDirectory, "%s", store.c_str());
        ASSERT_EQ(cfg.Write(), 0);
        CBTDevCfg(kBridge).Write();
        ASSERT_EQ(CBTDevPerUserCfg(kBridge).WriteTrustedMask(1u << 7, 0), 0);
    }
};

std::string Card(const std::string& name) {
    return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nFN:" + name + "\r\nEND:VCARD\r\n";
}

TEST_F(SyncInterop, ObexftpReadsTheIrmcObjectsOfTheRespondingSide) {
    RUN_IN_OWN_NETWORK_NAMESPACE("obexftp");
    StartManagedHost([&](const fs::path& fresh) {
        // Cards another program left in the host's store.
        fs::create_directories(fresh / "pim" / "contacts");
        WriteFile(fresh / "pim" / "contacts" / "ann.vcf", Card("Ann"));
        WriteFile(fresh / "pim" / "contacts" / "bob.vcf", Card("Bob"));
        ConfigureHost(fresh, work_ / "sync");
    });
    ASSERT_FALSE(HasFailure());
    const fs::path got = work_ / "got";
    fs::create_directories(got);
    // The service holds the host's first channel.
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.Start(*daemon_, {"listen", kBridge, kHost, "1", std::to_string(kObexTcpPort)}));

    ASSERT_EQ(::chdir(got.c_str()), 0);
    // The first change log asked for writes the store's information log (until then it is
    // empty) and, the store being new to the responding side, says "*": the whole store. The
    // second reaches back to counter 1.
    std::string said;
    RunTool({"obexftp", "-n", "127.0.0.1", "-U", "IRMC", "-S", "-g", "telecom/devinfo.txt", "-g",
             "telecom/pb.vcf", "-g", "telecom/pb/luid/cc.log", "-g", "telecom/pb/luid/0.log", "-g",
             "telecom/pb/info.log", "-g", "telecom/pb/luid/1.log"},
            &said);
    // obexftp's exit code says nothing of the transfers (it fails its own disconnect step).
    const std::string devinfo = ReadFile(got / "devinfo.txt");
    EXPECT_NE(devinfo.find("IRMC-VERSION:1.1\r\n"), std::string::npos) << devinfo << said;
    EXPECT_NE(devinfo.find("PB-TYPE-TX:VCARD2.1\r\n"), std::string::npos) << devinfo;
    const std::string phonebook = ReadFile(got / "pb.vcf");
    EXPECT_NE(phonebook.find("FN:Ann\r\n"), std::string::npos) << phonebook << said;
    EXPECT_NE(phonebook.find("FN:Bob\r\n"), std::string::npos) << phonebook;
    EXPECT_EQ(ReadFile(got / "cc.log"), "2\r\n") << said;
    const std::string whole = ReadFile(got / "0.log");
    EXPECT_EQ(whole.rfind("SN:", 0), 0u) << whole << said;
    EXPECT_NE(whole.find("\r\nDID:"), std::string::npos) << whole;
    EXPECT_NE(whole.find("\r\nTotal-Records:2\r\n"), std::string::npos) << whole;
    EXPECT_NE(whole.find("\r\n*\r\n"), std::string::npos) << whole;
    const std::string info = ReadFile(got / "info.log");
    EXPECT_NE(info.find("Total-Records:2\r\n"), std::string::npos) << info << said;
    const std::string since = ReadFile(got / "1.log");
    EXPECT_EQ(since.find("\r\n*\r\n"), std::string::npos) << since << said;
    EXPECT_NE(since.find("\r\nM:2:"), std::string::npos) << since;

    EXPECT_TRUE(bridge.Stop());
    host_->Do("cm-shutdown");
    host_->Do("stop");
    host_.reset();
}

}  // namespace
}  // namespace zorian::testing
