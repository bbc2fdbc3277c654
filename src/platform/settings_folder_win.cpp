/*
 * Implements the settings-folder calls on Windows: paths arrive as UTF-8, are widened to UTF-16
 * for each W call, and names coming back are turned into UTF-8 again. Files opened with
 * CreateFileW are owned by the local Handle wrapper, which closes them when it goes out of scope.
 * createExclusive writes content to an aside file and moves it onto path without replacing, so the
 * lock file appears whole. lockOwnerLine records the process id and computer name, and
 * lockOwnerHasEnded checks that id with OpenProcess and GetExitCodeProcess.
 */
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <charconv>

#include "platform/codepage.h"
#include "platform/settings_folder.h"

namespace platform {
namespace {

// Converts UTF-8 to UTF-16 through codepage::toUtf16, so names outside the ANSI code page reach
// the W calls; this relies on wchar_t being 16 bits, as on Windows.
std::wstring wide(std::string_view utf8) {
    const std::u16string w = codepage::toUtf16(utf8, codepage::CodePage::Utf8);
    return std::wstring(w.begin(), w.end());
}

std::string utf8(const wchar_t* w) {
    const std::wstring_view v(w);
    return codepage::fromUtf16(std::u16string(v.begin(), v.end()), codepage::CodePage::Utf8);
}

// An existing path is accepted only when its attributes mark a directory.
bool makeFolder(const std::wstring& path) {
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Owns one HANDLE and closes it on destruction; copying is deleted so the handle is closed once.
class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Only INVALID_HANDLE_VALUE counts as empty, which is what CreateFileW returns on failure.
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    // Lets a caller see the close result, then marks the handle invalid so the destructor does not
    // close it again.
    bool close() {
        const bool ok = CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

  private:
    HANDLE h_;
};

}  // namespace

std::optional<std::string> settingsFolder() {
    // GetEnvironmentVariableW returns the needed size when the buffer is too small, so an n at or
    // above the limit, or 0 for unset, falls through to AppData.
    wchar_t given[MAX_PATH * 4] = {};
    const DWORD n = GetEnvironmentVariableW(L"KORVANSTELLE_SETTINGS_DIR", given, MAX_PATH * 4);
    if (n > 0 && n < MAX_PATH * 4) {
        if (!makeFolder(given)) return std::nullopt;
        return utf8(given);
    }
    // CSIDL_FLAG_CREATE makes the AppData folder when it is missing.
    wchar_t appData[MAX_PATH] = {};
    // SHGetFolderPathW is on every Windows the program runs on and needs no COM.
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                         appData) != S_OK) {
        return std::nullopt;
    }
    std::wstring folder = std::wstring(appData) + L"\\Korvanstelle";
    if (!makeFolder(folder)) return std::nullopt;
    return utf8(folder.c_str());
}

std::string settingsPath(std::string_view folder, std::string_view name) {
    std::string p(folder);
    p += '\\';
    p += name;
    return p;
}

FileBytes readSettingsFile(const std::string& path, std::size_t maxBytes) {
    FileBytes r;
    // Sharing read and delete lets others read the file, and lets it be renamed or deleted while
    // this handle is open.
    Handle f(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.valid()) {
        const DWORD e = GetLastError();
        // Both a missing file and a missing folder on the path count as Missing.
        r.state = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? FileState::Missing
                                                                         : FileState::Unreadable;
        return r;
    }
    r.state = FileState::Unreadable;
    LARGE_INTEGER size{};
    // An oversized file is Unreadable without being read: with maxBytes 65536, a 65537-byte file
    // returns no bytes.
    if (!GetFileSizeEx(f.get(), &size) || size.QuadPart < 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
        return r;
    }
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        DWORD n = 0;
        // Reads go in chunks of at most 1 MiB so each length fits a DWORD; a zero-byte read means
        // the file ended early.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 20));
        if (!ReadFile(f.get(), bytes.data() + got, want, &n, nullptr)) return r;
        if (n == 0) break;
        got += n;
    }
    bytes.resize(got);
    r.bytes = std::move(bytes);
    r.state = FileState::Read;
    return r;
}

bool writeFileDurably(const std::string& path, std::string_view bytes) {
    // Share mode 0 keeps others out while writing, and CREATE_ALWAYS truncates an existing file.
    Handle f(CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.valid()) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        // A write that reports zero bytes counts as a failure and ends the loop.
        ok = WriteFile(f.get(), bytes.data() + done, chunk, &wrote, nullptr) && wrote > 0;
        done += wrote;
    }
    // FlushFileBuffers puts the data on disk; f.close() reports a close error that the destructor
    // would not.
    ok = ok && FlushFileBuffers(f.get());
    return f.close() && ok;
}

