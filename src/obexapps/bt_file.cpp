#include "obexapps/bt_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/trace.h"
#include "win32/codepage.h"
#include "win32/errors.h"

namespace {

constexpr DWORD kErrorSharingViolation = 32;
constexpr DWORD kErrorLockViolation = 33;
constexpr DWORD kErrorDriveLocked = 108;
constexpr DWORD kErrorBadPathname = 161;
constexpr DWORD kErrorWriteProtect = 19;
constexpr DWORD kErrorDiskFull = 39;
constexpr DWORD kErrorDirNotEmpty = 145;
constexpr DWORD kErrorFilenameExcedRange = 206;

#define FILE_TRACE(...) APP_TRACE(4, __VA_ARGS__)

// The innermost confinement of this thread: a UTF-8 folder without trailing "/".
thread_local const char* t_root = nullptr;

// An owned descriptor, or AT_FDCWD.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        Reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~Fd() { Reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    bool ok() const { return fd_ >= 0 || fd_ == AT_FDCWD; }

  private:
    void Reset() {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = -1;
    }
    int fd_ = -1;
};

// A path resolved for the calls below: a base folder and the path relative to it. Confined
// paths are opened with RESOLVE_BENEATH, so neither ".." nor a link can leave the base.
struct Target {
    Fd base{AT_FDCWD};
    std::string rel;
    bool confined = false;
    int error = 0;  // errno when the path could not be resolved
};

std::string NarrowPath(const WCHAR* path, bool sanitize) {
    if (path == nullptr) {
        return {};
    }
    char buffer[4 * kBtMaxPathChars + 4];
    if (UseWideFileApi != 0) {
        if (!BtWideToUtf8Path(path, buffer, sizeof buffer)) {
            return std::string(1, '\0');  // too long: never a usable name
        }
        return buffer;
    }
    // The narrow family: the ANSI code page into 260 bytes, the tail of a longer path lost.
    char narrow[kBtMaxPathChars];
    int n = WideCharToMultiByte(AnsiCodePage, 0, path, -1, narrow, sizeof narrow, nullptr,
                                nullptr);
    if (n == 0) {
        std::string whole(4 * BtWideLength(path) + 4, '\0');
        WideCharToMultiByte(AnsiCodePage, 0, path, -1, whole.data(),
                            static_cast<int>(whole.size()), nullptr, nullptr);
        std::memcpy(narrow, whole.data(), sizeof narrow - 1);
        narrow[sizeof narrow - 1] = '\0';
    }
    if (sanitize) {
        btSanitizeAnsiName(narrow);
    }
    for (char* p = narrow; *p != '\0'; ++p) {
        if (*p == '\\') {
            *p = '/';
        }
    }
    return narrow;
}

Target Resolve(const WCHAR* path, bool sanitize = false) {
    Target t;
    std::string p = NarrowPath(path, sanitize);
    if (p.empty() || p.find('\0') != std::string::npos) {
        t.error = p.empty() ? ENOENT : ENAMETOOLONG;
        return t;
    }
    if (t_root == nullptr) {
        t.rel = p;
        return t;
    }
    const std::string root = t_root;
    if (p == root) {
        t.rel = ".";
    } else if (p.size() > root.size() && p.compare(0, root.size(), root) == 0 &&
               p[root.size()] == '/') {
        t.rel = p.substr(root.size() + 1);
    } else {
        t.error = EACCES;  // outside the confinement
        return t;
    }
    t.base = Fd(open(root.empty() ? "/" : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!t.base.ok()) {
        t.error = errno;
    }
    t.confined = true;
    return t;
}

int OpenAt(int base, const std::string& rel, bool confined, int flags, mode_t mode = 0) {
    if (!confined) {
        return openat(base, rel.c_str(), flags | O_CLOEXEC, mode);
    }
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, base, rel.c_str(), &how, sizeof how);
    if (fd < 0 && errno == EXDEV) {
        errno = EACCES;  // the path tried to leave the confinement
    }
    return static_cast<int>(fd);
}

// The folder holding the last component of a target, opened, and that component.
struct Leaf {
    Fd parent;
    std::string name;
    int error = 0;
};

