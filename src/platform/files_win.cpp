#include <windows.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/files_os.h"

namespace files {

namespace os {

ReadStatus openToRead(const std::string& path, Handle* file, std::uint64_t* size) {
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ReadStatus::OpenFailed;
    *file = reinterpret_cast<Handle>(h);
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(h, &length) || length.QuadPart < 0) return ReadStatus::SizeFailed;
    *size = static_cast<std::uint64_t>(length.QuadPart);
    return ReadStatus::Ok;
}

long long readSome(Handle file, char* into, std::size_t n) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file), into, want, &got, nullptr)) return -1;
    return got;
}

bool close(Handle file) {
    return CloseHandle(reinterpret_cast<HANDLE>(file)) != 0;
}

Handle openToWrite(const std::string& path) {
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<Handle>(h);
}

long long writeSome(Handle file, const char* from, std::size_t n) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file), from, chunk, &wrote, nullptr) || wrote == 0)
        return -1;
    return wrote;
}

bool flush(Handle file) {
    return FlushFileBuffers(reinterpret_cast<HANDLE>(file)) != 0;
}

bool replace(const std::string& temporary, const std::string& path) {
    // An existing file is replaced keeping its attributes and security; a new one is moved
    // into place.
    const bool exists = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    return exists ? ReplaceFileA(path.c_str(), temporary.c_str(), nullptr,
                                 REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                  : MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

void remove(const std::string& path) {
    DeleteFileA(path.c_str());
}

}  // namespace os

char pathSeparator() {
    return '\\';
}

}  // namespace files