bool replaceFile(const std::string& from, const std::string& to) {
    // MOVEFILE_REPLACE_EXISTING lets to exist already, and MOVEFILE_WRITE_THROUGH returns only
    // once the move is flushed to disk.
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool removeFile(const std::string& path) {
    return DeleteFileW(wide(path).c_str()) != 0;
}

namespace {

// Numbers the aside names made in this process, so concurrent calls get different ones.
std::atomic<unsigned> asideCount{0};

// CREATE_NEW fails when path exists, which makes this the exclusive step; content, up to 4096
// bytes, is written in one call.
bool createEmpty(const std::wstring& path, std::string_view content) {
    Handle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (!f.valid()) return false;
    DWORD wrote = 0;
    if (!content.empty())
        WriteFile(f.get(), content.data(), static_cast<DWORD>(std::min<std::size_t>(content.size(), 4096)),
                  &wrote, nullptr);
    return true;
}

}  // namespace

bool createExclusive(const std::string& path, std::string_view content) {
    const std::wstring target = wide(path);
    if (!content.empty()) {
        // The content is there the moment the file is: written aside whole, then moved in
        // under path without replacing, which fails when path exists.
        const std::wstring aside = wide(path + kAsideMark + std::to_string(GetCurrentProcessId()) + "-" +
                                        std::to_string(asideCount.fetch_add(1)));
        if (createEmpty(aside, content)) {
            // Without MOVEFILE_REPLACE_EXISTING the move fails when path exists, so only one
            // creator wins.
            if (MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
            // The error is read before DeleteFileW can overwrite it.
            const DWORD error = GetLastError();
            DeleteFileW(aside.c_str());
            // An existing target or denied access is final; other move failures fall through to
            // creating path directly.
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS || error == ERROR_ACCESS_DENIED)
                return false;
        }
    }
    return createEmpty(target, content);
}

namespace {

std::string ownerPlace() {
    // Sized for the longest computer name plus its terminator; on failure the machine name is
    // empty.
    wchar_t host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(host, &size)) host[0] = L'\0';
    return " windows " + utf8(host);
}

}  // namespace

std::string lockOwnerLine() {
    return std::to_string(GetCurrentProcessId()) + ownerPlace() + "\n";
}

bool lockOwnerHasEnded(std::string_view owner) {
    if (owner.empty() || owner.back() != '\n') return false;
    owner.remove_suffix(1);
    DWORD pid = 0;
    const auto [end, ec] = std::from_chars(owner.data(), owner.data() + owner.size(), pid);
    // The id parses as a DWORD, and the rest must equal this machine's ownerPlace, such as "
    // windows HOST".
    if (ec != std::errc() || pid == 0 || std::string_view(end, owner.data() + owner.size() - end) != ownerPlace()) {
        return false;
    }
    // Limited query rights are enough for GetExitCodeProcess; an open failure other than an
    // unknown id, such as access denied, counts as running.
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;  // no process has this id
    DWORD code = 0;
    // STILL_ACTIVE is the code a running process reports; any other code means it has ended.
    const bool ended = GetExitCodeProcess(h, &code) && code != STILL_ACTIVE;
    CloseHandle(h);
    return ended;
}

std::vector<std::string> filesStartingWith(const std::string& folder, std::string_view prefix) {
    std::vector<std::string> out;
    WIN32_FIND_DATAW found{};
    // The pattern folder\* lists every entry, including . and ..; each name is turned into UTF-8
    // before the prefix test.
    const HANDLE h = FindFirstFileW((wide(folder) + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        std::string name = utf8(found.cFileName);
        if (std::string_view(name).substr(0, prefix.size()) == prefix) out.push_back(std::move(name));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return out;
}

bool isReadOnlyFile(const std::string& path) {
    const DWORD a = GetFileAttributesW(wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (a & FILE_ATTRIBUTE_READONLY) != 0;
}

std::optional<std::int64_t> fileAgeSeconds(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](FILETIME t) {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    // FILETIME counts 100-nanosecond ticks, so dividing by 10,000,000 gives seconds: 25,000,000
    // ticks is 2 seconds.
    return (ticks(now) - ticks(data.ftLastWriteTime)) / 10000000;
}

}  // namespace platform
