// Comparing an automation class's contract in docs/ with what the server introspects.
//
// A contract lists the class's D-Bus members in a fenced block marked `dbus`, one per line:
//
//     method DUNRemoveConnection(i server, y port) -> (i hresult)
//     signal StateChange(ay address, ay deviceClass, ay name, ay serviceUuid, n value, i status)
//
// Both sides are reduced to such lines, so a test compares them as text and prints the
// difference.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace testsupport {

// The member lines of the contract's `dbus` blocks, with the spaces normalised.
std::set<std::string> ContractMembers(const std::string& markdown);
// The member lines of `interfaceName` in introspection XML.
std::set<std::string> IntrospectedMembers(const std::string& xml, const std::string& interfaceName);
// The introspection XML of `path` at `destination` on the bus at `address`; empty with `error`
// set when the call fails.
std::string Introspect(const std::string& address, const std::string& destination,
                       const std::string& path, std::string* error = nullptr);
// Lines only the contract has ("doc: ...") and lines only the server has ("bus: ...").
std::vector<std::string> ContractDifferences(const std::set<std::string>& documented,
                                             const std::set<std::string>& introspected);
// The whole file; empty when it cannot be read.
std::string ReadTextFile(const std::string& path);

}  // namespace testsupport
