#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/socket.h"

// Reading files of any size (64-bit lengths and offsets), and handing file bytes straight to
// a socket where the platform can.
namespace platform {

class File {
  public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing file for reading; others may read it meanwhile, not write it. The
    // path is UTF-8 text on every platform (Windows opens it by its UTF-16 name, so any name
    // opens, whatever the ANSI code page). Not valid() on failure, nor for a folder.
    static File openForReading(const std::string& path);

    bool valid() const { return handle_ != kInvalid; }
    void close();

    std::optional<std::int64_t> size() const;

    // Reads up to size bytes from offset; the file position is not used. Returns the bytes
    // read (0 at or past the end), or -1 on failure.
    std::int64_t readAt(std::int64_t offset, void* buffer, std::size_t size) const;

    using Handle = std::intptr_t;
    static constexpr Handle kInvalid = -1;
    Handle nativeHandle() const { return handle_; }

  private:
    explicit File(Handle handle) : handle_(handle) {}
    Handle handle_ = kInvalid;
};

// Whether sendFileSome moves bytes from the file to the socket inside the kernel. Where it
// does not, callers read into a buffer and send that.
bool kernelFileSendAvailable();

// Sends up to count bytes of file, from offset, to a connected socket, taking what the
// socket takes without waiting (a non-blocking socket gives WouldBlock when it takes none).
// At the end of the file it sends 0 bytes. Only where kernelFileSendAvailable().
net::IoResult sendFileSome(net::Socket& socket, const File& file, std::int64_t offset,
                           std::size_t count);

}  // namespace platform
