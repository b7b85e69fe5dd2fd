// STAND-IN: see standin_serial.h.
#include "profiles/serial/standin_serial.h"

#include <cstring>
#include <mutex>

using profile_standin::Record;

namespace {
// The real applications take a port from the pool; the stand-ins take the next of 3..126.
BYTE StandinComPort() {
    static std::mutex lock;
    static BYTE next = 3;
    std::lock_guard g(lock);
    const BYTE port = next;
    next = next >= 126 ? 3 : static_cast<BYTE>(next + 1);
    return port;
}
}  // namespace

CBtSerialApp::CBtSerialApp(void* owner, SerialStateCallback cb, const BYTE* peer, const BYTE* uuid,
                           const char* name, const char* className)
    : StandinApp(className, owner, peer, uuid, name), m_callback(cb) {
    m_ComPort = StandinComPort();
}
void CBtSerialApp::AttachAutoConnect(WORD portHandle, BYTE comPort) {
    m_hRfcomPort = portHandle;
    m_ComPort = comPort;
    m_bConnected = 1;
    Record("attach " + m_className);
}
CBtDialupApp::CBtDialupApp(void* owner, SerialStateCallback cb, const BYTE* peer, const BYTE* uuid,
                           const char* name)
    : CBtSerialApp(owner, cb, peer, uuid, name, "CBtDialupApp") {}
CBtFaxApp::CBtFaxApp(void* owner, SerialStateCallback cb, const BYTE* peer, const BYTE* uuid,
                     const char* name)
    : CBtSerialApp(owner, cb, peer, uuid, name, "CBtFaxApp") {}
CBtLanAccessApp::CBtLanAccessApp(void* owner, LapStateCallback, const BYTE* peer, const BYTE* uuid,
                                 const char* name)
    : CBtSerialApp(owner, nullptr, peer, uuid, name, "CBtLanAccessApp") {}

void CBtExtApp::InitTable() {}
void CBtExtApp::DeleteAll() {}
void CBtExtApp::DeleteAllDisconnectedObjects() {}
CBtExtApp* CBtExtApp::Find(const BYTE*, const BYTE*) {
    return nullptr;
}
void CBtExtApp::GetConnectionStats(const BYTE*, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
}
LRESULT CBtExtApp::HandleCopyData(WPARAM, LPARAM) {
    return 0;
}
