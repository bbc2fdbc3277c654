#include <windows.h>

#include "platform/codepage.h"
#include "platform/folder.h"

namespace platform {
namespace {

std::wstring wide(std::string_view utf8) {
    const std::u16string w = codepage::toUtf16(utf8, codepage::CodePage::Utf8);
    return std::wstring(w.begin(), w.end());
}

}  // namespace

std::optional<std::vector<FolderEntry>> listFolder(const std::string& path) {
    std::string pattern = path;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW found{};
    const HANDLE find = FindFirstFileW(wide(pattern).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<FolderEntry> entries;
    do {
        const std::u16string name(reinterpret_cast<const char16_t*>(found.cFileName));
        if (name == u"." || name == u"..") continue;
        entries.push_back({codepage::fromUtf16(name, codepage::CodePage::Utf8),
                           (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (entries.size() < 100000 && FindNextFileW(find, &found));
    FindClose(find);
    return entries;
}

bool isFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace platform
