// STAND-IN for the serial family (see profiles/base/standin.h): serial, dial-up, fax and LAN
// access client applications; external applications.
#pragma once

#include "connmgr/requester_callbacks.h"
#include "profiles/base/standin.h"

class CBtSerialApp : public StandinApp {
  public:
    CBtSerialApp(void* owner, SerialStateCallback cb, const BYTE* peer, const BYTE* uuid,
                 const char* name, const char* className = "CBtSerialApp");
    // Binds the application to a port that the driver opened by itself.
    void AttachAutoConnect(WORD portHandle, BYTE comPort);
    SerialStateCallback m_callback;
    BYTE m_ComPort = 0;
};
class CBtDialupApp : public CBtSerialApp {
  public:
    CBtDialupApp(void* owner, SerialStateCallback cb, const BYTE* peer, const BYTE* uuid,
                 const char* name);
};
class CBtFaxApp : public CBtSerialApp {
  public:
    CBtFaxApp(void* owner, SerialStateCallback cb, const BYTE* peer, const BYTE* uuid,
              const char* name);
};
class CBtLanAccessApp : public CBtSerialApp {
  public:
    CBtLanAccessApp(void* owner, LapStateCallback cb, const BYTE* peer, const BYTE* uuid,
                    const char* name);
};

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