Leaf ResolveLeaf(const Target& t) {
    Leaf leaf;
    if (t.error != 0) {
        leaf.error = t.error;
        return leaf;
    }
    std::string rel = t.rel;
    while (rel.size() > 1 && rel.back() == '/') {
        rel.pop_back();
    }
    size_t slash = rel.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : rel.substr(0, slash);
    leaf.name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (leaf.name.empty() || leaf.name == "." || leaf.name == "..") {
        leaf.error = EACCES;  // the confinement root itself, or a path that names no entry
        return leaf;
    }
    leaf.parent = Fd(OpenAt(t.base.get(), folder, t.confined, O_PATH | O_DIRECTORY));
    if (!leaf.parent.ok()) {
        leaf.error = errno;
    }
    return leaf;
}

bool StatPath(const WCHAR* path, struct statx* st) {
    Target t = Resolve(path);
    if (t.error != 0) {
        return false;
    }
    Fd fd(OpenAt(t.base.get(), t.rel, t.confined, O_PATH));
    if (!fd.ok()) {
        return false;
    }
    return statx(fd.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, st) == 0;
}

bool IsReadOnlyMode(const struct statx& st) {
    return (st.stx_mode & S_IWUSR) == 0;
}

// Times in seconds since 1970 (UTC); a file system without birth times gives the last write.
void FillInfo(const struct statx& st, BtFileInfo* out) {
    std::memset(out, 0, sizeof *out);
    const bool folder = S_ISDIR(st.stx_mode);
    out->isFile = folder ? 0 : 1;
    out->size = static_cast<DWORD>(st.stx_size);
    const bool has_birth = (st.stx_mask & STATX_BTIME) != 0;
    out->created = static_cast<DWORD>(has_birth ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec);
    out->modified = static_cast<DWORD>(st.stx_mtime.tv_sec);
    out->accessed = static_cast<DWORD>(st.stx_atime.tv_sec);
    out->permissions = folder ? 0 : IsReadOnlyMode(st) ? 1 : 7;
}

// The parent part of a path by the shell's rule: empty when the path has no separator.
std::u16string ParentPart(const WCHAR* path) {
    std::u16string p = path == nullptr ? u"" : path;
    while (p.size() > 1 && (p.back() == u'\\' || p.back() == u'/')) {
        p.pop_back();
    }
    size_t sep = p.find_last_of(u"\\/");
    if (sep == std::u16string::npos) {
        return {};
    }
    return sep == 0 ? p.substr(0, 1) : p.substr(0, sep);
}

bool Report(bool ok, int error, BYTE* category) {
    BYTE scratch;
    FileErrorCategory(ok ? 0 : BtErrnoToWin32(error), category != nullptr ? category : &scratch);
    return ok;
}

void ApplyLengthRule(const WCHAR* path, BYTE* category) {
    if (category != nullptr && *category == FILE_CAT_NOT_FOUND &&
        BtWideLength(path) > kBtMaxPathChars) {
        *category = FILE_CAT_PATH_TOO_LONG;
    }
}

// Makes a read-only entry writable before it is removed.
void ClearReadOnly(const Leaf& leaf) {
    struct stat st;
    if (fstatat(leaf.parent.get(), leaf.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
        fchmodat(leaf.parent.get(), leaf.name.c_str(), st.st_mode | S_IWUSR, 0);
    }
}

bool CopyFileData(int from, int to) {
    char buffer[16384];
    for (;;) {
        ssize_t n = read(from, buffer, sizeof buffer);
        if (n == 0) {
            return fsync(to) == 0;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            done += w;
        }
    }
}

std::string RandomSuffix() {
    BYTE random[4];
    randombytes_buf(random, sizeof random);
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", random[0], random[1], random[2],
                  random[3]);
    return text;
}

