/*
 * Implements the settings-folder calls on POSIX: finds or makes the folder from environment
 * variables, and reads and writes whole files, retrying calls a signal interrupts.
 * writeFileDurably syncs data to disk, and replaceFile renames in one step. The lock calls work
 * together: createExclusive publishes a lock file whole through an aside file and a hard link,
 * lockOwnerLine supplies the pid-and-host text to put in it, and lockOwnerHasEnded later parses
 * that text and probes the process with kill.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/settings_folder.h"

namespace platform {
namespace {

// Creates with mode 0700; an existing path counts only if stat shows it is a directory, so a plain
// file at that name fails.
bool makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

// An unset variable reads as empty, which callers treat the same as one set to nothing.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Adds O_CLOEXEC so descriptors are not inherited across exec, and repeats open while a signal
// interrupts it.
int openRetrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

std::optional<std::string> settingsFolder() {
    std::string folder = env("KORVANSTELLE_SETTINGS_DIR");
    if (!folder.empty()) {
        if (!makeFolder(folder)) return std::nullopt;
        return folder;
    }
    std::string base = env("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only as an absolute path; a relative one is ignored, as XDG says.
    if (base.empty() || base.front() != '/') {
        const std::string home = env("HOME");
        // With neither an absolute XDG_CONFIG_HOME nor a HOME there is no folder.
        if (home.empty()) return std::nullopt;
        base = home + "/.config";
    }
    // The base is made first because mkdir creates one level only; a fresh HOME gets ~/.config,
    // then ~/.config/korvanstelle.
    if (!makeFolder(base)) return std::nullopt;
    folder = base + "/korvanstelle";
    if (!makeFolder(folder)) return std::nullopt;
    return folder;
}

std::string settingsPath(std::string_view folder, std::string_view name) {
    std::string p(folder);
    p += '/';
    p += name;
    return p;
}

FileBytes readSettingsFile(const std::string& path, std::size_t maxBytes) {
    FileBytes r;
    // O_NONBLOCK keeps open from waiting on a FIFO at path; fstat then rejects anything that is
    // not a regular file.
    const int fd = openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0) {
        r.state = errno == ENOENT ? FileState::Missing : FileState::Unreadable;
        return r;
    }
    // The file exists from here on, so any later failure reports Unreadable.
    r.state = FileState::Unreadable;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= maxBytes) {
        std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        bool failed = false;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed = true;
                break;
            }
            // A file that shrank after fstat ends the loop early, and the string is resized to the
            // bytes that arrived.
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (!failed) {
            bytes.resize(got);
            r.bytes = std::move(bytes);
            r.state = FileState::Read;
        }
    }
    ::close(fd);
    return r;
}

bool writeFileDurably(const std::string& path, std::string_view bytes) {
    // Mode 0600 applies only when the file is created; O_TRUNC empties an existing one first.
    const int fd = openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    // fsync must succeed before the call reports success, and a failing close also fails it.
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool replaceFile(const std::string& from, const std::string& to) {
    // rename replaces an existing to in one step within one file system.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool removeFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

namespace {

bool writeAll(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Numbers the aside names made in this process, so concurrent calls get different ones.
std::atomic<unsigned> asideCount{0};

}  // namespace

bool createExclusive(const std::string& path, std::string_view content) {
    if (!content.empty()) {
        // The content is there the moment the file is: written aside whole, then linked in
        // under path, which fails when path exists. A writer killed at any point leaves either
        // no file at path or one that says everything.
        const std::string aside = path + kAsideMark + std::to_string(::getpid()) + "-" +
                                  std::to_string(asideCount.fetch_add(1));
        const int fd = openRetrying(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            const bool whole = writeAll(fd, content);
            ::close(fd);
            // link fails with EEXIST when path exists, so only one creator wins; errno is saved
            // before unlink can change it.
            const int linked = whole ? ::link(aside.c_str(), path.c_str()) : -1;
            const int error = errno;
            ::unlink(aside.c_str());
            if (linked == 0) return true;
            // A failed write or an existing path is final; other link errors fall through to
            // creating path directly.
            if (!whole || error == EEXIST) return false;
            // A file system without hard links (FAT on a stick): made, then written.
        }
    }
    // O_EXCL makes creation fail when path exists; on this path the content is written after the
    // file is visible.
    const int fd = openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    writeAll(fd, content);
    ::close(fd);
    return true;
}

namespace {

std::string ownerPlace() {
    char host[256] = {};
    // One byte is held back so host stays terminated even when the name is cut; a failed call
    // leaves the machine name empty.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return std::string(" posix ") + host;
}

}  // namespace

std::string lockOwnerLine() {
    return std::to_string(::getpid()) + ownerPlace() + "\n";
}

bool lockOwnerHasEnded(std::string_view owner) {
    // An empty line or one without its trailing newline cannot be checked, so it counts as
    // running.
    if (owner.empty() || owner.back() != '\n') return false;
    owner.remove_suffix(1);
    std::int32_t pid = 0;
    const auto [end, ec] = std::from_chars(owner.data(), owner.data() + owner.size(), pid);
    // The text after the id must equal this machine's ownerPlace exactly: for "4242 posix HOST\n"
    // the id is 4242 and " posix HOST" is compared.
    if (ec != std::errc() || pid <= 0 || std::string_view(end, owner.data() + owner.size() - end) != ownerPlace()) {
        return false;
    }
    // Signal 0 only probes; ESRCH means no such process, while any other failure, such as EPERM,
    // counts as running.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::vector<std::string> filesStartingWith(const std::string& folder, std::string_view prefix) {
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    // readdir also yields . and .., which match only an empty prefix or one starting with a dot.
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name.substr(0, prefix.size()) == prefix) out.emplace_back(name);
    }
    ::closedir(dir);
    return out;
}

bool isReadOnlyFile(const std::string& path) {
    struct stat st {};
    // By the mode, not access(): root may write any file, but a mode without write bits is
    // still the user's word.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::int64_t> fileAgeSeconds(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // A modification time later than the clock reading gives a negative age.
    return static_cast<std::int64_t>(std::time(nullptr)) - static_cast<std::int64_t>(st.st_mtime);
}

}  // namespace platform
