#include "printing/bpp_files.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

DWORD BppReadFile(const std::string& path, std::string* data) {
    data->clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 2;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    DWORD err = 0;
    if (ec)
        err = 2;
    else if (size == 0)
        err = 13;
    else {
        try {
            data->resize(size);
        } catch (const std::bad_alloc&) {
            err = 14;
        }
        if (err == 0 && std::fread(data->data(), 1, data->size(), f) != data->size())
            err = 30;
    }
    std::fclose(f);
    if (err)
        data->clear();
    return err;
}

DWORD BppDeleteDirectoryWithFiles(const std::string& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    return ec ? static_cast<DWORD>(ec.value()) : 0;
}

DWORD BppCreateFileAndDirectory(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    if (parent.empty())
        return 0;
    std::error_code ec;
    fs::create_directories(parent, ec);
    return ec ? static_cast<DWORD>(ec.value()) : 0;
}

std::optional<std::string> BppReferencePath(const std::string& folder, std::string_view ref) {
    if (ref.empty() || ref.front() == '/' || ref.front() == '\\')
        return std::nullopt;
    std::string rel;
    size_t start = 0;
    while (start <= ref.size()) {
        size_t end = ref.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = ref.size();
        std::string_view part = ref.substr(start, end - start);
        if (part.empty() || part == "..")
            return std::nullopt;
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == ':')
                return std::nullopt;
        if (part != ".") {
            if (!rel.empty())
                rel += '/';
            rel += part;
        }
        start = end + 1;
    }
    if (rel.empty())
        return std::nullopt;
    return folder + "/" + rel;
}
