#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"

namespace platform {
namespace {

int fd(File::Handle h) {
    return static_cast<int>(h);
}

}  // namespace

File File::openForReading(const std::string& path) {
    if (path.empty()) return File();
    int f;
    // Without waiting: opening a named pipe would wait for a writer that never comes.
    do {
        f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (f < 0 && errno == EINTR);
    if (f < 0) return File();
    struct stat st {};
    // A directory or a pipe opens for reading here but is not a file to serve.
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(f);
        return File();
    }
    const int flags = ::fcntl(f, F_GETFL);
    if (flags < 0 || ::fcntl(f, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(f);
        return File();
    }
    return File(f);
}

void File::close() {
    if (valid()) {
        ::close(fd(handle_));
        handle_ = kInvalid;
    }
}

std::optional<std::int64_t> File::size() const {
    if (!valid()) return std::nullopt;
    struct stat st {};
    if (::fstat(fd(handle_), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t File::readAt(std::int64_t offset, void* buffer, std::size_t size) const {
    if (!valid() || offset < 0) return -1;
    ssize_t n;
    do {
        n = ::pread(fd(handle_), buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<std::int64_t>(n);
}

bool kernelFileSendAvailable() {
    return true;
}

net::IoResult sendFileSome(net::Socket& socket, const File& file, std::int64_t offset,
                           std::size_t count) {
    if (!socket.valid() || !file.valid() || offset < 0) return {net::NetError::InvalidSocket, 0};
    off_t position = static_cast<off_t>(offset);
    ssize_t n;
    do {
        n = ::sendfile(static_cast<int>(socket.nativeHandle()), fd(file.nativeHandle()), &position,
                       count);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return {net::NetError::None, static_cast<std::size_t>(n)};
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {net::NetError::WouldBlock, 0};
    if (errno == EPIPE || errno == ECONNRESET) return {net::NetError::Closed, 0};
    return {net::NetError::SendFailed, 0};
}

}  // namespace platform
