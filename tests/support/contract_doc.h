// A class's D-Bus contract as its page in docs/ states it and as the server introspects it, so
// that a test can hold the two together. A page lists each member on a line of its own:
//
//     method OPP_Push(ay address, ay serviceGuid, s serviceName, s path) -> (i hresult, i handle)
//     signal OnPush(i handle, ay address, i transaction, s fileName, i result)
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ContractMember {
    std::string kind;  // "method" or "signal"
    std::string name;
    std::string in;   // "ay address, s name": types and names, as written
    std::string out;  // methods only
    bool operator==(const ContractMember&) const = default;
};

// The members a page lists, in page order; empty when the page cannot be read.
std::vector<ContractMember> ContractFromPage(const std::string& path);
// The members of one interface in an introspection document, in document order.
std::vector<ContractMember> ContractFromIntrospection(const std::string& xml,
                                                      const std::string& interfaceName);
// The introspection document of `path` at `destination` on the bus at `address`; empty on
// failure.
std::string Introspect(const std::string& address, const std::string& destination,
                       const std::string& path);

std::string Describe(const ContractMember& m);

}  // namespace testsupport
