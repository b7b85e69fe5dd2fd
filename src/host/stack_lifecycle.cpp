#include "host/stack_lifecycle.h"

#include "platform/trace.h"
#include "stack/driver/bt_stack.h"
#include "stack/obex/obex_util.h"
#include "win32/windows.h"

#include <mutex>

namespace BtCom {

namespace {

// One start or stop at a time.
std::mutex& LifecycleLock() {
    static std::mutex lock;
    return lock;
}

// Under LifecycleLock: between an Initialize and the next stop. A second Initialize then would
// rewrite the BTU task's hooks and reset its timers and queues under the running task.
bool g_started = false;

// Protocol trace records go out as trace records of their own type.
void SendProtocolTraceRecord(const ProtocolTraceRecord* record) {
    BtTraceSendRecord(record->type, reinterpret_cast<const TraceRecordHeader*>(record),
                      sizeof *record);
}

DWORD ReadDword(HKEY key, const char* name, DWORD fallback) {
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return fallback;
    return value;
}

}  // namespace

void FillTransportConfig(StackTransportConfig* config) {
    *config = StackTransportConfig{};
    config->type = STACK_TRANSPORT_NONE;
    config->traceCallback = BtStack_TraceCallbackToken(&SendProtocolTraceRecord);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvorn\\BTConfig\\LocalDevice", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return;
    config->type = static_cast<BYTE>(ReadDword(key, "Type", STACK_TRANSPORT_NONE));
    if (config->type == STACK_TRANSPORT_SERIAL || config->type == STACK_TRANSPORT_BCSP) {
        const bool bcsp = config->type == STACK_TRANSPORT_BCSP;
        config->comPort = static_cast<BYTE>(ReadDword(key, "PortNumber", STACK_COM_PORT_FIND_BCSP));
        config->baudRate = ReadDword(key, "BaudRate", 115200);
        config->stopBits = static_cast<BYTE>(ReadDword(key, "StopBits", 0));
        config->parity = static_cast<BYTE>(ReadDword(key, "Parity", bcsp ? 2 : 0));
        config->byteSize = static_cast<BYTE>(ReadDword(key, "ByteSize", 8));
        // BCSP has its own reliable layer; a plain serial line uses hardware flow control.
        config->flowControl = static_cast<BYTE>(ReadDword(key, "UseFlowControl", bcsp ? 0 : 1));
        config->deviceDelay = static_cast<BYTE>(ReadDword(key, "DeviceDelay", 15));
    }
    RegCloseKey(key);
}

void Initialize() {
    std::lock_guard<std::mutex> lock(LifecycleLock());
    BtTrace(0, "BtCom::Initialize");
    if (g_started)
        return;  // a client's start request for a stack that runs already
    g_started = true;
    StackTransportConfig config;
    FillTransportConfig(&config);
    BtTraceInit(nullptr, nullptr);
    // The OBEX engine runs on the stack's BTU task; its hooks are in place before that starts.
    OBEX_RegisterLayerHooks();
    BtStack_Init(&config);
}

void Stop() {
    std::lock_guard<std::mutex> lock(LifecycleLock());
    // The connection manager goes down with the stack, as on every other stop: its clients hear
    // the radio go, its services (and the links and addresses they hold) end, and the next
    // start finds it down.
    if (g_started)
        BtStack_PrepareShutdown();
    BtStack_Stop();
    g_started = false;
}

void StopSequence() {
    std::lock_guard<std::mutex> lock(LifecycleLock());
    BtStack_PrepareShutdown();
    Sleep(500);
    BtStack_Stop();
    g_started = false;
}

}  // namespace BtCom
