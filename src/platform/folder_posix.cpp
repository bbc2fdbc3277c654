#include <dirent.h>
#include <sys/stat.h>

#include "platform/folder.h"

namespace platform {

std::optional<std::vector<FolderEntry>> listFolder(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<FolderEntry> entries;
    // A folder of a million names is not one a person picked to play; stop well before.
    while (entries.size() < 100000) {
        const dirent* e = ::readdir(dir);
        if (e == nullptr) break;
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({name, isFolder(path + "/" + name)});
    }
    ::closedir(dir);
    return entries;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
