#include "win32/error_text.h"

#include <cctype>
#include <cstring>

#include "win32/errors.h"
#include "win32/registry.h"

namespace {

struct ErrorName {
    DWORD code;
    const char* text;
};

// The codes the platform layer and the tools report; anything else is shown by number only.
constexpr ErrorName kWin32Texts[] = {
    {ERROR_SUCCESS, "success"},
    {ERROR_INVALID_FUNCTION, "invalid function"},
    {ERROR_FILE_NOT_FOUND, "file not found"},
    {ERROR_PATH_NOT_FOUND, "path not found"},
    {ERROR_TOO_MANY_OPEN_FILES, "too many open files"},
    {ERROR_ACCESS_DENIED, "access denied"},
    {ERROR_INVALID_HANDLE, "invalid handle"},
    {ERROR_NOT_ENOUGH_MEMORY, "not enough memory"},
    {ERROR_BAD_FORMAT, "bad format"},
    {ERROR_INVALID_DATA, "invalid data"},
    {ERROR_OUTOFMEMORY, "out of memory"},
    {ERROR_NO_MORE_FILES, "no more files"},
    {ERROR_NOT_READY, "device not ready"},
    {ERROR_BAD_LENGTH, "bad length"},
    {ERROR_GEN_FAILURE, "device failure"},
    {ERROR_HANDLE_EOF, "end of file"},
    {ERROR_NOT_SUPPORTED, "not supported"},
    {ERROR_FILE_EXISTS, "file exists"},
    {ERROR_INVALID_PARAMETER, "invalid parameter"},
    {ERROR_BROKEN_PIPE, "broken pipe"},
    {ERROR_DISK_FULL, "disk full"},
    {ERROR_SEM_TIMEOUT, "timed out"},
    {ERROR_INSUFFICIENT_BUFFER, "buffer too small"},
    {ERROR_INVALID_NAME, "invalid name"},
    {ERROR_MOD_NOT_FOUND, "library not found"},
    {ERROR_BAD_PATHNAME, "bad path name"},
    {ERROR_PROC_NOT_FOUND, "function not found"},
    {ERROR_BUSY, "busy"},
    {ERROR_ALREADY_EXISTS, "already exists"},
    {ERROR_ENVVAR_NOT_FOUND, "environment variable not set"},
    {ERROR_MORE_DATA, "more data than fits"},
    {WAIT_TIMEOUT, "timed out"},
    {ERROR_NO_MORE_ITEMS, "no more items"},
    {ERROR_OPERATION_ABORTED, "operation aborted"},
    {ERROR_BADDB, "not a registry hive, or a damaged one"},
    {ERROR_REGISTRY_IO_FAILED, "registry input/output failed"},
    {ERROR_KEY_DELETED, "key deleted"},
    {ERROR_DEVICE_NOT_CONNECTED, "device not connected"},
    {ERROR_NOT_FOUND, "not found"},
    {ERROR_CANCELLED, "cancelled"},
    {ERROR_NO_UNICODE_TRANSLATION, "text not convertible"},
    {ERROR_TIMEOUT, "timed out"},
    {ERROR_DECRYPTION_FAILED, "decryption failed"},
    {ERROR_ENCRYPTION_FAILED, "encryption failed"},
};

}  // namespace

std::string Win32ErrorText(DWORD error) {
    for (const ErrorName& entry : kWin32Texts) {
        if (entry.code == error) {
            return std::string(entry.text) + " (error " + std::to_string(error) + ")";
        }
    }
    return "error " + std::to_string(error);
}

std::string ErrnoText(int error) {
    std::string text = std::strerror(error);
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text + " (errno " + std::to_string(error) + ")";
}
