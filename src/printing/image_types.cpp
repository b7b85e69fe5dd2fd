#include "printing/image_types.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct ImageType {
    const char* mime;
    const char* extensions[2];
    const BYTE* magic;
    size_t magicLength;
};

constexpr BYTE kJpeg[] = {0xFF, 0xD8, 0xFF};
constexpr BYTE kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr BYTE kGif[] = {'G', 'I', 'F', '8'};
constexpr BYTE kBmp[] = {'B', 'M'};

const ImageType kTypes[] = {
    {"image/jpeg", {"jpg", "jpeg"}, kJpeg, sizeof kJpeg},
    {"image/png", {"png", nullptr}, kPng, sizeof kPng},
    {"image/gif", {"gif", nullptr}, kGif, sizeof kGif},
    {"image/bmp", {"bmp", nullptr}, kBmp, sizeof kBmp},
};

const char* TypeOfExtension(const std::string& lowered) {
    for (const ImageType& t : kTypes)
        for (const char* e : t.extensions)
            if (e && lowered == e)
                return t.mime;
    return nullptr;
}

}  // namespace

const char* ImageTypeOfName(const char* name) {
    if (!name)
        return nullptr;
    const char* dot = std::strrchr(name, '.');
    if (!dot || dot == name)
        return nullptr;
    std::string ext;
    for (const char* p = dot + 1; *p; ++p)
        ext += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return TypeOfExtension(ext);
}

const char* ImageTypeOfName(const WCHAR* name) {
    if (!name)
        return nullptr;
    const WCHAR* dot = nullptr;
    const WCHAR* p = name;
    for (; *p; ++p)
        if (*p == u'.')
            dot = p;
    if (!dot || dot == name)
        return nullptr;
    std::string ext;
    for (const WCHAR* q = dot + 1; *q; ++q) {
        if (*q > 0x7F)
            return nullptr;
        ext += static_cast<char>(std::tolower(static_cast<int>(*q)));
    }
    return TypeOfExtension(ext);
}

const char* ImageTypeOfContent(const BYTE* data, size_t length) {
    for (const ImageType& t : kTypes)
        if (length >= t.magicLength && std::memcmp(data, t.magic, t.magicLength) == 0)
            return t.mime;
    return nullptr;
}

const char* ImageTypeOfFile(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return nullptr;
    BYTE head[8];
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return ImageTypeOfContent(head, n);
}