// Moves across file systems: the data goes to a fresh name in the target folder, which is then
// linked under the final name without replacing anything, and the source goes last.
bool MoveAcross(const Leaf& from, const Leaf& to, int* error) {
    Fd src(openat(from.parent.get(), from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!src.ok()) {
        *error = errno;
        return false;
    }
    const std::string temp = ".move-" + RandomSuffix();
    Fd dst(openat(to.parent.get(), temp.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!dst.ok()) {
        *error = errno;
        return false;
    }
    bool ok = CopyFileData(src.get(), dst.get());
    if (ok && renameat2(to.parent.get(), temp.c_str(), to.parent.get(), to.name.c_str(),
                        RENAME_NOREPLACE) != 0) {
        ok = false;
    }
    *error = ok ? 0 : errno;
    if (!ok) {
        unlinkat(to.parent.get(), temp.c_str(), 0);
        return false;
    }
    unlinkat(from.parent.get(), from.name.c_str(), 0);
    return true;
}

}  // namespace

bool FileErrorCategory(DWORD win32Error, BYTE* category) {
    BYTE scratch;
    BYTE& out = category != nullptr ? *category : scratch;
    switch (win32Error) {
        case 0:
            out = FILE_CAT_SUCCESS;
            return true;
        case kErrorSharingViolation:
        case kErrorLockViolation:
        case kErrorDriveLocked:
            out = FILE_CAT_SHARING;
            break;
        case ERROR_INVALID_NAME:
        case kErrorBadPathname:
            out = FILE_CAT_BAD_NAME;
            break;
        case ERROR_ACCESS_DENIED:
        case 16:
        case kErrorWriteProtect:
            out = FILE_CAT_ACCESS_DENIED;
            break;
        case ERROR_TOO_MANY_OPEN_FILES:
        case 36:
            out = FILE_CAT_TOO_MANY_OPEN;
            break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case kErrorDiskFull:
            out = FILE_CAT_NO_SPACE;
            break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            out = FILE_CAT_NOT_FOUND;
            break;
        case kErrorDirNotEmpty:
            out = FILE_CAT_NOT_EMPTY;
            break;
        default:
            out = FILE_CAT_OTHER;
            break;
    }
    return false;
}

DWORD BtErrnoToWin32(int error) {
    switch (error) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ELOOP:
        case EXDEV:
            return ERROR_ACCESS_DENIED;
        case EROFS:
            return kErrorWriteProtect;
        case EBUSY:
        case ETXTBSY:
            return kErrorSharingViolation;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kErrorDiskFull;
        case ENOTEMPTY:
            return kErrorDirNotEmpty;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENAMETOOLONG:
            return kErrorFilenameExcedRange;
        case EINVAL:
        case EILSEQ:
            return ERROR_INVALID_NAME;
        default:
            return ERROR_GEN_FAILURE;
    }
}

BtFileRoot::BtFileRoot(const WCHAR* root) : previous_(t_root) {
    utf8_[0] = '\0';
    if (root != nullptr && root[0] != 0 && BtWideToUtf8Path(root, utf8_, sizeof utf8_)) {
        size_t n = std::strlen(utf8_);
        while (n > 1 && utf8_[n - 1] == '/') {
            utf8_[--n] = '\0';
        }
        t_root = utf8_;
    }
}

BtFileRoot::~BtFileRoot() {
    t_root = static_cast<const char*>(previous_);
}

bool btIsReadOnly(const WCHAR* path) {
    struct statx st;
    return StatPath(path, &st) && IsReadOnlyMode(st);
}

bool btIsHidden(const WCHAR* path) {
    struct statx st;
    if (!StatPath(path, &st)) {
        return false;
    }
    std::u16string p = path;
    while (p.size() > 1 && (p.back() == u'\\' || p.back() == u'/')) {
        p.pop_back();
    }
    size_t sep = p.find_last_of(u"\\/");
    std::u16string leaf = sep == std::u16string::npos ? p : p.substr(sep + 1);
    return leaf.size() > 1 && leaf[0] == u'.' && leaf != u"..";
}

bool btIsParentReadOnly(const WCHAR* path) {
    std::u16string parent = ParentPart(path);
    return !parent.empty() && btFolderExists(parent.c_str()) && btIsReadOnly(parent.c_str());
}

bool btIsParentHidden(const WCHAR* path) {
    std::u16string parent = ParentPart(path);
    return !parent.empty() && btFolderExists(parent.c_str()) && btIsHidden(parent.c_str());
}

bool btIsReadOnlyOrParentReadOnly(const WCHAR* path) {
    return btIsParentReadOnly(path) || btIsReadOnly(path);
}

