#include "win32/file_find.h"

#include "win32/errors.h"
#include "win32/handle.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;

FILETIME ToFileTime(const timespec& t) {
    auto v = static_cast<uint64_t>(kUnixEpochAsFileTime +
                                   static_cast<int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100);
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

DWORD AttributesOf(const std::string& name, const struct stat& st) {
    DWORD a = 0;
    if (S_ISDIR(st.st_mode))
        a |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & S_IWUSR))
        a |= FILE_ATTRIBUTE_READONLY;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        a |= FILE_ATTRIBUTE_HIDDEN;
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

bool Fill(const std::string& path, const std::string& name, WIN32_FIND_DATAA* data) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = AttributesOf(name, st);
    data->ftCreationTime = ToFileTime(st.st_ctim);
    data->ftLastAccessTime = ToFileTime(st.st_atim);
    data->ftLastWriteTime = ToFileTime(st.st_mtim);
    auto size = static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    std::strncpy(data->cFileName, name.c_str(), sizeof data->cFileName - 1);
    return true;
}

class FindObject : public win32::HandleObject {
  public:
    std::mutex lock;
    std::string folder;
    std::vector<std::string> names;
    size_t next = 0;
};

}  // namespace

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    if (!pattern || !*pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string full(pattern);
    size_t slash = full.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : full.substr(0, slash == 0 ? 1 : slash);
    std::string leaf = slash == std::string::npos ? full : full.substr(slash + 1);
    auto find = std::make_shared<FindObject>();
    find->folder = folder;
    if (leaf.find_first_of("*?") == std::string::npos) {
        struct stat st {};
        if (leaf.empty() || stat(full.c_str(), &st) != 0) {
            SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        find->names.push_back(leaf);
    } else {
        DIR* dir = opendir(folder.c_str());
        if (!dir) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        while (dirent* e = readdir(dir)) {
            if (fnmatch(leaf.c_str(), e->d_name, FNM_CASEFOLD) == 0)
                find->names.push_back(e->d_name);
        }
        closedir(dir);
    }
    while (find->next < find->names.size()) {
        const std::string& name = find->names[find->next++];
        if (Fill(folder + "/" + name, name, data))
            return win32::InsertHandle(find);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) {
    auto find = win32::LookupHandleAs<FindObject>(handle);
    if (!find || !data) {
        SetLastError(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard held(find->lock);
    while (find->next < find->names.size()) {
        const std::string& name = find->names[find->next++];
        if (Fill(find->folder + "/" + name, name, data))
            return TRUE;
    }
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
}

BOOL FindClose(HANDLE handle) {
    if (!win32::LookupHandleAs<FindObject>(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(handle);
}

DWORD GetFileAttributesA(LPCSTR path) {
    struct stat st {};
    if (!path || stat(path, &st) != 0) {
        SetLastError(path && errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string p(path);
    size_t slash = p.find_last_of('/');
    return AttributesOf(slash == std::string::npos ? p : p.substr(slash + 1), st);
}
