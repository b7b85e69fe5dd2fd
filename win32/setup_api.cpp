#include "win32/setup_api.h"

#include "win32/device.h"
#include "win32/errors.h"
#include "win32/handle.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

class DeviceSet final : public win32::HandleObject {
  public:
    GUID interfaceClass{};
    std::vector<std::string> paths;
};

std::shared_ptr<DeviceSet> FindSet(HDEVINFO set) {
    return win32::LookupHandleAs<DeviceSet>(set);
}

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND, DWORD flags) {
    if (!classGuid || enumerator || flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {
        SetLastError(classGuid ? ERROR_INVALID_FLAGS : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_shared<DeviceSet>();
    set->interfaceClass = *classGuid;
    if (*classGuid == win32::kRadioInterfaceClass) {
        // Present are the units that open now; each is opened and closed again at once.
        for (uint8_t unit = 0; unit < win32::kInterfaceDeviceUnits; ++unit) {
            DWORD error = 0;
            auto conn = win32::ConnectDevice({win32::DeviceKind::Interface, unit}, error);
            if (!conn)
                continue;
            conn->Close();
            set->paths.push_back(win32::InterfaceDevicePath(unit));
        }
    }
    return win32::InsertHandle(std::move(set));
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID* classGuid,
                                 DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
    auto s = FindSet(set);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!classGuid || !data || data->cbSize != sizeof *data) {
        SetLastError(data && data->cbSize != sizeof *data ? ERROR_INVALID_USER_BUFFER
                                                          : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!(*classGuid == s->interfaceClass) || index >= s->paths.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->InterfaceClassGuid = s->interfaceClass;
    data->Flags = 1;  // active
    data->Reserved = index;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      LPDWORD requiredSize, PSP_DEVINFO_DATA) {
    auto s = FindSet(set);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!data || data->cbSize != sizeof *data || data->Reserved >= s->paths.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string& path = s->paths[data->Reserved];
    const DWORD needed =
        static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    if (requiredSize)
        *requiredSize = needed;
    if (detail && (detailSize < sizeof *detail || detail->cbSize != sizeof *detail)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (!detail || detailSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    if (!FindSet(set)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(set);
}
