#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"
#include "platform/files_os.h"

namespace files {

namespace {

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

}  // namespace

ReadResult readWholeFile(const std::string& path) {
    ReadResult r;
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return r;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || st.st_size < 0 || st.st_size > 0xFFFFFFFFLL) {
        r.status = ReadStatus::SizeFailed;
        return r;
    }
    // A directory opens here but cannot be read, as on Windows where it does not open.
    if (S_ISDIR(st.st_mode)) {
        r.status = ReadStatus::ReadFailed;
        return r;
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    r.bytes.resize(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(f.fd, r.bytes.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.bytes.clear();
            r.status = ReadStatus::ReadFailed;
            return r;
        }
        if (n == 0) break;  // the file shrank since its size was taken
        got += static_cast<std::size_t>(n);
    }
    r.bytes.resize(got);
    r.status = ReadStatus::Ok;
    return r;
}

namespace {

bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

namespace os {

WriteStatus writeFile(const std::string& path, std::string_view bytes, bool durable) {
    Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (f.fd < 0) return WriteStatus::CreateFailed;
    const bool written = writeAll(f.fd, bytes) && (!durable || ::fsync(f.fd) == 0);
    const bool closed = ::close(f.fd) == 0;
    f.fd = -1;
    return written && closed ? WriteStatus::Ok : WriteStatus::WriteFailed;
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
