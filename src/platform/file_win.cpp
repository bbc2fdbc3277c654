#include <windows.h>

#include "platform/codepage.h"
#include "platform/file.h"

namespace platform {
namespace {

HANDLE h(File::Handle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

File File::openForReading(const std::string& path) {
    if (path.empty()) return File();
    const std::u16string wide = codepage::toUtf16(std::string_view(path).substr(0, path.find('\0')),
                                                  codepage::CodePage::Utf8);
    const std::wstring name(wide.begin(), wide.end());
    HANDLE f = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return File();
    return File(reinterpret_cast<Handle>(f));
}

void File::close() {
    if (valid()) {
        CloseHandle(h(handle_));
        handle_ = kInvalid;
    }
}

std::optional<std::int64_t> File::size() const {
    if (!valid()) return std::nullopt;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h(handle_), &size)) return std::nullopt;
    return static_cast<std::int64_t>(size.QuadPart);
}

std::int64_t File::readAt(std::int64_t offset, void* buffer, std::size_t size) const {
    if (!valid() || offset < 0) return -1;
    // ReadFile takes a 32-bit count; callers read in slices far below that.
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (!ReadFile(h(handle_), buffer, want, &got, &at)) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<std::int64_t>(got);
}

bool kernelFileSendAvailable() {
    return false;
}

net::IoResult sendFileSome(net::Socket&, const File&, std::int64_t, std::size_t) {
    return {net::NetError::SendFailed, 0};
}

}  // namespace platform
