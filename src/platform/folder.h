#pragma once

#include <optional>
#include <string>
#include <vector>

// What a folder holds, by UTF-8 names on every platform (Windows lists it by its UTF-16
// names, so no name is lost to the ANSI code page).
namespace platform {

struct FolderEntry {
    std::string name;  // UTF-8, without the folder
    bool isFolder = false;
};

// The entries of the folder at path (UTF-8), "." and ".." left out, in no particular order;
// nothing when it cannot be listed.
std::optional<std::vector<FolderEntry>> listFolder(const std::string& path);

// Whether path (UTF-8) names a folder that exists.
bool isFolder(const std::string& path);

}  // namespace platform