bool btIsHiddenOrParentHidden(const WCHAR* path) {
    return btIsParentHidden(path) || btIsHidden(path);
}

bool btFileExists(const WCHAR* path) {
    struct statx st;
    return StatPath(path, &st) && !S_ISDIR(st.stx_mode);
}

bool btFolderExists(const WCHAR* path) {
    struct statx st;
    return StatPath(path, &st) && S_ISDIR(st.stx_mode);
}

bool btParentFolderExists(const WCHAR* path) {
    std::u16string parent = ParentPart(path);
    return !parent.empty() && btFolderExists(parent.c_str());
}

bool btGetFileInfo(const WCHAR* path, BtFileInfo* out) {
    struct statx st;
    if (out == nullptr || !StatPath(path, &st)) {
        return false;
    }
    FillInfo(st, out);
    return true;
}

void btSanitizeAnsiName(char* path) {
    if (path == nullptr) {
        return;
    }
    for (size_t i = std::strlen(path); i > 0; --i) {
        char& c = path[i - 1];
        if (c == '\\' || c == '/') {
            break;
        }
        if (std::strchr("?:|*\"<>", c) != nullptr) {
            c = 'x';
        }
    }
}

FILE* btOpenFile(const WCHAR* path, const char* mode, BYTE* category) {
    FILE* stream = nullptr;
    int error = EINVAL;
    Target t = Resolve(path, UseWideFileApi == 0);
    const bool plus = mode != nullptr && std::strchr(mode, '+') != nullptr;
    const char kind = mode != nullptr ? mode[0] : '\0';
    if (t.error != 0) {
        error = t.error;
    } else if (kind == 'r' || kind == 'w' || kind == 'a') {
        int access = plus ? O_RDWR : kind == 'r' ? O_RDONLY : O_WRONLY;
        int fd;
        if (kind == 'r') {
            fd = OpenAt(t.base.get(), t.rel, t.confined, access);
        } else {
            const int extra = kind == 'a' ? O_APPEND : 0;
            fd = OpenAt(t.base.get(), t.rel, t.confined,
                        access | extra | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
            if (fd < 0 && errno == EEXIST) {
                fd = OpenAt(t.base.get(), t.rel, t.confined,
                            access | extra | O_NOFOLLOW | (kind == 'w' ? O_TRUNC : 0));
            }
        }
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            close(fd);
            fd = -1;
            errno = EACCES;  // a folder is not a file
        }
        if (fd >= 0) {
            stream = fdopen(fd, mode);
            if (stream == nullptr) {
                error = errno;
                close(fd);
            }
        } else {
            error = errno;
        }
    }
    BYTE local;
    BYTE* cat = category != nullptr ? category : &local;
    Report(stream != nullptr, error, cat);
    ApplyLengthRule(path, cat);
    FILE_TRACE("btOpenFile %s (err=%d) - opening %s", stream != nullptr ? "succeeded" : "failed",
               *cat, WideToTraceString(path));
    return stream;
}

void btCloseFile(FILE* stream) {
    if (stream != nullptr) {
        std::fclose(stream);
    }
}

size_t btReadFile(void* buffer, size_t length, FILE* stream) {
    if (buffer != nullptr && length != 0) {
        static_cast<BYTE*>(buffer)[0] = 0;
    }
    if (stream == nullptr || buffer == nullptr) {
        return 0;
    }
    return std::fread(buffer, 1, length, stream);
}

size_t btWriteFile(const void* data, size_t length, FILE* stream) {
    if (stream == nullptr || data == nullptr) {
        return 0;
    }
    return std::fwrite(data, 1, length, stream);
}

int btFileAtEof(FILE* stream) {
    return stream != nullptr ? std::feof(stream) : 0;
}

int btFileError(FILE* stream) {
    return stream != nullptr ? std::ferror(stream) : 9;
}

bool btDeleteFile(const WCHAR* path, BYTE* category) {
    Leaf leaf = ResolveLeaf(Resolve(path));
    if (leaf.error != 0) {
        return Report(false, leaf.error, category);
    }
    ClearReadOnly(leaf);
    bool ok = unlinkat(leaf.parent.get(), leaf.name.c_str(), 0) == 0;
    return Report(ok, errno, category);
}

