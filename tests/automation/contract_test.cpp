// Each class's contract in docs/automation states the same methods and signals, with the same
// argument types and names, as the server introspects for the class.
#include "automation/ftp_api.h"
#include "automation/opp_api.h"
#include "automation/security_callback.h"
#include "automation/sync_api.h"
#include "support/dbus_contract.h"
#include "support/private_bus.h"
#include "win32/dbus/automation_server.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Contracts, EachContractMatchesTheIntrospection) {
    setenv("MORVANE_INSTANCE", "contracts", 1);
    testsupport::PrivateBus bus;
    ASSERT_TRUE(bus.ok()) << bus.error();
    const com::ClassDesc* classes[] = {&BTSecurityCallbackClass(), &BTOPPApiClass(),
                                       &BTSYNCApiClass(), &BTFTPApiClass()};
    dbus::ServerOptions options;
    options.address = bus.address();
    dbus::AutomationServer server(options);
    for (const com::ClassDesc* desc : classes)
        server.Serve(*desc);
    ASSERT_EQ(server.Start(), S_OK);
    for (const com::ClassDesc* desc : classes) {
        const std::string doc = testsupport::ReadTextFile(std::string(MORVANE_DOCS_DIR) +
                                                          "/automation/" + desc->name + ".md");
        ASSERT_FALSE(doc.empty()) << "no contract for " << desc->name;
        std::string error;
        const std::string xml = testsupport::Introspect(
            bus.address(), server.UniqueName(), "/com/kelvorn/Morvane/" + desc->name, &error);
        ASSERT_FALSE(xml.empty()) << error;
        const auto documented = testsupport::ContractMembers(doc);
        const auto introspected =
            testsupport::IntrospectedMembers(xml, "com.kelvorn.Morvane." + desc->interfaceName);
        EXPECT_EQ(introspected.size(), desc->methods.size() + desc->events.size());
        for (const std::string& line : testsupport::ContractDifferences(documented, introspected))
            ADD_FAILURE() << desc->name << " " << line;
    }
    server.Stop();
}

}  // namespace
