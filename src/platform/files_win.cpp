#include <windows.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/files_os.h"

namespace files {

namespace {

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE x) : h(x) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

}  // namespace

ReadResult readWholeFile(const std::string& path) {
    ReadResult r;
    Handle f(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr));
    if (f.h == INVALID_HANDLE_VALUE) return r;
    // The whole 64-bit size: a file of 4 GB or more is refused rather than read in part.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(f.h, &size) || size.QuadPart < 0 || size.QuadPart > 0xFFFFFFFELL) {
        r.status = ReadStatus::SizeFailed;
        return r;
    }
    r.bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    if (!ReadFile(f.h, r.bytes.data(), static_cast<DWORD>(r.bytes.size()), &got, nullptr)) {
        r.bytes.clear();
        r.status = ReadStatus::ReadFailed;
        return r;
    }
    r.bytes.resize(got);
    r.status = ReadStatus::Ok;
    return r;
}

namespace {

bool writeAll(HANDLE h, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) return false;
        done += wrote;
    }
    return true;
}

}  // namespace

namespace os {

WriteStatus writeFile(const std::string& path, std::string_view bytes, bool durable) {
    Handle f(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (f.h == INVALID_HANDLE_VALUE) return WriteStatus::CreateFailed;
    const bool written = writeAll(f.h, bytes) && (!durable || FlushFileBuffers(f.h));
    const bool closed = CloseHandle(f.h) != 0;
    f.h = INVALID_HANDLE_VALUE;
    return written && closed ? WriteStatus::Ok : WriteStatus::WriteFailed;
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