bool btRemoveFolder(const WCHAR* path, BYTE* category) {
    Leaf leaf = ResolveLeaf(Resolve(path));
    if (leaf.error != 0) {
        return Report(false, leaf.error, category);
    }
    ClearReadOnly(leaf);
    bool ok = unlinkat(leaf.parent.get(), leaf.name.c_str(), AT_REMOVEDIR) == 0;
    int error = errno == EEXIST ? ENOTEMPTY : errno;  // rmdir reports either for a full folder
    return Report(ok, error, category);
}

bool btCreateFolder(const WCHAR* path, BYTE* category) {
    Leaf leaf = ResolveLeaf(Resolve(path));
    if (leaf.error != 0) {
        return Report(false, leaf.error, category);
    }
    bool ok = mkdirat(leaf.parent.get(), leaf.name.c_str(), 0777) == 0;
    return Report(ok, errno, category);
}

bool btRenameFile(const WCHAR* from, const WCHAR* to, BYTE* category) {
    Leaf source = ResolveLeaf(Resolve(from));
    Leaf target = ResolveLeaf(Resolve(to));
    int error = source.error != 0 ? source.error : target.error;
    bool ok = false;
    if (error == 0) {
        ok = renameat2(source.parent.get(), source.name.c_str(), target.parent.get(),
                       target.name.c_str(), RENAME_NOREPLACE) == 0;
        error = ok ? 0 : errno;
        if (!ok && error == EXDEV) {
            ok = MoveAcross(source, target, &error);
        }
    }
    BYTE local;
    BYTE* cat = category != nullptr ? category : &local;
    Report(ok, error, cat);
    ApplyLengthRule(to, cat);
    FILE_TRACE("btRenameFile %s (err=%d)", ok ? "succeeded" : "failed", *cat);
    return ok;
}

FILE* btOpenPartialFile(const WCHAR* final_path, WCHAR* temp_path, BYTE* category) {
    Leaf leaf = ResolveLeaf(Resolve(final_path));
    int error = leaf.error;
    FILE* stream = nullptr;
    struct stat st;
    if (error == 0 && fstatat(leaf.parent.get(), leaf.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0))) {
        error = EACCES;  // a folder or a read-only file is not replaced
    }
    if (error == 0) {
        // "." + name + ".part-" + 8 hex digits, the name cut so that the whole fits NAME_MAX.
        std::string stem = leaf.name.substr(0, 200);
        std::string temp = "." + stem + ".part-" + RandomSuffix();
        int fd = openat(leaf.parent.get(), temp.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            stream = fdopen(fd, "wb");
            if (stream == nullptr) {
                error = errno;
                close(fd);
                unlinkat(leaf.parent.get(), temp.c_str(), 0);
            }
        } else {
            error = errno;
        }
        if (stream != nullptr) {
            // The temporary name in the final path's folder, in the final path's own spelling.
            std::u16string folder = ParentPart(final_path);
            std::u16string wide;
            wide.resize(temp.size() + 1);
            int n = MultiByteToWideChar(CP_UTF8, 0, temp.c_str(), -1, wide.data(),
                                        static_cast<int>(wide.size()));
            wide.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
            std::u16string full = folder.empty() ? wide : folder + u"\\" + wide;
            if (temp_path != nullptr && full.size() < kBtPartialPathChars) {
                BtWideCopy(temp_path, full.c_str(), kBtPartialPathChars);
            } else {
                std::fclose(stream);
                unlinkat(leaf.parent.get(), temp.c_str(), 0);
                stream = nullptr;
                error = ENAMETOOLONG;
            }
        }
    }
    Report(stream != nullptr, error, category);
    ApplyLengthRule(final_path, category);
    FILE_TRACE("btOpenFile %s - partial file for %s", stream != nullptr ? "succeeded" : "failed",
               WideToTraceString(final_path));
    return stream;
}

