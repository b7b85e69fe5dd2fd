#include "obexapps/obex_incoming_file.h"

#include "stack/obex/obex_errors.h"

#include <type_traits>
#include <utility>

static_assert(std::is_trivially_copyable_v<ObexIncomingFile> &&
              std::is_trivially_default_constructible_v<ObexIncomingFile>);

bool ObexIncomingFile::Open(const WCHAR* finalPath, BYTE* category) {
    Discard();
    stream_ = btOpenPartialFile(finalPath, partial_, category);
    written_ = 0;
    if (stream_ == nullptr) {
        partial_[0] = 0;
    }
    return stream_ != nullptr;
}

bool ObexIncomingFile::Write(const BYTE* data, DWORD length) {
    if (stream_ == nullptr) {
        return false;
    }
    if (data == nullptr || length == 0) {
        return true;
    }
    const size_t n = btWriteFile(data, length, stream_);
    written_ += static_cast<DWORD>(n);
    return n == length;
}

bool ObexIncomingFile::Commit(const WCHAR* finalPath, bool replace, BYTE* category) {
    if (stream_ == nullptr) {
        if (category != nullptr) {
            *category = FILE_CAT_OTHER;
        }
        return false;
    }
    const bool flushed = std::fclose(std::exchange(stream_, nullptr)) == 0;
    bool named = false;
    if (!flushed) {
        if (category != nullptr) {
            *category = FILE_CAT_NO_SPACE;
        }
    } else if (replace) {
        named = btCommitPartialFile(partial_, finalPath, category);
    } else {
        named = btRenameFile(partial_, finalPath, category);
    }
    if (!named) {
        btDeleteFile(partial_, nullptr);
    }
    partial_[0] = 0;
    return named;
}

void ObexIncomingFile::Discard() {
    if (stream_ == nullptr) {
        return;
    }
    std::fclose(std::exchange(stream_, nullptr));
    btDeleteFile(partial_, nullptr);
    partial_[0] = 0;
    written_ = 0;
}

BYTE ObexOpenFailureResponse(BYTE category) {
    switch (category) {
        case FILE_CAT_SHARING:
            return RSP_DATABASE_LOCKED;
        case FILE_CAT_ACCESS_DENIED:
            return RSP_UNAUTHORIZED;
        case FILE_CAT_TOO_MANY_OPEN:
        case FILE_CAT_NO_SPACE:
            return RSP_SERVICE_UNAVAILABLE;
        case FILE_CAT_PATH_TOO_LONG:
            return RSP_REQUEST_URL_TOO_LARGE;
        default:
            return RSP_NOT_FOUND;
    }
}
