// The image types the imaging server takes: JPEG, BMP, GIF and PNG, known by the extension of a
// pushed name and, before an image is printed, by the magic bytes at the start of its content.
#pragma once

#include "win32/types.h"

#include <cstddef>

// The MIME type of an image name's extension ("photo.JPG" gives "image/jpeg"); null when the name
// has no extension of an image type.
const char* ImageTypeOfName(const WCHAR* name);
const char* ImageTypeOfName(const char* name);
// The MIME type the content starts like; null when it is none of the image types.
const char* ImageTypeOfContent(const BYTE* data, size_t length);
// The MIME type of the file's content; null when it cannot be read or is no image.
const char* ImageTypeOfFile(const char* path);
