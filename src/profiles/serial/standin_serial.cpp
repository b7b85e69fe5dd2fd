// STAND-IN: see standin_serial.h.
#include "profiles/serial/standin_serial.h"

#include <cstring>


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
