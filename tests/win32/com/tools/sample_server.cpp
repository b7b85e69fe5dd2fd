// The sample automation server as a program of its own, for activation tests:
//   com_sample_server -RegServer | -UnregServer   writes or removes the activation file
//   com_sample_server                              serves "Sample" until SIGTERM or bus loss
#include "support/com_sample.h"
#include "win32/dbus/activation_file.h"
#include "win32/dbus/automation_server.h"

#include <signal.h>
#include <strings.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::mutex doneMutex;
std::condition_variable doneChanged;
bool done = false;

void Finish() {
    std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    doneChanged.notify_all();
}

bool IsSwitch(const char* arg, const char* word) {
    return (arg[0] == '-' || arg[0] == '/') && strcasecmp(arg + 1, word) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (IsSwitch(argv[i], "RegServer"))
            return SUCCEEDED(dbus::RegisterServer()) ? 0 : 1;
        if (IsSwitch(argv[i], "UnregServer"))
            return SUCCEEDED(dbus::UnregisterServer()) ? 0 : 1;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before any thread starts
    std::thread([stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        Finish();
    }).detach();

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IClassFactory* factory = com::MakeClassFactory<com::ClassFactory, CSample>();
    DWORD cookie = 0;
    CoRegisterClassObject(CLSID_Sample, factory, CLSCTX_LOCAL_SERVER,
                          REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie);
    factory->Release();
    dbus::ServerOptions options;
    options.onDisconnected = Finish;
    dbus::AutomationServer server(options);
    server.Serve(SampleClass());
    if (FAILED(server.Start()))
        return 1;
    CoResumeClassObjects();
    {
        std::unique_lock<std::mutex> lock(doneMutex);
        doneChanged.wait(lock, [] { return done; });
    }
    CoSuspendClassObjects();
    server.Stop();
    CoRevokeClassObject(cookie);
    CoUninitialize();
    return 0;
}
