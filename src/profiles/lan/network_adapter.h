// The host's Bluetooth network adapter: the TAP device the driver makes for the local
// controller's PAN links, named by the controller's address, and the DHCP client that releases
// and renews its IP address. Programs get only a checked interface name, in an argument vector.
#pragma once

#include "win32/types.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

// Before Windows XP: whether the adapter exists now; from XP: whether the device installer
// installed the suite's network adapter (FALSE when its library or export is missing).
BOOL IsBluetoothNetworkAdapterInstalled();
// Installer request 168, except on Windows 98 and Me.
void InstallBluetoothNetworkAdapter();

// The local controller's adapter name; empty while the stack knows no local address.
std::string LocalNetworkAdapterName();
// 1 to 15 characters of letters, digits, '_', '-' and '.', not starting with '-' and not "."
// or "..": what the kernel takes and no program reads as an option.
bool IsValidInterfaceName(std::string_view name);

// One run of the DHCP client on an interface: obtain an address (renew) or give it back.
// 0 on success, else a system error code. Tests replace it; null restores the real client
// (dhclient, or "networkctl renew" where only systemd-networkd is there).
using DhcpClientRun = std::function<DWORD(const std::string& interfaceName, bool renew)>;
void SetDhcpClientRun(DhcpClientRun run);

// Obtains an address for the interface: on failure tries again, pausing 10 s when the last
// try began less than 5 s before, until 30 s have passed since the first. 0 or the last error.
// A set `cancel` ends the tries early with ERROR_CANCELLED.
DWORD RenewAddress(const std::string& interfaceName, const std::atomic<bool>* cancel = nullptr);

// Finds the adapter, gives its address back and, when asked, renews it. TRUE when the adapter
// was there and, if asked, the renewal succeeded.
BOOL ReleaseAndRenewAddress(BOOL renew, const std::atomic<bool>* cancel = nullptr);

// Gives the interface's address back, which ends this host's DHCP client on it, whether or not
// the interface is still there: the client outlives an adapter that went with its link.
// Bounded in time. 0, or a system error (a client on a gone interface still ends).
DWORD ReleaseAddress(const std::string& interfaceName);
