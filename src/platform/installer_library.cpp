#include "platform/installer_library.h"

#include "win32/library.h"

namespace {

// The library, loaded for one call.
class InstallationLibrary {
  public:
    InstallationLibrary() : module_(LoadLibraryA("Varn_ins.dll")) {}
    ~InstallationLibrary() {
        if (module_)
            FreeLibrary(module_);
    }
    InstallationLibrary(const InstallationLibrary&) = delete;
    InstallationLibrary& operator=(const InstallationLibrary&) = delete;

    template <typename Function>
    Function Export(const char* name) const {
        return module_ ? reinterpret_cast<Function>(GetProcAddress(module_, name)) : nullptr;
    }

  private:
    HMODULE module_;
};

}  // namespace

bool InstallerListInstalledPorts(int* table) {
    InstallationLibrary library;
    auto list = library.Export<int (*)(int*, int)>("Varn_EnumInstalledPorts");
    if (!list)
        return false;
    list(table, kComPortTableSize);
    return true;
}

BOOL InstallerIsDeviceInstalled(const char* hardwareId) {
    InstallationLibrary library;
    auto installed = library.Export<int (*)(const char*)>("Varn_IsDeviceInstalled");
    return installed && installed(hardwareId) ? TRUE : FALSE;
}

BOOL InstallerEnumInstalledHid(InstalledHidCallback callback, void* context, DWORD* result) {
    InstallationLibrary library;
    auto walk = library.Export<DWORD (*)(InstalledHidCallback, void*)>("Varn_EnumInstalledHid");
    if (!walk)
        return FALSE;
    DWORD walked = walk(callback, context);
    if (result)
        *result = walked;
    return TRUE;
}
