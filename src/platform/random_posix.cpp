/*
 * Fills buffers from getrandom, and reads /dev/urandom only when the kernel lacks that call.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "platform/random.h"

namespace platform {

namespace {

// The kernel's pool through its device file, for kernels without the call.
bool fillFromDevice(unsigned char* out, std::size_t size) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (size > 0) {
        const ssize_t got = ::read(fd, out, size);
        if (got < 0 && errno == EINTR) continue;
        // End of file or a read error stops the loop with size still nonzero, so the call reports
        // failure.
        if (got <= 0) break;
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    ::close(fd);
    return size == 0;
}

}  // namespace

bool fillSecureRandom(unsigned char* out, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Only ENOSYS falls back, and the device fills just the bytes still missing; any other
            // error returns false.
            return errno == ENOSYS && fillFromDevice(out, size);
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace platform
