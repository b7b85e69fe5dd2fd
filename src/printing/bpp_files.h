// The printer side's file work: reading a whole file, emptying and removing a document folder,
// creating the folders of a path, and the local path of a referenced object beneath its
// document's folder.
#pragma once

#include "win32/types.h"

#include <optional>
#include <string>
#include <string_view>

// Reads the whole file: 0, or 2 (cannot open), 13 (empty), 14 (no memory), 30 (short read).
DWORD BppReadFile(const std::string& path, std::string* data);
// Deletes every file of the folder and its subfolders, then the folder: 0 or an errno value.
// A folder that does not exist counts as done.
DWORD BppDeleteDirectoryWithFiles(const std::string& folder);
// Creates every missing folder of the path before its last component: 0 or an errno value.
DWORD BppCreateFileAndDirectory(const std::string& path);

// Where an object the document references by `ref` is stored: the folder joined with the
// reference, "\" taken as "/". Nothing for a reference that is empty, rooted, has a ".."
// component, an empty component, or a control character: it could leave the folder.
std::optional<std::string> BppReferencePath(const std::string& folder, std::string_view ref);
