// Each class's page in docs/automation states the same methods and signals, with the same
// argument types and names, as the server exports for the class.
#include "automation/ftp_api.h"
#include "automation/opp_api.h"
#include "automation/security_callback.h"
#include "automation/sync_api.h"
#include "support/contract_doc.h"
#include "support/private_bus.h"
#include "win32/dbus/automation_server.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct Contract {
    const com::ClassDesc& desc;
    const char* page;
};

TEST(Contracts, PagesStateWhatTheServerExports) {
    setenv("MORVANE_INSTANCE", "contracts", 1);
    testsupport::PrivateBus bus;
    ASSERT_TRUE(bus.ok()) << bus.error();
    const Contract contracts[] = {
        {BTSecurityCallbackClass(), "BTSecurityCallback.md"},
        {BTOPPApiClass(), "BTOPPApi.md"},
        {BTSYNCApiClass(), "BTSYNCApi.md"},
        {BTFTPApiClass(), "BTFTPApi.md"},
    };
    dbus::ServerOptions options;
    options.address = bus.address();
    dbus::AutomationServer server(options);
    for (const Contract& c : contracts)
        server.Serve(c.desc);
    ASSERT_EQ(server.Start(), S_OK);
    for (const Contract& c : contracts) {
        SCOPED_TRACE(c.page);
        const std::string xml = testsupport::Introspect(bus.address(), server.UniqueName(),
                                                        "/com/kelvorn/Morvane/" + c.desc.name);
        const auto exported = testsupport::ContractFromIntrospection(
            xml, "com.kelvorn.Morvane." + c.desc.interfaceName);
        const auto stated =
            testsupport::ContractFromPage(std::string(MORVANE_DOCS_DIR "/automation/") + c.page);
        ASSERT_FALSE(exported.empty()) << xml;
        ASSERT_EQ(stated.size(), exported.size());
        for (size_t i = 0; i < stated.size(); ++i)
            EXPECT_EQ(Describe(stated[i]), Describe(exported[i]));
    }
    server.Stop();
}

}  // namespace
