#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"
#include "platform/files_os.h"

namespace files {

namespace os {

ReadStatus openToRead(const std::string& path, Handle* file, std::uint64_t* size) {
    // Without waiting: opening a named pipe would wait for a writer that never comes.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return ReadStatus::OpenFailed;
    *file = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) return ReadStatus::SizeFailed;
    // A folder or a pipe opens here but is no file to read; on Windows it does not open.
    if (!S_ISREG(st.st_mode)) return ReadStatus::ReadFailed;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return ReadStatus::ReadFailed;
    *size = static_cast<std::uint64_t>(st.st_size);
    return ReadStatus::Ok;
}

long long readSome(Handle file, char* into, std::size_t n) {
    ssize_t got;
    do {
        got = ::read(static_cast<int>(file), into, n);
    } while (got < 0 && errno == EINTR);
    return got;
}

bool close(Handle file) {
    return ::close(static_cast<int>(file)) == 0;
}

Handle openToWrite(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNoFile : fd;
}

long long writeSome(Handle file, const char* from, std::size_t n) {
    ssize_t wrote;
    do {
        wrote = ::write(static_cast<int>(file), from, n);
    } while (wrote < 0 && errno == EINTR);
    return wrote > 0 ? wrote : -1;
}

bool flush(Handle file) {
    return ::fsync(static_cast<int>(file)) == 0;
}

bool replace(const std::string& temporary, const std::string& path) {
    return ::rename(temporary.c_str(), path.c_str()) == 0;
}

void remove(const std::string& path) {
    ::unlink(path.c_str());
}

}  // namespace os

char pathSeparator() {
    return '/';
}

}  // namespace files
