// The link-key store: one machine-wide entry per pair of remote device and local adapter,
// HKLM BTConfig\LinkKeys\<remote address>\<local address>, holding the encrypted "LinkKey".
// The device record (CBTDevCfg) keeps a copy of the key and the paired flag in step with it.
// Addresses are 6 bytes, first byte first.
#pragma once

#include "win32/registry.h"

// TRUE with the 16-byte key of the pair in `key`. FALSE when there is no entry or its key
// cannot be read; only a stored key that no longer opens while the key store itself works
// removes the pairing (the entry and the device record's key), so that the device counts as
// unpaired. A registry or key-store failure leaves everything as it was.
BOOL GetLinkKey(const BYTE* remote, const BYTE* local, BYTE* key);

// Stores the key of a pairing that has just succeeded: the entry's "LinkKey" (encrypted) and,
// when given and not empty, its "PairedUserName", then the device record's copy and paired
// flag. When the key cannot be stored the pairing is removed instead, since the old key is no
// longer valid on the peer either. Win32 result.
LONG StoreLinkKey(const BYTE* remote, const BYTE* local, const BYTE* key,
                  const WCHAR* pairedUserName);

// TRUE when the pair has a link-key entry. Installations older than major version 5 kept the
// key only in the device record, so there the record's paired flag answers.
BOOL IsDevicePaired(const BYTE* remote, const BYTE* local);

// Deletes the pair's entry (the remote device's key stays, possibly empty) and the device
// record's key; writing the device record creates it when it did not exist. Returns the
// result of deleting the entry.
LONG DeleteLinkKey(const BYTE* remote, const BYTE* local);

// Deletes every entry of the remote device and the device record's key.
LONG DeleteAllLinkKeys(const BYTE* remote);
