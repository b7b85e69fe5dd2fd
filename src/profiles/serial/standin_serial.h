// STAND-IN for the serial family (see profiles/base/standin.h): external applications.
#pragma once

#include "connmgr/requester_callbacks.h"
#include "profiles/base/standin.h"

class CBtExtApp {
  public:
    static void InitTable();
    static void DeleteAll();
    static void DeleteAllDisconnectedObjects();
    static LRESULT HandleCopyData(WPARAM wParam, LPARAM lParam);
    // The external application's link with that service UUID and peer, else null.
    static CBtExtApp* Find(const BYTE* uuid, const BYTE* peer);
    void GetConnectionStats(const BYTE* peer, BtConnectionStats* stats);
};
