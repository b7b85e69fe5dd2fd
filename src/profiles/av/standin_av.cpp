// STAND-IN: see standin_av.h.
#include "profiles/av/standin_av.h"

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

using profile_standin::Record;

CBtAvSnk::CBtAvSnk(void* owner, AudioStateCallback, const BYTE* uuid)
    : StandinService("CBtAvSnk", owner, uuid) {}
void CBtAvSnk::DisconnectDevice(const BYTE*) {
    Record("disconnect " + m_className);
    m_bConnected = 0;
}

namespace {
std::mutex& AvLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<std::array<BYTE, 6>>& AvPeers() {
    static auto* peers = new std::vector<std::array<BYTE, 6>>;
    return *peers;
}
bool AnyPeer(const BYTE* peer) {
    static constexpr BYTE kAny[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return std::memcmp(peer, kAny, 6) == 0;
}
void ResetAvLinks() {
    std::lock_guard g(AvLock());
    AvPeers().clear();
}
const bool kResetHooked = (profile_standin::AddResetHook(ResetAvLinks), true);
}  // namespace

BtResult CBtAvApp::connect(void*, AudioStateCallback, const BYTE*, const char*) {
    Record("connect CBtAvApp");
    return profile_standin::StartResult("CBtAvApp::connect");
}
void CBtAvApp::ShutdownAll() {
    Record("CBtAvApp::ShutdownAll");
}
void CBtAvApp::DisconnectDevice(const BYTE* peer) {
    Record("disconnect CBtAvApp");
    SetConnected(peer, false);
}
DWORD CBtAvApp::GetConnectionState(const BYTE* peer) {
    std::lock_guard g(AvLock());
    for (const auto& p : AvPeers())
        if (AnyPeer(peer) || std::memcmp(p.data(), peer, 6) == 0)
            return 2;
    return 1;
}
BOOL CBtAvApp::GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
    return GetConnectionState(peer) == 2;
}
void CBtAvApp::SetConnected(const BYTE* peer, bool connected) {
    (void)kResetHooked;
    std::lock_guard g(AvLock());
    auto& peers = AvPeers();
    std::array<BYTE, 6> p;
    std::memcpy(p.data(), peer, 6);
    std::erase(peers, p);
    if (connected)
        peers.push_back(p);
}
void RegisterAvSourceCallback() {}
void RegisterAvSecurity() {
    Record("RegisterAvSecurity");
}
void DeleteAvSdpRecords() {
    Record("DeleteAvSdpRecords");
}