bool btCommitPartialFile(const WCHAR* temp_path, const WCHAR* final_path, BYTE* category) {
    Leaf from = ResolveLeaf(Resolve(temp_path));
    Leaf to = ResolveLeaf(Resolve(final_path));
    int error = from.error != 0 ? from.error : to.error;
    bool ok = error == 0 && renameat(from.parent.get(), from.name.c_str(), to.parent.get(),
                                     to.name.c_str()) == 0;
    return Report(ok, ok ? 0 : error != 0 ? error : errno, category);
}

bool btListFolder(const WCHAR* path, std::vector<BtFolderEntry>* entries) {
    Target t = Resolve(path);
    if (t.error != 0) {
        return false;
    }
    int fd = OpenAt(t.base.get(), t.rel, t.confined, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    entries->clear();
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
            continue;
        }
        struct statx st;
        if (statx(dirfd(dir), e->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                  &st) != 0 ||
            !(S_ISREG(st.stx_mode) || S_ISDIR(st.stx_mode))) {
            continue;
        }
        BtFolderEntry entry;
        entry.name.resize(std::strlen(e->d_name) + 1);
        int n = MultiByteToWideChar(CP_UTF8, 0, e->d_name, -1, entry.name.data(),
                                    static_cast<int>(entry.name.size()));
        entry.name.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
        FillInfo(st, &entry.info);
        entries->push_back(std::move(entry));
    }
    closedir(dir);
    std::sort(entries->begin(), entries->end(),
              [](const BtFolderEntry& a, const BtFolderEntry& b) { return a.name < b.name; });
    return true;
}

size_t btGetFileNamePart(const WCHAR* path, WCHAR* out, DWORD* length) {
    size_t n = 0;
    if (path != nullptr) {
        const WCHAR* start = path;
        const WCHAR* backslash = nullptr;
        const WCHAR* colon = nullptr;
        for (const WCHAR* p = path; *p != 0; ++p) {
            if (*p == u'\\') {
                backslash = p;
            } else if (*p == u':' && colon == nullptr) {
                colon = p;
            }
        }
        if (backslash != nullptr) {
            start = backslash + 1;
        } else if (colon != nullptr) {
            start = colon + 1;
        }
        n = BtWideLength(start);
        if (out != nullptr) {
            std::memcpy(out, start, (n + 1) * sizeof(WCHAR));
        }
    }
    if (length != nullptr) {
        *length = static_cast<DWORD>(n);
    }
    return n;
}

void btAppendPath(WCHAR* base, const WCHAR* component) {
    if (base == nullptr || component == nullptr || component[0] == 0) {
        return;
    }
    size_t n = BtWideLength(base);
    if (n != 0) {
        if (component[0] == u'\\' || component[0] == u'/') {
            ++component;
        }
        if (base[n - 1] != u'\\' && base[n - 1] != u'/') {
            base[n++] = u'\\';
        }
    }
    size_t c = BtWideLength(component);
    std::memcpy(base + n, component, (c + 1) * sizeof(WCHAR));
    n += c;
    if (n != 0 && (base[n - 1] == u'\\' || base[n - 1] == u'/')) {
        base[n - 1] = 0;
    }
}

size_t BtWideLength(const WCHAR* text) {
    return text == nullptr ? 0 : std::char_traits<WCHAR>::length(text);
}

void BtWideCopy(WCHAR* dest, const WCHAR* source, size_t capacity) {
    if (dest == nullptr || capacity == 0) {
        return;
    }
    size_t n = std::min(BtWideLength(source), capacity - 1);
    if (n != 0) {
        std::memcpy(dest, source, n * sizeof(WCHAR));
    }
    dest[n] = 0;
}

bool BtWideEqual(const WCHAR* a, const WCHAR* b) {
    return std::u16string_view(a != nullptr ? a : u"") ==
           std::u16string_view(b != nullptr ? b : u"");
}

bool BtWideToUtf8Path(const WCHAR* path, char* out, size_t out_size) {
    if (path == nullptr || out == nullptr || out_size == 0) {
        return false;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, out, static_cast<int>(out_size), nullptr,
                                nullptr);
    if (n <= 0) {
        out[0] = '\0';
        return false;
    }
    for (char* p = out; *p != '\0'; ++p) {
        if (*p == '\\') {
            *p = '/';
        }
    }
    return true;
}
